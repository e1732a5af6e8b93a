// TStarSocket against loopback peers: addresses, connect, the notification rhythm, close,
// reset, the countdown, Close at any time and the destructor.
#include "NetFixture.h"
#include "support/ScriptedPeer.h"

#include <QElapsedTimer>
#include <QPointer>

#include <arpa/inet.h>

#include <optional>

namespace net
{
namespace
{

using peer::ScriptedPeer;
using peer::Step;
using platform::INVALID_SOCKET;

constexpr quint16 kUntouched = 4242; // a SocketError no operation gives

// --- properties and addresses ------------------------------------------------------------

struct ServerCase {
    const char* assigned;
    const char* ip;   // ServerIP afterwards
    const char* name; // ServerName afterwards
};

void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << '"' << c.assigned << "\" gives ServerIP \"" << c.ip << "\", ServerName \"" << c.name << '"';
}

class SmtpServerTest : public ::testing::TestWithParam<ServerCase>
{
};

TEST_P(SmtpServerTest, FirstCharacterDecidesBetweenDottedTextAndHostName)
{
    TStarSocket s(nullptr);
    s.ServerIP = QByteArrayLiteral("old-ip");
    s.ServerName = QByteArrayLiteral("old-name");
    s.setSMTP_Server(QByteArray(GetParam().assigned));
    EXPECT_EQ(s.SMTP_Server(), QByteArray(GetParam().assigned));
    EXPECT_EQ(s.ServerIP, QByteArray(GetParam().ip));
    EXPECT_EQ(s.ServerName, QByteArray(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Property, SmtpServerTest,
                         ::testing::Values(ServerCase{"192.168.0.1", "192.168.0.1", ""},
                                           ServerCase{"mail.example.jp", "", "mail.example.jp"},
                                           ServerCase{"0", "0", ""},
                                           ServerCase{"9x.example", "9x.example", ""},
                                           ServerCase{"-mail", "", "-mail"},
                                           ServerCase{"", "old-ip", "old-name"}),
                         [](const auto& test) { return support::testName(test.param.assigned); });

struct AddressCase {
    QByteArray text;
    const char* dotted; // AddressText afterwards
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    PrintTo(c.text, os);
    *os << " gives " << c.dotted;
}

class AddressTextTest : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressTextTest, DottedTextOrNoAddress)
{
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    StarSocketSeam::setSocketError(s, kUntouched);
    s.SetAddressText(GetParam().text);
    EXPECT_EQ(s.AddressText(), QByteArray(GetParam().dotted));
    EXPECT_EQ(s.SocketError(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Address, AddressTextTest,
    ::testing::Values(AddressCase{"127.0.0.1", "127.0.0.1"}, AddressCase{"10.1.2.3", "10.1.2.3"},
                      AddressCase{"mail.example.jp", "255.255.255.255"},
                      AddressCase{"9x.example", "255.255.255.255"}, // a host name beginning with a digit
                      AddressCase{"", "255.255.255.255"}, AddressCase{"255.255.255.255", "255.255.255.255"},
                      // 31 characters still fit; 32 do not, even when they begin with an address
                      AddressCase{"127.0.0.1" + QByteArray(22, ' '), "127.0.0.1"},
                      AddressCase{"127.0.0.1" + QByteArray(23, ' '), "255.255.255.255"},
                      AddressCase{QByteArray(5000, '1'), "255.255.255.255"},
                      AddressCase{QByteArray("1.2.3.4\0junk", 12), "255.255.255.255"}));

TEST(StarSocket, StartsWithItsDocumentedValues)
{
    TStarSocket s(nullptr);
    EXPECT_TRUE(StarSocketSeam::hasWindow(s));
    EXPECT_EQ(StarSocketSeam::socketHandle(s), INVALID_SOCKET);
    EXPECT_EQ(StarSocketSeam::serverAddress(s).sin_family, AF_INET);
    EXPECT_EQ(StarSocketSeam::serverAddress(s).sin_port, 0);
    EXPECT_EQ(StarSocketSeam::serverAddress(s).sin_addr.s_addr, 0u);
    EXPECT_FALSE(s.Connected());
    EXPECT_FALSE(StarSocketSeam::libraryLoaded(s));
    EXPECT_FALSE(s.Started());
    EXPECT_EQ(s.TimeoutConnect, 0);
    EXPECT_EQ(s.TimeoutArp, 0);
    EXPECT_EQ(StarSocketSeam::timerId(s), 0u);
    EXPECT_EQ(StarSocketSeam::lookupHandle(s), 0u);
    EXPECT_EQ(s.SocketError(), 0);
    EXPECT_EQ(s.SMTP_Port, 0);
}

TEST(StarSocket, OwnerFreesTheComponent)
{
    auto* owner = new QObject;
    QPointer<TStarSocket> s = new TStarSocket(owner);
    delete owner;
    EXPECT_TRUE(s.isNull());
}

TEST(StarSocket, PortGoesInNetworkOrder)
{
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    s.SetPort(25);
    EXPECT_EQ(ntohs(StarSocketSeam::serverAddress(s).sin_port), 25);
    s.SetPort(65535);
    EXPECT_EQ(ntohs(StarSocketSeam::serverAddress(s).sin_port), 65535);
}

TEST(StarSocket, LocalHostNameReadsTheMachineName)
{
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    StarSocketSeam::setSocketError(s, kUntouched);
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, 255), 0);
    EXPECT_EQ(s.LocalHostName(), QByteArray(expected));
    EXPECT_EQ(s.SocketError(), 0);
}

// --- the hidden window's procedure --------------------------------------------------------

TEST_F(StartedSocket, MessagesAboveWmUserPlusOneGoToTheHookInOrder)
{
    std::vector<quint32> hooked;
    sock.OnMessage = [&](TStarSocket::WindowMessage& m) { hooked.push_back(m.Msg); };
    StarSocketSeam::window(sock).post(platform::WM_USER + 2);
    StarSocketSeam::window(sock).post(platform::WM_USER + 500);
    StarSocketSeam::window(sock).post(platform::WM_USER + 2);
    ASSERT_TRUE(peer::pumpUntil([&] { return hooked.size() == 3; }));
    EXPECT_EQ(hooked, (std::vector<quint32>{1026, 1524, 1026}));
    EXPECT_TRUE(log.events.empty());
}

TEST_F(StartedSocket, WithoutHookHighMessagesGetTheDefaultHandling)
{
    EXPECT_EQ(StarSocketSeam::window(sock).send(platform::WM_USER + 2), 0);
    EXPECT_EQ(StarSocketSeam::window(sock).send(platform::WM_QUERYENDSESSION),
              1); // consents to the session's end
    EXPECT_TRUE(log.events.empty());
}

struct NotificationCase {
    const char* name;
    int event;
    quint16 error;
    bool connectedBefore;
    const char* raised;
    bool connectedAfter;
};

class NotificationTest : public StartedSocket, public ::testing::WithParamInterface<NotificationCase>
{
};

// Socket notifications carry the event in the low and the error in the high 16 bits.
TEST_P(NotificationTest, RaisesItsEventWithTheErrorInSocketError)
{
    const NotificationCase& c = GetParam();
    StarSocketSeam::setConnected(sock, c.connectedBefore);
    sock.StartTimeout(30);
    StarSocketSeam::window(sock).send(platform::WM_USER + 1, 0,
                                      static_cast<qint32>((quint32(c.error) << 16) | quint32(c.event)));
    EXPECT_EQ(log.names(), (c.raised[0] ? std::vector<std::string>{c.raised} : std::vector<std::string>{}));
    if (!log.events.empty()) {
        EXPECT_EQ(log.events[0].socketError, c.error);
    }
    EXPECT_EQ(sock.SocketError(), c.error);
    EXPECT_EQ(sock.Connected(), c.connectedAfter);
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u); // every notification stops the countdown
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), INVALID_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(
    Window, NotificationTest,
    ::testing::Values(NotificationCase{"Read", 1, 0, true, "read", true},
                      NotificationCase{"Write", 2, 0, true, "write", true},
                      NotificationCase{"Accept", 8, 0, false, "accept", false},
                      NotificationCase{"Connect", 16, 0, false, "connect", true},
                      NotificationCase{"ConnectRefused", 16, 10061, false, "connect", true},
                      NotificationCase{"ConnectTimedOut", 16, 10060, false, "connect", true},
                      NotificationCase{"CloseWhileConnected", 32, 0, true, "close", false},
                      NotificationCase{"CloseAfterClose", 32, 0, false, "close", false},
                      NotificationCase{"CloseWithReset", 32, 10054, true, "close", false},
                      NotificationCase{"Unknown", 64, 0, false, "", false}),
    support::caseName);

// --- connecting ---------------------------------------------------------------------------

TEST_F(StartedSocket, ConnectsAndSaysOnceThatItCanSend)
{
    ScriptedPeer p({Step::hang()});
    sock.TimeoutConnect = 10;
    connectTo(p.port());
    EXPECT_NE(StarSocketSeam::timerId(sock), 0u);
    EXPECT_FALSE(sock.Connected());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 1; }));
    EXPECT_EQ(log.events, (std::vector<SeenEvent>{{"connect", 0}, {"write", 0}}));
    EXPECT_TRUE(sock.Connected());
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u);
    peer::pumpFor(200);
    EXPECT_EQ(log.events.size(), 2u); // no more write notifications while nothing blocks
}

