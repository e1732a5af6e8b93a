// Where a login's secret comes from outside the keyring (a command's first line, the passwords
// of this run), and what the keyring says when none answers: test programs reach no session
// bus (TestMain), which is what a desktop without a Secret Service looks like.
#include "config/Keyring.h"
#include "config/SecretCommand.h"
#include "support/ScriptedPeer.h"

#include <QElapsedTimer>
#include <QObject>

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

struct CommandCase {
    const char* name;
    const char* command;
    std::optional<QByteArray> line;
};

class SecretCommand : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(SecretCommand, TakesTheFirstLineOfASuccessfulCommand)
{
    const CommandCase& c = GetParam();
    EXPECT_EQ(config::commandFirstLine(QString::fromUtf8(c.command), 5000), c.line);

    QObject context;
    std::optional<std::optional<QByteArray>> answer;
    config::runCommandFirstLine(
        QString::fromUtf8(c.command), &context, [&](std::optional<QByteArray> line) { answer = line; }, 5000);
    ASSERT_TRUE(peer::pumpUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(*answer, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretCommand,
    ::testing::Values(CommandCase{"TwoLines", "printf 'pw-1\\nsecond\\n'", QByteArray("pw-1")},
                      CommandCase{"NoLineEnd", "printf 'tok'", QByteArray("tok")},
                      CommandCase{"FailingCommand", "echo pw; exit 3", std::nullopt},
                      CommandCase{"PrintsNothing", "true", std::nullopt},
                      CommandCase{"EmptyFirstLine", "printf '\\nlater\\n'", std::nullopt},
                      CommandCase{"NoSuchCommand", "/nonexistent/quillpod-token", std::nullopt},
                      // Its input is closed: a command that reads it goes on at once.
                      CommandCase{"ReadsItsInput", "read x; echo \"got${x}\"", QByteArray("got")}),
    support::caseName);

TEST(SecretCommandLimit, ACommandThatHangsIsStoppedAtTheLimit)
{
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(config::commandFirstLine(QStringLiteral("echo early; exec sleep 30"), 300), std::nullopt);
    EXPECT_LT(t.elapsed(), 10000);

    QObject context;
    bool answered = false;
    std::optional<QByteArray> line = QByteArray("unset");
    t.restart();
    config::runCommandFirstLine(
        QStringLiteral("echo early; exec sleep 30"), &context,
        [&](std::optional<QByteArray> l) {
            answered = true;
            line = l;
        },
        300);
    ASSERT_TRUE(peer::pumpUntil([&] { return answered; }, 10000));
    EXPECT_EQ(line, std::nullopt);
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(SecretCommandLimit, NoAnswerOnceTheContextIsGone)
{
    bool answered = false;
    {
        auto context = std::make_unique<QObject>();
        config::runCommandFirstLine(QStringLiteral("sleep 0.2; echo late"), context.get(),
                                    [&](std::optional<QByteArray>) { answered = true; });
    }
    peer::pumpUntil([] { return false; }, 600);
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
    for (const config::Answer& a :
         {config::readNow(key, 20000), config::storeNow(key, "pw", 20000), config::removeNow(key, 20000)}) {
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
