// Asynchronous host lookups: answered on the GUI thread through LookupDone, cancelled by
// Close, bounded by TimeoutArp; names through the resolver seam (no DNS on test machines),
// real lookups only of "localhost".
#include "NetFixture.h"
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace net
{
namespace
{

quint32 ipv4(const char* dotted)
{
    return ::inet_addr(dotted);
}

// A resolver the test controls: a table of names, optionally held back until released.
struct FakeDns {
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    std::map<QByteArray, quint32> table;
    std::vector<QByteArray> asked;
    std::thread::id guiThread = std::this_thread::get_id();
    bool ranOnGuiThread = false;

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        cv.notify_all();
    }
    size_t questions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.size();
    }
};

class LookupTest : public StartedSocket
{
protected:
    LookupTest()
    {
        dns->table[QByteArrayLiteral("mail.test")] = ipv4("127.0.0.1");
        dns->table[QByteArrayLiteral("other.test")] = ipv4("127.0.0.2");
        std::shared_ptr<FakeDns> d = dns;
        platform::SocketSeams::setResolver([d](const QByteArray& name) {
            std::unique_lock<std::mutex> lock(d->mutex);
            d->asked.push_back(name);
            d->ranOnGuiThread = d->ranOnGuiThread || std::this_thread::get_id() == d->guiThread;
            d->cv.wait(lock, [&] { return !d->held; });
            platform::LookupResult r;
            auto it = d->table.find(name);
            if (it == d->table.end())
                r.error = platform::WSAHOST_NOT_FOUND;
            else
                r.addresses = {it->second, ipv4("10.9.9.9")};
            return r;
        });
    }
    ~LookupTest() override
    {
        dns->release();
        EXPECT_TRUE(platform::SocketSeams::waitForLookups(5000));
        EXPECT_FALSE(dns->ranOnGuiThread);
    }

    std::shared_ptr<FakeDns> dns = std::make_shared<FakeDns>();
};

struct NameCase {
    const char* label;
    QByteArray name;
    quint16 error;
    const char* resolved; // ResolvedAddress afterwards
    bool asksResolver;
};

class LookupResultTest : public LookupTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(LookupResultTest, EndsInLookupDoneWithTheOutcome)
{
    const NameCase& c = GetParam();
    StarSocketSeam::setResolvedAddress(sock, ipv4("192.0.2.1"));
    sock.LookupHost(c.name);
    EXPECT_EQ(sock.SocketError(), 0);
    EXPECT_NE(StarSocketSeam::lookupHandle(sock), 0u);
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u); // TimeoutArp 0: no countdown
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("lookup") == 1; }));
    EXPECT_EQ(log.events.back(), (SeenEvent{"lookup", c.error}));
    EXPECT_EQ(StarSocketSeam::lookupHandle(sock), 0u);
    EXPECT_EQ(StarSocketSeam::resolvedAddress(sock), ipv4(c.resolved));
    EXPECT_EQ(dns->questions(), c.asksResolver ? 1u : 0u);
    if (c.asksResolver) {
        EXPECT_EQ(dns->asked.at(0), c.name); // looked up whole
    }
    peer::pumpFor(50);
    EXPECT_EQ(log.count("lookup"), 1);
}

QByteArray longName(int length, const char* tail)
{
    QByteArray n;
    while (n.size() + 64 < length)
        n += QByteArray(62, 'a') + '.';
    n += QByteArray(length - n.size() - static_cast<int>(qstrlen(tail)), 'b');
    n += tail;
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LookupResultTest,
    ::testing::Values(
        NameCase{"Found", "mail.test", 0, "127.0.0.1", true},
        NameCase{"FirstAddressTaken", "other.test", 0, "127.0.0.2", true},
        NameCase{"NotFoundKeepsTheOldAddress", "nosuch.test", 11001, "192.0.2.1", true},
        NameCase{"LongestNameIsAskedWhole", longName(253, ".test"), 11001, "192.0.2.1", true},
        NameCase{"LongerNameFailsWithoutAsking", longName(254, ".test"), 11001, "192.0.2.1", false},
        NameCase{"FarLongerNameFailsWithoutAsking", QByteArray(5000, 'x'), 11001, "192.0.2.1", false}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(LookupTest, SecondLookupWhileOneIsOutstandingDoesNothing)
{
    dns->held = true;
    sock.TimeoutArp = 30;
    sock.LookupHost(QByteArrayLiteral("mail.test"));
    const platform::HANDLE first = StarSocketSeam::lookupHandle(sock);
    ASSERT_NE(first, 0u);
    sock.StartTimeout(0);
    StarSocketSeam::setSocketError(sock, 4242);
    sock.LookupHost(QByteArrayLiteral("other.test"));
    EXPECT_EQ(StarSocketSeam::lookupHandle(sock), first);
    EXPECT_EQ(sock.SocketError(), 4242);
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u); // and no countdown started
    dns->release();
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("lookup") == 1; }));
    EXPECT_EQ(StarSocketSeam::resolvedAddress(sock), ipv4("127.0.0.1"));
    EXPECT_EQ(dns->questions(), 1u);
}

