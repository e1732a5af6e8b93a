// Submission: STARTTLS and TLS from the first byte, the four login mechanisms, the certificate
// checks, and what must never happen (a login in plaintext, a stripped STARTTLS ignored, a
// reply injected before the handshake believed, a secret shown). Real aiosmtpd for the happy
// paths and the refusals it makes; scripted and TLS peers for the attacks and the cuts.
#include "MailHarness.h"
#include "mail/Auth.h"
#include "mail/SendMail.h"
#include "platform/LocalName.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

using namespace mail;

using mailtest::MailEvents;
using peer::TestCertificates;

namespace
{

const QByteArray kSender = QByteArrayLiteral("sender@example.jp");
const QByteArray kDest = QByteArrayLiteral("09012345678@d.vodafone.ne.jp");
const QByteArray kUser = QByteArrayLiteral("taro@example.jp");
const QByteArray kPassword = QByteArrayLiteral("s3cret-Pa55word!");
const QByteArray kToken = QByteArrayLiteral("ya29.token-Abc123XYZ");
const QByteArray kSjisBody = QByteArray("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\r\n.\r\n...three\r\n"
                                        "\x95\x5c\x8e\xa6");

QByteArray expectedMessage()
{
    return "From:  <" + kSender + ">\r\nTo: " + kDest +
           ";\r\nSubject: #1234  \r\nMime-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "X-Mailer: Quillpod Version1.41  \r\nX-Priority:5\r\n\r\n" +
           kSjisBody + "\r\n\r\n";
}

void fillMessage(SendMail& mail, quint16 port)
{
    mail.setSMTP_Server("127.0.0.1");
    mail.SMTP_Port = port;
    mail.Headers = {"X-Mailer: Quillpod Version1.41", "X-Priority:5"};
    mail.FROM_Address = kSender;
    mail.ListTo = {kDest};
    mail.TO_Address.clear();
    mail.Subject = "#1234";
    mail.MailText = {kSjisBody};
}

QByteArrayList commandLines(const RealSmtpServer& server)
{
    QByteArrayList out;
    for (const RealSmtpServer::Command& c : server.commands())
        out << c.line;
    return out;
}

// What EHLO says on a loopback connection without HELO_Name: the host's fully qualified name
// where /etc/hosts gives one, else the address literal of the local end.
QByteArray ehloName(SendMail& mail)
{
    const QByteArray fqdn = platform::localFullyQualifiedName(mail.LocalHostName());
    return fqdn.isEmpty() ? QByteArrayLiteral("[127.0.0.1]") : fqdn;
}

// Every report the component made, info and error, holds none of the secret's forms.
void expectNoSecretShown(const MailEvents& events, const QByteArray& secret)
{
    for (const mailtest::Report& r : events.infos)
        EXPECT_FALSE(textRevealsSecret(r.text, secret))
            << "info " << int(r.code) << ": " << r.text.constData();
    for (const mailtest::Report& r : events.errors)
        EXPECT_FALSE(textRevealsSecret(r.text, secret))
            << "error " << int(r.code) << ": " << r.text.constData();
}

RealSmtpServer::Options submissionServer(const QByteArray& certificate = "good")
{
    return RealSmtpServer::submission(kUser, kPassword, kToken, certificate);
}

struct LoginRow {
    const char* name;
    SecurityMode security;
    AuthMethod method;
    const char* mechanism; // the one the AUTH line must name
};

class SubmissionLogin : public ::testing::TestWithParam<LoginRow>
{
protected:
    static void SetUpTestSuite() { s_server = new RealSmtpServer(submissionServer()); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static RealSmtpServer* s_server;
};
RealSmtpServer* SubmissionLogin::s_server = nullptr;

TEST_P(SubmissionLogin, DeliversTheExactMessageAndShowsNoSecret)
{
    const LoginRow& row = GetParam();
    RealSmtpServer& server = *s_server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    const bool token = row.method == AuthMethod::XOAuth2 || row.method == AuthMethod::OAuthBearer;
    const QByteArray secret = token ? kToken : kPassword;
    fillMessage(mail, row.security == SecurityMode::StartTls ? server.starttlsPort() : server.tlsPort());
    mail.Security = row.security;
    mail.AUTH_User = kUser;
    mail.AUTH_Mechanisms = allowedMechanisms(row.method, token);
    mail.TLS_CaFile = TestCertificates::path("ca.pem");
    int asked = 0;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> {
        ++asked;
        return secret;
    };
    const int before = int(server.messages().size());
    const int commandsBefore = int(server.commands().size());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_None});
    EXPECT_EQ(asked, 1);