TEST_F(StartedSocket, RefusedConnectArrivesAsConnectNotificationWithItsError)
{
    connectTo(peer::refusedPort());
    ASSERT_TRUE(peer::pumpUntil([&] { return !log.events.empty(); }));
    peer::pumpFor(100);
    EXPECT_EQ(log.events, (std::vector<SeenEvent>{{"connect", platform::WSAECONNREFUSED}}));
    EXPECT_TRUE(sock.Connected()); // whatever SocketError says
}

TEST_F(StartedSocket, ConnectCountdownRunsOutOnTheThirdTick)
{
    peer::UnansweredListener silent;
    ASSERT_TRUE(silent.ready()) << "could not make a listener that leaves a connection unanswered";
    sock.TimeoutConnect = 3;
    bool closedFirst = false;
    sock.OnTimeout = [&](QObject*) {
        closedFirst = StarSocketSeam::socketHandle(sock) == INVALID_SOCKET && !sock.Connected() &&
                      StarSocketSeam::timerId(sock) == 0;
        log.events.push_back({"timeout", sock.SocketError()});
    };
    QElapsedTimer clock;
    clock.start();
    connectTo(silent.port());
    EXPECT_EQ(StarSocketSeam::timeoutCount(sock), 3);
    peer::pumpUntil([&] { return StarSocketSeam::timeoutCount(sock) == 1; }, 4000);
    EXPECT_EQ(log.count("timeout"), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("timeout") == 1; }, 6000));
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(StarSocketSeam::timeoutCount(sock), 0);
    peer::pumpFor(300);
    EXPECT_EQ(log.names(), std::vector<std::string>{"timeout"});
}

