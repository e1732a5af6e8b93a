// quillpod-send and the outbox: --queue keeps what failed for a passing reason (and only
// that), --flush delivers it exactly once through the server in force, --list shows it; two
// flushes and a window's retries at once, and a flush killed with SIGKILL.
#include "CliFixture.h"

#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "delivery/SendLog.h"
#include "delivery/SendSequence.h"
#include "support/FullDisk.h"
#include "support/RealSmtpServer.h"
#include "text/SplitText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTimeZone>

#include <csignal>
#include <iostream>

#include <memory>
#include <sys/statvfs.h>

using namespace clitest;
using peer::Script;
using peer::Step;

namespace
{

// Fixture for the tests that leave messages in a temporary home and deliver them later. The
// command runs as a child process on that home, while the test opens the same outbox directory
// through delivery::Outbox to fill it, read it or claim from it. Both sides must therefore agree
// on the directory and on the files in it.
class OutboxCli : public CliTest
{
protected:
    void SetUp() override { configure(kSender, "127.0.0.1"); }
    // The configuration written in SetUp names only the host. The port comes with each command, so
    // one home can be aimed at a refused port first and at a running server afterwards.
    static QStringList to(quint16 port)
    {
        return {QStringLiteral("-t"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
                QString::number(port)};
    }
    static QStringList flush(quint16 port)
    {
        return {QStringLiteral("--flush"), QStringLiteral("--port"), QString::number(port)};
    }
    QString outboxDir() const { return home.path(QStringLiteral("outbox")); }
    QList<delivery::Outbox::Entry> entries() const { return delivery::Outbox(outboxDir()).list(); }
    // Empty parts are skipped, so an empty outbox gives an empty list and not a list with one
    // empty string. The exit code is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    QStringList listLines()
    {
        const RunResult r = run({QStringLiteral("--list")});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        return r.outText().split(u'\n', Qt::SkipEmptyParts);
    }
    // Messages queued directly, as an earlier --queue would have left them.
    void enqueue(int count, const QByteArray& prefix = "message ")
    {
        delivery::Outbox box(outboxDir());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < count; ++i) {
            delivery::Message m;
            m.to = kDestination;
            m.from = kSender;
            m.headers = delivery::mailHeaders("1.41", false);
            m.body = prefix + QByteArray::number(i);
            m.firstQueued = now;
            // This time has already passed when a flush or the retry driver reads the entry, so no
            // message has to wait for its next attempt.
            m.nextAttempt = now;
            // One attempt is already on record; a test that lets one more fail expects to find 2.
            m.attempts = 1;
            m.lastCode = 12;
            box.enqueue({m}, now.addMSecs(i)); // chain ids in queueing order
        }
    }
};

TEST_F(OutboxCli, ARefusedSendIsKeptAndTheFlushDeliversItOnce)
{
    const RunResult queued = run(to(peer::refusedPort()) << QStringLiteral("--queue") << QStringLiteral("-p")
                                                         << QStringLiteral("4321"),
                                 "hello\nsecond line");
    ASSERT_TRUE(queued.finished);
    // The exit codes in these tests: 0 when everything went, 1 when a send failed and nothing was
    // kept or a queued message was given up, 2 when the command line or the settings are refused,
    // 3 when something still waits in the outbox.
    EXPECT_EQ(queued.exitCode, 3);
    EXPECT_TRUE(queued.errText().endsWith(QStringLiteral("1個のエラー、1通を送信待ちに入れました\n")))
        << queued.errText().toStdString();
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].result, "Result: Error!! Message=Connection Rejected Error");

    const QStringList lines = listLines();
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split(u'\t');
    // One message is one line of seven fields separated by tabs. The count is asserted first
    // because the checks below index up to field 6.
    ASSERT_EQ(fields.size(), 7) << lines[0].toStdString();
    EXPECT_EQ(fields[1], QStringLiteral("waiting"));
    EXPECT_EQ(fields[2], QStringLiteral("1"));
    EXPECT_EQ(fields[4], QString::fromLatin1(kDestination));
    EXPECT_EQ(fields[5], QStringLiteral("Connection Rejected Error"));
    // Only the first line of the body is listed; "second line" must not appear, or one message
    // would take two lines of the list.
    EXPECT_EQ(fields[6], QStringLiteral("hello"));

    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const RunResult flushed = run(flush(server.port()));
    ASSERT_TRUE(flushed.finished);
    EXPECT_EQ(flushed.exitCode, 0) << flushed.errText().toStdString();
    EXPECT_TRUE(flushed.errText().contains(QStringLiteral("送信完了")));
    ASSERT_TRUE(server.waitForMessages(1));
    // The body was given with a bare LF and arrives with CR LF, and the PIN arrives as the
    // subject. What the first command was told has to survive in the outbox, since the flush gets
    // only a port.
    EXPECT_EQ(bodyOf(server.messages()[0].content), "hello\r\nsecond line");
    EXPECT_TRUE(headerLines(server.messages()[0].content).contains("Subject: #4321  \r"));
    ASSERT_EQ(log().size(), 2);
    // The flush adds its own record after that of the failed send; the earlier one is neither
    // changed nor removed.
    EXPECT_EQ(log()[1].result, "Result: Succeed");
    EXPECT_EQ(log()[1].pin, "PIN: #4321");
    EXPECT_TRUE(listLines().isEmpty());

    // Nothing is left to send twice.
    const RunResult again = run(flush(server.port()));
    // Flushing an empty outbox is a success, not an error.
    EXPECT_EQ(again.exitCode, 0);
    // A second copy could arrive a little after the process has ended. Waiting before the count
    // gives it the time to show up.
    peer::pumpFor(200);
    EXPECT_EQ(server.messages().size(), 1);
}

