// The compose window's Send command end to end: against Debian's aiosmtpd for the happy
// paths and a scripted peer for refusals, idle closes and a server that stops answering.
#include "SendFixture.h"
#include "config/Settings.h"

#include "delivery/SendSequence.h"
#include "support/RealSmtpServer.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>

using namespace sendtest;
using peer::Step;

namespace
{

// Closing status texts: the first when no part failed, the second when exactly one did, however
// many other parts got through.
const QString kDone = QStringLiteral("送信完了");
const QString kOneError = QStringLiteral("1個のエラー");

// A Latin letter is one byte in Shift_JIS as well, so n is both the length of the text and the
// size of the body in bytes.
QByteArray singles(int n)
{
    return QByteArray(n, 'a');
}

// The command returns while the send is still running, so the window is checked twice: right after
// pressSend for the running state, and after waitForEnd for the outcome at the window, at the
// server and in the log.
TEST_F(SendWindow, WholeTextArrivesWithOneSucceedRecord)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    composeWindow()->Edit3->setText(QStringLiteral("1234"));
    const QByteArray body = platform::toSjis(QStringLiteral("こんにちは\nline two"));
    setBody(body);
    composeWindow()->SendMail1->TO_Address = "stale@example.org"; // left from an earlier transaction

    pressSend();
    EXPECT_TRUE(sendRunning());
    EXPECT_FALSE(composeWindow()->Send1->isEnabled());
    EXPECT_TRUE(composeWindow()->CancelSend1->isEnabled());
    EXPECT_TRUE(composeWindow()->status().isEmpty());
    ASSERT_TRUE(waitForEnd());

    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_FALSE(composeWindow()->CancelSend1->isEnabled());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    // This ASSERT has to come before at(0): it ends the test if no message arrived, so the list is
    // not read while empty.
    ASSERT_TRUE(server.waitForMessages(1));
    const auto m = server.messages().at(0);
    EXPECT_EQ(m.mailFrom, kSender);
    EXPECT_EQ(m.rcptTos, QByteArrayList{kDestination});
    EXPECT_TRUE(m.content.contains("X-Mailer: Quillpod Version" + config::kAppVersion + "  \r\n"))
        << m.content.constData();
    // This test does not set ExpressFlag. SplitChainTravelsOverOneKeptConnection sets it and
    // expects the header.
    EXPECT_FALSE(m.content.contains("X-Priority"));
    EXPECT_TRUE(m.content.contains("Subject: #1234  \r\n"));
    // The body was set with a bare line feed. The server must get it with normalised line breaks,
    // while the log record below holds the same text as two separate lines.
    EXPECT_TRUE(m.content.contains(platform::normalizeLineBreaks(body)));

    const auto records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Succeed");
    EXPECT_EQ(records[0].to, "To : " + kDestination);
    EXPECT_EQ(records[0].pin, "PIN: #1234");
    EXPECT_EQ(records[0].body, (QByteArrayList{platform::toSjis(QStringLiteral("こんにちは")), "line two"}));
    EXPECT_TRUE(composeWindow()->SendMail1->KeepConnectionOpen);
}

// A failed transaction shows the box of its code and counts as one error.
struct FailureCase {
    // Names the generated test. GoogleTest needs such names to be unique within the suite and made
    // of letters, digits and underscores.
    const char* name;
    // Does two jobs: it selects the expected box through delivery::errorBox, and the value 12
    // makes the test use a refused port in place of the scripted peer.
    int code;
    // What the log line holds after "Result: Error!! Message=", including the server's reply if
    // there was one.
    const char* result;
    mail::ServerReply reply; // what the server said, as the box shows it
};

class SendFailure : public SendWindow, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SendFailure, ShowsItsBoxAndEndsWithOneError)
{
    // Declared outside the branch so that the peer lives until the test ends. Made inside it, the
    // peer would be gone before the send starts.
    std::unique_ptr<peer::ScriptedPeer> scripted;
    if (GetParam().code == 12) {
        usePort(peer::refusedPort());
    } else {
        // Any code but 12 gets this script, which accepts the envelope and then refuses DATA with
        // 554. The client must still say QUIT. A new case that fails at another step needs its own
        // branch here.
        scripted = std::make_unique<peer::ScriptedPeer>(
            peer::Script{Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                         Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                         Step::reply("250 ok"), Step::expect("DATA"), Step::reply("554 no data today"),
                         Step::expect("QUIT"), Step::reply("221 bye"), Step::close()});
        usePort(scripted->port());
    }
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());

    // The expected box comes from the same function and the same reply, so this checks that the
    // window shows that box unchanged. It does not pin the wording down; the chain tests below
    // compare some captions with literal text.
    const auto box = delivery::errorBox(GetParam().code, {}, GetParam().reply);
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& shown = dialogs.boxes().at(0);
    EXPECT_EQ(shown.caption, box->title);
    EXPECT_EQ(shown.text, box->text);
    EXPECT_EQ(shown.icon, gui::Icon::Stop);
    ASSERT_EQ(shown.buttons.size(), 1);
    EXPECT_EQ(shown.buttons[0].answer, gui::Answer::Ok);
    EXPECT_EQ(composeWindow()->status(), kOneError);
    const auto records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, QByteArray("Result: Error!! Message=") + GetParam().result);
    EXPECT_TRUE(composeWindow()->SpeedButton2->isEnabled());
}

