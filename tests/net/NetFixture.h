// Shared pieces of the socket tests: a component with the library started and a log of the
// events it raised, each with the SocketError it saw.
#pragma once

#include "net/StarSocket.h"
#include "net/StarSocketSeam.h"
#include "platform/SocketLibrary.h"
#include "platform/SocketSeams.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net
{

struct SeenEvent {
    std::string name;
    quint16 socketError;
    bool operator==(const SeenEvent&) const = default;
};

class EventLog
{
public:
    void attach(TStarSocket& s)
    {
        auto record = [this, &s](const char* name) {
            return [this, &s, name](QObject* sender) {
                EXPECT_EQ(sender, &s);
                events.push_back({name, s.SocketError()});
            };
        };
        s.OnLookupDone = record("lookup");
        s.OnConnected = record("connect");
        s.OnDisconnected = record("close");
        s.OnTimeout = record("timeout");
        s.OnDataAvailable = record("read");
        s.OnCanSend = record("write");
        s.OnAccept = record("accept");
    }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const SeenEvent& e : events)
            n += e.name == name;
        return n;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const SeenEvent& e : events)
            n.push_back(e.name);
        return n;
    }
    std::vector<SeenEvent> events;
};

// A component whose library is started; every test starts from the default seams.
class StartedSocket : public ::testing::Test
{
protected:
    StartedSocket()
    {
        platform::SocketSeams::resetFaults();
        platform::SocketSeams::setResolver({});
        EXPECT_TRUE(sock.StartWinsock());
        log.attach(sock);
    }
    ~StartedSocket() override
    {
        sock.Close();
        platform::SocketSeams::setResolver({});
    }

    void connectTo(quint16 port)
    {
        sock.OpenSocket();
        ASSERT_EQ(sock.SocketError(), 0);
        sock.SetAddressText(QByteArrayLiteral("127.0.0.1"));
        sock.SetPort(port);
        sock.Connect();
        ASSERT_EQ(sock.SocketError(), 0);
    }

    // What Receive gives in up to four calls of 64 bytes, until one gives nothing.
    QByteArray receiveWhatCame()
    {
        QByteArray got;
        char buffer[64];
        int n = 0;
        for (int i = 0; i < 4 && (n = sock.Receive(buffer, sizeof buffer)) > 0; ++i)
            got.append(buffer, n);
        return got;
    }

    TStarSocket sock{nullptr};
    EventLog log;
};

} // namespace net