// One way for a send to fail, with what must come of it. The script is a function so that an empty
// one can stand for a port where nobody listens. lastReply is compared only when kept is true.
struct KeepCase {
    const char* name;
    std::function<Script()> script; // empty: nothing listens
    bool queueOption;
    int exitCode;
    bool kept;
    QByteArray lastReply;
};
// GoogleTest finds this overload by the type's namespace and prints the case's name in its
// messages instead of the bytes of the struct.
void PrintTo(const KeepCase& c, std::ostream* os)
{
    *os << c.name;
}

// The dialogue up to the RCPT command, whose answer is left open. The caller's first added step
// has to be that reply, because it is where the cases part.
Script untilRcpt()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
            Step::expect("MAIL FROM:<"),   Step::reply("250 ok"), Step::expect("RCPT TO:<")};
}

class WhatIsKept : public OutboxCli, public ::testing::WithParamInterface<KeepCase>
{
};

// Keeping needs both things at once: the --queue option and a failure that may pass. Each case
// runs one send and then looks at the exit code, the log and the outbox.
TEST_P(WhatIsKept, OnlyPassingFailuresWithQueue)
{
    const KeepCase& c = GetParam();
    // Declared outside the block below so that the peer lives until the command has ended. Without
    // a script it stays null and the port remains the refused one.
    std::unique_ptr<peer::ScriptedPeer> server;
    quint16 port = peer::refusedPort();
    if (c.script) {
        server = std::make_unique<peer::ScriptedPeer>(c.script());
        port = server->port();
    }
    QStringList args = to(port);
    if (c.queueOption)
        args << QStringLiteral("--queue");
    const RunResult r = run(args, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.errText().toStdString();
    // The failure is logged once in every case, whether or not the message is kept for later.
    EXPECT_EQ(log().size(), 1);
    const QList<delivery::Outbox::Entry> kept = entries();
    if (!c.kept) {
        EXPECT_TRUE(kept.isEmpty());
        // Without --queue not even the directory appears: the home is as it always was.
        if (!c.queueOption) {
            EXPECT_FALSE(QFileInfo::exists(outboxDir()));
        }
        return;
    }
    // Asserted before the entry is indexed. The kept reply tells the reason for the delay; it is
    // empty where the server gave none, as with a refused connection or one closed in the middle
    // of the dialogue.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].message.body, "hello");
    EXPECT_EQ(kept[0].message.lastReply, c.lastReply);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WhatIsKept,
    ::testing::Values(
        KeepCase{"refusedWithoutQueue", {}, false, 1, false, {}}, KeepCase{"refused", {}, true, 3, true, {}},
        KeepCase{"greetingOf421",
                 [] {
                     return Script{Step::reply("421 4.3.2 try later"), Step::expect()};
                 },
                 true, 3, true, "421 4.3.2 try later"},
        KeepCase{"greylistedRecipient",
                 [] {
                     Script s = untilRcpt();
                     s.insert(s.end(), {Step::reply("450 4.2.0 greylisted"), Step::expect("DATA"),
                                        Step::reply("554 5.5.1 no valid recipients"), Step::expect()});
                     return s;
                 },
                 true, 3, true, "450 4.2.0 greylisted"},
        KeepCase{"unknownRecipient",
                 [] {
                     Script s = untilRcpt();
                     s.insert(s.end(), {Step::reply("550 5.1.1 no such user"), Step::expect("DATA"),
                                        Step::reply("554 5.5.1 no valid recipients"), Step::expect()});
                     return s;
                 },
                 true,
                 1,
                 false,
                 {}},
        KeepCase{"refusedData",
                 [] {
                     Script s = untilRcpt();
                     s.insert(s.end(), {Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                                        Step::expectData(), Step::reply("554 5.7.1 spam"), Step::expect()});
                     return s;
                 },
                 true,
                 1,
                 false,
                 {}},
        KeepCase{"closedBeforeAcceptance",
                 [] {
                     return Script{Step::reply("220 peer ready"), Step::expect("HELO "), Step::close()};
                 },
                 true,
                 3,
                 true,
                 {}},
        // Accepted, then QUIT refused: delivered, so a success and never kept (it would go twice).
        KeepCase{"acceptedThenQuitRefused",
                 [] {
                     Script s = untilRcpt();
                     s.insert(s.end(), {Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                                        Step::expectData(), Step::reply("250 accepted"), Step::expect("QUIT"),
                                        Step::reply("421 closing"), Step::close()});
                     return s;
                 },
                 true,
                 0,
                 false,
                 {}}),
    support::caseName);

TEST_F(OutboxCli, AChainCutAtPartTwoIsDeliveredInOrderByTheFlush)
{
    // Part 1 goes; the server refuses part 2 for now: parts 2 and 3 are kept, part 3 not tried.
    peer::ScriptedPeer first({Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                              Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                              Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                              Step::expectData(), Step::reply("250 accepted"), Step::expect("MAIL FROM:<"),
                              Step::reply("451 4.3.0 queue full"), Step::expect()});
    const QByteArray body(800, 'a');
    const RunResult r = run(to(first.port()) << QStringLiteral("--split") << QStringLiteral("--queue"), body);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains(QStringLiteral("1個のエラー、2通を送信待ちに入れました")));
    EXPECT_EQ(first.connections(), 1);
    const QList<delivery::Outbox::Entry> kept = entries();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(kept[0].message.body.startsWith("[2/3]"));
    EXPECT_TRUE(kept[1].message.body.startsWith("[3/3]"));
    EXPECT_EQ(kept[0].message.attempts, 1);
    EXPECT_EQ(kept[1].message.attempts, 0);
    const QStringList lines = listLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\t[2/3]") + QString(349, u'a')));

    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const RunResult flushed = run(flush(server.port()));
    EXPECT_EQ(flushed.exitCode, 0) << flushed.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(2));
    const QByteArrayList expected = text::SplitText(body, kSender.size(), text::SplitKind::SkyWalker);
    ASSERT_EQ(expected.size(), 3);
    ASSERT_EQ(server.messages().size(), 2);
    EXPECT_EQ(bodyOf(server.messages()[0].content), expected[1]);
    EXPECT_EQ(bodyOf(server.messages()[1].content), expected[2]);
    // Four records: part 1, part 2's failure, then parts 2 and 3 from the flush.
    QByteArrayList results;
    for (const LogEntry& e : log())
        results << e.result;
    EXPECT_EQ(results, (QByteArrayList{"Result: Succeed",
                                       "Result: Error!! Message=Unexpected Response Error; server reply: 451 "
                                       "4.3.0 queue full",
                                       "Result: Succeed", "Result: Succeed"}));
}