TEST_F(StartedSocket, NegativeCountdownTicksAwayFromZero)
{
    sock.StartTimeout(-1);
    ASSERT_NE(StarSocketSeam::timerId(sock), 0u);
    ASSERT_TRUE(peer::pumpUntil([&] { return StarSocketSeam::timeoutCount(sock) <= -2; }, 4000));
    EXPECT_EQ(log.count("timeout"), 0);
    sock.StartTimeout(0);
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u);
}

// --- data, close, reset -------------------------------------------------------------------

QByteArray drain(TStarSocket& s)
{
    QByteArray all;
    char buffer[2048];
    for (int n; (n = s.Receive(buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    return all;
}

TEST_F(StartedSocket, ReadNotificationWaitsForTheNextReceive)
{
    ScriptedPeer p({Step::reply("220 first"), Step::pause(100), Step::reply("250 second"), Step::hang()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    peer::pumpFor(300); // the second reply arrives meanwhile, unread
    EXPECT_EQ(log.count("read"), 1);
    EXPECT_EQ(drain(sock), QByteArrayLiteral("220 first\r\n250 second\r\n"));
    EXPECT_EQ(sock.SocketError(), 0); // would-block reads as 0
    peer::pumpFor(100);
    EXPECT_EQ(log.count("read"), 1); // nothing new has come
}

TEST_F(StartedSocket, EachReceiveRearmsTheReadNotification)
{
    ScriptedPeer p({Step::reply("220 a"), Step::pause(150), Step::reply("250 b"), Step::hang()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    EXPECT_EQ(drain(sock), QByteArrayLiteral("220 a\r\n"));
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 2; }));
    EXPECT_EQ(drain(sock), QByteArrayLiteral("250 b\r\n"));
}

TEST_F(StartedSocket, PeerCloseComesAfterTheDataIsRead)
{
    ScriptedPeer p({Step::reply("221 bye"), Step::close()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    peer::pumpFor(100);
    EXPECT_EQ(log.count("close"), 0); // the data is still waiting
    EXPECT_EQ(drain(sock), QByteArrayLiteral("221 bye\r\n"));
    StarSocketSeam::setSocketError(sock, kUntouched);
    char byte;
    EXPECT_EQ(sock.Receive(&byte, 1), 0); // the end of the stream
    EXPECT_EQ(sock.SocketError(), kUntouched);
    bool handleOpenInHandler = false;
    sock.OnDisconnected = [&](QObject*) {
        handleOpenInHandler = StarSocketSeam::socketHandle(sock) != INVALID_SOCKET;
        log.events.push_back({"close", sock.SocketError()});
    };
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }));
    EXPECT_EQ(log.events.back(), (SeenEvent{"close", 0}));
    EXPECT_TRUE(handleOpenInHandler); // raised before the socket is released
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), INVALID_SOCKET);
    EXPECT_FALSE(sock.Connected());
    EXPECT_EQ(platform::SocketSeams::registeredSockets(), 0);
    peer::pumpFor(100);
    EXPECT_EQ(log.count("close"), 1);
}

TEST_F(StartedSocket, ResetArrivesAsCloseWithConnectionReset)
{
    ScriptedPeer p({Step::pause(50), Step::reset()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }));
    EXPECT_EQ(log.events.back(), (SeenEvent{"close", platform::WSAECONNRESET}));
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), INVALID_SOCKET);
}

