// quillpod-send's secrets over a run: --password-fd read once and kept for every login of a
// --flush, a password command run once per run where a token command runs for every login, a
// command's output and lifetime bounded (its whole process group ended by a signal to us), all
// against aiosmtpd with STARTTLS and a login.
#include "CliFixture.h"

#include "config/SecretCommand.h"
#include "delivery/Outbox.h"
#include "support/ProcessGone.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace clitest;

namespace
{

const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-Zq8#secret";
const QByteArray kToken = "ya29.cli-token-42";

using support::processGone;

class SecretsCliTest : public CliTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        configure(kSender, "127.0.0.1");
    }
    QStringList delivery() const
    {
        return {QStringLiteral("--port"),     QString::number(server.starttlsPort()),
                QStringLiteral("--security"), QStringLiteral("starttls"),
                QStringLiteral("--user"),     QString::fromLatin1(kUser),
                QStringLiteral("--ca-file"),  QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem"))};
    }
    QStringList send() const
    {
        return QStringList{QStringLiteral("--to"), QString::fromLatin1(kDestination)} + delivery();
    }
    // `count` messages waiting in the outbox, each a chain of its own.
    void queue(int count)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        delivery::Outbox box(delivery::Outbox::homeDirectory());
        for (int i = 1; i <= count; ++i) {
            delivery::Message m;
            m.to = kDestination;
            m.from = kSender;
            m.body = "queued " + QByteArray::number(i);
            m.firstQueued = now;
            m.lastAttempt = now;
            m.nextAttempt = now.addSecs(600);
            m.attempts = 1;
            box.enqueue({m}, now);
        }
    }
    QByteArrayList authLines() const
    {
        QByteArrayList out;
        for (const RealSmtpServer::Command& c : server.commands())
            if (c.line.startsWith("AUTH"))
                out << c.line;
        return out;
    }
    QString file(const char* name) const { return home.path(QString::fromLatin1(name)); }
    int linesIn(const char* name) const { return int(home.read(QString::fromLatin1(name)).count('\n')); }

    RealSmtpServer server{RealSmtpServer::submission(kUser, kPassword, kToken)};
};

// Three messages, three connections, three logins, all with the line read from the descriptor:
// a pipe that can be read only once, holding more after the password than the run may read.
TEST_F(SecretsCliTest, FlushLogsInEveryTimeWithTheDescriptorReadOnce)
{
    queue(3);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QByteArray written = kPassword + "\nnot-for-quillpod\n";
    ASSERT_EQ(::write(fds[1], written.constData(), size_t(written.size())), written.size());
    ::close(fds[1]);
    const RunResult r = run(QStringList{QStringLiteral("--flush")} + delivery()
                                << QStringLiteral("--password-fd") << QString::number(fds[0]),
                            {}, {}, 60000, [&](QProcess& p) {
                                p.setChildProcessModifier([fd = fds[0]] { ::fcntl(fd, F_SETFD, 0); });
                            });
    // What the run left in the pipe: everything after the first line end, untouched.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char rest[64] = {};
    const ssize_t n = ::read(fds[0], rest, sizeof rest);
    ::close(fds[0]);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(QByteArray(rest, int(std::max<ssize_t>(n, 0))), QByteArray("not-for-quillpod\n"));
    ASSERT_TRUE(server.waitForMessages(3));
    EXPECT_EQ(server.connectionCount(), 3);
    const QByteArrayList auth = authLines();
    ASSERT_EQ(auth.size(), 3) << auth.join('|').constData();
    EXPECT_EQ(auth[0], auth[1]);
    EXPECT_EQ(auth[1], auth[2]);
    EXPECT_TRUE(delivery::Outbox(delivery::Outbox::homeDirectory()).list().isEmpty());
    EXPECT_FALSE(r.err.contains(kPassword));
}

// How often each kind of command runs in a --flush of three: a password command once for the
// run, a token command for every login (tokens expire).
struct RunsRow {
    const char* name;
    const char* option;
    QByteArray secret;
    int runs;
};

class CommandRuns : public SecretsCliTest, public ::testing::WithParamInterface<RunsRow>
{
};

TEST_P(CommandRuns, OncePerRunForAPasswordEveryLoginForAToken)
{
    const RunsRow& row = GetParam();
    queue(3);
    const QString command =
        QStringLiteral("echo run >> '%1'; echo '%2'").arg(file("runs"), QString::fromLatin1(row.secret));
    QStringList args = QStringList{QStringLiteral("--flush")} + delivery();
    args << QString::fromLatin1(row.option) << command;
    const RunResult r = run(args, {}, {}, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(3));
    EXPECT_EQ(authLines().size(), 3);
    EXPECT_EQ(linesIn("runs"), row.runs);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandRuns,
                         ::testing::Values(RunsRow{"PasswordCommand", "--password-command", kPassword, 1},
                                           RunsRow{"TokenCommand", "--token-command", kToken, 3}),
                         support::caseName);

