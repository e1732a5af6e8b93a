// quillpod-send through a provider-like server: STARTTLS on one port, TLS on another, a login
// whose secret comes from a command or a descriptor, and -v output that never shows it.
#include "CliFixture.h"

#include "delivery/Outbox.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace clitest;

namespace
{

const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-Zq8#secret";
const QByteArray kToken = "ya29.cli-token-42";

RealSmtpServer::Options serverOptions()
{
    return RealSmtpServer::submission(kUser, kPassword, kToken);
}

class SubmissionCliTest : public CliTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        configure(kSender, "127.0.0.1");
    }
    QStringList base(quint16 port, const char* security) const
    {
        return {QStringLiteral("--to"),       QString::fromLatin1(kDestination),
                QStringLiteral("--port"),     QString::number(port),
                QStringLiteral("--security"), QString::fromLatin1(security),
                QStringLiteral("--user"),     QString::fromLatin1(kUser),
                QStringLiteral("--ca-file"),  QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem")),
                QStringLiteral("-v")};
    }
    RealSmtpServer server{serverOptions()};
};

struct Row {
    const char* name;
    const char* security;
    QStringList secretArgs;
    const char* mechanism;
};

class SubmissionCli : public SubmissionCliTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(SubmissionCli, SendsAndItsVerboseOutputHidesTheSecret)
{
    const Row& row = GetParam();
    const quint16 port = QByteArray(row.security) == "starttls" ? server.starttlsPort() : server.tlsPort();
    const RunResult r = run(base(port, row.security) << row.secretArgs, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(bodyOf(server.messages()[0].content), "hello");
    EXPECT_TRUE(r.err.contains("AUTH " + QByteArray(row.mechanism))) << r.err.constData();
    for (const QByteArray& secret : {kPassword, kToken}) {
        EXPECT_FALSE(r.err.contains(secret)) << r.err.constData();
        EXPECT_FALSE(r.out.contains(secret));
        EXPECT_FALSE(r.err.contains(secret.toBase64().left(8))) << r.err.constData();
    }
    EXPECT_FALSE(home.read(QStringLiteral("Quillpod.log")).contains(kPassword));
    EXPECT_FALSE(home.read(QStringLiteral("Quillpod.Ini")).contains(kPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionCli,
    ::testing::Values(Row{"StartTlsPasswordCommand",
                          "starttls",
                          {QStringLiteral("--password-command"),
                           QStringLiteral("printf '%s\\nsecond line\\n' 'pw-Zq8#secret'")},
                          "PLAIN"},
                      Row{"TlsLoginPasswordCommand",
                          "tls",
                          {QStringLiteral("--auth"), QStringLiteral("login"),
                           QStringLiteral("--password-command"), QStringLiteral("echo 'pw-Zq8#secret'")},
                          "LOGIN"},
                      Row{"StartTlsXOAuth2Token",
                          "starttls",
                          {QStringLiteral("--auth"), QStringLiteral("xoauth2"),
                           QStringLiteral("--token-command"), QStringLiteral("echo ya29.cli-token-42")},
                          "XOAUTH2"},
                      Row{"TlsAutoTokenPicksOAuthBearer",
                          "tls",
                          {QStringLiteral("--token-command"), QStringLiteral("echo ya29.cli-token-42")},
                          "OAUTHBEARER"}),
    support::caseName);

TEST_F(SubmissionCliTest, PasswordFromADescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QByteArray line = kPassword + "\n";
    ASSERT_EQ(::write(fds[1], line.constData(), size_t(line.size())), line.size());
    ::close(fds[1]);
    const RunResult r = run(
        base(server.starttlsPort(), "starttls") << QStringLiteral("--password-fd") << QString::number(fds[0]),
        "hello", {}, 30000,
        [&](QProcess& p) { p.setChildProcessModifier([fd = fds[0]] { ::fcntl(fd, F_SETFD, 0); }); });
    ::close(fds[0]);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(server.waitForMessages(1));
    EXPECT_FALSE(r.err.contains(kPassword));
}

TEST_F(SubmissionCliTest, WrongPasswordExitsOneWithTheServersText)
{
    const RunResult r = run(base(server.starttlsPort(), "starttls")
                                << QStringLiteral("--password-command") << QStringLiteral("echo wrong-pw-77"),
                            "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("535 5.7.8 Authentication credentials invalid")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("wrong-pw-77"));
    EXPECT_TRUE(server.messages().isEmpty());
    EXPECT_TRUE(home.read(QStringLiteral("Quillpod.log")).contains("Authentication Refused Error"));
}

TEST_F(SubmissionCliTest, OptionsRefusedBeforeAnythingIsSent)
{
    const QList<QStringList> cases = {
        {QStringLiteral("--security"), QStringLiteral("ssl3")},
        {QStringLiteral("--auth"), QStringLiteral("cram-md5")},
        {QStringLiteral("--fingerprint"), QStringLiteral("12:34")},
        {QStringLiteral("--user"), QStringLiteral("u")}, // without TLS
    };
    for (const QStringList& extra : cases) {
        const RunResult r = run(QStringList{QStringLiteral("--to"), QString::fromLatin1(kDestination),
                                            QStringLiteral("--port"), QString::number(server.port())}
                                    << extra,
                                "hello");
        EXPECT_EQ(r.exitCode, 2) << extra.join(u' ').toStdString();
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

// Without the options, the delivery keys of Quillpod.Ini; an option given replaces its key.
struct IniRow {
    const char* name;
    QByteArray ini; // [Configuration] lines; %STARTTLS% and %TLS% stand for the ports, %CA% for the CA file
    QStringList args;
    const char* mechanism;
    const char* tlsStart; // "C: STARTTLS" for STARTTLS, empty for TLS from the first byte
};

class SubmissionFromSettings : public SubmissionCliTest, public ::testing::WithParamInterface<IniRow>
{
};

TEST_P(SubmissionFromSettings, SendsWithTheSettingsAndTheOptionsGiven)
{
    const IniRow& row = GetParam();
    QByteArray lines = row.ini;
    lines.replace("%STARTTLS%", QByteArray::number(server.starttlsPort()))
        .replace("%TLS%", QByteArray::number(server.tlsPort()))
        .replace("%CA%", peer::TestCertificates::path("ca.pem"));
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\n" + lines);
    QStringList args{QStringLiteral("--to"), QString::fromLatin1(kDestination), QStringLiteral("-v")};
    for (QString a : row.args)
        args << a.replace(QStringLiteral("%STARTTLS%"), QString::number(server.starttlsPort()));
    const RunResult r = run(args, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(bodyOf(server.messages()[0].content), "hello");
    EXPECT_TRUE(r.err.contains("C: AUTH " + QByteArray(row.mechanism))) << r.err.constData();
    if (*row.tlsStart)
        EXPECT_TRUE(r.err.contains(row.tlsStart)) << r.err.constData();
    else
        EXPECT_FALSE(r.err.contains("STARTTLS")) << r.err.constData();
    for (const QByteArray& secret : {kPassword, kToken}) {
        EXPECT_FALSE(r.err.contains(secret)) << r.err.constData();
        EXPECT_FALSE(r.err.contains(secret.toBase64().left(8))) << r.err.constData();
    }
    EXPECT_FALSE(home.read(QStringLiteral("Quillpod.log")).contains(kToken));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionFromSettings,
    ::testing::Values(
        IniRow{
            "StartTlsXOAuth2",
            "Port=%STARTTLS%\r\nSecurity=starttls\r\nUser=taro@example.jp\r\nAuth=xoauth2\r\nCaFile=%CA%\r\n"
            "TokenCommand=echo ya29.cli-token-42\r\n",
            {},
            "XOAUTH2",
            "C: STARTTLS"},
        IniRow{"TlsAutoTokenIsOAuthBearer",
               "Port=%TLS%\r\nSecurity=tls\r\nUser=taro@example.jp\r\nCaFile=%CA%\r\n"
               "TokenCommand=printf '%s\\n' ya29.cli-token-42\r\n",
               {},
               "OAUTHBEARER",
               ""},
        // The password from the command line, everything else from the file.
        IniRow{"PasswordCommandBesideTheSettings",
               "Port=%STARTTLS%\r\nSecurity=starttls\r\nUser=taro@example.jp\r\nCaFile=%CA%\r\n",
               {QStringLiteral("--password-command"), QStringLiteral("echo 'pw-Zq8#secret'")},
               "PLAIN",
               "C: STARTTLS"},
        // --security and --port replace the file's; the file's login stays.
        IniRow{"OptionsReplaceTheirKeys",
               "Port=%TLS%\r\nSecurity=tls\r\nUser=nobody\r\nAuth=login\r\nCaFile=%CA%\r\n",
               {QStringLiteral("--security"), QStringLiteral("starttls"), QStringLiteral("--port"),
                QStringLiteral("%STARTTLS%"), QStringLiteral("--user"), QStringLiteral("taro@example.jp"),
                QStringLiteral("--auth"), QStringLiteral("plain"), QStringLiteral("--password-command"),
                QStringLiteral("echo 'pw-Zq8#secret'")},
               "PLAIN",
               "C: STARTTLS"}),
    support::caseName);

// A login that needs the keyring while none answers (test programs reach no session bus): the
// run is refused before it connects, saying the keyring is missing, not the password.
TEST_F(SubmissionCliTest, NoKeyringAnsweringIsSaidSoAndNothingIsSent)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nPort=" + QByteArray::number(server.starttlsPort()) +
                   "\r\nSecurity=starttls\r\nUser=" + kUser + "\r\n");
    const RunResult r = run({QStringLiteral("--to"), QString::fromLatin1(kDestination)}, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("no keyring answers")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("smtp://taro%40example.jp@127.0.0.1")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("No Password")) << r.err.constData();
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")));
}

TEST_F(SubmissionCliTest, SettingsThatWouldSendAPasswordInTheClearAreRefused)
{
    home.write(QStringLiteral("Quillpod.Ini"), "[Configuration]\r\nMyAddress=" + kSender +
                                                   "\r\nServer=127.0.0.1\r\nSecurity=none\r\nUser=" + kUser +
                                                   "\r\nPort=" + QByteArray::number(server.port()) + "\r\n");
    const RunResult r = run({QStringLiteral("--to"), QString::fromLatin1(kDestination),
                             QStringLiteral("--password-command"), QStringLiteral("echo pw")},
                            "hello");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("the settings' User needs Security starttls or tls")) << r.err.constData();
    EXPECT_EQ(server.connectionCount(), 0);
    // --security on the command line makes it good (the port then follows it).
    const RunResult ok =
        run({QStringLiteral("--to"), QString::fromLatin1(kDestination), QStringLiteral("--security"),
             QStringLiteral("tls"), QStringLiteral("--port"), QString::number(server.tlsPort()),
             QStringLiteral("--ca-file"), QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem")),
             QStringLiteral("--password-command"), QStringLiteral("echo 'pw-Zq8#secret'")},
            "hello");
    EXPECT_EQ(ok.exitCode, 0) << ok.errText().toStdString();
    EXPECT_TRUE(server.waitForMessages(1));
}

// A pin the file cannot mean (hand-edited) is no reason to trust the chain instead.
TEST_F(SubmissionCliTest, AFingerprintThatDoesNotReadRefusesTheCertificate)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nSecurity=tls\r\nPort=" + QByteArray::number(server.tlsPort()) +
                   "\r\nCaFile=" + peer::TestCertificates::path("ca.pem") +
                   "\r\nFingerprint=12:34\r\nUser=" + kUser + "\r\n");
    const QStringList password{QStringLiteral("--password-command"), QStringLiteral("echo 'pw-Zq8#secret'")};
    const RunResult r =
        run(QStringList{QStringLiteral("--to"), QString::fromLatin1(kDestination)} << password, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Certificate Error")) << r.err.constData();
    EXPECT_TRUE(server.messages().isEmpty());
    // The right pin, given on the command line, replaces it.
    const RunResult pinned =
        run(QStringList{QStringLiteral("--to"), QString::fromLatin1(kDestination),
                        QStringLiteral("--fingerprint"),
                        QString::fromLatin1(peer::TestCertificates::fingerprint("good.pem").toHex())}
                << password,
            "hello");
    EXPECT_EQ(pinned.exitCode, 0) << pinned.errText().toStdString();
    EXPECT_TRUE(server.waitForMessages(1));
}

// --flush delivers the outbox through the settings' delivery too.
TEST_F(SubmissionCliTest, FlushLogsInWithTheSettings)
{
    home.write(QStringLiteral("token.txt"), kToken + "\n");
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nSecurity=tls\r\nPort=" + QByteArray::number(server.tlsPort()) +
                   "\r\nCaFile=" + peer::TestCertificates::path("ca.pem") + "\r\nUser=" + kUser +
                   "\r\nTokenCommand=head -n 1 " + QFile::encodeName(home.path(QStringLiteral("token.txt"))) +
                   "\r\n");
    delivery::Message m;
    m.to = kDestination;
    m.from = kSender;
    m.body = "from the outbox";
    m.firstQueued = QDateTime::currentDateTimeUtc();
    m.lastAttempt = m.firstQueued;
    m.nextAttempt = m.firstQueued.addSecs(600);
    m.attempts = 1;
    delivery::Outbox(delivery::Outbox::homeDirectory()).enqueue({m}, m.firstQueued);
    const RunResult r = run({QStringLiteral("--flush")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages()[0].content.contains("from the outbox"));
    EXPECT_TRUE(delivery::Outbox(delivery::Outbox::homeDirectory()).list().isEmpty());
}

// Only the port in the file: the classic dialogue on that port.
TEST_F(SubmissionCliTest, APortAloneKeepsTheClassicDialogue)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nPort=" + QByteArray::number(server.port()) + "\r\n");
    const RunResult r =
        run({QStringLiteral("--to"), QString::fromLatin1(kDestination), QStringLiteral("-v")}, "hello");
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(r.err.contains("C: HELO ")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("EHLO"));
}

} // namespace
