// Failed transactions of quillpod-send against the scripted peer: the error box's title and
// text on standard error, exit 1, the log record; a chain that goes on after a failed part;
// a cancel by signal.
#include "CliFixture.h"

#include "text/SplitText.h"

#include <QDir>
#include <QFile>

using namespace clitest;
using peer::Script;
using peer::Step;

namespace
{

class FailureTest : public CliTest
{
protected:
    void SetUp() override { configure(kSender, "127.0.0.1"); }
    QStringList to(quint16 port) const
    {
        return {QStringLiteral("-t"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
                QString::number(port)};
    }
};

Script greetedUntilRcpt()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
            Step::expect("MAIL FROM:<"),   Step::reply("250 ok"), Step::expect("RCPT TO:<")};
}

Script refusedRecipient()
{
    Script s = greetedUntilRcpt();
    s.insert(s.end(), {Step::reply("550 5.1.1 no such user"), Step::expect("DATA"),
                       Step::reply("554 5.5.1 no valid recipients"), Step::expect("QUIT"),
                       Step::reply("221 bye"), Step::close()});
    return s;
}

Script closedAfterGreeting()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::close()};
}

struct Failure {
    const char* name;
    std::function<Script()> script; // empty: nothing listens on the port
    QString box;                    // title and text
    QByteArray result;              // result text of the log record
};
void PrintTo(const Failure& c, std::ostream* os)
{
    *os << c.name;
}

class FailedTransactionTest : public FailureTest, public ::testing::WithParamInterface<Failure>
{
};

TEST_P(FailedTransactionTest, PrintsItsBoxExitsOneAndLogsTheResult)
{
    const Failure& c = GetParam();
    std::unique_ptr<peer::ScriptedPeer> server;
    quint16 port = peer::refusedPort();
    if (c.script) {
        server = std::make_unique<peer::ScriptedPeer>(c.script());
        port = server->port();
    }
    const RunResult r = run(to(port) << QStringLiteral("-p") << QStringLiteral("4321"), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errText(), c.box + QStringLiteral("\n1個のエラー\n"));
    if (server) {
        EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(u'\n').toStdString();
    }

    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Error!! Message=" + c.result);
    EXPECT_EQ(records[0].to, "To : " + kDestination);
    EXPECT_EQ(records[0].pin, "PIN: #4321");
    EXPECT_EQ(records[0].from, "From: " + kSender);
    EXPECT_EQ(records[0].body, QByteArrayList{"hello"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FailedTransactionTest,
    ::testing::Values(
        Failure{"RefusedRecipient", refusedRecipient,
                QStringLiteral("Unexpected Response Error: "
                               "送信先が受け付けられませんでした。メールアドレスを確認して下さい。"
                               "\n\nサーバーの応答:\n550 5.1.1 no such user\n554 5.5.1 no valid recipients"),
                "Unexpected Response Error; server reply: 550 5.1.1 no such user / 554 5.5.1 no valid "
                "recipients"},
        Failure{"ClosedAfterGreeting", closedAfterGreeting,
                QStringLiteral(
                    "Premature Disconnect Error: ネットワークから切断されています。接続を確立して下さい。"),
                "Premature Disconnect Error"},
        Failure{"NothingListening",
                {},
                QStringLiteral("Connection Rejected Error: "
                               "メールサーバーが接続を受け付けませんでした。設定を確認して下さい。"),
                "Connection Rejected Error"}),
    support::caseName);

// Part 2 of 3 is refused for now (450): part 3 still goes out (on a new connection, since the
// failure ended the kept one with QUIT), three records are written, and the run exits 1.
TEST_F(FailureTest, ChainGoesOnAfterAFailedPart)
{
    Script first = {
        Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
        Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"), Step::reply("250 ok"),
        Step::expect("DATA"), Step::reply("354 go ahead"), Step::expectData(), Step::reply("250 accepted"),
        // part 2 on the kept connection: no greeting, no HELO
        Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
        Step::reply("450 4.2.0 greylisted"), Step::expect("DATA"), Step::reply("554 no recipients"),
        Step::expect("QUIT"), Step::reply("221 bye"), Step::close()};
    peer::ScriptedPeer server(first);
    server.addConnection(peer::smtpAccepting(1));

    const QByteArray body(800, 'c');
    const QByteArrayList parts = text::SplitText(body, kSender.size(), text::SplitKind::SkyWalker);
    ASSERT_EQ(parts.size(), 3);
    const RunResult r = run(to(server.port()) << QStringLiteral("--split"), body);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    EXPECT_EQ(r.errText(),
              QStringLiteral("メッセージ1/3を送信中...\nメッセージ2/3を送信中...\n"
                             "Unexpected Response Error: "
                             "送信先が受け付けられませんでした。メールアドレスを確認して下さい。\n\n"
                             "サーバーの応答:\n450 4.2.0 greylisted\n554 no recipients\n"
                             "メッセージ3/3を送信中...\n1個のエラー\n"));
    EXPECT_EQ(server.connections(), 2);
    ASSERT_EQ(server.data(0).size(), 1);
    ASSERT_EQ(server.data(1).size(), 1);
    EXPECT_TRUE(server.data(0)[0].endsWith("\r\n\r\n" + parts[0] + "\r\n\r\n"));
    EXPECT_TRUE(server.data(1)[0].endsWith("\r\n\r\n" + parts[2] + "\r\n\r\n"));
    EXPECT_EQ(server.lines(1).last(), "QUIT");

    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].result, "Result: Succeed");
    EXPECT_EQ(
        records[1].result,
        "Result: Error!! Message=Unexpected Response Error; server reply: 450 4.2.0 greylisted / 554 no "
        "recipients");
    EXPECT_EQ(records[2].result, "Result: Succeed");
    for (qsizetype k = 0; k < 3; ++k)
        EXPECT_EQ(records[k].body, QByteArrayList{parts[k]});
}

