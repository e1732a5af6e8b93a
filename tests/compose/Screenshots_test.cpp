#include "app/QuillpodApp.h"
#include "app/Unit1.h"
#include "app/Unit6.h"
#include "support/DialogRecorder.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "tools/Unit4.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(Screenshots, ComposeSettingsAndLogViewer)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    TempHome home;
    DialogRecorder dialogs;
    QuillpodApp app({});
    Form4->Edit1->setText(QStringLiteral("me@example.org"));
    Form4->Edit2->setText(QStringLiteral("smtp.example.org"));
    Form1->setDestinationAddress("09012345678@jp-t.ne.jp");
    Form1->Edit3->setText(QStringLiteral("1234"));
    QInputMethodEvent ev;
    ev.setCommitString(QStringLiteral("こんにちは。今日は晴れ、明日は雨らしい。\nSee you at 7pm!"));
    Form1->show();
    QApplication::sendEvent(Form1->Memo1, &ev);
    EXPECT_FALSE(screenshot::save(Form1, QStringLiteral("compose")).isEmpty());
    EXPECT_FALSE(screenshot::save(Form4, QStringLiteral("settings")).isEmpty());
    Form6->AppendLogRecord(LogRecord{{}, "09012345678@jp-t.ne.jp", "1234", "me@example.org", "smtp.example.org",
                                     {Form1->body()}});
    Form6->resize(560, 360);
    EXPECT_FALSE(screenshot::save(Form6, QStringLiteral("logviewer")).isEmpty());
}
