// quillpod-send --check against a provider-like server (aiosmtpd with STARTTLS, TLS and a login):
// every step reported with the server's words, the certificate and the extensions listed, and
// never a message or a log record, whether the login passes or the server refuses it.
#include "CliFixture.h"

#include "platform/TlsChannel.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

using namespace clitest;

namespace
{

// The same pair is given to the server and to the command line, so a login passes unless a test
// swaps the password. The password is distinctive enough that finding it in the program's output
// can only mean it leaked there.
const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-check-Secret9";

// GoogleTest builds a new fixture for each test and each parameter row, so every run gets its own
// server, and the command and message lists describe that run alone.
class CheckCli : public CliTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        configure(kSender, "127.0.0.1");
    }
    // The port has to match the security mode, which the caller ensures. The password travels
    // through a shell echo inside single quotes, so a test password must not hold a single quote
    // itself.
    QStringList args(quint16 port, const char* security, const QByteArray& password) const
    {
        return {QStringLiteral("--check"),
                QStringLiteral("--port"),
                QString::number(port),
                QStringLiteral("--security"),
                QString::fromLatin1(security),
                QStringLiteral("--user"),
                QString::fromLatin1(kUser),
                QStringLiteral("--password-command"),
                QStringLiteral("echo '%1'").arg(QString::fromLatin1(password)),
                QStringLiteral("--ca-file"),
                QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem"))};
    }
    // Ten bytes are enough to tell the verbs apart and keep "AUTH PLAIN" without the credentials
    // that may follow it, so a failure message does not print them. Shorter commands stay whole,
    // which lets a test compare with "QUIT" exactly.
    QByteArrayList commands() const
    {
        QByteArrayList out;
        for (const RealSmtpServer::Command& c : server.commands())
            out << c.line.left(10);
        return out;
    }
    RealSmtpServer server{RealSmtpServer::submission(kUser, kPassword)};
};

struct CheckRow {
    const char* name;
    const char* security;
    QByteArrayList steps; // the lines that begin with 成功 or 失敗, up to their ':'
};

class CheckCliPasses : public CheckCli, public ::testing::WithParamInterface<CheckRow>
{
};

TEST_P(CheckCliPasses, EveryStepPassesAndNothingIsSent)
{
    const CheckRow& row = GetParam();
    // STARTTLS and implicit TLS listen on different ports of the same server, so the row's mode
    // also picks the port.
    const bool startTls = QByteArray(row.security) == "starttls";
    const RunResult r =
        run(args(startTls ? server.starttlsPort() : server.tlsPort(), row.security, kPassword));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    QByteArrayList steps;
    // Cutting at the first colon drops the server's words: "成功 ログイン: 235 ..." becomes "成功 ログイン".
    // The closing line "接続テストに成功しました。" begins with 接続, so it is not taken for a step.
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("成功") || line.startsWith("失敗"))
            steps << line.left(line.indexOf(':'));
    EXPECT_EQ(steps, row.steps) << r.out.constData();
    // The server's own words: its greeting, its answer to the login and to QUIT.
    EXPECT_TRUE(r.out.contains("成功 ログイン: 235")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("成功 QUIT: 221")) << r.out.constData();
    // The expected value is computed from the certificate file, not taken from the output, so it
    // shows that the certificate reported is the one in good.pem.
    const QByteArray fingerprint =
        platform::formatSha256Fingerprint(peer::TestCertificates::fingerprint("good.pem"));
    EXPECT_TRUE(r.out.contains("SHA-256 フィンガープリント: " + fingerprint)) << r.out.constData();
    EXPECT_TRUE(r.out.contains("証明書の発行者: CN=Quillpod Test CA")) << r.out.constData();
    // If the line is missing, this stays empty and the check below fails. The space in " PLAIN"
    // and " LOGIN" ties each match to the start of a word, and the first mechanism has one too,
    // from "認証方式: ".
    QByteArray mechanisms;
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("認証方式: "))
            mechanisms = line;
    EXPECT_TRUE(mechanisms.contains(" PLAIN") && mechanisms.contains(" LOGIN")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("最大サイズ: ")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("接続テストに成功しました。"));
    EXPECT_FALSE(r.out.contains(kPassword));
    EXPECT_FALSE(r.err.contains(kPassword));
    // The message list alone would not show a transaction begun and then dropped, so the envelope
    // commands are looked for as well.
    for (const QByteArray& c : commands())
        EXPECT_FALSE(c.startsWith("MAIL") || c.startsWith("RCPT") || c.startsWith("DATA")) << c.constData();
    EXPECT_TRUE(server.messages().isEmpty());
    // A log that is absent and one that holds only white space both count as no record.
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")) &&
                 !home.read(QStringLiteral("Quillpod.log")).trimmed().isEmpty());
}