// A first line over the bound, from a descriptor or a command, is refused naming the bound, and
// nothing of it reaches the server.
struct BoundRow {
    const char* name;
    bool descriptor;
    bool connects; // a descriptor is read before anything is sent
};

class OutputBound : public SecretsCliTest, public ::testing::WithParamInterface<BoundRow>
{
};

TEST_P(OutputBound, ALongerFirstLineIsRefusedNamingTheBound)
{
    const BoundRow& row = GetParam();
    const QByteArray longLine(config::kMaxSecretLineBytes + 1, 'p');
    home.write(QStringLiteral("long.txt"), longLine + '\n');
    QStringList args = send();
    int fd = -1;
    if (row.descriptor) {
        fd = ::open(QFile::encodeName(file("long.txt")).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        args << QStringLiteral("--password-fd") << QString::number(fd);
    } else {
        // 10 MB on one line, from a command that would then go on for ever.
        args << QStringLiteral("--password-command")
             << QStringLiteral("printf '%*s' 10000000 '' | tr ' ' p; sleep 30");
    }
    QElapsedTimer t;
    t.start();
    const RunResult r = run(args, "hello", {}, 30000, [&](QProcess& p) {
        if (fd >= 0)
            p.setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
    });
    if (fd >= 0)
        ::close(fd);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("longer than " + QByteArray::number(config::kMaxSecretLineBytes) + " bytes"))
        << r.errText().toStdString();
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(authLines(), QByteArrayList{});
    EXPECT_EQ(server.connectionCount(), row.connects ? 1 : 0);
    EXPECT_FALSE(r.err.contains(longLine.left(64)));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputBound,
                         ::testing::Values(BoundRow{"Descriptor", true, false},
                                           BoundRow{"Command", false, true}),
                         support::caseName);

// SIGTERM while the password command runs: the process ends the command's whole process group
// and exits at once, its cancel recorded; no `sleep` is left behind with parent 1.
TEST_F(SecretsCliTest, SigtermDuringTheCommandEndsItsGroupAndExits)
{
    const QString pidFile = file("sleeper.pid");
    QStringList args = send();
    args << QStringLiteral("--password-command")
         << QStringLiteral("sleep 30 & echo $! > '%1'; wait").arg(pidFile);
    qint64 sleeper = 0;
    qint64 signalledAt = -1;
    QElapsedTimer t;
    t.start();
    const RunResult r = run(
        args, "hello",
        [&](QProcess& p) {
            if (signalledAt >= 0 || p.processId() <= 0)
                return;
            const QByteArray pid = home.read(QStringLiteral("sleeper.pid")).trimmed();
            if (pid.isEmpty())
                return;
            sleeper = pid.toLongLong();
            signalledAt = t.elapsed();
            ::kill(pid_t(p.processId()), SIGTERM);
        },
        30000);
    const qint64 exitedAfter = t.elapsed() - signalledAt;
    RecordProperty("exited_after_ms", std::to_string(exitedAfter));
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(r.finished);
    // The bound is 100 ms; the check leaves room for a loaded machine and the sanitizers, far
    // below the 60 s a waiting command took.
    EXPECT_LT(exitedAfter, 2000);
    EXPECT_EQ(r.exitCode, 1) << r.errText().toStdString();
    EXPECT_TRUE(r.err.contains("Transaction Canceled")) << r.errText().toStdString();
    EXPECT_TRUE(peer::pumpUntil([&] { return processGone(sleeper); }, 2000)) << sleeper;
    EXPECT_EQ(authLines(), QByteArrayList{});
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
}

// The same signal to a --flush while its password command runs: however the run ends, the
// command's group does not outlive it.
TEST_F(SecretsCliTest, SigtermDuringAFlushLeavesNoCommandBehind)
{
    queue(1);
    const QString pidFile = file("sleeper.pid");
    QStringList args = QStringList{QStringLiteral("--flush")} + delivery();
    args << QStringLiteral("--password-command")
         << QStringLiteral("sleep 30 & echo $! > '%1'; wait").arg(pidFile);
    qint64 sleeper = 0;
    const RunResult r = run(
        args, {},
        [&](QProcess& p) {
            if (sleeper > 0 || p.processId() <= 0)
                return;
            sleeper = home.read(QStringLiteral("sleeper.pid")).trimmed().toLongLong();
            if (sleeper > 0)
                ::kill(pid_t(p.processId()), SIGTERM);
        },
        30000);
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(peer::pumpUntil([&] { return processGone(sleeper); }, 2000)) << sleeper;
    EXPECT_EQ(authLines(), QByteArrayList{});
}

} // namespace
