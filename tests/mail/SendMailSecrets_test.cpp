// The login's secret in the mail component: fetched while nothing waits for it (and dropped,
// with whatever fetches it, when the transaction ends first), refused before it goes out when
// the mechanism would cut it into other fields, and gone from the component's output buffers
// once the connection has taken it. Real aiosmtpd with STARTTLS and a login.
#include "MailHarness.h"
#include "mail/Auth.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QPointer>
#include <QTimer>

#include <utility>

#include <gtest/gtest.h>

namespace mail
{

// The seam SendMail names as its friend: its output buffers, read to the end of their
// allocation (what a later reader of freed or reused memory would find).
struct SendMailProbe {
    static bool buffersHold(const SendMail& mail, QByteArrayView needle)
    {
        for (const QByteArray* b : {&mail.m_out, &mail.m_spareOut}) {
            if (b->capacity() <= 0)
                continue;
            if (QByteArrayView(b->constData(), b->capacity()).contains(needle))
                return true;
        }
        return false;
    }
};

} // namespace mail

using namespace mail;

using mailtest::MailEvents;
using peer::TestCertificates;

namespace
{

const QByteArray kUser = QByteArrayLiteral("taro@example.jp");
const QByteArray kPassword = QByteArrayLiteral("s3cret-Pa55word!");
const QByteArray kToken = QByteArrayLiteral("ya29.token-Abc123XYZ");

class SecretServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new RealSmtpServer(RealSmtpServer::submission(kUser, kPassword, kToken));
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->isRunning()) << qPrintable(s_server->errorText());
        m_commandsBefore = int(s_server->commands().size());
        m_connectionsBefore = s_server->connectionCount();
    }

    void fill(SendMail& mail, AuthMethod method, const QByteArray& user = kUser)
    {
        mail.setSMTP_Server("127.0.0.1");
        mail.SMTP_Port = s_server->starttlsPort();
        mail.FROM_Address = "sender@example.jp";
        mail.ListTo = {"09012345678@d.vodafone.ne.jp"};
        mail.MailText = {"hello"};
        mail.Security = SecurityMode::StartTls;
        mail.AUTH_User = user;
        const bool token = method == AuthMethod::XOAuth2 || method == AuthMethod::OAuthBearer;
        mail.AUTH_Mechanisms = allowedMechanisms(method, token);
        mail.TLS_CaFile = TestCertificates::path("ca.pem");
    }

    // The AUTH commands (and LOGIN's answers) the server saw in this test.
    QByteArrayList authLines() const
    {
        QByteArrayList out;
        const QList<RealSmtpServer::Command> all = s_server->commands();
        for (qsizetype i = m_commandsBefore; i < all.size(); ++i)
            if (all[i].line.startsWith("AUTH"))
                out << all[i].line;
        return out;
    }
    int newConnections() const { return s_server->connectionCount() - m_connectionsBefore; }

    static RealSmtpServer* s_server;
    int m_commandsBefore = 0;
    int m_connectionsBefore = 0;
};
RealSmtpServer* SecretServer::s_server = nullptr;

// --- refused before it goes out ----------------------------------------------------------------

struct RefusedLogin {
    const char* name;
    AuthMethod method;
    QByteArray user;
    QByteArray secret;
    const char* reason;
    bool connects; // a user name alone is refused before the connection is opened
};

class LoginRefusedHere : public SecretServer, public ::testing::WithParamInterface<RefusedLogin>
{
};

TEST_P(LoginRefusedHere, NothingOfItReachesTheServer)
{
    const RefusedLogin& row = GetParam();
    SendMail mail;
    MailEvents events{mail};
    fill(mail, row.method, row.user);
    int asked = 0;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> {
        ++asked;
        return row.secret;
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_NoSecret);
    EXPECT_EQ(events.errors[0].text, QByteArray(kNoSecret) + ": " + row.reason);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_NoSecret});
    EXPECT_EQ(authLines(), QByteArrayList{});
    EXPECT_EQ(newConnections(), row.connects ? 1 : 0);
    EXPECT_EQ(asked, row.connects ? 1 : 0);
    EXPECT_FALSE(textRevealsSecret(events.errors[0].text, row.secret));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefusedHere,
    ::testing::Values(RefusedLogin{"NulInPasswordPlain", AuthMethod::Plain, kUser,
                                   QByteArray("pass\0word", 9), kPasswordHasNul, true},
                      RefusedLogin{"NulInPasswordLogin", AuthMethod::Login, kUser,
                                   QByteArray("pass\0word", 9), kPasswordHasNul, true},
                      RefusedLogin{"CtrlAInTokenXOAuth2", AuthMethod::XOAuth2, kUser,
                                   "tok\x01"
                                   "auth=Bearer evil",
                                   kTokenHasCtrlA, true},
                      RefusedLogin{"CtrlAInTokenOAuthBearer", AuthMethod::OAuthBearer, kUser,
                                   "tok\x01"
                                   "x",
                                   kTokenHasCtrlA, true},
                      RefusedLogin{"CtrlAInUserXOAuth2", AuthMethod::XOAuth2,
                                   "taro\x01"
                                   "auth=Bearer x",
                                   kToken, kUserHasCtrlA, false},
                      RefusedLogin{"CtrlAInUserOAuthBearer", AuthMethod::OAuthBearer, "taro\x01", kToken,
                                   kUserHasCtrlA, false},
                      RefusedLogin{"NulInUserPlain", AuthMethod::Plain, QByteArray("taro\0x", 6), kPassword,
                                   kUserHasNul, false}),
    support::caseName);

