// The compose window and the server's words: the box of a refusal says what was refused and
// shows the reply (made safe), exactly one box per failure even when the server closes while
// it is up, a refused recipient stops a chain, a message accepted before a cancel is sent, and
// the window's end says QUIT on a connection kept open. 詳細設定 carries HeloName.
#include "SendFixture.h"

#include "config/Delivery.h"
#include "gui/DeliveryDialog.h"
#include "gui/SettingsDialog.h"
#include "support/ModalAnswer.h"

#include <QLineEdit>
#include <QTest>

using namespace sendtest;
using peer::Script;
using peer::Step;

namespace
{

Script untilRcpt()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
            Step::expect("MAIL FROM:<"),   Step::reply("250 ok"), Step::expect("RCPT TO:<")};
}

Script quits()
{
    return {Step::expect("QUIT"), Step::reply("221 bye"), Step::close()};
}

struct BoxCase {
    const char* name;
    Script script;
    const char16_t* text;
    const char* reply; // as shown
};
void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusalBox : public SendWindow, public ::testing::WithParamInterface<BoxCase>
{
};

TEST_P(RefusalBox, SaysWhatWasRefusedAndShowsTheReply)
{
    const BoxCase& c = GetParam();
    peer::ScriptedPeer scripted(c.script + quits());
    usePort(scripted.port());
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& box = dialogs.boxes().at(0);
    EXPECT_EQ(box.caption, QStringLiteral("Unexpected Response Error"));
    EXPECT_EQ(box.text, QString::fromUtf16(c.text) + QStringLiteral("\n\nサーバーの応答:\n") +
                            QString::fromLatin1(c.reply));
    EXPECT_FALSE(box.text.contains(QStringLiteral("応答しません")));
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].result.endsWith("; server reply: " + QByteArray(c.reply).replace('\n', " / ")))
        << log()[0].result.constData();
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    EXPECT_EQ(scripted.lines().last(), "QUIT");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RefusalBox,
    ::testing::Values(
        BoxCase{"recipient",
                untilRcpt() + Script{Step::reply("550 5.1.1 User unknown"), Step::expect("DATA"),
                                     Step::reply("554 5.5.1 no valid recipients")},
                u"送信先が受け付けられませんでした。メールアドレスを確認して下さい。",
                "550 5.1.1 User unknown\n554 5.5.1 no valid recipients"},
        BoxCase{"sender",
                {Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                 Step::expect("MAIL FROM:<"), Step::reply("553 5.7.1 sender rejected")},
                u"送信者アドレスが受け付けられませんでした。設定を確認して下さい。",
                "553 5.7.1 sender rejected"},
        BoxCase{"message",
                untilRcpt() + Script{Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                                     Step::expectData(), Step::reply("550 5.6.0 improper use of 8-bit data")},
                u"メッセージが受け付けられませんでした。", "550 5.6.0 improper use of 8-bit data"},
        BoxCase{"escapes",
                {Step::reply("554 5.7.1 \x1b]0;owned\x07\x1b[2J")},
                u"メールサーバーが接続を受け付けませんでした。設定を確認して下さい。",
                "554 5.7.1 ^[]0;owned^G^[[2J"}),
    support::caseName);

// The server refuses and closes at once while the box is still up (its nested event loop
// runs): the close belongs to the refusal, so no "Premature Disconnect Error" box follows,
// and the record is the refusal's.
TEST_F(SendWindow, OneBoxWhenTheServerClosesWhileTheBoxIsUp)
{
    peer::ScriptedPeer scripted({Step::reply("554 5.7.1 no service"), Step::close()});
    usePort(scripted.port());
    dialogs.keepBoxesOpen(400);
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    peer::pumpFor(200);
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(dialogs.boxes().at(0).caption, QStringLiteral("Unexpected Response Error"));
    const auto records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result,
              "Result: Error!! Message=Unexpected Response Error; server reply: 554 5.7.1 no service");
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
}

