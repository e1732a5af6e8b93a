// What a hostile peer can make the submission dialogue do: replies past their bounds, a
// go-ahead for STARTTLS that is none, challenges without end, and certificates that must be
// refused with their exact reason and the certificate shown. Scripted peers for the plaintext
// part, real TLS peers (Python's ssl) for the rest.
#include "MailHarness.h"
#include "mail/SendMail.h"
#include "platform/LocalName.h"
#include "platform/TlsChannel.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

using namespace mail;

using mailtest::MailEvents;
using peer::ScriptedPeer;
using peer::Step;
using peer::TestCertificates;

namespace
{

// Builds a block of complete lines: "250-X" taken twice gives "250-X\r\n250-X\r\n". The result
// ends with a line end, so a caller can append a last line directly; zero times gives an empty
// array.
QByteArray repeated(const QByteArray& line, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += line + "\r\n";
    return out;
}

// The simple message over TLS, the test authority trusted.
void tlsMail(SendMail& mail, quint16 port, SecurityMode security)
{
    // The filler runs first, so the settings made after it stand, whatever it put there. Tests
    // that need another CA file or server overwrite them after this helper for the same reason.
    mailtest::fillSimpleMessage(mail, port);
    mail.Security = security;
    mail.TLS_CaFile = TestCertificates::path("ca.pem");
}

void startTlsMail(SendMail& mail, quint16 port)
{
    tlsMail(mail, port, SecurityMode::StartTls);
}

// --- replies past their bounds, before any TLS -------------------------------------------------

struct BoundRow {
    const char* name;
    QByteArray ehloReply; // sent at once after the EHLO line
    SendMailError code;   // Err_None: within the bounds, STARTTLS follows
    QByteArray textStart;
};

// The plain tests further down use the same name without this fixture. That works because gtest
// registers the parameterised ones under the instance prefix, as Cases/ReplyBound, so the two
// kinds do not share a suite.
class ReplyBound : public ::testing::TestWithParam<BoundRow>
{
};

// Both outcomes end in one error: a reply past its bound is ended by the client, while the reply
// within the bounds leads on to STARTTLS, which the peer then refuses with 454. The error text and
// the lines received tell which of the two took place.
TEST_P(ReplyBound, EhloReplyPastItsBoundEndsBeforeStartTls)
{
    const BoundRow& row = GetParam();
    ScriptedPeer server({Step::reply("220 peer ESMTP"), Step::expect("EHLO"), Step::raw(row.ehloReply),
                         Step::expect("STARTTLS"), Step::reply("454 4.7.0 not now"), Step::pause(300)});
    SendMail mail;
    MailEvents events{mail};
    startTlsMail(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    // One element means that OnDone ran once, and its value means that LastError already held the
    // code of the error event by then.
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{events.errors[0].code});
    if (row.code == Err_None) {
        // Within: the reply is taken whole, and the dialogue goes on to STARTTLS.
        EXPECT_EQ(events.errors[0].text, "Unexpected response: 454 4.7.0 not now");
        EXPECT_EQ(server.lines().value(1), "STARTTLS");
        return;
    }
    EXPECT_EQ(events.errors[0].code, row.code);
    EXPECT_TRUE(events.errors[0].text.startsWith(row.textStart)) << events.errors[0].text.constData();
    EXPECT_FALSE(server.received().contains("STARTTLS"));
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
}

// With kMaxReplyLines at 100, HundredLines sends 99 continuation lines and the final one, exactly
// 100, and passes. One more makes the final line the 101st, and that is the line quoted in the
// error. In LargeLines a long line has 4004 bytes without its line end: 16 of them make 64064, the
// 17th brings 68068 and passes 65536, while the line count is still far below 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyBound,
    ::testing::Values(
        BoundRow{
            "HundredLines", repeated("250-EXTENSION", kMaxReplyLines - 1) + "250 STARTTLS\r\n", Err_None, {}},
        BoundRow{"HundredAndOneLines", repeated("250-EXTENSION", kMaxReplyLines) + "250 STARTTLS\r\n",
                 Err_ReplyTooManyLines, "Reply longer than 100 lines: 250 STARTTLS"},
        BoundRow{"EndlessLines", repeated("250-X", 5000), Err_ReplyTooManyLines,
                 "Reply longer than 100 lines: 250-X"},
        BoundRow{"LargeLines", repeated("250-" + QByteArray(4000, 'a'), 20) + "250 STARTTLS\r\n",
                 Err_ReplyTooLarge, "Reply larger than 65536 bytes: 250-aaaa"}),
    support::caseName);