// ^A in a password and NUL in a token are no separators of theirs: they go out.
TEST(LoginRefusal, OnlyTheMechanismsOwnSeparatorsAreRefused)
{
    EXPECT_EQ(loginRefusal(AuthMechanism::Plain, kUser, "pw\x01x"), QByteArray());
    EXPECT_EQ(loginRefusal(AuthMechanism::Login, "taro\x01", "pw"), QByteArray());
    EXPECT_EQ(loginRefusal(AuthMechanism::XOAuth2, kUser, QByteArray("t\0k", 3)), QByteArray());
    EXPECT_EQ(userRefusal(kPasswordMechanisms, "taro\x01"), QByteArray());
    EXPECT_EQ(userRefusal(kTokenMechanisms, "taro\x01"), QByteArray(kUserHasCtrlA));
    EXPECT_EQ(userRefusal(kPasswordMechanisms | kTokenMechanisms, "taro\x01"), QByteArray());
    EXPECT_EQ(userRefusal(kTokenMechanisms, {}), QByteArray());
}

// --- fetched later -----------------------------------------------------------------------------

// The secret comes 300 ms after it is asked for, from the event loop: the login goes on then.
TEST_F(SecretServer, ASecretAnsweredLaterLogsIn)
{
    SendMail mail;
    MailEvents events{mail};
    fill(mail, AuthMethod::Plain);
    int asked = 0;
    mail.OnSecretRequest = [&](AuthMechanism m, QObject* context, const SecretAnswer& answer) {
        ++asked;
        EXPECT_EQ(m, AuthMechanism::Plain);
        QTimer::singleShot(300, context, [answer] { answer(kPassword, {}); });
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 20000));
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_None});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(authLines().size(), 1);
    EXPECT_TRUE(s_server->waitForMessages(1));
}

// A source that has no secret says why: the reason ends the transaction's text.
TEST_F(SecretServer, NoSecretCarriesTheSourcesReason)
{
    SendMail mail;
    MailEvents events{mail};
    fill(mail, AuthMethod::XOAuth2);
    mail.OnSecretRequest = [&](AuthMechanism, QObject* context, const SecretAnswer& answer) {
        QTimer::singleShot(10, context,
                           [answer] { answer(std::nullopt, "the token command: it exited with status 2"); });
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 20000));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_NoSecret);
    EXPECT_EQ(events.errors[0].text, QByteArray(kNoSecret) + ": the token command: it exited with status 2");
    EXPECT_EQ(authLines(), QByteArrayList{});
}

// A cancel while the secret is still being fetched ends the fetch with the transaction (its
// context goes at once) and a late answer sends nothing.
TEST_F(SecretServer, ACancelWhileTheSecretIsFetchedEndsTheFetch)
{
    SendMail mail;
    MailEvents events{mail};
    fill(mail, AuthMethod::Plain);
    QPointer<QObject> request;
    SecretAnswer late;
    mail.OnSecretRequest = [&](AuthMechanism, QObject* context, SecretAnswer answer) {
        request = context;
        late = std::move(answer);
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(peer::pumpUntil([&] { return !request.isNull(); }, 20000));
    mail.setAction(TMailAction::Cancel_SendMail);
    EXPECT_TRUE(request.isNull()) << "the request's context outlived the cancel";
    late(kPassword, {});
    ASSERT_TRUE(events.waitDone(1, 20000));
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_Canceled});
    peer::pumpFor(300);
    EXPECT_EQ(authLines(), QByteArrayList{});
    EXPECT_EQ(events.done, 1);
}

// --- gone from the output buffers ----------------------------------------------------------------

struct WipedLine {
    const char* name;
    AuthMethod method;
};

class LoginLineWiped : public SecretServer, public ::testing::WithParamInterface<WipedLine>
{
};

TEST_P(LoginLineWiped, NoTraceInTheOutputBuffersAfterTheLogin)
{
    const WipedLine& row = GetParam();
    SendMail mail;
    MailEvents events{mail};
    fill(mail, row.method);
    const bool token = row.method == AuthMethod::XOAuth2;
    const QByteArray secret = token ? kToken : kPassword;
    mail.OnSecret = [&](AuthMechanism) -> std::optional<QByteArray> { return secret; };
    // What would give the secret away: its base64 (LOGIN's answer to the second challenge) and
    // the response on the AUTH line (PLAIN's, XOAUTH2's), as the server received it.
    auto needles = [&] {
        QByteArrayList out{secret, secret.toBase64()};
        for (const QByteArray& line : authLines())
            if (line.count(' ') == 2)
                out << line.mid(line.lastIndexOf(' ') + 1);
        return out;
    };
    auto held = [&] {
        QByteArrayList found;
        for (const QByteArray& n : needles())
            if (SendMailProbe::buffersHold(mail, n))
                found << n;
        return found;
    };
    // Looked at when the server accepts the login, too: the buffers the login line went
    // through are the ones the rest of the transaction reuses.
    std::optional<QByteArrayList> heldAtLogin;
    mail.OnMailInfo = [&](QObject*, SendMailInfo info, const QByteArray& text) {
        if (info == Info_Reply && text.startsWith("235"))
            heldAtLogin = held();
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 20000));
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    ASSERT_TRUE(heldAtLogin);
    EXPECT_EQ(*heldAtLogin, QByteArrayList{});
    EXPECT_EQ(held(), QByteArrayList{});
    EXPECT_EQ(needles().size(), row.method == AuthMethod::Login ? 2 : 3) << "the AUTH line was not seen";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginLineWiped,
                         ::testing::Values(WipedLine{"Plain", AuthMethod::Plain},
                                           WipedLine{"Login", AuthMethod::Login},
                                           WipedLine{"XOAuth2", AuthMethod::XOAuth2}),
                         support::caseName);

} // namespace