    const QList<RealSmtpServer::Message> messages = server.messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.last().content, expectedMessage());
    EXPECT_EQ(messages.last().rcptTos, QByteArrayList{kDest});

    const QByteArrayList commands = commandLines(server).mid(commandsBefore);
    const QByteArray ehlo = "EHLO " + ehloName(mail);
    QByteArrayList head = commands.mid(0, row.security == SecurityMode::StartTls ? 4 : 2);
    for (QByteArray& c : head)
        if (c.startsWith("AUTH "))
            c = c.left(c.indexOf(' ', 5) < 0 ? c.size() : c.indexOf(' ', 5));
    if (row.security == SecurityMode::StartTls)
        EXPECT_EQ(head, (QByteArrayList{ehlo, "STARTTLS", ehlo, QByteArray("AUTH ") + row.mechanism}));
    else
        EXPECT_EQ(head, (QByteArrayList{ehlo, QByteArray("AUTH ") + row.mechanism}));
    EXPECT_EQ(commands.last(), "QUIT");
    EXPECT_EQ(events.infoTexts(Info_Sending)
                  .count("AUTH " + QByteArray(row.mechanism) +
                         (QByteArray(row.mechanism) == "LOGIN" ? "\r\n" : " ****\r\n")),
              1);
    EXPECT_EQ(events.infoCount(Info_TlsEstablished), 1);
    expectNoSecretShown(events, secret);
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SubmissionLogin,
    ::testing::Values(
        LoginRow{"StartTlsPlain", SecurityMode::StartTls, AuthMethod::Plain, "PLAIN"},
        LoginRow{"StartTlsLogin", SecurityMode::StartTls, AuthMethod::Login, "LOGIN"},
        LoginRow{"StartTlsXOAuth2", SecurityMode::StartTls, AuthMethod::XOAuth2, "XOAUTH2"},
        LoginRow{"StartTlsOAuthBearer", SecurityMode::StartTls, AuthMethod::OAuthBearer, "OAUTHBEARER"},
        LoginRow{"StartTlsAutoPicksPlain", SecurityMode::StartTls, AuthMethod::Auto, "PLAIN"},
        LoginRow{"TlsPlain", SecurityMode::ImplicitTls, AuthMethod::Plain, "PLAIN"},
        LoginRow{"TlsLogin", SecurityMode::ImplicitTls, AuthMethod::Login, "LOGIN"},
        LoginRow{"TlsXOAuth2", SecurityMode::ImplicitTls, AuthMethod::XOAuth2, "XOAUTH2"},
        LoginRow{"TlsOAuthBearer", SecurityMode::ImplicitTls, AuthMethod::OAuthBearer, "OAUTHBEARER"}),
    support::caseName);

struct RefusalRow {
    const char* name;
    AuthMethod method;
    QByteArray secret; // what the user gives
    QByteArrayList exclude;
    SendMailError code;
    QByteArray text; // the whole OnMailError text
    bool authSent;   // an AUTH line reached the server
};

class SubmissionRefusal : public ::testing::TestWithParam<RefusalRow>
{
};