TEST(ReplyBound, TextsNameTheirBounds)
{
    // The texts spell the limits as digits, so a changed constant would leave them false. The
    // spaces around the number matter: "1000" must not pass for "100".
    EXPECT_TRUE(QByteArray(kReplyTooManyLines).contains(" " + QByteArray::number(kMaxReplyLines) + " "));
    EXPECT_TRUE(QByteArray(kReplyTooLarge).contains(" " + QByteArray::number(kMaxReplyBytes) + " "));
}

// An endless greeting, in plaintext and inside TLS: ended at the line past the bound, with the
// connection closed under the flood.
TEST(ReplyBound, EndlessGreetingEndsAtTheBoundWithStartTls)
{
    // A dash after the code announces a further line, so this greeting has no last line. 8000
    // lines are far more than the bound, so that the peer is still writing when the client gives
    // up.
    ScriptedPeer server({Step::floodLines("220-flooding the greeting without end", 8000), Step::hang()});
    SendMail mail;
    MailEvents events{mail};
    startTlsMail(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_ReplyTooManyLines);
    // The reports include the line that breaks the bound: 100 accepted and the 101st, which ends
    // the dialogue. A higher count would mean that lines already received were still handled after
    // the error.
    EXPECT_EQ(events.infoCount(Info_Reply), kMaxReplyLines + 1);
    EXPECT_TRUE(peer::pumpUntil([&] { return !server.flooding(); }, 5000));
    EXPECT_TRUE(server.floodEndedByClient());
}

TEST(ReplyBound, EndlessGreetingInsideTlsEndsAtTheBound)
{
    peer::TlsPeer::Options o;
    o.steps = {"flood:220-flooding the greeting without end"};
    peer::TlsPeer server(o);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    tlsMail(mail, server.port(), SecurityMode::ImplicitTls);
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_ReplyTooManyLines);
    EXPECT_EQ(events.infoCount(Info_Reply), kMaxReplyLines + 1);
    // The peer reports the end of its flood with a line starting FLOOD; an empty result means that
    // the wait ran out first.
    EXPECT_FALSE(server.waitForLine("FLOOD").isEmpty()) << "the flood did not end with the connection";
}

// --- the go-ahead for STARTTLS -----------------------------------------------------------------

struct GoAheadRow {
    const char* name;
    peer::Script afterEhlo;
    QByteArray text;
    bool startTlsSent;
};

class StartTlsGoAhead : public ::testing::TestWithParam<GoAheadRow>
{
};

TEST_P(StartTlsGoAhead, OnlyA220AfterTheCommandStartsTheHandshake)
{
    const GoAheadRow& row = GetParam();
    ScriptedPeer server(concat({Step::reply("220 peer ESMTP"), Step::expect("EHLO")}, row.afterEhlo));
    SendMail mail;
    MailEvents events{mail};
    startTlsMail(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.errors[0].text, row.text);
    EXPECT_EQ(events.infoCount(Info_TlsEstablished), 0);
    // Nothing after the command but QUIT (the plaintext session still stands): no ClientHello
    // on a stream the server has not opened for it.
    const QByteArray received = server.received();
    const QByteArray fqdn = platform::localFullyQualifiedName(mail.LocalHostName());
    const QByteArray ehloLine = "EHLO " + (fqdn.isEmpty() ? QByteArrayLiteral("[127.0.0.1]") : fqdn) + "\r\n";
    EXPECT_EQ(received, row.startTlsSent ? ehloLine + "STARTTLS\r\nQUIT\r\n" : ehloLine);
}

// The pipelined row has the right code at the wrong time: its 220 comes in the same write as the
// EHLO reply, before STARTTLS has gone out. The others have the right time and a wrong code; "2201
// x" begins with 220 but has a digit where the separator belongs, so comparing three characters
// would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartTlsGoAhead,
    ::testing::Values(GoAheadRow{"PipelinedBeforeTheCommand",
                                 {Step::raw("250-peer\r\n250 STARTTLS\r\n220 2.0.0 go ahead\r\n"),
                                  Step::pause(500)},
                                 "Unexpected response: 220 2.0.0 go ahead",
                                 false},
                      GoAheadRow{"TwoHundredFifty",
                                 {Step::raw("250-peer\r\n250 STARTTLS\r\n"), Step::expect("STARTTLS"),
                                  Step::reply("250 2.0.0 ok"), Step::pause(500)},
                                 "Unexpected response: 250 2.0.0 ok",
                                 true},
                      GoAheadRow{"ThreeHundredFiftyFour",
                                 {Step::raw("250-peer\r\n250 STARTTLS\r\n"), Step::expect("STARTTLS"),
                                  Step::reply("354 start input"), Step::pause(500)},
                                 "Unexpected response: 354 start input",
                                 true},
                      GoAheadRow{"TwoTwentyOneIsNoGoAhead",
                                 {Step::raw("250-peer\r\n250 STARTTLS\r\n"), Step::expect("STARTTLS"),
                                  Step::reply("2201 x"), Step::pause(500)},
                                 "Unexpected response: 2201 x",
                                 true}),
    support::caseName);