// With STARTTLS the greeting and a first EHLO come in plain text, and EHLO is repeated after the
// handshake because the client must forget what it learned before it. With implicit TLS the
// handshake precedes the greeting, so one EHLO is enough.
INSTANTIATE_TEST_SUITE_P(Cases, CheckCliPasses,
                         ::testing::Values(CheckRow{"StartTls",
                                                    "starttls",
                                                    {"成功 接続", "成功 挨拶", "成功 EHLO", "成功 STARTTLS",
                                                     "成功 TLS", "成功 EHLO", "成功 ログイン", "成功 QUIT"}},
                                           CheckRow{"ImplicitTls",
                                                    "tls",
                                                    {"成功 接続", "成功 TLS", "成功 挨拶", "成功 EHLO",
                                                     "成功 ログイン", "成功 QUIT"}}),
                         support::caseName);

TEST_F(CheckCli, RefusedLoginFailsWithTheServersWordsAndNothingElseIsSent)
{
    const RunResult r = run(args(server.starttlsPort(), "starttls", "wrong-password"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("失敗 ログイン: 535 5.7.8 Authentication credentials invalid"))
        << r.out.constData();
    EXPECT_TRUE(r.out.contains("接続テストに失敗しました。"));
    QByteArrayList afterAuth;
    bool seen = false;
    // The flag is set after the append, so the first AUTH is left out but a second one would be
    // collected and fail the comparison with QUIT. EHLO, AUTH PLAIN, QUIT leaves just QUIT.
    for (const QByteArray& c : commands()) {
        if (seen)
            afterAuth << c;
        seen = seen || c.startsWith("AUTH");
    }
    // Without this, a client that never tried to log in would leave the list empty and pass the
    // loop below.
    EXPECT_TRUE(seen);
    // After the refusal only QUIT: the session is ended politely.
    for (const QByteArray& c : afterAuth)
        EXPECT_EQ(c, "QUIT") << c.constData();
    EXPECT_TRUE(server.messages().isEmpty());
}

TEST_F(CheckCli, CertificateFailureNamesTheReason)
{
    // This peer replaces the fixture's server for the test. In "tls" mode the certificate is
    // judged during the handshake, before any greeting is read, so the failure is reported under
    // the TLS step.
    peer::TlsPeer::Options o;
    o.certificate = "expired";
    o.steps = {"send:220 peer ESMTP", "hang"};
    peer::TlsPeer peerServer(o);
    ASSERT_TRUE(peerServer.ready());
    const RunResult r = run(args(peerServer.port(), "tls", kPassword));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("失敗 TLS: Certificate not accepted: expired (")) << r.out.constData();
    // The validity period lies wholly in the past, so the result does not depend on the day the
    // test runs.
    EXPECT_TRUE(r.out.contains("valid from 2020-01-01 00:00:00 UTC to 2020-02-01 00:00:00 UTC"))
        << r.out.constData();
}

// A send refused for its certificate: the reason and the certificate on standard error, with
// and without -v, and the log's record of the failure.
TEST_F(CheckCli, RefusedCertificateOfASendIsShownOnStandardError)
{
    peer::TlsPeer::Options o;
    o.certificate = "selfsigned";
    o.steps = {"send:220 peer ESMTP", "hang"};
    peer::TlsPeer peerServer(o);
    ASSERT_TRUE(peerServer.ready());
    const QByteArray fingerprint =
        platform::formatSha256Fingerprint(peer::TestCertificates::fingerprint("selfsigned.pem"));
    for (const bool verbose : {false, true}) {
        QStringList a = {
            QStringLiteral("--to"),       QString::fromLatin1(kDestination),
            QStringLiteral("--port"),     QString::number(peerServer.port()),
            QStringLiteral("--security"), QStringLiteral("tls"),
            QStringLiteral("--ca-file"),  QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem"))};
        if (verbose)
            a << QStringLiteral("-v");
        const RunResult r = run(a, "hello");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errText().contains(QStringLiteral("（自己署名の証明書です）"))) << r.err.constData();
        EXPECT_TRUE(r.err.contains("SHA-256 fingerprint: " + fingerprint)) << r.err.constData();
        // A self-signed certificate names its own subject as issuer, hence the host address here
        // and not the test CA passed with --ca-file.
        EXPECT_TRUE(r.err.contains("issuer: CN=127.0.0.1")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("valid from ")) << r.err.constData();
    }
    // Both runs append to the same log, one record each, so the count of two also shows that -v
    // neither adds nor drops a record.
    const auto records = parseLog(home.read(QStringLiteral("Quillpod.log")));
    ASSERT_EQ(records.size(), 2);
    for (const auto& record : records) {
        // The result text first, as a reader of older logs looks for it, then the certificate.
        EXPECT_TRUE(
            record.result.startsWith("Result: Error!! Message=Certificate Error; certificate: self-signed"))
            << record.result.constData();
        EXPECT_TRUE(record.result.contains("; issuer: CN=127.0.0.1")) << record.result.constData();
        EXPECT_TRUE(record.result.contains("; valid from ")) << record.result.constData();
        EXPECT_TRUE(record.result.contains("; SHA-256 fingerprint: " + fingerprint))
            << record.result.constData();
    }
}

TEST_F(CheckCli, TakesNoMessage)
{
    const RunResult r = run({QStringLiteral("--check"), QStringLiteral("--to"), QStringLiteral("a@b")});
    ASSERT_TRUE(r.finished);
    // Exit code 2 marks a refused command line, apart from the 1 that a failed connection test
    // gives.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("--check takes no --to")) << r.err.constData();
}

} // namespace
