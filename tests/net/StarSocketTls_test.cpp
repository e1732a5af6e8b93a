// TStarSocket over TLS against a real TLS server (Python's ssl module) on 127.0.0.1 with
// throwaway certificates: the handshake and its refusals, pins, the plaintext that came before
// the handshake, and the notification rhythm and endings of a plain connection kept under TLS.
#include "NetFixture.h"
#include "support/ScriptedPeer.h"
#include "support/TlsPeer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <ostream>

namespace platform
{
void PrintTo(TlsFailure failure, std::ostream* os)
{
    static const char* const kNames[] = {
        "None",          "HandshakeFailed",  "UntrustedIssuer",     "Expired",
        "WrongHostName", "SelfSigned",       "FingerprintMismatch", "NotYetValid",
        "KeyTooWeak",    "SignatureTooWeak", "NotForServerUse",     "CaFileUnreadable"};
    const auto i = static_cast<size_t>(failure);
    *os << (i < std::size(kNames) ? kNames[i] : "?");
}
} // namespace platform

namespace net
{
namespace
{

using peer::TestCertificates;
using peer::TlsPeer;
using platform::TlsFailure;
using platform::TlsOptions;
using platform::TlsState;

TlsOptions trusting(const char* host = "127.0.0.1")
{
    TlsOptions o;
    o.hostName = host;
    o.caFile = TestCertificates::path("ca.pem");
    return o;
}

TlsOptions pinned(const char* pemFile)
{
    TlsOptions o;
    o.hostName = "127.0.0.1";
    o.pinnedSha256 = TestCertificates::fingerprint(pemFile);
    return o;
}

class TlsSocketTest : public StartedSocket
{
protected:
    TlsSocketTest()
    {
        sock.OnTlsDone = [this](QObject* sender) {
            EXPECT_EQ(sender, &sock);
            log.events.push_back({"tls", sock.SocketError()});
        };
    }

    // Connects to the server and waits for the connection, as the mail sender does.
    bool connectToPeer(TlsPeer& server)
    {
        if (!server.ready()) {
            ADD_FAILURE() << qPrintable(server.errorText());
            return false;
        }
        connectTo(server.port());
        return peer::pumpUntil([&] { return log.count("write") == 1; });
    }

    bool handshake(const TlsOptions& options)
    {
        sock.startTls(options);
        EXPECT_EQ(sock.SocketError(), 0);
        EXPECT_EQ(sock.tlsState(), TlsState::Handshaking);
        return peer::pumpUntil([&] { return log.count("tls") + log.count("close") > 0; }, 10000);
    }

    QByteArray drain()
    {
        QByteArray all;
        char buffer[4096];
        for (int n; (n = sock.Receive(buffer, sizeof buffer)) > 0;)
            all.append(buffer, n);
        return all;
    }

    // Sends all of `data`, waiting for the socket whenever it takes nothing.
    bool sendAll(const QByteArray& data)
    {
        qsizetype offset = 0;
        for (int passes = 0; offset < data.size() && passes < 200000; ++passes) {
            const int n = sock.Send(data.constData() + offset, static_cast<int>(data.size() - offset));
            if (sock.SocketError() != 0)
                return false;
            offset += n;
            if (n == 0)
                sock.waitForSocketEvent(200);
        }
        return offset == data.size();
    }

    // Reads until `expected` bytes have come (or the time is up).
    QByteArray receive(qsizetype expected, int timeoutMs = 10000)
    {
        QByteArray got;
        peer::pumpUntil(
            [&] {
                got += drain();
                return got.size() >= expected;
            },
            timeoutMs);
        return got;
    }