// The first case never reaches a server, so its reply is empty and its log text has no tail. In
// the second, the 554 line stands both in the reply handed to errorBox and at the end of the log
// text.
INSTANTIATE_TEST_SUITE_P(
    Codes, SendFailure,
    ::testing::Values(FailureCase{"nothingListening", 12, "Connection Rejected Error", {}},
                      FailureCase{"dataRefused",
                                  13,
                                  "Unexpected Response Error; server reply: 554 no data today",
                                  {mail::ServerReply::Command::Data, {"554 no data today"}}}),
    support::caseName);

TEST_F(SendWindow, ChainGoesOnPastARefusedPart)
{
    // Part 1 accepted on a kept connection, part 2 refused after its data (the component
    // then drops the connection), part 3 on a new connection that ends with QUIT.
    peer::ScriptedPeer scripted(acceptKeepingOpen() +
                                peer::Script{Step::expect("MAIL FROM:<"), Step::reply("250 ok"),
                                             Step::expect("RCPT TO:<"), Step::reply("250 ok"),
                                             Step::expect("DATA"), Step::reply("354 go ahead"),
                                             Step::expectData(), Step::reply("554 refused"),
                                             Step::expect("QUIT"), Step::reply("221 bye"), Step::close()});
    // Serves the connection that part 3 has to open after the QUIT of part 2. The first script
    // ends with its close and cannot take another message.
    scripted.addConnection(peer::smtpAccepting());
    usePort(scripted.port());
    setBody(singles(800));
    ASSERT_TRUE(composeWindow()->overBudget());
    // The answer to the split question and the preview's answer must both be in place before
    // pressSend, because the question and the preview come up while the command runs.
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);

    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(preview.shown(), 1);
    // Parts 1 and 3 got through, yet the closing status counts the one failure and does not report
    // the send as done.
    EXPECT_EQ(composeWindow()->status(), kOneError);
    // The window can finish before the peer has worked off its last steps, so the peer gets time
    // to end before its mismatches and data are read.
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    EXPECT_TRUE(scripted.mismatches().isEmpty()) << qPrintable(scripted.mismatches().join(u'|'));
    // Connection 0 holds two data blocks, since part 2 was received in full before its 554. Part 3
    // is the single block of connection 1.
    ASSERT_EQ(scripted.data(0).size(), 2);
    ASSERT_EQ(scripted.data(1).size(), 1);
    // The empty line ends the headers, so this finds the part mark at the very start of the
    // message body and not just somewhere in it.
    EXPECT_TRUE(scripted.data(1)[0].contains("\r\n\r\n[3/3]"));

    const auto records = log();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].result, "Result: Succeed");
    EXPECT_EQ(records[1].result,
              "Result: Error!! Message=Unexpected Response Error; server reply: 554 refused");
    EXPECT_EQ(records[2].result, "Result: Succeed");
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(records[k].body.value(0).startsWith("[" + QByteArray::number(k + 1) + "/3]")) << k;
    ASSERT_EQ(dialogs.boxes().size(), 2); // the question, then the refusal
    EXPECT_EQ(dialogs.boxes().at(1).caption, QStringLiteral("Unexpected Response Error"));
}