TEST_F(OutboxCli, AFlushThatCannotReachTheServerKeepsEverythingAndSaysSo)
{
    enqueue(2);
    const RunResult r = run(flush(peer::refusedPort()));
    EXPECT_EQ(r.exitCode, 3);
    const QList<delivery::Outbox::Entry> left = entries();
    ASSERT_EQ(left.size(), 2);
    for (const auto& e : left)
        EXPECT_EQ(e.message.attempts, 2);
    EXPECT_EQ(log().size(), 2);

    // Given up (older than QueueHours), a message is left as failed and the flush exits 1.
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\nQueueHours=1\r\n");
    {
        // The messages are made older through the outbox's own claim and update. Each claim is
        // released at the end of its turn of the loop, so none is still held when the next flush
        // wants the message.
        delivery::Outbox box(outboxDir());
        for (const auto& e : box.list()) {
            std::unique_ptr<delivery::Claim> c = box.claim(e.id);
            delivery::Message m = c->message();
            // Two hours back is beyond the limit of QueueHours=1 set above, so the next failure is
            // the last one.
            m.firstQueued = m.firstQueued.addSecs(-2 * 3600);
            c->update(m);
        }
    }
    const RunResult old = run(flush(peer::refusedPort()));
    EXPECT_EQ(old.exitCode, 1);
    for (const auto& e : entries())
        EXPECT_TRUE(e.message.failed);
    // The loop above would also pass on an empty outbox. This line shows that a message given up
    // is still there and is listed as failed, not deleted.
    EXPECT_TRUE(listLines().first().contains(QStringLiteral("\tfailed\t")));
}

