// The TLS channel under a peer that never stops sending: what it takes from the socket ahead
// of the reader stays within a few records however long the flood goes on, and slow reading
// loses nothing (the rest waits in the socket, where TCP holds the peer back).
#include "platform/SocketErrors.h"
#include "platform/TlsChannel.h"
#include "support/ScriptedPeer.h"
#include "support/TlsPeer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::TlsChannel;
using platform::TlsOptions;

namespace
{

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, ms);
}

TEST(TlsReadAhead, FloodIsHeldInTheSocketNotInTheSession)
{
    const QByteArray line = "220-flooding without end\r\n";
    peer::TlsPeer::Options o;
    o.steps = {"flood:220-flooding without end"};
    peer::TlsPeer server(o);
    ASSERT_TRUE(server.ready()) << qPrintable(server.errorText());
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    TlsOptions options;
    options.hostName = "127.0.0.1";
    options.caFile = peer::TestCertificates::path("ca.pem");
    {
        TlsChannel channel(fd, options);
        QElapsedTimer t;
        t.start();
        TlsChannel::Progress p = TlsChannel::Progress::Waiting;
        while (p == TlsChannel::Progress::Waiting && t.elapsed() < 10000) {
            p = channel.advance();
            if (p == TlsChannel::Progress::Waiting)
                waitReadable(fd, 50);
        }
        ASSERT_EQ(p, TlsChannel::Progress::HandshakeDone) << channel.result().detail.constData();

        // The reader does not read: however often the socket is looked at, the session takes
        // no more than its bound.
        qsizetype most = 0;
        for (int i = 0; i < 200; ++i) {
            channel.advance();
            most = std::max(most, channel.bufferedInput());
            waitReadable(fd, 2);
        }
        EXPECT_GT(most, 0);
        EXPECT_LE(most, TlsChannel::kMaxReadAhead);

        // Slow reading in small pieces: every byte arrives, in order, and the bound holds.
        QByteArray got;
        char buffer[700];
        t.restart();
        constexpr qsizetype kWanted = 2 * 1024 * 1024;
        while (got.size() < kWanted && t.elapsed() < 20000) {
            quint16 error = 0;
            const int n =
                channel.read(buffer, int(std::min<qsizetype>(sizeof buffer, kWanted - got.size())), error);
            if (n > 0)
                got.append(buffer, n);
            else if (error == platform::WSAEWOULDBLOCK)
                waitReadable(fd, 20);
            else
                break;
            most = std::max(most, channel.bufferedInput());
        }
        EXPECT_LE(most, TlsChannel::kMaxReadAhead);
        ASSERT_EQ(got.size(), kWanted);
        got.truncate(got.size() - got.size() % line.size());
        EXPECT_EQ(got, line.repeated(got.size() / line.size()));
    }
    ::close(fd);
    EXPECT_FALSE(server.waitForLine("FLOOD").isEmpty());
}

} // namespace
