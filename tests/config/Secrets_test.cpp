// Where a login's secret comes from outside the keyring (a command's first line, the passwords
// of this run), and what the keyring says when none answers: test programs reach no session
// bus (TestMain), which is what a desktop without a Secret Service looks like.
#include "config/Keyring.h"
#include "config/SecretCommand.h"
#include "support/KeyringWait.h"
#include "support/ProcessGone.h"
#include "support/ScriptedPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(SecretFirstLine, StopsAtTheFirstLineEnd)
{
    struct Row {
        QByteArray text;
        QByteArray line;
    };
    for (const Row& r : {Row{"pw\n", "pw"}, Row{"pw\r\nsecond\r\n", "pw"}, Row{"pw", "pw"},
                         Row{"\nlater", ""}, Row{"a\rb\n", "a\rb"}, Row{"", ""}})
        EXPECT_EQ(config::firstLine(r.text), r.line) << r.text.constData();
}

// Runs the command and pumps the event loop until it answers.
config::CommandAnswer runCommand(const QString& command, int limitMs = 5000)
{
    QObject context;
    std::optional<config::CommandAnswer> answer;
    config::runCommandFirstLine(
        command, &context, [&](config::CommandAnswer a) { answer = std::move(a); }, limitMs);
    EXPECT_FALSE(answer) << "answered from inside the call";
    EXPECT_TRUE(peer::pumpUntil([&] { return answer.has_value(); }, limitMs + 10000));
    return answer.value_or(config::CommandAnswer{QByteArray("no answer"), {}});
}

using support::processGone;

// The pid a command wrote into `file` (its background `sleep`), once it is there.
qint64 pidWritten(const QString& file)
{
    qint64 pid = 0;
    peer::pumpUntil(
        [&] {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            pid = f.readAll().trimmed().toLongLong();
            return pid > 0;
        },
        10000);
    return pid;
}

struct CommandCase {
    const char* name;
    const char* command;
    std::optional<QByteArray> line;
    const char* failure; // words the failure holds when there is no line
};

class SecretCommand : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(SecretCommand, TakesTheFirstLineOfASuccessfulCommand)
{
    const CommandCase& c = GetParam();
    const config::CommandAnswer a = runCommand(QString::fromUtf8(c.command));
    EXPECT_EQ(a.line, c.line);
    if (c.line)
        EXPECT_TRUE(a.failure.isEmpty()) << qPrintable(a.failure);
    else
        EXPECT_TRUE(a.failure.contains(QLatin1String(c.failure))) << qPrintable(a.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretCommand,
    ::testing::Values(CommandCase{"TwoLines", "printf 'pw-1\\nsecond\\n'", QByteArray("pw-1"), ""},
                      CommandCase{"NoLineEnd", "printf 'tok'", QByteArray("tok"), ""},
                      CommandCase{"CrLf", "printf 'tok\\r\\nrest'", QByteArray("tok"), ""},
                      CommandCase{"FailingCommand", "echo pw; exit 3", std::nullopt, "status 3"},
                      CommandCase{"KilledCommand", "echo pw; kill -9 $$", std::nullopt, "signal"},
                      CommandCase{"PrintsNothing", "true", std::nullopt, "printed nothing"},
                      CommandCase{"EmptyFirstLine", "printf '\\nlater\\n'", std::nullopt, "printed nothing"},
                      CommandCase{"NoSuchCommand", "/nonexistent/quillpod-token", std::nullopt, "status 127"},
                      // Its input is closed: a command that reads it goes on at once.
                      CommandCase{"ReadsItsInput", "read x; echo \"got${x}\"", QByteArray("got"), ""}),
    support::caseName);

// The first line's bound, pushed at with the real process: exactly the bound passes (with a CR
// LF or without), one byte more is refused with the bound named, an endless line is refused as
// soon as it passes the bound (not after reading all of it), and whatever follows a first line
// within the bound is read and dropped, however long.
struct BoundCase {
    const char* name;
    QString command;
    qsizetype lineSize; // -1: refused
};

class SecretCommandBound : public ::testing::TestWithParam<BoundCase>
{
};

QString lineOf(qsizetype n, const char* end)
{
    return QStringLiteral("printf '%*s' %1 '' | tr ' ' a; printf '%2'").arg(n).arg(QLatin1String(end));
}

TEST_P(SecretCommandBound, FirstLineAtMostTheBound)
{
    const BoundCase& c = GetParam();
    QElapsedTimer t;
    t.start();
    const config::CommandAnswer a = runCommand(c.command, 20000);
    if (c.lineSize < 0) {
        EXPECT_EQ(a.line, std::nullopt);
        EXPECT_TRUE(
            a.failure.contains(QString::number(config::kMaxSecretLineBytes) + QStringLiteral(" bytes")))
            << qPrintable(a.failure);
    } else {
        ASSERT_TRUE(a.line) << qPrintable(a.failure);
        EXPECT_EQ(a.line->size(), c.lineSize);
        EXPECT_EQ(*a.line, QByteArray(c.lineSize, 'a'));
    }
    EXPECT_LT(t.elapsed(), 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretCommandBound,
    ::testing::Values(
        BoundCase{"ExactlyTheBound", lineOf(config::kMaxSecretLineBytes, "\\n"), config::kMaxSecretLineBytes},
        BoundCase{"TheBoundWithCrLf", lineOf(config::kMaxSecretLineBytes, "\\r\\n"),
                  config::kMaxSecretLineBytes},
        BoundCase{"TheBoundWithoutLineEnd", lineOf(config::kMaxSecretLineBytes, ""),
                  config::kMaxSecretLineBytes},
        BoundCase{"OneByteOver", lineOf(config::kMaxSecretLineBytes + 1, "\\n"), -1},
        BoundCase{"OneByteOverWithoutLineEnd", lineOf(config::kMaxSecretLineBytes + 1, ""), -1},
        // 10 MB on one line from a command that would go on for ever.
        BoundCase{"EndlessLine", QStringLiteral("printf '%*s' 10000000 '' | tr ' ' a; sleep 30"), -1},
        BoundCase{"LongOutputAfterTheFirstLine",
                  QStringLiteral("echo aaaa; printf '%*s' 10000000 '' | tr ' ' b"), 4}),
    support::caseName);

// The time limit, and the asker going (a cancel), end the command's whole process group at
// once: the shell and the `sleep` it started, which would otherwise live on with parent 1.
TEST(SecretCommandLifetime, TheLimitEndsTheWholeGroup)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QElapsedTimer t;
    t.start();
    QObject context;
    std::optional<config::CommandAnswer> answer;
    config::runCommandFirstLine(
        QStringLiteral("echo early; sleep 30 & echo $! > '%1'; wait").arg(pidFile), &context,
        [&](config::CommandAnswer a) { answer = std::move(a); }, 500);
    const qint64 sleeper = pidWritten(pidFile);
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(answer->line, std::nullopt);
    EXPECT_TRUE(answer->failure.contains(QStringLiteral("within 0.5 s"))) << qPrintable(answer->failure);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(peer::pumpUntil([&] { return processGone(sleeper); }, 2000)) << sleeper;
}

TEST(SecretCommandLifetime, TheAskerGoingEndsTheWholeGroupWithoutAnAnswer)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    bool answered = false;
    auto context = std::make_unique<QObject>();
    config::runCommandFirstLine(QStringLiteral("sleep 30 & echo $! > '%1'; wait").arg(pidFile), context.get(),
                                [&](const config::CommandAnswer&) { answered = true; });
    const qint64 sleeper = pidWritten(pidFile);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(processGone(sleeper));
    QElapsedTimer t;
    t.start();
    context.reset();
    EXPECT_TRUE(peer::pumpUntil([&] { return processGone(sleeper); }, 2000)) << sleeper;
    EXPECT_LT(t.elapsed(), 1000);
    peer::pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(answered);
}

