// quillpod-send and the server's words: every refusal on standard error and in the record with
// the reply that caused it (made safe), QUIT after it, a chain stopped by a refused recipient or
// login, and a message the server accepted counted as sent whatever follows.
#include "CliFixture.h"
#include "cli/CliOptions.h"

#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"
#include "text/SplitText.h"

using namespace clitest;
using peer::Script;
using peer::Step;

namespace
{

// Stands between the program's own text and the server's reply. The two leading newlines leave a
// blank line between them.
const QString kReplyHeading = QStringLiteral("\n\nサーバーの応答:\n");

// Holds no server, unlike a fixture with a fixed one: each test scripts its own peer and passes
// that peer's port to to().
class RepliesTest : public CliTest
{
protected:
    void SetUp() override { configure(kSender, "127.0.0.1"); }
    QStringList to(quint16 port) const
    {
        return {QStringLiteral("-t"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
                QString::number(port)};
    }
};

// The first of three script prefixes, each built on the one before: greeted, untilRcpt, untilDot.
// It covers HELO only, so a run that greets with EHLO needs its own steps.
Script greeted()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello")};
}

// Ends with the RCPT command still unanswered, so that the caller's next step decides the
// recipient's fate.
Script untilRcpt()
{
    return greeted() + Script{Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<")};
}

// Accepts the recipient and takes the whole message, but leaves the final "." unanswered. Whether
// the message was accepted or refused is up to the step the caller adds.
Script untilDot()
{
    return untilRcpt() +
           Script{Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"), Step::expectData()};
}

Script quits()
{
    return {Step::expect("QUIT"), Step::reply("221 bye"), Step::close()};
}

struct RefusalRow {
    const char* name;
    Script script; // up to the refusal; QUIT and its reply follow
    QStringList extraArgs;
    const char16_t* text; // the box's text before the reply
    // Kept as separate lines because the two outputs join them differently: with newlines on
    // standard error, with " / " in the record.
    QByteArrayList shown; // the reply as shown, line by line
};
void PrintTo(const RefusalRow& r, std::ostream* os)
{
    *os << r.name;
}

class Refusals : public RepliesTest, public ::testing::WithParamInterface<RefusalRow>
{
};

TEST_P(Refusals, BoxStderrAndRecordHoldTheReply)
{
    const RefusalRow& row = GetParam();
    // quits() is appended to every row, so the client must say QUIT after the refusal, whatever
    // stage it came at. Any other command shows up in mismatches().
    peer::ScriptedPeer server(row.script + quits());
    const RunResult r = run(to(server.port()) << row.extraArgs, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const QString reply = QString::fromLatin1(row.shown.join('\n'));
    // The whole of standard error is compared, so any extra line fails the test. For data554 it is
    // the error name and the box's text, a blank line, the heading, "554 5.7.1 Access denied" and
    // the count of one error.
    EXPECT_EQ(r.errText(), QStringLiteral("Unexpected Response Error: ") + QString::fromUtf16(row.text) +
                               kReplyHeading + reply + QStringLiteral("\n1個のエラー\n"));
    EXPECT_FALSE(r.err.contains('\x1b')) << "no escape byte reaches the terminal";
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    // The client may exit before the peer has worked through its last steps, so wait for the
    // script to finish before looking at the last line received.
    ASSERT_TRUE(peer::pumpUntil([&] { return server.finished(); }));
    EXPECT_EQ(server.lines().last(), "QUIT");

    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    // The record keeps the reply on a single line. For rcpt550 it ends in "server reply: 550 5.1.1
    // User unknown / 554 5.5.1 Error: no valid recipients".
    EXPECT_EQ(records[0].result,
              "Result: Error!! Message=Unexpected Response Error; server reply: " + row.shown.join(" / "));
    EXPECT_EQ(records[0].to, "To : " + kDestination) << "the record's other lines stay where they were";
    EXPECT_EQ(records[0].body, QByteArrayList{"hello"});
}

// With this option the client greets with EHLO instead of HELO. The row using it is refused at
// that greeting, before any TLS handshake, so a plain scripted peer is enough.
const QStringList kStartTls{QStringLiteral("--security"), QStringLiteral("starttls")};

// The rows follow the dialogue from the greeting to the final ".". After a refused RCPT the client
// still sends DATA, so those rows script a second refusal and expect both replies to be shown. In
// caret notation a control byte appears as the character 0x40 above it: 0x1b becomes "^[" and 0x07
// becomes "^G". A byte with the high bit set gets "M-" and is then treated without that bit, so
// 0x9b becomes "M-^[". The literal holding 0x9b is split because a hex escape would otherwise
// swallow the digits "31" after it.
INSTANTIATE_TEST_SUITE_P(
    Cli, Refusals,
    ::testing::Values(
        RefusalRow{"greeting554",
                   {Step::reply("554 5.7.1 no SMTP service here")},
                   {},
                   u"メールサーバーが接続を受け付けませんでした。設定を確認して下さい。",
                   {"554 5.7.1 no SMTP service here"}},
        RefusalRow{
            "helo504",
            {Step::reply("220 ready"), Step::expect("HELO "),
             Step::reply("504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname")},
            {},
            u"メールサーバーが挨拶（HELO/EHLO）を受け付けませんでした。詳細設定のHELO名を確認して下さい。",
            {"504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname"}},
        RefusalRow{
            "ehlo504",
            {Step::reply("220 ready"), Step::expect("EHLO "),
             Step::reply("504 5.5.2 need fully-qualified hostname")},
            kStartTls,
            u"メールサーバーが挨拶（HELO/EHLO）を受け付けませんでした。詳細設定のHELO名を確認して下さい。",
            {"504 5.5.2 need fully-qualified hostname"}},
        RefusalRow{"mail553",
                   greeted() +
                       Script{Step::expect("MAIL FROM:<"),
                              Step::reply("553 5.7.1 <s@x>: Sender address rejected: not owned by user")},
                   {},
                   u"送信者アドレスが受け付けられませんでした。設定を確認して下さい。",
                   {"553 5.7.1 <s@x>: Sender address rejected: not owned by user"}},
        RefusalRow{"rcpt550",
                   untilRcpt() + Script{Step::reply("550 5.1.1 User unknown"), Step::expect("DATA"),
                                        Step::reply("554 5.5.1 Error: no valid recipients")},
                   {},
                   u"送信先が受け付けられませんでした。メールアドレスを確認して下さい。",
                   {"550 5.1.1 User unknown", "554 5.5.1 Error: no valid recipients"}},
        RefusalRow{"rcpt450",
                   untilRcpt() + Script{Step::reply("450 4.2.0 Greylisted, try again later"),
                                        Step::expect("DATA"),
                                        Step::reply("554 5.5.1 Error: no valid recipients")},
                   {},
                   u"送信先が受け付けられませんでした。メールアドレスを確認して下さい。",
                   {"450 4.2.0 Greylisted, try again later", "554 5.5.1 Error: no valid recipients"}},
        RefusalRow{"data554",
                   untilRcpt() + Script{Step::reply("250 ok"), Step::expect("DATA"),
                                        Step::reply("554 5.7.1 Access denied")},
                   {},
                   u"メッセージが受け付けられませんでした。",
                   {"554 5.7.1 Access denied"}},
        RefusalRow{"afterDot550",
                   untilDot() + Script{Step::reply("550 5.6.0 improper use of 8-bit data in message header")},
                   {},
                   u"メッセージが受け付けられませんでした。",
                   {"550 5.6.0 improper use of 8-bit data in message header"}},
        // ESC and OSC sequences (clear the screen, set the terminal's title) in caret notation,
        // in every line of a reply of several lines.
        RefusalRow{"escapeSequences",
                   untilRcpt() + Script{Step::reply("550-5.1.1 \x1b[2J\x1b[H cleared"),
                                        Step::reply("550 5.1.1 \x1b]0;owned\x07 title"), Step::expect("DATA"),
                                        Step::reply("554 5.5.1 \x9b"
                                                    "31m red")},
                   {},
                   u"送信先が受け付けられませんでした。メールアドレスを確認して下さい。",
                   {"550-5.1.1 ^[[2J^[[H cleared", "550 5.1.1 ^[]0;owned^G title", "554 5.5.1 M-^[31m red"}}),
    support::caseName);

// The dialogue on standard error (-v) shows the server's lines made safe too.
TEST_F(RepliesTest, VerboseDialogueShowsServerTextInCaretNotation)
{
    // Control bytes are put into both lines of the greeting and into the reply to the final ".",
    // so replies from the start and the end of a successful dialogue are covered. "220-" announces
    // a further line, and "220 " with a space closes the reply.
    peer::ScriptedPeer server({Step::reply("220-\x1b]2;pwned\x07 welcome"), Step::reply("220 \x1b[31mready"),
                               Step::expect("HELO "), Step::reply("250 hello"), Step::expect("MAIL FROM:<"),
                               Step::reply("250 ok"), Step::expect("RCPT TO:<"), Step::reply("250 ok"),
                               Step::expect("DATA"), Step::reply("354 go"), Step::expectData(),
                               Step::reply("250 queued \x1b[2J"), Step::expect("QUIT"),
                               Step::reply("221 bye"), Step::close()});
    const RunResult r = run(to(server.port()) << QStringLiteral("-v"), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    // Checked on the raw bytes, so that no decoding can hide a control character.
    EXPECT_FALSE(r.err.contains('\x1b')) << r.err.constData();
    EXPECT_FALSE(r.err.contains('\x07'));
    // The trailing newline in the expected text shows that nothing follows the converted reply on
    // its line.
    EXPECT_TRUE(r.err.contains("S: 220-^[]2;pwned^G welcome\n")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("S: 220 ^[[31mready\n"));
    EXPECT_TRUE(r.err.contains("S: 250 queued ^[[2J\n"));
}

// A permanent refusal of the recipient in part 1: the same address would be refused for every
// part, so parts 2 and 3 are not even tried. One connection, one box, one record naming them.
TEST_F(RepliesTest, RecipientRefusedPermanentlyStopsTheChain)
{
    // Only one connection is scripted, since the 550 must keep the client from opening another for
    // part 2.
    peer::ScriptedPeer server(untilRcpt() +
                              Script{Step::reply("550 5.1.1 User unknown"), Step::expect("DATA"),
                                     Step::reply("554 5.5.1 no valid recipients")} +
                              quits());
    const QByteArray body(800, 'c');
    // The number of parts depends on the body and on the length of the sender's address. It is
    // asserted here because the texts below have "1/3" and "2〜3/3" written into them; if the
    // splitting changes, this line fails first and says why.
    ASSERT_EQ(text::SplitText(body, kSender.size(), text::SplitKind::SkyWalker).size(), 3);
    const RunResult r = run(to(server.port()) << QStringLiteral("--split"), body);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(server.connections(), 1);
    // DATA was answered with 554, so no message content may have been sent.
    EXPECT_EQ(server.data(0).size(), 0);
    // Compared in full: part 1 is the only one announced, parts 2 and 3 are named as not sent, and
    // the closing count is one error although three parts went undelivered.
    EXPECT_EQ(
        r.errText(),
        QStringLiteral(
            "メッセージ1/3を送信中...\n"
            "Unexpected Response Error: 送信先が受け付けられませんでした。メールアドレスを確認して下さい。") +
            kReplyHeading +
            QStringLiteral("550 5.1.1 User unknown\n554 5.5.1 no valid recipients\n\n"
                           "メッセージ2〜3/3は送信されませんでした。\n1個のエラー\n"));
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    // The unsent parts are added after the server's reply, so the one record accounts for the
    // whole chain.
    EXPECT_EQ(records[0].result,
              "Result: Error!! Message=Unexpected Response Error; server reply: 550 5.1.1 User "
              "unknown / 554 5.5.1 no valid recipients; not sent: parts 2-3 of 3");
    // The record holds the text of part 1, the part that was tried, with its number in front.
    // value(0) gives an empty array if the body has no lines, so the check fails without an
    // out-of-range access.
    EXPECT_TRUE(records[0].body.value(0).startsWith("[1/3]"));
}

// A transient refusal (450) keeps today's course: the next part is tried.
TEST_F(RepliesTest, RecipientRefusedForNowLetsTheChainGoOn)
{
    // Differs from the permanent case only in the first digit of the reply to RCPT: a 4 instead of
    // a 5. The DATA that follows is still refused with 554, so it is the recipient's own reply
    // that must decide whether the chain goes on.
    peer::ScriptedPeer server(untilRcpt() +
                              Script{Step::reply("450 4.2.0 greylisted"), Step::expect("DATA"),
                                     Step::reply("554 5.5.1 no valid recipients")} +
                              quits());
    // Each part is sent over a connection of its own, so parts 2 and 3 need one accepting script
    // each.
    server.addConnection(peer::smtpAccepting());
    server.addConnection(peer::smtpAccepting());
    const RunResult r = run(to(server.port()) << QStringLiteral("--split"), QByteArray(800, 'c'));
    ASSERT_TRUE(r.finished);
    // One failed part is enough for exit code 1, even though the later parts met accepting peers.
    // The log still gets one record per part.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(log().size(), 3);
    EXPECT_TRUE(r.errText().contains(QStringLiteral("メッセージ3/3を送信中...")));
}

// The server has the message once it answered the final "."; what follows changes nothing.
struct AcceptedRow {
    const char* name;
    // Begins with the QUIT the client sends after the 250 for its message; the steps after it
    // differ from row to row.
    Script tail;
    bool signal; // SIGTERM once the QUIT arrived
};
void PrintTo(const AcceptedRow& r, std::ostream* os)
{
    *os << r.name;
}

class AcceptedThen : public RepliesTest, public ::testing::WithParamInterface<AcceptedRow>
{
};

TEST_P(AcceptedThen, ExitsZeroWithASucceedRecord)
{
    const AcceptedRow& row = GetParam();
    // The 250 is the turning point: from here on the message counts as sent.
    peer::ScriptedPeer server(untilDot() + Script{Step::reply("250 2.0.0 Ok: queued as 4711")} + row.tail);
    bool signalled = false;
    // The short timeout bounds the wait for a reply to QUIT that never comes, as in the no221 row.
    const RunResult r = run(to(server.port()) << QStringLiteral("--timeout") << QStringLiteral("2"), "hello",
                            [&](QProcess& p) {
                                // The callback runs repeatedly while the process lives, so the
                                // flag limits it to one signal. Waiting for QUIT at the peer
                                // proves that the 250 has already been handled; an earlier signal
                                // could cancel a message not yet accepted.
                                if (row.signal && !signalled && server.lines().contains("QUIT")) {
                                    signalled = true;
                                    // On Unix, QProcess::terminate sends SIGTERM.
                                    p.terminate();
                                }
                            });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    // An exact match, so the trouble after QUIT must not be mentioned to the user either.
    EXPECT_EQ(r.errText(), QStringLiteral("送信完了\n"));
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Succeed");
}

// Four ways for the ending to go wrong: QUIT answered with 421, no answer at all, a connection
// reset, and a SIGTERM while the answer is awaited. The expected result is the same for all four.
INSTANTIATE_TEST_SUITE_P(
    Cli, AcceptedThen,
    ::testing::Values(
        AcceptedRow{"quitRefused421", {Step::expect("QUIT"), Step::reply("421 4.3.2 closing")}, false},
        AcceptedRow{"no221", {Step::expect("QUIT"), Step::hang()}, false},
        AcceptedRow{"resetAfterQuit", {Step::expect("QUIT"), Step::reset()}, false},
        AcceptedRow{"cancelledWhileQuitWaits", {Step::expect("QUIT"), Step::hang()}, true}),
    support::caseName);

// --helo-name greets with the given name, in HELO as in EHLO.
TEST_F(RepliesTest, HeloNameOptionIsTheGreetingName)
{
    peer::ScriptedPeer server(peer::smtpAccepting());
    const RunResult r =
        run(to(server.port()) << QStringLiteral("--helo-name") << QStringLiteral("mail.example.jp"), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_FALSE(server.lines().isEmpty());
    // Compares the entire first command, so a name that was shortened or extended would fail as
    // well.
    EXPECT_EQ(server.lines().first(), "HELO mail.example.jp");
}

TEST_F(RepliesTest, HeloNameSettingIsTheGreetingNameAndTheOptionWins)
{
    // The run takes its sender and server from the settings too, so they are written along with
    // HeloName.
    home.write(QStringLiteral("Quillpod.Ini"), "[Configuration]\r\nMyAddress=" + kSender +
                                                   "\r\nServer=127.0.0.1\r\nHeloName=host.example.jp\r\n");
    // Both rounds use the same settings file. The first shows that the setting is applied at all;
    // without it, the second could pass even if the setting were ignored. Each round starts a new
    // peer, whose first line is then that round's greeting.
    for (const bool option : {false, true}) {
        peer::ScriptedPeer server(peer::smtpAccepting());
        QStringList args = to(server.port());
        if (option)
            args << QStringLiteral("--helo-name") << QStringLiteral("cli.example.jp");
        const RunResult r = run(args, "hello");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        ASSERT_FALSE(server.lines().isEmpty());
        EXPECT_EQ(server.lines().first(), option ? "HELO cli.example.jp" : "HELO host.example.jp");
    }
}

TEST_F(RepliesTest, HeloNameWithALineBreakIsRefused)
{
    // A carriage return inside the name could end the HELO line early and leave RSET standing as a
    // command of its own. This test starts no peer: the value has to be refused as input, and the
    // exit code tells that apart from a failed delivery, which gives 1.
    const RunResult r =
        run(to(peer::refusedPort()) << QStringLiteral("--helo-name") << QStringLiteral("a\rRSET"), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, cli::kExitInput);
    EXPECT_TRUE(r.errText().contains(QStringLiteral("--helo-name"))) << r.errText().toStdString();
}

// A refused login (535 against aiosmtpd) ends a chain too, with the server's words.
TEST_F(RepliesTest, LoginRefusedStopsTheChainWithTheServersWords)
{
    // The server accepts "right-pw" while the password command below prints "wrong-pw", so the
    // login itself is what fails. --ca-file names the test CA, against which the client can check
    // the server's certificate for STARTTLS.
    RealSmtpServer server(RealSmtpServer::submission("taro@example.jp", "right-pw", "tok"));
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const RunResult r = run(
        {QStringLiteral("--to"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
         QString::number(server.starttlsPort()), QStringLiteral("--security"), QStringLiteral("starttls"),
         QStringLiteral("--user"), QStringLiteral("taro@example.jp"), QStringLiteral("--ca-file"),
         QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem")), QStringLiteral("--password-command"),
         QStringLiteral("echo wrong-pw"), QStringLiteral("--split")},
        QByteArray(800, 'c'));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    // Only the code is matched, because the wording after 535 belongs to aiosmtpd.
    EXPECT_TRUE(r.errText().contains(QStringLiteral("サーバーの応答:\n535"))) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains(QStringLiteral("メッセージ2〜3/3は送信されませんでした。")));
    // Part 2 must not even be announced.
    EXPECT_FALSE(r.errText().contains(QStringLiteral("メッセージ2/3を送信中")));
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    // The start and the end of the record are checked separately, which leaves the server's own
    // wording between them open.
    EXPECT_TRUE(records[0].result.startsWith(
        "Result: Error!! Message=Authentication Refused Error; server reply: 535"))
        << records[0].result.constData();
    EXPECT_TRUE(records[0].result.endsWith("; not sent: parts 2-3 of 3"));
    // Counts the logins over all connections. One AUTH for a chain of three parts shows that the
    // refused password was neither retried nor offered again for parts 2 and 3.
    int auths = 0;
    for (const RealSmtpServer::Command& c : server.commands())
        auths += c.line.startsWith("AUTH") ? 1 : 0;
    EXPECT_EQ(auths, 1);
    EXPECT_TRUE(server.messages().isEmpty());
}

} // namespace