TEST_F(OutboxCli, TwoFlushesAndAWindowsRetriesAtOnceDeliverEachMessageOnce)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    constexpr int kMessages = 12;
    enqueue(kMessages);

    // The window's driver, in this process, runs alongside the two processes.
    delivery::Outbox box(outboxDir());
    delivery::RetryOptions options;
    // The driver asks for the server through this function, and writes its log through the one
    // below. Both refer to local variables, which are declared before the driver and so outlive
    // it.
    options.server = [&] { return delivery::ServerInForce{"127.0.0.1", server.port()}; };
    const QString logPath = home.path(QStringLiteral("Quillpod.log"));
    // The driver writes to the same log file as the two processes, which lets the last check count
    // the records of all three together.
    options.writeLog = [&](const delivery::LogRecord& record) { delivery::appendLogRecord(logPath, record); };
    delivery::RetryDriver window(box, options);

    QProcess a, b;
    // Started directly and not through run(), which returns only when its process has ended; here
    // both must be under way together with the driver.
    for (QProcess* p : {&a, &b}) {
        p->setProgram(kProgram);
        p->setArguments(QStringList{QStringLiteral("--home"), home.dir()} + flush(server.port()));
        p->start();
        ASSERT_TRUE(p->waitForStarted(10000));
    }
    // This call only sets the driver going. Its work is done in the event loop, which pumpUntil()
    // turns below until both processes and the driver have finished.
    window.run(delivery::RetryDriver::Mode::Due);
    ASSERT_TRUE(peer::pumpUntil(
        [&] {
            return a.state() == QProcess::NotRunning && b.state() == QProcess::NotRunning &&
                   !window.running();
        },
        60000));
    const QString errA = QString::fromUtf8(a.readAllStandardError());
    const QString errB = QString::fromUtf8(b.readAllStandardError());
    // A flush that finds messages taken by somebody else has not failed: it exits 0 whatever its
    // own share was.
    EXPECT_EQ(a.exitCode(), 0) << errA.toStdString();
    EXPECT_EQ(b.exitCode(), 0) << errB.toStdString();
    // Each says what it delivered; together that is every message once.
    const int byA = int(errA.count(QStringLiteral(": 送信完了")));
    const int byB = int(errB.count(QStringLiteral(": 送信完了")));
    // Who gets which message depends on timing, so only the sum is fixed: 5, 4 and 3 would do as
    // well as 12, 0 and 0. The shares are printed to show whether the three really competed.
    EXPECT_EQ(byA + byB + window.tally().delivered, kMessages)
        << byA << " + " << byB << " + " << window.tally().delivered;
    std::cout << "[ deliveries ] first flush " << byA << ", second " << byB << ", window "
              << window.tally().delivered << '\n';
    ASSERT_TRUE(server.waitForMessages(kMessages));
    peer::pumpFor(300);
    QByteArrayList bodies;
    for (const auto& m : server.messages())
        bodies << bodyOf(m.content);
    EXPECT_EQ(bodies.size(), kMessages);
    // The two counts are needed together. Twelve arrivals could hide one message sent twice and
    // another lost; twelve different bodies among twelve arrivals leave no room for either.
    EXPECT_EQ(QSet<QByteArray>(bodies.begin(), bodies.end()).size(), kMessages);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(log().size(), kMessages); // one record per delivery, whoever made it
}