    void expectEchoRoundTrip()
    {
        const QByteArray line = QByteArrayLiteral("EHLO quillpod.test\r\n");
        ASSERT_TRUE(sendAll(line));
        EXPECT_EQ(receive(line.size()), line);
        EXPECT_EQ(sock.SocketError(), 0);
    }
};

// --- the handshake and its outcome --------------------------------------------------------

struct HandshakeCase {
    const char* name;
    const char* certificate; // of the server
    TlsOptions (*options)();
    TlsFailure failure;
    const char* detailContains; // a word of the text for the user
};

void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandshakeTest : public TlsSocketTest, public ::testing::WithParamInterface<HandshakeCase>
{
};

TEST_P(HandshakeTest, EndsWithTheOutcomeOfTheVerification)
{
    const HandshakeCase& c = GetParam();
    TlsPeer server({c.certificate, {}, {}, {"echo"}});
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(c.options()));
    ASSERT_EQ(log.names(), (std::vector<std::string>{"connect", "write", "tls"}));
    EXPECT_EQ(log.events.back().socketError, 0);
    EXPECT_EQ(sock.tlsResult().failure, c.failure) << sock.tlsResult().detail.constData();
    EXPECT_TRUE(sock.tlsResult().detail.contains(c.detailContains)) << sock.tlsResult().detail.constData();
    if (c.failure == TlsFailure::None) {
        EXPECT_EQ(sock.tlsState(), TlsState::Up);
        EXPECT_FALSE(server.waitForLine("HANDSHAKE OK TLSv1.").isEmpty());
        expectEchoRoundTrip();
        return;
    }
    EXPECT_EQ(sock.tlsState(), TlsState::Failed);
    char buffer[16] = "MAIL FROM:<a@b>";
    EXPECT_EQ(sock.Send(buffer, 15), 0); // nothing goes out over a refused connection
    EXPECT_EQ(sock.SocketError(), platform::WSAECONNABORTED);
    EXPECT_EQ(sock.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(sock.SocketError(), platform::WSAECONNABORTED);
    if (c.failure != TlsFailure::HandshakeFailed && c.failure != TlsFailure::CaFileUnreadable) {
        // The server hears of the refusal from the client's alert.
        EXPECT_FALSE(server.waitForLine("HANDSHAKE FAILED").isEmpty());
    }
}

const HandshakeCase kHandshakes[] = {
    {"TrustedChainForTheAddress", "good", [] { return trusting(); }, TlsFailure::None, ""},
    {"TrustedChainForTheName", "good", [] { return trusting("localhost"); }, TlsFailure::None, ""},
    {"CertificateForAnotherHost", "otherhost", [] { return trusting(); }, TlsFailure::WrongHostName,
     "127.0.0.1"},
    {"NameTheCertificateDoesNotHave", "good", [] { return trusting("mail.example.net"); },
     TlsFailure::WrongHostName, "mail.example.net"},
    {"ExpiredCertificate", "expired", [] { return trusting(); }, TlsFailure::Expired, "expired"},
    {"SelfSignedWithoutPin", "selfsigned", [] { return trusting(); }, TlsFailure::SelfSigned, "self-signed"},
    {"UnknownAuthority", "untrusted", [] { return trusting(); }, TlsFailure::UntrustedIssuer, "issuer"},
    {"TestAuthorityIsNotInTheSystemStore", "good",
     [] {
         TlsOptions o = trusting();
         o.caFile.clear();
         return o;
     },
     TlsFailure::UntrustedIssuer, "issuer"},
    {"CaFileThatCannotBeRead", "good",
     [] {
         TlsOptions o = trusting();
         o.caFile = "/nonexistent/ca.pem";
         return o;
     },
     TlsFailure::CaFileUnreadable, "/nonexistent/ca.pem"},
    {"MatchingPinOfASelfSignedCertificate", "selfsigned", [] { return pinned("selfsigned.pem"); },
     TlsFailure::None, ""},
    // The pin stands in for the whole chain check, dates included: it names this very certificate.
    {"MatchingPinOfAnExpiredCertificate", "expired", [] { return pinned("expired.pem"); }, TlsFailure::None,
     ""},
    {"WrongPin", "selfsigned", [] { return pinned("good.pem"); }, TlsFailure::FingerprintMismatch, "SHA-256"},
    {"WrongPinEvenForATrustedChain", "good",
     [] {
         TlsOptions o = pinned("selfsigned.pem");
         o.caFile = TestCertificates::path("ca.pem");
         return o;
     },
     TlsFailure::FingerprintMismatch, "SHA-256"},
};

INSTANTIATE_TEST_SUITE_P(Tls, HandshakeTest, ::testing::ValuesIn(kHandshakes), support::caseName);

// Implicit TLS: the handshake starts from the connect notification, and the server's greeting,
// sent right behind its last handshake message, is announced once the session is up.
TEST_F(TlsSocketTest, ImplicitTlsStartsFromOnConnected)
{
    TlsPeer server({"good", {}, {}, {"send:220 implicit ready", "echo"}});
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    sock.OnConnected = [this](QObject*) {
        log.events.push_back({"connect", sock.SocketError()});
        if (sock.SocketError() == 0)
            sock.startTls(trusting());
    };
    connectTo(server.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }, 10000));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"connect", "tls", "read"}));
    EXPECT_EQ(sock.tlsResult().failure, TlsFailure::None) << sock.tlsResult().detail.constData();
    EXPECT_EQ(drain(), QByteArrayLiteral("220 implicit ready\r\n"));
    expectEchoRoundTrip();
}