TEST_P(SubmissionRefusal, EndsWithItsCodeBeforeMailAndShowsNoSecret)
{
    const RefusalRow& row = GetParam();
    RealSmtpServer::Options o = submissionServer();
    o.exclude = row.exclude;
    RealSmtpServer server(o);
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    fillMessage(mail, server.starttlsPort());
    mail.Security = SecurityMode::StartTls;
    mail.AUTH_User = kUser;
    mail.AUTH_Mechanisms = allowedMechanisms(row.method, false);
    mail.TLS_CaFile = TestCertificates::path("ca.pem");
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> { return row.secret; };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, row.code);
    EXPECT_EQ(events.errors[0].text, row.text);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{row.code});
    bool auth = false;
    for (const QByteArray& c : commandLines(server)) {
        EXPECT_FALSE(c.startsWith("MAIL")) << c.constData();
        auth = auth || c.startsWith("AUTH");
    }
    EXPECT_EQ(auth, row.authSent);
    EXPECT_TRUE(server.messages().isEmpty());
    expectNoSecretShown(events, row.secret);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionRefusal,
    ::testing::Values(
        RefusalRow{"WrongPasswordPlain",
                   AuthMethod::Plain,
                   "wrong-password",
                   {},
                   Err_AuthRefused,
                   "Authentication refused: 535 5.7.8 Authentication credentials invalid",
                   true},
        RefusalRow{"WrongPasswordLogin",
                   AuthMethod::Login,
                   "wrong-password",
                   {},
                   Err_AuthRefused,
                   "Authentication refused: 535 5.7.8 Authentication credentials invalid",
                   true},
        RefusalRow{"WrongTokenXOAuth2",
                   AuthMethod::XOAuth2,
                   "expired-token",
                   {},
                   Err_AuthRefused,
                   "Authentication refused: 535 5.7.8 token not accepted",
                   true},
        RefusalRow{"WrongTokenOAuthBearer",
                   AuthMethod::OAuthBearer,
                   "expired-token",
                   {},
                   Err_AuthRefused,
                   "Authentication refused: 535 5.7.8 token not accepted",
                   true},
        RefusalRow{"NoPasswordMechanismOffered",
                   AuthMethod::Auto,
                   kPassword,
                   {"PLAIN", "LOGIN"},
                   Err_NoAuthMechanism,
                   "No usable authentication mechanism (offered: OAUTHBEARER XOAUTH2)",
                   false},
        RefusalRow{
            "NoSecret", AuthMethod::Plain, {}, {}, Err_NoSecret, "No password or token available", false}),
    support::caseName);

struct CertificateRow {
    const char* name;
    const char* certificate;
    SecurityMode security;
    const char* pinOf; // PEM whose fingerprint is pinned; nullptr: check the chain with ca.pem
    SendMailError code;
    QByteArray textStart;
};

class SubmissionCertificate : public ::testing::TestWithParam<CertificateRow>
{
};

TEST_P(SubmissionCertificate, RefusedWithItsReasonOrAcceptedByPin)
{
    const CertificateRow& row = GetParam();
    RealSmtpServer server(submissionServer(row.certificate));
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    fillMessage(mail, row.security == SecurityMode::StartTls ? server.starttlsPort() : server.tlsPort());
    mail.Security = row.security;
    mail.AUTH_User = kUser;
    int asked = 0;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> {
        ++asked;
        return kPassword;
    };
    if (row.pinOf)
        mail.TLS_Fingerprint = TestCertificates::fingerprint(row.pinOf);
    else
        mail.TLS_CaFile = TestCertificates::path("ca.pem");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    if (row.code == Err_None) {
        EXPECT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
        ASSERT_TRUE(server.waitForMessages(1));
        EXPECT_EQ(server.messages()[0].content, expectedMessage());
        return;
    }
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, row.code);
    EXPECT_TRUE(events.errors[0].text.startsWith(row.textStart)) << events.errors[0].text.constData();
    EXPECT_EQ(asked, 0); // the password was never even fetched
    for (const QByteArray& c : commandLines(server))
        EXPECT_FALSE(c.startsWith("AUTH") || c.startsWith("MAIL")) << c.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionCertificate,
    ::testing::Values(
        CertificateRow{"WrongHost", "otherhost", SecurityMode::ImplicitTls, nullptr, Err_Certificate,
                       "Certificate not accepted: wrong host name"},
        CertificateRow{"WrongHostStartTls", "otherhost", SecurityMode::StartTls, nullptr, Err_Certificate,
                       "Certificate not accepted: wrong host name"},
        CertificateRow{"Expired", "expired", SecurityMode::ImplicitTls, nullptr, Err_Certificate,
                       "Certificate not accepted: expired"},
        CertificateRow{"SelfSigned", "selfsigned", SecurityMode::ImplicitTls, nullptr, Err_Certificate,
                       "Certificate not accepted: self-signed"},
        CertificateRow{"Untrusted", "untrusted", SecurityMode::StartTls, nullptr, Err_Certificate,
                       "Certificate not accepted: untrusted issuer"},
        CertificateRow{
            "PinnedSelfSigned", "selfsigned", SecurityMode::ImplicitTls, "selfsigned.pem", Err_None, {}},
        CertificateRow{
            "PinnedSelfSignedStartTls", "selfsigned", SecurityMode::StartTls, "selfsigned.pem", Err_None, {}},
        CertificateRow{"WrongPin", "selfsigned", SecurityMode::ImplicitTls, "good.pem", Err_Certificate,
                       "Certificate not accepted: fingerprint mismatch"}),
    support::caseName);