TEST_F(OutboxCli, AFlushKilledMidwayLosesNothingAndRepeatsOnlyTheMessageInFlight)
{
    enqueue(3, "killed ");
    // The second message's data arrives and the server has not answered it yet when the
    // process dies: whether that server kept it, the client cannot know.
    peer::ScriptedPeer peer(peer::smtpAccepting());
    // The flush opens a connection for each of these single messages. The first is served by
    // smtpAccepting(), the second by this script, which takes the data and then never answers.
    peer.addConnection({Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                        Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                        Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                        Step::expectData(), Step::hang()});
    bool killed = false;
    const RunResult r = run(flush(peer.port()), {}, [&](QProcess& p) {
        // Connections count from 0, so data(1) belongs to the second message. One item there means
        // its data has arrived whole. The flag keeps a later call from killing the process again.
        if (!killed && peer.data(1).size() == 1) {
            killed = true;
            p.kill(); // SIGKILL
        }
    });
    ASSERT_TRUE(killed);
    EXPECT_EQ(r.exitCode, -1); // it did not end by itself

    // Message 1 is gone (delivered), 2 and 3 are whole and free to claim.
    const QList<delivery::Outbox::Entry> left = entries();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].message.body, "killed 1");
    EXPECT_EQ(left[1].message.body, "killed 2");
    for (const auto& e : left) {
        EXPECT_FALSE(e.damaged);
        // The claim of the killed process must not outlast it, or its message could never be sent.
        // The claim taken here is dropped at the end of the statement, which leaves the entry free
        // for the flush below.
        EXPECT_TRUE(delivery::Outbox(outboxDir()).claim(e.id));
    }

    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const RunResult again = run(flush(server.port()));
    EXPECT_EQ(again.exitCode, 0) << again.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(2));
    // Deliveries are added up over both servers, by body. The scripted peer saw "killed 0" and
    // "killed 1"; the real one then gets "killed 1" and "killed 2", which gives 1, 2 and 1.
    QMap<QByteArray, int> deliveries;
    for (const QByteArray& d : peer.data(0) + peer.data(1))
        ++deliveries[bodyOf(d)];
    for (const auto& m : server.messages())
        ++deliveries[bodyOf(m.content)];
    EXPECT_EQ(deliveries.value("killed 0"), 1);
    EXPECT_EQ(deliveries.value("killed 1"), 2); // the one in flight at the kill
    EXPECT_EQ(deliveries.value("killed 2"), 1);
    // Hidden files are included in the listing, so anything the killed process left behind in the
    // directory would be found as well.
    EXPECT_TRUE(
        QDir(outboxDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// quillpod-send --flush under strace, killed with SIGKILL at the first call of `syscall`
// on `path`: a kill point in the middle of the acceptance step, without a seam in the program.
std::function<void(QProcess&)> killAt(const QString& syscall, const QString& path)
{
    return [syscall, path](QProcess& p) {
        QStringList args{
            QStringLiteral("-f"), QStringLiteral("-qq"),
            QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-P"), path,
            QStringLiteral("-e"), QStringLiteral("trace=") + syscall,
            QStringLiteral("-e"), QStringLiteral("inject=") + syscall + QStringLiteral(":signal=KILL"),
            p.program()};
        args += p.arguments();
        p.setProgram(QStringLiteral("strace"));
        p.setArguments(args);
    };
}

bool haveStrace()
{
    QProcess p;
    p.start(QStringLiteral("strace"), {QStringLiteral("-V")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct KillPoint {
    const char* name;
    const char* syscall; // on the message's file, or on the log
    bool onLog;
    bool recordWritten; // the Succeed record was complete when the kill came
};
void PrintTo(const KillPoint& k, std::ostream* os)
{
    *os << k.name;
}

class OutboxKill : public OutboxCli, public ::testing::WithParamInterface<KillPoint>
{
};

// Killed within the acceptance step (the server has the message): no failure record, and the
// next flush finishes the step without sending the message again.
TEST_P(OutboxKill, WithinTheAcceptanceStepNeitherFailsNorSendsTwice)
{
    if (!haveStrace())
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    enqueue(1, "accepted ");
    // The log is there before the run, so the kill meets its first write, not its creation.
    home.write(QStringLiteral("Quillpod.log"), {});
    const QString path = GetParam().onLog
                             ? home.path(QStringLiteral("Quillpod.log"))
                             : outboxDir() + u'/' + entries().value(0).id + QStringLiteral(".msg");
    peer::ScriptedPeer peer(peer::smtpAccepting());
    const RunResult killed =
        run(flush(peer.port()), {}, {}, 30000, killAt(QString::fromLatin1(GetParam().syscall), path));
    ASSERT_TRUE(killed.finished);
    EXPECT_NE(killed.exitCode, 0) << killed.errText().toStdString();
    ASSERT_EQ(entries().size(), 1) << "the kill came before the file's removal";
    EXPECT_TRUE(entries()[0].message.acceptedAt.isValid());
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.data(0).size() == 1; }));
    QList<LogEntry> records = log();
    for (const LogEntry& r : records)
        EXPECT_EQ(r.result, "Result: Succeed");
    EXPECT_EQ(records.size(), GetParam().recordWritten ? 1 : 0);
    EXPECT_TRUE(listLines().value(0).contains(QStringLiteral("accepted by the server")));

    const RunResult again = run(flush(peer::refusedPort()));
    EXPECT_EQ(again.exitCode, 0) << again.errText().toStdString();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(peer.connections(), 1);
    records = log();
    ASSERT_FALSE(records.isEmpty());
    for (const LogEntry& r : records)
        EXPECT_EQ(r.result, "Result: Succeed");
    EXPECT_EQ(records.last().body, QByteArrayList{"accepted 0"});
}

INSTANTIATE_TEST_SUITE_P(Outbox, OutboxKill,
                         ::testing::Values(
                             // The accepted mark's rewrite is renamed over the file: killed there,
                             // the mark has not taken the name yet.
                             KillPoint{"AtTheFilesRemoval", "unlink,unlinkat", false, true},
                             KillPoint{"AtTheRecord", "write,pwrite64,writev", true, false}),
                         support::caseName);

// The kill after the data went out and before any answer: the message stays marked in flight;
// --list says so, and the next flush records the interrupted attempt, sends it again and
// notes that the server may have it twice.
TEST_F(OutboxCli, AKillWhileTheDataAwaitsItsAnswerIsRecordedAndNotedAtTheNextFlush)
{
    enqueue(1, "in flight ");
    peer::ScriptedPeer peer({Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                             Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                             Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                             Step::expectData(), Step::hang()});
    bool killed = false;
    run(flush(peer.port()), {}, [&](QProcess& p) {
        if (!killed && peer.data(0).size() == 1) {
            killed = true;
            p.kill();
        }
    });
    ASSERT_TRUE(killed);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_TRUE(entries()[0].message.inFlightSince.isValid());
    EXPECT_TRUE(listLines().value(0).contains(QStringLiteral("in flight since")))
        << listLines().value(0).toStdString();
    EXPECT_TRUE(log().isEmpty());

    const RunResult again = run(flush(peer::refusedPort()));
    EXPECT_EQ(again.exitCode, 3);
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].result, QByteArray("Result: Error!! Message=") + delivery::kInterruptedResult);
    EXPECT_EQ(records[1].result, "Result: Error!! Message=Connection Rejected Error");
    const QString line = listLines().value(0);
    EXPECT_TRUE(line.contains(QStringLiteral("may already have been delivered once"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("; in flight since"))) << line.toStdString();
}

// A fresh send that fails after its data went out: with no answer to the "." the server may
// have it, so the kept message carries the same note as a retry found in flight (--list) and
// its record says so; a server's failure answer to the "." says it does not; without --queue
// the record is as it always was.
struct AfterTheData {
    const char* name;
    std::vector<Step> end; // what the peer does once the data is in
    bool queue;
    bool noted;
};

class FreshSendAfterTheData : public OutboxCli, public ::testing::WithParamInterface<AfterTheData>
{
};

TEST_P(FreshSendAfterTheData, IsKeptNotedAsPerhapsDeliveredOnlyWhenNoAnswerCame)
{
    const AfterTheData& c = GetParam();
    Script script{Step::reply("220 peer ready"), Step::expect("HELO "),
                  Step::reply("250 hello"),      Step::expect("MAIL FROM:<"),
                  Step::reply("250 ok"),         Step::expect("RCPT TO:<"),
                  Step::reply("250 ok"),         Step::expect("DATA"),
                  Step::reply("354 go"),         Step::expectData()};
    script.insert(script.end(), c.end.begin(), c.end.end());
    peer::ScriptedPeer peer(script);
    QStringList args = to(peer.port());
    if (c.queue)
        args << QStringLiteral("--queue");
    const RunResult r = run(args, "after the data");
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(peer.data(0).size(), 1);
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result.endsWith(delivery::kMaybeDeliveredSuffix), c.noted)
        << records[0].result.toStdString();
    if (!c.queue) {
        EXPECT_FALSE(QDir(outboxDir()).exists());
        return;
    }
    EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString(); // kept
    const QList<delivery::Outbox::Entry> kept = entries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].message.maybeDeliveredSince.isValid(), c.noted);
    EXPECT_FALSE(kept[0].message.inFlightSince.isValid());
    const QString line = listLines().value(0);
    EXPECT_EQ(line.contains(QStringLiteral("may already have been delivered once (in flight since ")),
              c.noted)
        << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Outbox, FreshSendAfterTheData,
    ::testing::Values(
        AfterTheData{"ConnectionResetKept", {Step::pause(100), Step::reset()}, true, true},
        AfterTheData{"ClosedWithoutAnswerKept", {Step::close()}, true, true},
        AfterTheData{"AnsweredWith451Kept", {Step::reply("451 later"), Step::close()}, true, false},
        AfterTheData{"ConnectionResetWithoutQueue", {Step::pause(100), Step::reset()}, false, false}),
    support::caseName);