// A refused recipient in part 1 of 3: one connection, parts 2 and 3 never tried, one box that
// names them, one record.
TEST_F(SendWindow, RefusedRecipientStopsTheChainWithOneBox)
{
    peer::ScriptedPeer scripted(untilRcpt() +
                                Script{Step::reply("550 5.1.1 User unknown"), Step::expect("DATA"),
                                       Step::reply("554 5.5.1 no valid recipients")} +
                                quits());
    usePort(scripted.port());
    setBody(QByteArray(800, 'a'));
    ASSERT_TRUE(composeWindow()->overBudget());
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);
    pressSend();
    ASSERT_TRUE(waitForEnd());
    peer::pumpFor(200);
    EXPECT_EQ(scripted.connections(), 1);
    ASSERT_EQ(dialogs.boxes().size(), 2)
        << qPrintable(dialogs.texts().join(u'|')); // the question, the refusal
    EXPECT_TRUE(
        dialogs.boxes().at(1).text.endsWith(QStringLiteral("メッセージ2〜3/3は送信されませんでした。")))
        << qPrintable(dialogs.boxes().at(1).text);
    const auto records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].result.endsWith("; not sent: parts 2-3 of 3")) << records[0].result.constData();
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
}

// 送信中止 after the server answered 250 to the final "." (the 221 still awaited): sent.
TEST_F(SendWindow, CancelAfterAcceptanceIsASuccess)
{
    composeWindow()->SendMail1->KeepConnectionOpen = false;
    peer::ScriptedPeer scripted(untilRcpt() + Script{Step::reply("250 ok"), Step::expect("DATA"),
                                                     Step::reply("354 go"), Step::expectData(),
                                                     Step::reply("250 2.0.0 queued"), Step::expect("QUIT"),
                                                     Step::hang()});
    usePort(scripted.port());
    setBody("hello");
    // Whole sends keep the connection open in the window; this one is the last part of a
    // chain of one, so QUIT goes out and its reply is awaited when the cancel comes.
    composeWindow()->SendMail1->OnMailInfo = [](QObject*, mail::SendMailInfo info, const QByteArray&) {
        if (info == mail::Info_MailSent)
            QMetaObject::invokeMethod(
                composeWindow(), [] { composeWindow()->CancelSend1->trigger(); }, Qt::QueuedConnection);
    };
    pressSend();
    ASSERT_TRUE(waitForEnd());
    peer::pumpFor(100);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].result, "Result: Succeed");
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("送信完了"));
    composeWindow()->SendMail1->OnMailInfo = nullptr;
}

// The window closing with a connection kept open ends it with QUIT.
TEST_F(SendWindow, ClosingTheWindowQuitsAKeptConnection)
{
    peer::ScriptedPeer scripted(acceptKeepingOpen() + quits());
    usePort(scripted.port());
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(composeWindow()->SendMail1->Connected());
    composeWindow()->close();
    EXPECT_FALSE(composeWindow()->SendMail1->Connected());
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    EXPECT_EQ(scripted.lines().last(), "QUIT");
}

// HeloName from 詳細設定 goes into the settings file and into the greeting.
TEST_F(SendWindow, HeloNameFieldIsStoredAndGreetsTheServer)
{
    peer::ScriptedPeer scripted(peer::smtpAccepting());
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    ASSERT_NE(d->Edit7, nullptr);
    EXPECT_EQ(d->Edit7->accessibleName(), QStringLiteral("HELO名"));
    const quint16 port = scripted.port();
    whenShown(d, [d, port] {
        QTest::keyClicks(d->Edit1, QString::number(port)); // a delivery setting brings its port
        QTest::keyClicks(d->Edit7, QStringLiteral("mail.example.jp"));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    settingsDialog()->Button1Click();
    EXPECT_EQ(config::readDelivery().heloName, "mail.example.jp");
    EXPECT_TRUE(home.read(QStringLiteral("Quillpod.Ini")).contains("HeloName=mail.example.jp\r\n"));

    composeWindow()->SendMail1->KeepConnectionOpen = false;
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_FALSE(scripted.lines().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(scripted.lines().first(), "HELO mail.example.jp");
}

TEST_F(SendWindow, HeloNameWithABlankIsRefusedInTheDialog)
{
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    whenShown(d, [d] {
        QTest::keyClicks(d->Edit7, QStringLiteral("bad name"));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton); // refused: the dialog stays
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
    settingsDialog()->Button1Click();
    ASSERT_FALSE(dialogs.boxes().isEmpty());
    EXPECT_TRUE(dialogs.boxes().last().text.startsWith(QStringLiteral("HELO名は")));
    EXPECT_TRUE(config::readDelivery().heloName.isEmpty());
}

} // namespace