// --- scripted peers: what a hostile network can try -----------------------------------------

struct StripRow {
    const char* name;
    QByteArray ehloReply; // lines joined by CR LF, the last without
};

class StartTlsStripped : public ::testing::TestWithParam<StripRow>
{
};

TEST_P(StartTlsStripped, FailsWithNeitherAuthNorMailSent)
{
    peer::ScriptedPeer server({peer::Step::reply("220 mx ESMTP"), peer::Step::expect("EHLO "),
                               peer::Step::reply(GetParam().ehloReply), peer::Step::pause(300),
                               peer::Step::close()});
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.Security = SecurityMode::StartTls;
    mail.AUTH_User = kUser;
    bool asked = false;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> {
        asked = true;
        return kPassword;
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_StartTlsNotOffered);
    EXPECT_EQ(events.errors[0].text, "STARTTLS not offered by server");
    EXPECT_EQ(server.received(), "EHLO " + ehloName(mail) + "\r\n");
    EXPECT_FALSE(asked);
    EXPECT_TRUE(server.mismatches().isEmpty()) << qPrintable(server.mismatches().join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StartTlsStripped,
    ::testing::Values(StripRow{"NotOffered", "250-mx\r\n250 AUTH PLAIN LOGIN"},
                      StripRow{"StrippedInTheMiddle", "250-mx\r\n250-XXXXXXXA\r\n250 AUTH PLAIN LOGIN"},
                      StripRow{"BareGreeting", "250 mx"},
                      // The keyword only counts as an extension line, not inside another one.
                      StripRow{"OnlyInTheServerName", "250-STARTTLS.example.net\r\n250 AUTH PLAIN"}),
    support::caseName);

TEST(SubmissionPlain, LoginOverPlainConnectionIsRefusedBeforeTheSecretIsFetched)
{
    peer::ScriptedPeer server({peer::Step::reply("220 mx ESMTP"), peer::Step::expect("EHLO "),
                               peer::Step::reply("250-mx\r\n250 AUTH PLAIN LOGIN"), peer::Step::pause(300),
                               peer::Step::close()});
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.AUTH_User = kUser; // Security stays None
    bool asked = false;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> {
        asked = true;
        return kPassword;
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_AuthUnencrypted);
    EXPECT_EQ(server.received(), "EHLO " + ehloName(mail) + "\r\n");
    EXPECT_FALSE(asked);
}

TEST(SubmissionPlain, NothingSetKeepsTheHeloDialogue)
{
    peer::ScriptedPeer server(peer::smtpAccepting());
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.TLS_CaFile = "/nonexistent/ca.pem"; // TLS settings alone change nothing
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    ASSERT_FALSE(server.lines().isEmpty());
    EXPECT_EQ(server.lines().first(), "HELO " + mail.LocalHostName());
}

// "220 go ahead" and a forged reply in one write, before the handshake: the forged line must
// vanish with the plaintext; after the handshake only the server's own replies count.
TEST(SubmissionInjection, BytesAfterTheGoAheadAreNeverTakenAsReplies)
{
    peer::TlsPeer::Options o;
    const QList<QByteArray> before = {"send:220 peer ESMTP", "line", "send:250-peer\\r\\n250 STARTTLS",
                                      "line", "send:220 go ahead\\r\\n250 injected"};
    o.steps = {"line",      "send:250-peer", "send:250 AUTH PLAIN", "line", "send:421 4.3.0 real reply",
               "pause:300", "close"};
    peer::TlsPeer server(o, before);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.Security = SecurityMode::StartTls;
    mail.TLS_CaFile = TestCertificates::path("ca.pem");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    for (const QByteArray& reply : events.infoTexts(Info_Reply))
        EXPECT_NE(reply, "250 injected");
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].text, "Unexpected response: 421 4.3.0 real reply");
    EXPECT_EQ(server.waitForLine("LINE MAIL"), "LINE MAIL FROM:<from@example.jp>");
    QByteArrayList lines;
    for (const QByteArray& l : server.lines())
        if (l.startsWith("LINE ") || l.startsWith("HANDSHAKE"))
            lines << l;
    const QByteArray ehlo = "LINE EHLO " + ehloName(mail);
    EXPECT_EQ(lines, (QByteArrayList{ehlo, "LINE STARTTLS", lines.value(2), ehlo,
                                     "LINE MAIL FROM:<from@example.jp>"}));
    EXPECT_TRUE(lines.value(2).startsWith("HANDSHAKE OK")) << lines.value(2).constData();
}