// --- challenges without end ------------------------------------------------------------------

struct ChallengeRow {
    const char* name;
    AuthMethod method;
    QByteArray offered;           // the AUTH line of the EHLO reply
    QList<QByteArray> afterAuth;  // the peer's steps after the AUTH line
    QList<QByteArray> clientSent; // LINE texts from AUTH on, the client's close ("LINE ") last
};

class ChallengeRounds : public ::testing::TestWithParam<ChallengeRow>
{
};

// A login has a fixed number of answers. The first challenge beyond them is answered with "*",
// which cancels the exchange in SMTP AUTH; when the peer replies with yet another 334, the client
// ends the login with an error that quotes this last challenge.
TEST_P(ChallengeRounds, AChallengeAfterTheLastAnswerEndsTheLogin)
{
    const ChallengeRow& row = GetParam();
    peer::TlsPeer::Options o;
    // Inside TLS the client sends EHLO again, which the first "line" reads; the second takes the
    // AUTH command. The "line" added after the row's steps reads the client's close, which shows
    // as an empty line.
    o.steps = {"line", "send:250-peer", "send:250 " + row.offered, "line"};
    o.steps += row.afterAuth;
    o.steps += {"line", "pause:300"};
    const QList<QByteArray> before = {"send:220 peer ESMTP", "line", "send:250-peer\\r\\n250 STARTTLS",
                                      "line", "send:220 go ahead"};
    peer::TlsPeer server(o, before);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    startTlsMail(mail, server.port());
    mail.AUTH_User = "taro";
    mail.AUTH_Mechanisms = allowedMechanisms(row.method, false);
    mail.OnSecret = [](AuthMechanism) -> std::optional<QByteArray> { return QByteArray("pw"); };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_AuthChallenges);
    EXPECT_EQ(events.errors[0].text, "Too many authentication challenges: 334 once more");
    ASSERT_FALSE(server.waitForLine("LINE ", 10000).isEmpty());
    peer::pumpFor(500);
    QList<QByteArray> sent;
    bool afterAuth = false;
    for (const QByteArray& l : server.lines()) {
        // The flag stays set from the AUTH line on, so the EHLO and STARTTLS lines before it are
        // left out. mid(5) drops "LINE "; the report of the close has nothing after it and becomes
        // the empty last entry.
        afterAuth = afterAuth || l.startsWith("LINE AUTH");
        if (afterAuth && l.startsWith("LINE"))
            sent << l.mid(5);
    }
    EXPECT_EQ(sent, row.clientSent);
}

// In the Login row two challenges are answered with user and password, "334 again" gets the "*"
// and "334 once more" ends it. Plain sends its answer with the AUTH command itself, so the first
// challenge is already one too many.
INSTANTIATE_TEST_SUITE_P(Cases, ChallengeRounds,
                         ::testing::Values(ChallengeRow{"Plain",
                                                        AuthMethod::Plain,
                                                        "AUTH PLAIN",
                                                        {"send:334 ", "line", "send:334 once more"},
                                                        {"AUTH PLAIN AHRhcm8AcHc=", "*", ""}},
                                           ChallengeRow{"Login",
                                                        AuthMethod::Login,
                                                        "AUTH LOGIN",
                                                        {"send:334 VXNlcm5hbWU6", "line",
                                                         "send:334 UGFzc3dvcmQ6", "line", "send:334 again",
                                                         "line", "send:334 once more"},
                                                        {"AUTH LOGIN", "dGFybw==", "cHc=", "*", ""}}),
                         support::caseName);

// --- certificates refused with their reason, the certificate shown ---------------------------

struct CertificateCase {
    const char* name;
    const char* certificate; // served by the peer; its PEM gives the fingerprint expected
    QByteArray reason;       // the words after "Certificate not accepted: "
    QByteArray validity;     // expected "valid from ... to ..." text, empty: not checked
    // The host the certificate is checked against. Rows that leave it out get this default; the
    // CommonNameOnly row needs a name in its place.
    QByteArray server = "127.0.0.1";
};

class CertificateShown : public ::testing::TestWithParam<CertificateCase>
{
};