// SIGTERM or SIGINT ends a flush at once, cleanly: the transaction in flight is cancelled,
// its message stays whole (noted, since its data had gone out), one consistent record; an
// accepted one is delivered and gone.
TEST_F(OutboxCli, ASignalEndsTheFlushAtOnceWithEveryFileWhole)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QFile::remove(home.path(QStringLiteral("Quillpod.log")));
        for (const auto& e : entries())
            delivery::Outbox(outboxDir()).remove(e.id);
        enqueue(2, "signalled ");
        peer::ScriptedPeer peer({Step::reply("220 peer ready"), Step::expect("HELO "),
                                 Step::reply("250 hello"), Step::expect("MAIL FROM:<"), Step::reply("250 ok"),
                                 Step::expect("RCPT TO:<"), Step::reply("250 ok"), Step::expect("DATA"),
                                 Step::reply("354 go"), Step::expectData(), Step::hang()});
        QElapsedTimer sinceSignal;
        const RunResult r = run(flush(peer.port()), {}, [&](QProcess& p) {
            if (!sinceSignal.isValid() && peer.data(0).size() == 1) {
                sinceSignal.start();
                ::kill(pid_t(p.processId()), sig);
            }
        });
        ASSERT_TRUE(sinceSignal.isValid());
        const qint64 tookMs = sinceSignal.elapsed();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString();
        // Bounded loosely here (a loaded machine); the figure is printed.
        EXPECT_LT(tookMs, 2000);
        std::cout << "[ signal ] " << sig << " ended the flush after " << tookMs << " ms\n";
        const QList<delivery::Outbox::Entry> left = entries();
        ASSERT_EQ(left.size(), 2);
        EXPECT_FALSE(left[0].damaged);
        EXPECT_FALSE(left[0].message.inFlightSince.isValid());
        EXPECT_TRUE(left[0].message.maybeDeliveredSince.isValid());
        EXPECT_FALSE(left[0].message.failed);
        EXPECT_EQ(left[1].message.attempts, 1) << "the second was not started";
        const QList<LogEntry> records = log();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].result, QByteArray("Result: Error!! Message=Transaction Canceled") +
                                         delivery::kMaybeDeliveredSuffix);
        EXPECT_TRUE(QDir(outboxDir() + u'/' + left[0].id.section(u'/', 0, 0))
                        .entryList(QDir::Files | QDir::Hidden)
                        .size() == 1)
            << "no temporary file left";
    }

    // After the acceptance, with QUIT unanswered: delivered.
    for (const auto& e : entries())
        delivery::Outbox(outboxDir()).remove(e.id);
    QFile::remove(home.path(QStringLiteral("Quillpod.log")));
    enqueue(1, "accepted ");
    peer::ScriptedPeer peer({Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                             Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                             Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                             Step::expectData(), Step::reply("250 queued"), Step::expect("QUIT"),
                             Step::hang()});
    bool signalled = false;
    const RunResult r = run(flush(peer.port()), {}, [&](QProcess& p) {
        if (!signalled && peer.lines().contains("QUIT")) {
            signalled = true;
            ::kill(pid_t(p.processId()), SIGTERM);
        }
    });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(entries().isEmpty());
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].result, "Result: Succeed");
}