TEST(SessionSecrets, KeepsOnePerKeyUntilForgotten)
{
    config::SessionSecrets& s = config::SessionSecrets::instance();
    s.forgetAll();
    const QString a = config::keyFor("smtp.example.jp", QStringLiteral("taro"));
    const QString b = config::keyFor("smtp.example.jp", QStringLiteral("hanako"));
    s.keep(a, "pw-a");
    s.keep(b, "pw-b");
    s.keep(a, "pw-a2");
    EXPECT_EQ(s.find(a), "pw-a2");
    EXPECT_EQ(s.find(b), "pw-b");
    s.forget(a);
    EXPECT_FALSE(s.contains(a));
    EXPECT_TRUE(s.contains(b));
    s.forgetAll();
    EXPECT_FALSE(s.contains(b));
}

TEST(KeyringKey, NamesServerAndUser)
{
    EXPECT_EQ(config::keyFor("SMTP.Example.JP", QStringLiteral("taro@example.jp")),
              QStringLiteral("smtp://taro%40example.jp@smtp.example.jp"));
    EXPECT_EQ(config::keyFor("127.0.0.1", QStringLiteral("u")), QStringLiteral("smtp://u@127.0.0.1"));
    // Users that differ only where an encoding could blur them get keys of their own.
    EXPECT_NE(config::keyFor("h", QStringLiteral("a@b")), config::keyFor("b@h", QStringLiteral("a")));
    EXPECT_NE(config::keyFor("h", QStringLiteral("a%40b")), config::keyFor("h", QStringLiteral("a@b")));
}

// No session bus: every request says the keyring is not there, with its reason, and never
// that the keyring holds no password.
TEST(KeyringWithoutBus, AnswersUnavailableWithTheReason)
{
    const QString key = config::keyFor("127.0.0.1", QStringLiteral("nobody"));
    for (const config::Answer& a : {keyringwait::readNow(key, 20000), keyringwait::storeNow(key, "pw", 20000),
                                    keyringwait::removeNow(key, 20000)}) {
        EXPECT_EQ(a.status, config::Status::Unavailable);
        EXPECT_FALSE(a.reason.isEmpty());
        EXPECT_TRUE(a.secret.isEmpty());
    }

    QObject context;
    std::optional<config::Answer> answer;
    config::read(
        key, &context, [&](const config::Answer& a) { answer = a; }, 20000);
    EXPECT_FALSE(answer); // on the event loop, never from inside the call
    ASSERT_TRUE(peer::pumpUntil([&] { return answer.has_value(); }, 25000));
    EXPECT_EQ(answer->status, config::Status::Unavailable);
}

} // namespace