// The server could speak TLS 1.1 (tls_peer.py --old); the client takes nothing below 1.2.
TEST_F(TlsSocketTest, ServerWithoutTls12IsRefused)
{
    TlsPeer::Options old;
    old.oldVersionsOnly = true;
    TlsPeer server(old);
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(trusting()));
    ASSERT_EQ(log.names(), (std::vector<std::string>{"connect", "write", "tls"}));
    EXPECT_EQ(sock.tlsResult().failure, TlsFailure::HandshakeFailed);
    EXPECT_TRUE(sock.tlsResult().detail.contains("protocol")) << sock.tlsResult().detail.constData();
    EXPECT_FALSE(server.waitForLine("HANDSHAKE FAILED").isEmpty());
}

TEST(TlsFingerprint, ReadsTheTextsPeopleCopy)
{
    const QByteArray digest = QCryptographicHash::hash("x", QCryptographicHash::Sha256);
    const QByteArray colons = digest.toHex(':').toUpper();
    EXPECT_EQ(platform::parseSha256Fingerprint(colons), digest);
    EXPECT_EQ(platform::parseSha256Fingerprint(digest.toHex()), digest);
    EXPECT_EQ(platform::parseSha256Fingerprint(" " + digest.toHex(' ') + " "), digest);
    EXPECT_EQ(platform::formatSha256Fingerprint(digest), colons);
    EXPECT_TRUE(platform::parseSha256Fingerprint(digest.toHex().chopped(2)).isEmpty()); // 31 bytes
    EXPECT_TRUE(platform::parseSha256Fingerprint(digest.toHex() + "00").isEmpty());     // 33 bytes
    EXPECT_TRUE(platform::parseSha256Fingerprint("A" + digest.toHex(':').mid(1) + "0").isEmpty());
    EXPECT_TRUE(platform::parseSha256Fingerprint(digest.toHex().replace('a', 'g')).isEmpty());
}

TEST_F(TlsSocketTest, StartTlsRefusesWhatItCannotStart)
{
    sock.startTls(trusting());
    EXPECT_EQ(sock.SocketError(), platform::WSAENOTSOCK); // no socket at all
    sock.OpenSocket();
    sock.startTls(trusting());
    EXPECT_EQ(sock.SocketError(), platform::WSAENOTCONN); // a socket, not connected
    EXPECT_EQ(sock.tlsState(), TlsState::Off);
    sock.Close();
    TlsPeer server({"good", {}, {}, {"echo"}});
    ASSERT_TRUE(connectToPeer(server));
    TlsOptions shortPin = trusting();
    shortPin.pinnedSha256 = QByteArray(31, 'x');
    sock.startTls(shortPin);
    EXPECT_EQ(sock.SocketError(), platform::WSAEINVAL);
    ASSERT_TRUE(handshake(trusting()));
    sock.startTls(trusting());
    EXPECT_EQ(sock.SocketError(), platform::WSAEISCONN);
    EXPECT_EQ(sock.tlsState(), TlsState::Up);
    expectEchoRoundTrip();
}

// --- plaintext from before the handshake ---------------------------------------------------