// A nearly full disk: the failed first part of a nine-part send cannot be kept with the rest.
// Nothing of the chain is kept or sent then (a later flush would send a tail without its
// head), and standard error names the parts sent and not sent.
TEST_F(OutboxCli, AChainThatCannotBeKeptWholeIsNeitherKeptNorSentInPart)
{
    SmallTmpfs tmpfs(256 * 1024);
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.error().toStdString() << " (needs root to mount a small tmpfs)";
    tmpfs.write(QStringLiteral("Quillpod.Ini"),
                "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\nQueue=1\r\n");
    tmpfs.write(QStringLiteral("Quillpod.log"), {});
    // Room left for the log's records and a few message files, not for nine.
    struct statvfs fs {
    };
    ASSERT_EQ(::statvfs(QFile::encodeName(tmpfs.dir()).constData(), &fs), 0);
    const qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize) - 20 * 1024;
    ASSERT_GT(room, 0);
    tmpfs.write(QStringLiteral("filler"), QByteArray(room, 'f'));

    QByteArray body;
    for (int i = 0; i < 9 * 380; ++i)
        body += char('a' + i % 26);
    const RunResult r = run(to(peer::refusedPort()) << QStringLiteral("--home") << tmpfs.dir()
                                                    << QStringLiteral("--split") << QStringLiteral("--queue"),
                            body);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains(QStringLiteral("送信済み: なし\n未送信: 1, 2, 3, 4, 5, 6, 7, 8, 9")))
        << r.errText().toStdString();
    EXPECT_TRUE(delivery::Outbox(tmpfs.path(QStringLiteral("outbox"))).list().isEmpty());
    // Only the first part was tried.
    EXPECT_EQ(parseLog(tmpfs.read(QStringLiteral("Quillpod.log"))).size(), 1);
}

TEST_F(OutboxCli, OptionsThatDoNotGoTogetherAreRefused)
{
    // Flushing and listing work on what is already queued, so a body, a recipient, --split or
    // --queue has no meaning beside them; nor can the two be asked for at once.
    const QList<QStringList> refused = {
        {QStringLiteral("--flush"), QStringLiteral("body.txt")},
        {QStringLiteral("--flush"), QStringLiteral("--to"), QStringLiteral("a@b")},
        {QStringLiteral("--list"), QStringLiteral("--queue")},
        {QStringLiteral("--flush"), QStringLiteral("--list")},
        {QStringLiteral("--flush"), QStringLiteral("--split")},
    };
    for (const QStringList& args : refused) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.errText().startsWith(QStringLiteral("quillpod-send: "))) << r.errText().toStdString();
    }
    // No server anywhere: the Send command's own check and text.
    configure(kSender, "");
    // A message has to be waiting, so that the command has something it would send. It must still
    // be there at the end: the refusal comes before the outbox is changed.
    enqueue(1);
    const RunResult r = run({QStringLiteral("--flush")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.errText(), QStringLiteral("Server: エラー: SMTPサーバを設定してください。\n"));
    EXPECT_EQ(entries().size(), 1);
}

} // namespace
