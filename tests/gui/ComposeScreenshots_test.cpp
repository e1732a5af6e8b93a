/*
 * Fills the compose window, the settings and the log viewer with sample data inside a running
 * application and saves a picture of each. The test skips itself unless screenshots are enabled.
 */
#include "gui/ComposeWindow.h"
#include "gui/LogViewer.h"
#include "gui/SettingsDialog.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(Screenshots, ComposeSettingsAndLogViewer)
{
    // Checked first, so a skipped run creates neither a home nor an application.
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    TempHome home;
    // The recorder must exist before the application, because starting in an empty home already
    // raises message boxes.
    DialogRecorder dialogs;
    gui::Application app({});
    settingsDialog()->Edit1->setText(QStringLiteral("me@example.org"));
    settingsDialog()->Edit2->setText(QStringLiteral("smtp.example.org"));
    composeWindow()->setDestinationAddress("09012345678@jp-t.ne.jp");
    composeWindow()->Edit3->setText(QStringLiteral("1234"));
    // The Japanese text is committed through an input method event, as key clicks cannot type it.
    QInputMethodEvent ev;
    ev.setCommitString(QStringLiteral("こんにちは。今日は晴れ、明日は雨らしい。\nSee you at 7pm!"));
    composeWindow()->show();
    QApplication::sendEvent(composeWindow()->Memo1, &ev);
    EXPECT_FALSE(screenshot::save(composeWindow(), QStringLiteral("compose")).isEmpty());
    EXPECT_FALSE(screenshot::save(settingsDialog(), QStringLiteral("settings")).isEmpty());
    // The empty first field marks a successful delivery, and the body is taken from the compose
    // window so that both pictures show the same message.
    logViewer()->AppendLogRecord(delivery::LogRecord{{},
                                                     "09012345678@jp-t.ne.jp",
                                                     "1234",
                                                     "me@example.org",
                                                     "smtp.example.org",
                                                     {composeWindow()->body()}});
    logViewer()->resize(560, 360);
    EXPECT_FALSE(screenshot::save(logViewer(), QStringLiteral("logviewer")).isEmpty());
}