TEST_F(StartedSocket, ReceiveOfAResetConnectionReportsConnectionReset)
{
    ScriptedPeer p({Step::reply("220 x"), Step::reset()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return p.finished(); }));
    peer::pumpFor(50);
    EXPECT_EQ(receiveWhatCame(), QByteArrayLiteral("220 x\r\n")); // what came before the reset is still read
    EXPECT_EQ(sock.SocketError(), platform::WSAECONNRESET);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }));
    EXPECT_EQ(log.events.front(), (SeenEvent{"connect", 0}));
    EXPECT_EQ(log.events.back(), (SeenEvent{"close", platform::WSAECONNRESET}));
}

// --- sending ------------------------------------------------------------------------------

TEST_F(StartedSocket, WriteNotificationComesOnceAfterASendThatBlocked)
{
    ScriptedPeer p({Step::hang()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 1; }));
    ASSERT_TRUE(peer::pumpUntil([&] { return p.connections() == 1; }));
    // Without running the loop the peer reads nothing, so the socket fills up.
    const QByteArray chunk(64 * 1024, 'z');
    qint64 sent = 0;
    int taken = 1;
    for (int i = 0; i < 2000 && taken > 0; ++i) {
        taken = sock.Send(chunk.constData(), static_cast<int>(chunk.size()));
        sent += taken;
    }
    ASSERT_EQ(taken, 0) << "the socket never filled";
    EXPECT_EQ(sock.SocketError(), 0); // would-block reads as 0
    EXPECT_EQ(log.count("write"), 1);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 2; }));
    peer::pumpFor(200);
    EXPECT_EQ(log.count("write"), 2);
    ASSERT_TRUE(peer::pumpUntil([&] { return p.received().size() == sent; }));
}

