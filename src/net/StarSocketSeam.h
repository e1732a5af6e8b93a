// The test seam of TStarSocket: what its tests look at beyond the component's interface (the
// hidden window, the socket handle, the address, the countdown, the lookup), and the two values
// a test sets to show that an operation leaves them alone. The program never uses it.
#pragma once

#include "net/StarSocket.h"

namespace net
{

class StarSocketSeam
{
public:
    StarSocketSeam() = delete;

    static platform::MessageWindow& window(TStarSocket& s) { return *s.m_window; }
    static bool hasWindow(const TStarSocket& s) { return s.m_window != nullptr; }
    static platform::SOCKET socketHandle(const TStarSocket& s) { return s.m_socket; }
    static const sockaddr_in& serverAddress(const TStarSocket& s) { return s.m_serverAddress; }

    static bool libraryLoaded(const TStarSocket& s) { return s.m_libraryLoaded; }
    static platform::ModuleHandle libraryHandle(const TStarSocket& s) { return s.m_libraryHandle; }
    static const QByteArray& libraryDescription(const TStarSocket& s) { return s.m_libraryDescription; }
    static const QByteArray& libraryStatus(const TStarSocket& s) { return s.m_libraryStatus; }
    static qint32 libraryMaxSockets(const TStarSocket& s) { return s.m_libraryMaxSockets; }

    static quint32 resolvedAddress(const TStarSocket& s) { return s.m_resolvedAddress; }
    static void setResolvedAddress(TStarSocket& s, quint32 address) { s.m_resolvedAddress = address; }
    static platform::HANDLE lookupHandle(const TStarSocket& s) { return s.m_lookupHandle; }
    static quint32 timerId(const TStarSocket& s) { return s.m_timerId; }
    static qint32 timeoutCount(const TStarSocket& s) { return s.m_timeoutCount; }

    static void setSocketError(TStarSocket& s, quint16 error) { s.m_socketError = error; }
    static void setConnected(TStarSocket& s, bool connected) { s.m_connected = connected; }
};

} // namespace net