TEST_F(SendWindow, SplitChainTravelsOverOneKeptConnection)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    composeWindow()->ExpressFlag = true;
    setBody(singles(800));
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);

    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server.waitForMessages(3));
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 3);
    // Letters of the body in each part, without the five-byte mark such as "[1/3]": 349 + 349 +
    // 102 = 800. The sender's length is an input of text::SplitText, so another sender in the
    // fixture can change these numbers.
    const int sizes[] = {349, 349, 102};
    for (int k = 0; k < 3; ++k) {
        const QByteArray& c = messages[k].content;
        // This server counts connections from 1, while ScriptedPeer's data() is indexed from 0.
        EXPECT_EQ(messages[k].connection, 1) << "one connection for the whole chain";
        // The component adds its two trailing blanks to an encoded header line.
        EXPECT_TRUE(c.contains("X-Mailer: Quillpod Version" + config::kAppVersion + "  \r\nX-Priority:5\r\n"))
            << c.constData();
        EXPECT_TRUE(c.contains("\r\n\r\n[" + QByteArray::number(k + 1) + "/3]" + singles(sizes[k]))) << k;
    }
    // The last part closes the connection with QUIT; afterwards the rule is back at true.
    EXPECT_TRUE(peer::pumpUntil([&] { return server.closedConnectionCount() == 1; }));
    EXPECT_EQ(server.commands().constLast().line, "QUIT");
    EXPECT_TRUE(composeWindow()->SendMail1->KeepConnectionOpen);
    // The header list of the last transaction stays in the component after the chain. The entries
    // have no trailing blanks here; those appear only in the message that the server received.
    EXPECT_EQ(composeWindow()->SendMail1->Headers,
              (QByteArrayList{"X-Mailer: Quillpod Version" + config::kAppVersion, "X-Priority:5"}));
    EXPECT_EQ(log().size(), 3);
}

// The question is answered inside pressSend, so the command has already ended when it returns and
// there is no end to wait for.
TEST_F(SendWindow, OverBudgetQuestionCancelSendsNothing)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    setBody(singles(800));
    dialogs.answerNext(gui::Answer::Cancel);

    pressSend();
    EXPECT_FALSE(sendRunning());
    ASSERT_EQ(dialogs.boxes().size(), 1);
    const gui::Box& q = dialogs.boxes().at(0);
    EXPECT_EQ(q.caption, QStringLiteral("確認"));
    EXPECT_EQ(q.text, QStringLiteral("文字数が、制限を越えています。分割送信しますか？（最大９分割です。）"));
    ASSERT_EQ(q.buttons.size(), 3);
    EXPECT_EQ(q.buttons[0].text, QStringLiteral("はい(&Y)"));
    EXPECT_EQ(q.buttons[1].text, QStringLiteral("いいえ(&N)"));
    EXPECT_EQ(q.buttons[2].text, QStringLiteral("キャンセル"));
    EXPECT_TRUE(q.beep);
    EXPECT_TRUE(q.centredOnScreen);
    // A connection started by mistake would need some time to show up. Without this wait, the
    // count of 0 could be read too early to mean anything.
    peer::pumpFor(300);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(composeWindow()->status().isEmpty());
    EXPECT_TRUE(log().isEmpty());
}

// "No" turns down the split, not the send: the 800 bytes go out as one message with one record. No
// preview answer is set up, as there are no parts to show.
TEST_F(SendWindow, OverBudgetQuestionNoSendsTheWholeBody)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    setBody(singles(800));
    dialogs.answerNext(gui::Answer::No);

    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server.waitForMessages(1));
    // The body must follow the empty line after the headers directly, which rules out a part mark
    // such as "[1/1]" in front of it.
    EXPECT_TRUE(server.messages().at(0).content.endsWith("\r\n\r\n" + singles(800) + "\r\n\r\n"));
    const auto records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].body, QByteArrayList{singles(800)});
}

// The server's close of the idle kept connection, with or without a notice first, is no
// part of any send: no record, no box, no new status.
class IdleClose : public SendWindow, public ::testing::WithParamInterface<bool>
{
};

TEST_P(IdleClose, AfterASendChangesNothing)
{
    // The pause leaves the connection idle after the accepted message, so that the close comes
    // after the send and not during it.
    peer::Script script = acceptKeepingOpen() + peer::Script{Step::pause(200)};
    if (GetParam())
        script.push_back(Step::reply("421 closing idle connection"));
    script.push_back(Step::close());
    peer::ScriptedPeer scripted(script);
    usePort(scripted.port());
    setBody("hello");

    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), kDone);
    // Both sides have to be done: the peer with its script, and the component with noticing the
    // close. Checked earlier, the window would not yet have had the close to react to.
    ASSERT_TRUE(
        peer::pumpUntil([&] { return scripted.finished() && !composeWindow()->SendMail1->Connected(); }));
    // Leaves time for a late box, record or status change, which the checks below would otherwise
    // miss.
    peer::pumpFor(200);

    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    // The one record is that of the send itself; the close adds none.
    EXPECT_EQ(log().size(), 1);
    EXPECT_EQ(composeWindow()->sendState().ErrorCount, 0);
    EXPECT_TRUE(composeWindow()->SpeedButton2->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Peer, IdleClose, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "noticeThenClose" : "closeOnly"; });