// A peer in the middle answers STARTTLS and adds a reply of its own in the same write; if it
// were kept, it would be read after the handshake as if the server had sent it through TLS.
TEST_F(TlsSocketTest, PlaintextReceivedBeforeTheHandshakeIsNeverRead)
{
    TlsPeer server(
        {"good", "220 go ahead\\r\\n250 injected\\r\\n", {}, {"send:250 from the server", "echo"}});
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    char line[14];
    ASSERT_EQ(sock.Receive(line, sizeof line), 14); // the reply the client waited for, no more
    EXPECT_EQ(QByteArray(line, 14), QByteArrayLiteral("220 go ahead\r\n"));
    ASSERT_TRUE(handshake(trusting()));
    ASSERT_EQ(sock.tlsResult().failure, TlsFailure::None) << sock.tlsResult().detail.constData();
    const QByteArray expected = QByteArrayLiteral("250 from the server\r\n");
    EXPECT_EQ(receive(expected.size()), expected);
    expectEchoRoundTrip();
}

TEST_F(StartedSocket, DiscardReceivedDropsWhatWasNotReadAndWaitsForMore)
{
    peer::ScriptedPeer p({peer::Step::reply("220 one"), peer::Step::reply("250 two"), peer::Step::pause(200),
                          peer::Step::reply("250 three"), peer::Step::hang()});
    connectTo(p.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    peer::pumpFor(100); // both first replies are in
    sock.discardReceived();
    EXPECT_EQ(sock.SocketError(), 0);
    char buffer[64];
    EXPECT_EQ(sock.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(sock.SocketError(), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 2; }));
    const int n = sock.Receive(buffer, sizeof buffer);
    EXPECT_EQ(QByteArray(buffer, qMax(n, 0)), QByteArrayLiteral("250 three\r\n"));
}

// --- the rhythm of a plain connection, kept under TLS --------------------------------------

TEST_F(TlsSocketTest, ReadNotificationWaitsForTheNextReceive)
{
    TlsPeer server({"good", {}, {}, {"send:220 first", "pause:100", "send:250 second", "hang"}});
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(trusting()));
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    peer::pumpFor(300); // the second reply arrives meanwhile, unread
    EXPECT_EQ(log.count("read"), 1);
    EXPECT_EQ(drain(), QByteArrayLiteral("220 first\r\n250 second\r\n"));
    EXPECT_EQ(sock.SocketError(), 0); // would-block reads as 0
    peer::pumpFor(150);
    EXPECT_EQ(log.count("read"), 1); // nothing new has come, and nothing read is announced again
}

TEST_F(TlsSocketTest, SendDuringTheHandshakeTakesNothingAndCanSendFollowsIt)
{
    TlsPeer server({"good", {}, {}, {"echo"}});
    ASSERT_TRUE(connectToPeer(server));
    sock.startTls(trusting());
    char early[] = "NOOP\r\n";
    EXPECT_EQ(sock.Send(early, 6), 0);
    EXPECT_EQ(sock.SocketError(), 0);
    char buffer[16];
    EXPECT_EQ(sock.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(sock.SocketError(), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 2; }, 10000));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"connect", "write", "tls", "write"}));
    expectEchoRoundTrip();
}

// Large writes go through the session's own buffer; the server must get every byte in order,
// and the write notifications must not flood the loop.
TEST_F(TlsSocketTest, LargeTransferArrivesWhole)
{
    constexpr int kSize = 6 * 1024 * 1024;
    TlsPeer server({"good", {}, {}, {QByteArray("sink:") + QByteArray::number(kSize), "hang"}});
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(trusting()));
    QByteArray payload(kSize, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(sendAll(payload));
    const QByteArray reply = "250 " + QByteArray::number(kSize) + "\r\n";
    EXPECT_EQ(receive(reply.size(), 30000), reply);
    const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(server.waitForLine("SINK"), "SINK " + QByteArray::number(kSize) + ' ' + digest);
    const int writes = log.count("write");
    peer::pumpFor(200);
    EXPECT_EQ(log.count("write"), writes); // nothing more while nothing blocks
    EXPECT_LT(writes, 2000);
}

// --- endings ---------------------------------------------------------------------------------