// The send loop of the mail sender: try, and when nothing is taken wait for the socket (or
// any other event) instead of spinning.
TEST_F(StartedSocket, WaitingForTheSocketMovesALargeBufferWithFewPasses)
{
    ScriptedPeer p({Step::hang()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 1 && p.connections() == 1; }));
    QByteArray payload(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + 3);
    qsizetype offset = 0;
    int passes = 0;
    while (offset < payload.size() && passes < 100000) {
        ++passes;
        TStarSocket::pumpMessages();
        const int n = sock.Send(payload.constData() + offset, static_cast<int>(payload.size() - offset));
        ASSERT_EQ(sock.SocketError(), 0);
        offset += n;
        if (n == 0)
            sock.waitForSocketEvent();
    }
    ASSERT_EQ(offset, payload.size());
    ASSERT_TRUE(peer::pumpUntil([&] { return p.received().size() == payload.size(); }));
    EXPECT_EQ(p.received(), payload);
    // A spinning loop makes tens of thousands of passes here; waiting makes a few hundred.
    EXPECT_LT(passes, 20000);
}

struct ErrorRuleCase {
    const char* name;
    int operation; // 0 Send, 1 Receive
    bool open;     // with a connected socket (else none at all)
    quint16 expected;
};

class SendReceiveRuleTest : public StartedSocket, public ::testing::WithParamInterface<ErrorRuleCase>
{
};

TEST_P(SendReceiveRuleTest, LeavesSocketErrorByTheRule)
{
    const ErrorRuleCase& c = GetParam();
    std::unique_ptr<ScriptedPeer> p;
    if (c.open) {
        p = std::make_unique<ScriptedPeer>(peer::Script{Step::hang()});
        connectTo(p->port());
        ASSERT_TRUE(peer::pumpUntil([&] { return sock.Connected(); }));
    }
    StarSocketSeam::setSocketError(sock, kUntouched);
    char buffer[16] = "hello";
    const int n = c.operation == 0 ? sock.Send(buffer, 5) : sock.Receive(buffer, sizeof buffer);
    EXPECT_EQ(sock.SocketError(), c.expected);
    EXPECT_EQ(n, c.operation == 0 && c.open ? 5 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SendReceiveRuleTest,
    ::testing::Values(ErrorRuleCase{"SendTaken", 0, true, 0},
                      ErrorRuleCase{"ReceiveNothingWaiting", 1, true, 0},
                      ErrorRuleCase{"SendWithoutSocket", 0, false, platform::WSAENOTSOCK},
                      ErrorRuleCase{"ReceiveWithoutSocket", 1, false, platform::WSAENOTSOCK}),
    support::caseName);

TEST_F(StartedSocket, OpenSocketTwiceKeepsTheFirstAndItsError)
{
    sock.OpenSocket();
    const platform::SOCKET first = StarSocketSeam::socketHandle(sock);
    ASSERT_NE(first, INVALID_SOCKET);
    EXPECT_EQ(sock.SocketError(), 0);
    StarSocketSeam::setSocketError(sock, kUntouched);
    sock.OpenSocket();
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), first);
    EXPECT_EQ(sock.SocketError(), kUntouched);
}