struct CutRow {
    const char* name;
    SecurityMode security;
    QByteArray cut;       // during the handshake: "reset" or "close"; empty: after it
    QByteArrayList steps; // after the handshake
    SendMailError code;   // what the same cut gives on a plain connection
};

class SubmissionCut : public ::testing::TestWithParam<CutRow>
{
};

TEST_P(SubmissionCut, GivesThePlainConnectionsCode)
{
    const CutRow& row = GetParam();
    peer::TlsPeer::Options o;
    QList<QByteArray> before;
    if (row.security == SecurityMode::StartTls)
        before = {"send:220 peer ESMTP", "line", "send:250-peer\\r\\n250 STARTTLS", "line",
                  "send:220 go ahead"};
    o.cut = row.cut;
    o.steps = row.steps;
    peer::TlsPeer server(o, before);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.Security = row.security;
    mail.TLS_CaFile = TestCertificates::path("ca.pem");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, row.code) << events.errors[0].text.constData();
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{row.code});
    EXPECT_EQ(events.done, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SubmissionCut,
    ::testing::Values(
        CutRow{"TlsResetInHandshake", SecurityMode::ImplicitTls, "reset", {}, Err_ConnectionReset},
        CutRow{"TlsCloseInHandshake", SecurityMode::ImplicitTls, "close", {}, Err_PrematureDisconnect},
        CutRow{"TlsTruncatedBeforeGreeting",
               SecurityMode::ImplicitTls,
               {},
               {"truncate"},
               Err_PrematureDisconnect},
        CutRow{"TlsResetBeforeGreeting", SecurityMode::ImplicitTls, {}, {"reset"}, Err_ConnectionReset},
        CutRow{"TlsTruncatedAfterEhlo",
               SecurityMode::ImplicitTls,
               {},
               {"send:220 peer", "line", "truncate"},
               Err_PrematureDisconnect},
        CutRow{"StartTlsResetInHandshake", SecurityMode::StartTls, "reset", {}, Err_ConnectionReset},
        CutRow{"StartTlsCloseInHandshake", SecurityMode::StartTls, "close", {}, Err_PrematureDisconnect},
        CutRow{"StartTlsTruncatedAfterHandshake",
               SecurityMode::StartTls,
               {},
               {"line", "truncate"},
               Err_PrematureDisconnect},
        CutRow{"StartTlsResetAfterSecondEhlo",
               SecurityMode::StartTls,
               {},
               {"line", "reset"},
               Err_ConnectionReset}),
    support::caseName);