// SIGTERM (or Ctrl-C) while the server keeps the client waiting: the transaction is cancelled
// as the compose window's cancel does it, so it still has its box and its log record.
TEST_F(FailureTest, SignalCancelsTheTransactionAndItIsLogged)
{
    peer::ScriptedPeer server({Step::reply("220 peer ready"), Step::expect("HELO "), Step::hang()});
    bool signalled = false;
    const RunResult r = run(to(server.port()), "hello", [&](QProcess& p) {
        if (!signalled && server.lines(0).size() == 1) {
            signalled = true;
            p.terminate();
        }
    });
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errText(),
              QStringLiteral("Transaction Canceled: メール送信がキャンセルされました。\n1個のエラー\n"));
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Error!! Message=Transaction Canceled");
}

// A server that greets, takes HELO and then says nothing: --timeout ends the send with its
// own code instead of leaving the run waiting, and the record names it.
TEST_F(FailureTest, SilentServerEndsAfterTheTimeoutGiven)
{
    peer::ScriptedPeer server({Step::reply("220 peer ready"), Step::expect("HELO "), Step::hang()});
    const RunResult r = run(to(server.port()) << QStringLiteral("--timeout") << QStringLiteral("1"), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errText(),
              QStringLiteral("Reply Timeout Error: メールサーバーからの応答がタイムアウトしました。\n"
                             "1個のエラー\n"));
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Error!! Message=Reply Timeout Error");
}

TEST_F(FailureTest, TimeoutMustBeAPositiveNumber)
{
    for (const char* bad : {"0", "-3", "soon", "86401"}) {
        const RunResult r = run(to(25) << QStringLiteral("--timeout") << QString::fromLatin1(bad), "hello");
        ASSERT_TRUE(r.finished) << bad;
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(r.errText().contains(QStringLiteral("--timeout"))) << bad << qPrintable(r.errText());
    }
}

// A log that cannot be written loses its record, but not the message or the rest of the chain;
// the run does not claim "送信完了" then, and exits 1.
TEST_F(FailureTest, UnwritableLogIsReportedAndExitsOne)
{
    peer::ScriptedPeer server(peer::smtpAccepting(1));
    const QString logPath = home.path(QStringLiteral("Quillpod.log"));
    QDir().mkdir(logPath); // a directory where the file should be
    const RunResult r = run(to(server.port()), "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(server.finished());
    EXPECT_EQ(r.errText(),
              QStringLiteral("%1 に書き込めません\n"
                             "quillpod-send: sent, but 1 log record(s) could not be written to %1\n")
                  .arg(logPath));
}

// An attachment that was there at the start but cannot be read when its part is due: the
// message goes out without it (the component's rule), and the run says so and exits 1.
TEST_F(FailureTest, AttachmentLostBeforeItsPartIsReportedAndExitsOne)
{
    Script script = greetedUntilRcpt();
    script.insert(script.end(), {Step::reply("250 ok"), Step::expect("DATA"), Step::pause(300),
                                 Step::reply("354 go ahead"), Step::expectData(), Step::reply("250 accepted"),
                                 Step::expect("QUIT"), Step::reply("221 bye"), Step::close()});
    peer::ScriptedPeer server(script);
    const QString file = home.path(QStringLiteral("gone.bin"));
    home.write(QStringLiteral("gone.bin"), QByteArray(1000, '\x80'));
    const RunResult r = run(to(server.port()) << QStringLiteral("-a") << file, "hello", [&](QProcess&) {
        if (server.lines(0).size() == 4 && QFile::exists(file))
            QFile::remove(file); // DATA is in; the go-ahead is still to come
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(server.finished());
    EXPECT_EQ(r.errText(), QStringLiteral("quillpod-send: ファイル %1 は開けません\n送信完了\n").arg(file));
    ASSERT_EQ(server.data(0).size(), 1);
    EXPECT_FALSE(server.data(0)[0].contains("gone.bin"));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].result, "Result: Succeed");
}

} // namespace