// --- Close at any time and the destructor -------------------------------------------------

enum class Stage { Nothing, Opened, Connecting, Connected, AfterPeerClose, Counting, Twice };

void PrintTo(Stage stage, std::ostream* os)
{
    static constexpr const char* kNames[] = {"Nothing",        "Opened",   "Connecting", "Connected",
                                             "AfterPeerClose", "Counting", "Twice"};
    *os << kNames[static_cast<int>(stage)];
}

class CloseTest : public StartedSocket, public ::testing::WithParamInterface<Stage>
{
};

TEST_P(CloseTest, LeavesNothingOpenAndRaisesNothing)
{
    const Stage stage = GetParam();
    ScriptedPeer p({stage == Stage::AfterPeerClose ? Step::close() : Step::hang()});
    std::optional<peer::UnansweredListener> silent;
    switch (stage) {
    case Stage::Nothing:
    case Stage::Twice:
        break;
    case Stage::Opened:
        sock.OpenSocket();
        break;
    case Stage::Connecting:
        silent.emplace();
        ASSERT_TRUE(silent->ready());
        connectTo(silent->port());
        break;
    case Stage::Connected:
        connectTo(p.port());
        ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 1; }));
        break;
    case Stage::AfterPeerClose:
        connectTo(p.port());
        ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }));
        break;
    case Stage::Counting:
        sock.StartTimeout(1);
        break;
    }
    const bool hadSocket = StarSocketSeam::socketHandle(sock) != INVALID_SOCKET;
    StarSocketSeam::setSocketError(sock, kUntouched);
    const size_t before = log.events.size();
    sock.Close();
    if (stage == Stage::Twice)
        sock.Close();
    EXPECT_EQ(sock.SocketError(), hadSocket ? 0 : kUntouched);
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), INVALID_SOCKET);
    EXPECT_FALSE(sock.Connected());
    EXPECT_EQ(StarSocketSeam::timerId(sock), 0u);
    EXPECT_EQ(StarSocketSeam::lookupHandle(sock), 0u);
    EXPECT_EQ(platform::SocketSeams::registeredSockets(), 0);
    peer::pumpFor(stage == Stage::Counting ? 1300 : 200); // past a tick of the countdown
    EXPECT_EQ(log.events.size(), before);
}

INSTANTIATE_TEST_SUITE_P(Close, CloseTest,
                         ::testing::Values(Stage::Nothing, Stage::Opened, Stage::Connecting, Stage::Connected,
                                           Stage::AfterPeerClose, Stage::Counting, Stage::Twice),
                         support::caseName);

TEST(StarSocketLifetime, DestructorClosesAnOpenConnection)
{
    ScriptedPeer p({Step::reply("220 hello"), Step::hang()});
    const int startups = platform::SocketSeams::startupCount();
    int events = 0;
    {
        auto s = std::make_unique<TStarSocket>(nullptr);
        ASSERT_TRUE(s->StartWinsock());
        s->OnDataAvailable = [&](QObject*) { ++events; };
        s->OpenSocket();
        s->SetAddressText(QByteArrayLiteral("127.0.0.1"));
        s->SetPort(p.port());
        s->Connect();
        ASSERT_TRUE(peer::pumpUntil([&] { return s->Connected() && p.connections() == 1; }));
        // A notification queued for the component when it goes is dropped with its window.
        ASSERT_TRUE(peer::pumpUntil([&] { return events == 1; }));
        StarSocketSeam::window(*s).post(platform::WM_USER + 1, 0, platform::FD_READ);
    }
    peer::pumpFor(50);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(peer::pumpUntil([&] { return p.clientClosed(0); }));
    EXPECT_EQ(platform::SocketSeams::registeredSockets(), 0);
    EXPECT_EQ(platform::SocketSeams::startupCount(), startups);
}

} // namespace
} // namespace net