TEST_F(LookupTest, CancelledLookupNeverAnswers)
{
    dns->held = true;
    sock.LookupHost(QByteArrayLiteral("mail.test"));
    ASSERT_TRUE(peer::pumpUntil([&] { return dns->questions() == 1; }));
    sock.Close();
    EXPECT_EQ(StarSocketSeam::lookupHandle(sock), 0u);
    dns->release();
    ASSERT_TRUE(platform::SocketSeams::waitForLookups(5000));
    peer::pumpFor(100);
    EXPECT_EQ(log.count("lookup"), 0);
    // A new lookup after the cancel works as usual.
    sock.LookupHost(QByteArrayLiteral("other.test"));
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("lookup") == 1; }));
    EXPECT_EQ(StarSocketSeam::resolvedAddress(sock), ipv4("127.0.0.2"));
}

// The answer may already be queued when Close comes: it is dropped all the same.
TEST_F(LookupTest, AnswerQueuedBeforeCloseIsDropped)
{
    sock.LookupHost(QByteArrayLiteral("mail.test"));
    ASSERT_TRUE(platform::SocketSeams::waitForLookups(5000)); // answered, not yet delivered
    sock.Close();
    peer::pumpFor(100);
    EXPECT_EQ(log.count("lookup"), 0);
    EXPECT_EQ(StarSocketSeam::resolvedAddress(sock), 0u);
}

TEST_F(LookupTest, LookupCountdownClosesAndTimesOut)
{
    dns->held = true;
    sock.TimeoutArp = 1;
    sock.LookupHost(QByteArrayLiteral("mail.test"));
    EXPECT_NE(StarSocketSeam::timerId(sock), 0u);
    EXPECT_EQ(StarSocketSeam::timeoutCount(sock), 1);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("timeout") == 1; }, 4000));
    EXPECT_EQ(StarSocketSeam::lookupHandle(sock), 0u);
    dns->release();
    ASSERT_TRUE(platform::SocketSeams::waitForLookups(5000));
    peer::pumpFor(100);
    EXPECT_EQ(log.names(), std::vector<std::string>{"timeout"});
}

TEST_F(LookupTest, ComponentDestroyedDuringALookupIsNeverAnswered)
{
    dns->held = true;
    int answers = 0;
    {
        TStarSocket other(nullptr);
        ASSERT_TRUE(other.StartWinsock());
        other.OnLookupDone = [&](QObject*) { ++answers; };
        other.LookupHost(QByteArrayLiteral("mail.test"));
        ASSERT_TRUE(peer::pumpUntil([&] { return dns->questions() == 1; }));
    }
    dns->release();
    ASSERT_TRUE(platform::SocketSeams::waitForLookups(5000));
    peer::pumpFor(100);
    EXPECT_EQ(answers, 0);
}

// The override point: a derived component connects from its LookupDone, as the mail sender does.
class ConnectingSocket : public TStarSocket
{
public:
    using TStarSocket::TStarSocket;
    void LookupDone() override
    {
        lookups++;
        if (SocketError() != 0)
            return;
        UseLookupAddress();
        SetPort(SMTP_Port);
        ServerIP = AddressText();
        Connect();
    }
    int lookups = 0;
};

TEST_F(LookupTest, DerivedLookupDoneConnectsToTheAddressFound)
{
    peer::ScriptedPeer p({peer::Step::reply("220 found"), peer::Step::hang()});
    ConnectingSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    EventLog events;
    events.attach(s);
    s.SMTP_Port = p.port();
    s.OpenSocket();
    s.LookupHost(QByteArrayLiteral("mail.test"));
    ASSERT_TRUE(peer::pumpUntil([&] { return events.count("read") == 1; }));
    EXPECT_EQ(s.lookups, 1);
    EXPECT_EQ(events.count("lookup"), 0); // the override replaces the event
    EXPECT_EQ(s.ServerIP, QByteArrayLiteral("127.0.0.1"));
    EXPECT_EQ(events.names(), (std::vector<std::string>{"connect", "write", "read"}));
}

TEST(SystemLookup, LocalhostResolvesToLoopback)
{
    platform::SocketSeams::setResolver({});
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    EventLog events;
    events.attach(s);
    s.LookupHost(QByteArrayLiteral("localhost"));
    ASSERT_EQ(s.SocketError(), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return events.count("lookup") == 1; }, 10000));
    EXPECT_EQ(events.events.back().socketError, 0);
    EXPECT_EQ(StarSocketSeam::resolvedAddress(s) & htonl(0xff000000u), htonl(0x7f000000u)); // 127.0.0.0/8
}

} // namespace
} // namespace net