TEST_F(SendWindow, EscapeStopsAChainWhoseServerStoppedAnswering)
{
    // Part 2's data is never answered.
    peer::ScriptedPeer scripted(acceptKeepingOpen() +
                                peer::Script{Step::expect("MAIL FROM:<"), Step::reply("250 ok"),
                                             Step::expect("RCPT TO:<"), Step::reply("250 ok"),
                                             Step::expect("DATA"), Step::reply("354 go ahead"),
                                             Step::expectData(), Step::hang()});
    usePort(scripted.port());
    setBody(singles(800));
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);

    pressSend();
    // Two data blocks mean that part 2 has arrived in full and the window is now waiting for a
    // reply that never comes. Escape pressed before this point would test a cancel at another
    // stage.
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.data(0).size() == 2; }));
    peer::pumpFor(100);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("メッセージ2/3を送信中..."));
    ASSERT_TRUE(sendRunning());
    QApplication::setActiveWindow(composeWindow()); // the preview had it last
    QTest::keyClick(composeWindow()->Memo1, Qt::Key_Escape);
    // The peer stays silent, so the chain can end in this time only if the cancel itself ends it,
    // without a reply from the server.
    ASSERT_TRUE(waitForEnd(5000));

    EXPECT_EQ(composeWindow()->status(), kOneError);
    ASSERT_EQ(dialogs.boxes().size(), 2);
    EXPECT_EQ(dialogs.boxes().at(1).caption, QStringLiteral("Transaction Canceled"));
    EXPECT_EQ(dialogs.boxes().at(1).text, QStringLiteral("メール送信がキャンセルされました。"));
    const auto records = log();
    // Part 1 has its success record and part 2 the cancelled one. A third record would mean that
    // the chain went on after Escape.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].result, "Result: Error!! Message=Transaction Canceled");
    // Part 3 would need a moment to connect and be logged, so the two counts below are read only
    // after this wait.
    peer::pumpFor(300);
    EXPECT_EQ(scripted.connections(), 1) << "part 3 is not sent";
    EXPECT_EQ(log().size(), 2);
    EXPECT_FALSE(composeWindow()->CancelSend1->isEnabled());
}

TEST_F(SendWindow, UnwritableLogDoesNotStopTheChain)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    // A directory where the log file should be: every append fails.
    ASSERT_TRUE(QFile::remove(home.path(QStringLiteral("Quillpod.log"))));
    ASSERT_TRUE(QDir(home.dir()).mkdir(QStringLiteral("Quillpod.log")));
    setBody(singles(800));
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);

    pressSend();
    ASSERT_TRUE(waitForEnd());
    // A record that cannot be written is reported in a box of its own but does not count as a send
    // error, so the status is still that of a clean send.
    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_TRUE(server.waitForMessages(3));
    ASSERT_EQ(dialogs.boxes().size(), 4); // the question, then one file error per record
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(dialogs.boxes().at(i).caption, QStringLiteral("Quillpod"));
        EXPECT_TRUE(dialogs.boxes().at(i).text.contains(QStringLiteral("Quillpod.log"))) << i;
    }
}

// A sender address too long for any part is longer than a path may be: it is refused by the
// checks, before the split question.
TEST_F(SendWindow, SenderTooLongForAnyPartIsRefused)
{
    // 380 letters and the 12 of "@example.org" make 392 bytes, well over the 241 that the refusal
    // names.
    settingsDialog()->Edit1->setText(QString(380, u'a') + QStringLiteral("@example.org"));
    usePort(peer::refusedPort());
    setBody(singles(800));
    // Neither this answer nor the preview's should be used. They are there so that a split
    // question coming up by mistake is answered and then shows in the box count and in
    // preview.shown().
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);

    pressSend();
    peer::pumpFor(300);
    EXPECT_EQ(preview.shown(), 0);
    EXPECT_FALSE(sendRunning());
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& refusal = dialogs.boxes().at(0);
    EXPECT_EQ(refusal.caption, QStringLiteral("Quillpod"));
    EXPECT_EQ(refusal.icon, gui::Icon::None);
    EXPECT_EQ(refusal.text, QStringLiteral("送信者アドレスが長すぎます（241バイトまで）。"));
    EXPECT_TRUE(log().isEmpty());
    // Parts are numbered from 1 to 9, the most a split may make. They must still be empty, because
    // the refusal comes before the body is split.
    for (int k = 1; k <= 9; ++k)
        EXPECT_TRUE(composeWindow()->sendState().Parts[size_t(k)].isEmpty()) << k;
}

