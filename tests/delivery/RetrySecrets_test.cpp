// The outbox's retries fetch their login's secret as the window's own retries do
// (config::unattendedSecret): on the event loop, so that a slow token command or keyring never
// holds the loop, and with the source's words when there is none. Real aiosmtpd, STARTTLS and a
// login.
#include "config/Delivery.h"
#include "config/Secrets.h"
#include "delivery/Retry.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"
#include "support/TlsPeer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace delivery;

namespace
{

const QByteArray kUser = "taro@example.jp";
const QByteArray kToken = "ya29.retry-token-7";

class RetrySecrets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
        login.port = server.starttlsPort();
        login.security = mail::SecurityMode::StartTls;
        login.user = QString::fromLatin1(kUser);
        login.auth = mail::AuthMethod::XOAuth2;
        login.caFile = QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem"));
    }

    void queueOne()
    {
        Message m;
        m.to = "09012345678@jp-t.ne.jp";
        m.from = "sender20@example.org";
        m.body = "waited for a token";
        m.firstQueued = QDateTime::currentDateTimeUtc();
        m.lastAttempt = m.firstQueued;
        m.nextAttempt = m.firstQueued;
        m.attempts = 1;
        box.enqueue({m}, m.firstQueued);
    }

    std::unique_ptr<RetryDriver> makeDriver()
    {
        RetryOptions o;
        o.server = [this] { return ServerInForce{"127.0.0.1", server.starttlsPort()}; };
        o.prepare = [this](mail::SendMail& mail) {
            config::applyDelivery(mail, login, config::unattendedSecret(login, "127.0.0.1"));
        };
        o.writeLog = [this](const LogRecord& r) { records.append(r.result); };
        o.transactionLimitMs = 30000;
        return std::make_unique<RetryDriver>(box, o);
    }

    RealSmtpServer server{RealSmtpServer::submission(kUser, "unused-password", kToken)};
    config::Delivery login;
    TempHome home;
    Outbox box{home.path(QStringLiteral("outbox"))};
    QByteArrayList records;
};

// A token command that takes 2 s: the event loop ticks all the while (a 10 ms timer never waits
// more than 100 ms) from the start of the run until the server has the login, and the message
// goes out with the token once the command has printed it. (What follows the acceptance, the
// outbox's own file work, is held to its bound by the outbox's tests.)
TEST_F(RetrySecrets, ASlowTokenCommandNeverHoldsTheEventLoop)
{
    queueOne();
    login.tokenCommand = QStringLiteral("sleep 2; echo ") + QString::fromLatin1(kToken);
    std::unique_ptr<RetryDriver> driver = makeDriver();
    QElapsedTimer clock;
    QTimer tick;
    qint64 last = 0;
    qint64 longestGap = 0;
    bool loggedIn = false;
    qint64 loginAt = -1;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        if (!loggedIn)
            longestGap = std::max(longestGap, at - last);
        last = at;
    });
    driver->mail()->OnMailInfo = [&, inner = driver->mail()->OnMailInfo](
                                     QObject* sender, mail::SendMailInfo info, const QByteArray& text) {
        if (info == mail::Info_Reply && text.startsWith("235") && !loggedIn) {
            loggedIn = true;
            loginAt = clock.elapsed();
            longestGap = std::max(longestGap, loginAt - last);
        }
        inner(sender, info, text);
    };
    clock.start();
    tick.start(10);
    driver->run(RetryDriver::Mode::Waiting);
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }, 30000));
    tick.stop();
    ASSERT_TRUE(loggedIn);
    EXPECT_GE(loginAt, 2000) << "the command did not run";
    EXPECT_LE(longestGap, 100) << "the event loop stood still for " << longestGap << " ms";
    EXPECT_EQ(driver->tally().delivered, 1);
    EXPECT_EQ(records, QByteArrayList{QByteArray()});
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages()[0].content.contains("waited for a token"));
    EXPECT_TRUE(box.list().isEmpty());
}

// A token command that fails: the retry waits for a later try (no password or token), and the
// log's record says it did not go.
TEST_F(RetrySecrets, AFailingTokenCommandLeavesTheMessageWaiting)
{
    queueOne();
    login.tokenCommand = QStringLiteral("exit 4");
    std::unique_ptr<RetryDriver> driver = makeDriver();
    QByteArray why;
    driver->mail()->OnMailError = [&, inner = driver->mail()->OnMailError](
                                      QObject* sender, mail::SendMailError error, const QByteArray& addinfo) {
        why = addinfo;
        inner(sender, error, addinfo);
    };
    driver->run(RetryDriver::Mode::Waiting);
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }, 30000));
    EXPECT_EQ(driver->tally().deferred, 1);
    EXPECT_EQ(records, QByteArrayList{delivery::resultText(mail::Err_NoSecret)});
    EXPECT_EQ(why, QByteArray(mail::kNoSecret) + ": the token command: it exited with status 4");
    ASSERT_EQ(box.list().size(), 1);
    EXPECT_FALSE(box.list()[0].message.failed);
    EXPECT_TRUE(server.messages().isEmpty());
}

} // namespace