TEST_P(CertificateShown, ExactReasonAndTheCertificate)
{
    const CertificateCase& row = GetParam();
    peer::TlsPeer::Options o;
    o.certificate = row.certificate;
    o.steps = {"send:220 peer ESMTP", "hang"};
    peer::TlsPeer server(o);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    tlsMail(mail, server.port(), SecurityMode::ImplicitTls);
    mail.setSMTP_Server(row.server);
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    const QByteArray text = events.errors[0].text;
    EXPECT_EQ(events.errors[0].code, Err_Certificate);
    // The " (" after the reason fixes where it ends, so a longer reason with the same beginning
    // does not pass.
    EXPECT_TRUE(text.startsWith("Certificate not accepted: " + row.reason + " (")) << text.constData();
    const QByteArray fingerprint =
        TestCertificates::fingerprint((row.certificate + QByteArray(".pem")).constData());
    // A SHA-256 digest has 32 bytes. Without this check a certificate file that could not be read
    // might leave an empty fingerprint, and the search below would then prove nothing.
    ASSERT_EQ(fingerprint.size(), 32);
    EXPECT_TRUE(text.contains("; SHA-256 fingerprint: " + platform::formatSha256Fingerprint(fingerprint)))
        << text.constData();
    EXPECT_TRUE(text.contains("subject: CN=")) << text.constData();
    EXPECT_TRUE(text.contains("; issuer: CN=")) << text.constData();
    if (!row.validity.isEmpty()) {
        EXPECT_TRUE(text.contains("; valid from " + row.validity + ";")) << text.constData();
    }
}

// The first two rows use fixed dates and hold on any day of the run before 2090. Rows with {} skip
// the validity check. A self-signed certificate and one from an unknown issuer both lack a trusted
// chain, yet each must be refused with its own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateShown,
    ::testing::Values(CertificateCase{"Expired", "expired", "expired",
                                      "2020-01-01 00:00:00 UTC to 2020-02-01 00:00:00 UTC"},
                      CertificateCase{"NotYetValid", "notyet", "not yet valid",
                                      "2090-01-01 00:00:00 UTC to 2090-02-01 00:00:00 UTC"},
                      CertificateCase{"WrongHost", "otherhost", "wrong host name", {}},
                      // Named only in its CN: the old fallback would take it for "localhost".
                      CertificateCase{"CommonNameOnly", "cnonly", "wrong host name", {}, "localhost"},
                      CertificateCase{"SelfSigned", "selfsigned", "self-signed", {}},
                      CertificateCase{"Untrusted", "untrusted", "untrusted issuer", {}},
                      CertificateCase{"WeakKey", "weakkey", "key too weak", {}},
                      CertificateCase{"Sha1", "sha1", "signature too weak", {}},
                      CertificateCase{"ClientOnly", "clientonly", "not for server use", {}}),
    support::caseName);

TEST(CertificateShown, PinMismatchShowsTheFingerprintSeen)
{
    peer::TlsPeer::Options o;
    o.certificate = "selfsigned";
    o.steps = {"send:220 peer ESMTP", "hang"};
    peer::TlsPeer server(o);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    mailtest::fillSimpleMessage(mail, server.port());
    mail.Security = SecurityMode::ImplicitTls;
    // No CA file is set in this test. The certificate pinned is good.pem and the one served is
    // selfsigned.pem, and the reason must be the mismatch, not that the certificate is
    // self-signed.
    mail.TLS_Fingerprint = TestCertificates::fingerprint("good.pem");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    const QByteArray seen =
        platform::formatSha256Fingerprint(TestCertificates::fingerprint("selfsigned.pem"));
    EXPECT_TRUE(events.errors[0].text.startsWith("Certificate not accepted: fingerprint mismatch ("));
    EXPECT_TRUE(events.errors[0].text.contains("; SHA-256 fingerprint: " + seen))
        << events.errors[0].text.constData();
}

TEST(CertificateShown, UnreadableCaFileIsNamed)
{
    peer::TlsPeer::Options o;
    o.steps = {"send:220 peer ESMTP", "hang"};
    peer::TlsPeer server(o);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    SendMail mail;
    MailEvents events{mail};
    tlsMail(mail, server.port(), SecurityMode::ImplicitTls);
    // Replaces the readable CA file set by the helper. The error must name this path, so that a
    // wrong setting is not mistaken for a bad certificate.
    mail.TLS_CaFile = TestCertificates::directory() + "/no-such-ca.pem";
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_Certificate);
    EXPECT_TRUE(events.errors[0].text.startsWith(
        "Certificate not accepted: CA file unreadable (cannot read the CA file " + mail.TLS_CaFile))
        << events.errors[0].text.constData();
}

} // namespace