struct EndingCase {
    const char* name;
    QList<QByteArray> steps;
    const char* data; // read before the end
    quint16 closeError;
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndingTest : public TlsSocketTest, public ::testing::WithParamInterface<EndingCase>
{
};

TEST_P(EndingTest, EndsAsAPlainConnectionWould)
{
    const EndingCase& c = GetParam();
    TlsPeer server({"good", {}, {}, c.steps});
    QByteArray got;
    bool handleOpenInHandler = false;
    sock.OnDisconnected = [&](QObject*) {
        handleOpenInHandler = StarSocketSeam::socketHandle(sock) != platform::INVALID_SOCKET;
        log.events.push_back({"close", sock.SocketError()});
    };
    // Set before the handshake: the data may come with its last flight.
    sock.OnDataAvailable = [&](QObject*) {
        log.events.push_back({"read", sock.SocketError()});
        got += drain();
    };
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(trusting()));
    ASSERT_EQ(sock.tlsResult().failure, TlsFailure::None);
    const QByteArray expected(c.data);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }, 10000));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.events.back(), (SeenEvent{"close", c.closeError}));
    EXPECT_TRUE(handleOpenInHandler);
    EXPECT_FALSE(sock.Connected());
    EXPECT_EQ(sock.tlsState(), TlsState::Off);
    EXPECT_EQ(platform::SocketSeams::registeredSockets(), 0);
    peer::pumpFor(100);
    EXPECT_EQ(log.count("close"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, EndingTest,
    ::testing::Values(EndingCase{"CloseNotify", {"send:221 bye", "close"}, "221 bye\r\n", 0},
                      // No close_notify: the stream is cut short; a plain close, as without TLS.
                      EndingCase{"Truncated", {"send:221 bye", "truncate"}, "221 bye\r\n", 0},
                      EndingCase{"Reset", {"pause:50", "reset"}, "", platform::WSAECONNRESET}),
    support::caseName);

TEST_F(TlsSocketTest, ReceiveAfterAResetReportsConnectionReset)
{
    TlsPeer server({"good", {}, {}, {"send:220 x", "pause:100", "reset"}});
    ASSERT_TRUE(connectToPeer(server));
    ASSERT_TRUE(handshake(trusting()));
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("read") == 1; }));
    peer::pumpFor(300);                                           // the reset has come
    EXPECT_EQ(receiveWhatCame(), QByteArrayLiteral("220 x\r\n")); // what came before the reset is still read
    EXPECT_EQ(sock.SocketError(), platform::WSAECONNRESET);
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("close") == 1; }));
    EXPECT_EQ(log.events.back(), (SeenEvent{"close", platform::WSAECONNRESET}));
}

// A server that goes in the middle of the handshake: the connection ends as it would without
// TLS, never with a handshake that waits for ever.
struct CutCase {
    const char* name;
    const char* cut;
    quint16 closeError;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandshakeCutTest : public TlsSocketTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(HandshakeCutTest, EndsTheConnectionWithoutAHandshakeResult)
{
    TlsPeer server({"good", {}, GetParam().cut, {}});
    ASSERT_TRUE(connectToPeer(server));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(handshake(trusting()));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"connect", "write", "close"}));
    EXPECT_EQ(log.events.back().socketError, GetParam().closeError);
    EXPECT_EQ(sock.tlsState(), TlsState::Off);
    EXPECT_FALSE(sock.Connected());
}

INSTANTIATE_TEST_SUITE_P(Tls, HandshakeCutTest,
                         ::testing::Values(CutCase{"Reset", "reset", platform::WSAECONNRESET},
                                           CutCase{"Closed", "close", 0}),
                         support::caseName);

TEST_F(TlsSocketTest, SilentServerRunsOutTheHandshakeCountdown)
{
    peer::ScriptedPeer silent({peer::Step::hang()});
    sock.TimeoutConnect = 1;
    connectTo(silent.port());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("write") == 1; }));
    sock.startTls(trusting());
    ASSERT_TRUE(peer::pumpUntil([&] { return log.count("timeout") == 1; }, 5000));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"connect", "write", "timeout"}));
    EXPECT_EQ(StarSocketSeam::socketHandle(sock), platform::INVALID_SOCKET);
    EXPECT_EQ(sock.tlsState(), TlsState::Off);
}

} // namespace
} // namespace net
