// The whole program in a fresh home, configured to send to a loopback server, with every
// box recorded; and the helpers the send tests share.
#pragma once

#include "delivery/SendSequence.h"
#include "gui/ComposeWindow.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/LogRecords.h"
#include "support/ModalAnswer.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace sendtest
{

inline const QByteArray kSender = "sender20@example.org"; // 20 bytes
inline const QByteArray kDestination = "09012345678@jp-t.ne.jp";

using Record = logtest::LogEntry;

inline QList<Record> readLog(const TempHome& home)
{
    return logtest::parseLog(home.read(QStringLiteral("Quillpod.log")));
}

// Answers the split preview once it shows: `look` sees it first, then OK or Cancel.
class PreviewAnswer
{
public:
    PreviewAnswer(bool ok, std::function<void(gui::SplitPreviewDialog*)> look = {})
        : m_answer([] { return splitPreviewDialog(); },
                   [ok, look = std::move(look)](QDialog*) {
                       if (look)
                           look(splitPreviewDialog());
                       (ok ? splitPreviewDialog()->BitBtn1 : splitPreviewDialog()->BitBtn2)->click();
                   })
    {
    }
    int shown() const { return m_answer.shown(); }

private:
    ModalAnswer m_answer;
};

class SendWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = std::make_unique<gui::Application>(QStringList{});
        settingsDialog()->Edit1->setText(platform::fromSjis(kSender));
        settingsDialog()->Edit2->setText(QStringLiteral("127.0.0.1"));
        composeWindow()->show();
        QApplication::setActiveWindow(composeWindow());
        composeWindow()->setDestinationAddress(kDestination);
        dialogs.clear(); // the first-start notices
    }

    static void usePort(quint16 port) { composeWindow()->SendMail1->SMTP_Port = port; }
    static void setBody(const QByteArray& sjis) { composeWindow()->setBody(sjis); }
    static void pressSend() { QTest::mouseClick(composeWindow()->SpeedButton2, Qt::LeftButton); }
    static bool sendRunning() { return !composeWindow()->SpeedButton2->isEnabled(); }
    // Runs the loop until the send has ended (Send enabled again).
    static bool waitForEnd(int timeoutMs = 15000)
    {
        return peer::pumpUntil([] { return !sendRunning(); }, timeoutMs);
    }
    QList<Record> log() const { return readLog(home); }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::Application> app;
};

// The dialogue of one accepted message on a connection that stays open.
inline peer::Script acceptKeepingOpen(bool greeting = true)
{
    using peer::Step;
    peer::Script s;
    if (greeting)
        s.insert(s.end(), {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello")});
    s.insert(s.end(), {Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                       Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go ahead"),
                       Step::expectData(), Step::reply("250 accepted")});
    return s;
}

} // namespace sendtest