// The five checks, in their order, stop the command before anything is sent.
struct CheckCase {
    const char* name;
    QByteArray body;
    QByteArray to;
    QString pin;
    QString from;
    QString server;
    // The status line and the box text differ for each check, so the pair tells which check
    // stopped the command.
    const char16_t* status;
    const char16_t* message;
};

class SendChecks : public SendWindow, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(SendChecks, FirstFailingCheckIsReported)
{
    const CheckCase& c = GetParam();
    // With nothing to connect to, the first send fails and leaves ErrorCount at 1. A second send
    // that slipped past the checks would fail the same way and add a box.
    usePort(peer::refusedPort());
    // A failed send first, so that the count has something to reset.
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(composeWindow()->sendState().ErrorCount, 1);
    // Drops the box of the first send, so that the count of 1 below covers the second command
    // alone.
    dialogs.clear();
    settingsDialog()->Edit1->setText(c.from);
    settingsDialog()->Edit2->setText(c.server);
    composeWindow()->setDestinationAddress(c.to);
    composeWindow()->Edit3->setText(c.pin);
    setBody(c.body);

    pressSend();
    EXPECT_FALSE(sendRunning());
    EXPECT_EQ(composeWindow()->status(), QString::fromUtf16(c.status));
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes().at(0).text, QString::fromUtf16(c.message));
    EXPECT_EQ(dialogs.boxes().at(0).caption, QStringLiteral("Quillpod"));
    EXPECT_TRUE(dialogs.boxes().at(0).beep);
    // The count is back at 0 although the command was stopped, so the reset does not depend on the
    // checks passing.
    EXPECT_EQ(composeWindow()->sendState().ErrorCount, 0);
    peer::pumpFor(100);
    EXPECT_EQ(dialogs.boxes().size(), 1) << "nothing was sent";
}

// Values that pass their checks, so that a case fails only through the fields it sets otherwise.
const QString kFrom = QStringLiteral("me@example.org");
const QString kServer = QStringLiteral("127.0.0.1");

// The first case breaks both body and address and expects the body's message, which shows the
// order. The long address has 232 + 12 = 244 bytes, one over its limit of 243. The PIN with a line
// break has four characters, as many as "1234", so its length alone would not get it refused.
// "abcd" and an empty PIN pass, since those cases get as far as the sender and server checks.
INSTANTIATE_TEST_SUITE_P(
    Order, SendChecks,
    ::testing::Values(
        CheckCase{"emptyBodyAndAddress",
                  "",
                  "",
                  {},
                  kFrom,
                  kServer,
                  u"メッセージエラー",
                  u"メッセージを入力してください。"},
        CheckCase{"emptyAddress",
                  "x",
                  "",
                  {},
                  kFrom,
                  kServer,
                  u"アドレスエラー",
                  u"メールアドレスを入力してください。"},
        CheckCase{"twoCharPin", "x", "a@b", QStringLiteral("12"), kFrom, kServer, u"PINコードエラー",
                  u"PINコードが正しくありません。"},
        CheckCase{"noSender",
                  "x",
                  "a@b",
                  QStringLiteral("abcd"),
                  {},
                  kServer,
                  u"Form: エラー",
                  u"送信者アドレスを設定してください。"},
        CheckCase{
            "noServer", "x", "a@b", {}, kFrom, {}, u"Server: エラー", u"SMTPサーバを設定してください。"},
        // Pasted line breaks and over-long addresses never reach the wire or the log.
        CheckCase{"lineBreakInAddress",
                  "x",
                  "a@b\r\nRCPT TO:<c@d>",
                  {},
                  kFrom,
                  kServer,
                  u"アドレスエラー",
                  u"メールアドレスに改行などの制御文字は使えません。"},
        CheckCase{"addressLongerThanACommandTakes",
                  "x",
                  QByteArray(232, 'a') + "@example.org",
                  {},
                  kFrom,
                  kServer,
                  u"アドレスエラー",
                  u"メールアドレスが長すぎます（243バイトまで）。"},
        CheckCase{"lineBreakInPin", "x", "a@b", QStringLiteral("\r\nX:"), kFrom, kServer, u"PINコードエラー",
                  u"PINコードが正しくありません。"},
        CheckCase{"nulInSender",
                  "x",
                  "a@b",
                  {},
                  QStringLiteral("me@example.org") + QChar(0),
                  kServer,
                  u"Form: エラー",
                  u"送信者アドレスに改行などの制御文字は使えません。"},
        CheckCase{"lineBreakInServer",
                  "x",
                  "a@b",
                  {},
                  kFrom,
                  QStringLiteral("127.0.0.1\n"),
                  u"Server: エラー",
                  u"SMTPサーバに改行などの制御文字は使えません。"}),
    support::caseName);

} // namespace