// --- the pure parts -------------------------------------------------------------------------

TEST(Capabilities, ParsesExtensionsNotTheServerName)
{
    const Capabilities c = parseEhloReply({"250-mail.example.net greets you STARTTLS", "250-8BITMIME",
                                           "250-auth plain Login", "250-AUTH=LOGIN XOAUTH2", "250 starttls"});
    EXPECT_TRUE(c.startTls);
    EXPECT_EQ(c.authMechanisms, (QByteArrayList{"PLAIN", "LOGIN", "XOAUTH2"}));
    EXPECT_FALSE(parseEhloReply({"250-STARTTLS.example.net", "250 AUTH PLAIN"}).startTls);
}

TEST(Capabilities, ListsWhatTheConnectionTestShows)
{
    const Capabilities c = parseEhloReply({"250-mx SIZE 1 8BITMIME DSN", "250-size 10240000", "250-8bitmime",
                                           "250-SMTPUTF8", "250-PIPELINING", "250 DSN"});
    EXPECT_TRUE(c.sizeGiven);
    EXPECT_EQ(c.sizeLimit, 10240000);
    EXPECT_TRUE(c.eightBitMime && c.smtpUtf8 && c.pipelining && c.dsn);
    // The first line is the server's name, whatever words it holds.
    const Capabilities none = parseEhloReply({"250 mx SIZE 1 8BITMIME SMTPUTF8 PIPELINING DSN"});
    EXPECT_FALSE(none.sizeGiven || none.eightBitMime || none.smtpUtf8 || none.pipelining || none.dsn);
    // SIZE without a number, or 0: announced, no fixed limit.
    const Capabilities open = parseEhloReply({"250-mx", "250 SIZE"});
    EXPECT_TRUE(open.sizeGiven);
    EXPECT_EQ(open.sizeLimit, 0);
    EXPECT_EQ(parseEhloReply({"250-mx", "250 SIZE banana"}).sizeLimit, 0);
}

TEST(Auth, ChoiceAndEncodings)
{
    const Capabilities all = parseEhloReply({"250-mx", "250 AUTH LOGIN PLAIN XOAUTH2 OAUTHBEARER"});
    EXPECT_EQ(chooseMechanism(all, allowedMechanisms(AuthMethod::Auto, false)), AuthMechanism::Plain);
    EXPECT_EQ(chooseMechanism(all, allowedMechanisms(AuthMethod::Auto, true)), AuthMechanism::OAuthBearer);
    EXPECT_EQ(chooseMechanism(parseEhloReply({"250-mx", "250 AUTH LOGIN XOAUTH2"}),
                              allowedMechanisms(AuthMethod::Auto, false)),
              AuthMechanism::Login);
    EXPECT_EQ(chooseMechanism(parseEhloReply({"250-mx", "250 AUTH LOGIN"}),
                              allowedMechanisms(AuthMethod::Plain, false)),
              std::nullopt);

    EXPECT_EQ(QByteArray::fromBase64(plainResponse("u", "p")), QByteArray("\0u\0p", 4));
    EXPECT_EQ(QByteArray::fromBase64(xoauth2Response("u@x", "t")), "user=u@x\x01"
                                                                   "auth=Bearer t\x01\x01");
    EXPECT_EQ(QByteArray::fromBase64(oauthBearerResponse("a,b=c", "t", "mx", 587)),
              "n,a=a=2Cb=3Dc,\x01host=mx\x01port=587\x01"
              "auth=Bearer t\x01\x01");
    EXPECT_EQ(oauthBearerErrorAck(), "AQ==");

    // The leak check finds the secret at every alignment inside a base64 text.
    for (const QByteArray& prefix : {QByteArray(), QByteArray("x"), QByteArray("xy")})
        EXPECT_TRUE(textRevealsSecret("AUTH PLAIN " + (prefix + kPassword + "tail").toBase64(), kPassword))
            << prefix.constData();
    EXPECT_FALSE(textRevealsSecret("AUTH PLAIN ****", kPassword));
}

} // namespace
