#include "net/StarSocket.h"

#include "platform/LocalName.h"

#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace net
{

using namespace platform;

namespace
{

// Message numbers of the hidden window.
constexpr quint32 kLookupMessage = platform::WM_USER;                      // a host lookup has finished
constexpr quint32 kSocketMessage = platform::WM_USER + 1;                  // a socket notification
constexpr qint32 kNotifyMask = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE; // 51
constexpr quint32 kTimerIdent = 1;
constexpr int kTickMs = 1000;
constexpr int kAddressTextMax = 31; // the dotted-text buffer holds 31 characters

quint16 lowWord(qint32 v)
{
    return static_cast<quint16>(static_cast<quint32>(v) & 0xffffu);
}
quint16 highWord(qint32 v)
{
    return static_cast<quint16>(static_cast<quint32>(v) >> 16);
}

// Operations need the library started and do not check it; a slot that was never bound
// reads as "not initialised" instead of a call through nothing.
quint16 lastError()
{
    const auto f = entries().WSAGetLastError;
    return f ? static_cast<quint16>(f()) : quint16(WSANOTINITIALISED);
}

} // namespace

TStarSocket::TStarSocket(QObject* owner) : QObject(owner)
{
    m_serverAddress.sin_family = AF_INET; // port and address 0
    m_window = new platform::MessageWindow([this](WindowMessage& m) { SocketWndProc(m); });
}

TStarSocket::~TStarSocket()
{
    // Ending the library's use here does not release an open socket by itself, and a lookup
    // still running must not answer into a component that is gone.
    Close();
    delete m_window;
    m_window = nullptr;
    if (m_started)
        StopWinsock();
    if (m_libraryLoaded)
        UnloadWinsock();
}

// --- socket library ---

bool TStarSocket::LoadWinsock(const QByteArray& LibraryName)
{
    m_libraryLoaded = false;
    QByteArray name = LibraryName.isEmpty() ? QByteArrayLiteral("WSOCK32.DLL") : LibraryName.left(255);
    const qsizetype nul = name.indexOf('\0'); // the name travels as a C string
    if (nul >= 0)
        name.truncate(nul);
    m_libraryHandle = loadLibrary(name);
    if (m_libraryHandle == nullptr)
        return false;
    for (const EntryRow& row : entryRows()) {
        const FarProc proc = getProcAddress(m_libraryHandle, row.ordinal);
        if (proc == nullptr)
            return false;
        storeEntry(row.ordinal, proc);
    }
    m_libraryLoaded = true;
    return true;
}

bool TStarSocket::StartWinsock()
{
    if (m_started)
        return true;
    if (!m_libraryLoaded)
        LoadWinsock({});
    if (m_libraryLoaded && entries().WSAStartup && entries().WSAStartup(0x0101, &m_startupData) == 0) {
        m_started = true;
        m_libraryDescription =
            QByteArray(m_startupData.szDescription,
                       qstrnlen(m_startupData.szDescription, sizeof m_startupData.szDescription));
        m_libraryStatus =
            QByteArray(m_startupData.szSystemStatus,
                       qstrnlen(m_startupData.szSystemStatus, sizeof m_startupData.szSystemStatus));
        m_libraryMaxSockets = static_cast<qint16>(m_startupData.iMaxSockets);
    }
    return m_started;
}

void TStarSocket::StopWinsock()
{
    if (!m_started)
        return;
    m_started = false;
    if (entries().WSACleanup)
        entries().WSACleanup();
}

void TStarSocket::UnloadWinsock()
{
    if (m_started)
        StopWinsock();
    if (m_libraryLoaded) {
        freeLibrary(m_libraryHandle);
        m_libraryHandle = nullptr;
        m_libraryLoaded = false;
    }
}

// --- operations ---

void TStarSocket::OpenSocket()
{
    if (m_socket != INVALID_SOCKET)
        return;
    const auto create = entries().socket;
    const SOCKET s = create ? create(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    if (s == INVALID_SOCKET) {
        m_socketError = lastError();
        m_socket = INVALID_SOCKET;
        return;
    }
    m_socket = s;
    m_socketError = 0;
}

void TStarSocket::SetAddressText(const QByteArray& Text)
{
    // Text that does not fit the 31-character buffer whole is no address at all: cutting it
    // could turn garbage into a valid, different address.
    if (Text.size() > kAddressTextMax || Text.contains('\0') || !entries().inet_addr) {
        m_serverAddress.sin_addr.s_addr = INADDR_NONE;
        return;
    }
    char buffer[kAddressTextMax + 1] = {};
    std::memcpy(buffer, Text.constData(), static_cast<size_t>(Text.size()));
    m_serverAddress.sin_addr.s_addr = entries().inet_addr(buffer);
}

void TStarSocket::SetPort(quint16 Port)
{
    const auto convert = entries().htons;
    m_serverAddress.sin_port = convert ? convert(Port) : qToBigEndian(Port);
}

QByteArray TStarSocket::AddressText() const
{
    if (const auto convert = entries().inet_ntoa)
        if (const char* text = convert(m_serverAddress.sin_addr))
            return QByteArray(text);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &m_serverAddress.sin_addr, text, sizeof text);
    return QByteArray(text);
}

void TStarSocket::LookupHost(const QByteArray& Name)
{
    if (m_lookupHandle != 0)
        return;
    // A name longer than the buffer is cut, but never to something that could be looked up:
    // the buffer keeps more than the longest name a lookup accepts.
    const size_t length = std::min(static_cast<size_t>(Name.size()), sizeof m_lookupName - 1);
    std::memset(m_lookupName, 0, sizeof m_lookupName);
    std::memcpy(m_lookupName, Name.constData(), length);
    const auto start = entries().WSAAsyncGetHostByName;
    m_lookupHandle =
        start ? start(m_window, kLookupMessage, m_lookupName, m_hostEntry, sizeof m_hostEntry) : 0;
    if (m_lookupHandle != 0) {
        m_socketError = 0;
    } else {
        m_socketError = lastError();
        if (m_socketError == 0)
            m_socketError = WSASYSCALLFAILURE; // refused, whatever the library says
    }
    if (m_socketError == 0)
        StartTimeout(TimeoutArp);
}

void TStarSocket::UseLookupAddress()
{
    m_serverAddress.sin_addr.s_addr = m_resolvedAddress;
}

void TStarSocket::LookupDone()
{
    if (OnLookupDone)
        OnLookupDone(this);
}

void TStarSocket::Connect()
{
    if (const auto select = entries().WSAAsyncSelect)
        select(m_socket, m_window, kSocketMessage, kNotifyMask); // result not examined
    const auto start = entries().connect;
    const int r = start ? start(m_socket, reinterpret_cast<const sockaddr*>(&m_serverAddress),
                                static_cast<int>(sizeof m_serverAddress))
                        : SOCKET_ERROR;
    if (r != 0) {
        const quint16 e = lastError();
        m_socketError = e == WSAEWOULDBLOCK ? 0 : e;
    }
    if (m_socketError == 0)
        StartTimeout(TimeoutConnect);
}

// Send and Receive report bytes moved, or 0 with SocketError set (0 when it would block).
int TStarSocket::transferred(int result)
{
    if (result > 0) {
        m_socketError = 0;
        return result;
    }
    if (result == SOCKET_ERROR) {
        const quint16 e = lastError();
        m_socketError = e == WSAEWOULDBLOCK ? 0 : e;
    }
    return 0;
}

int TStarSocket::Send(const char* Buffer, int Length)
{
    const auto send = entries().send;
    return transferred(send ? send(m_socket, Buffer, Length, 0) : SOCKET_ERROR);
}

int TStarSocket::Receive(char* Buffer, int Length)
{
    const auto recv = entries().recv;
    return transferred(recv ? recv(m_socket, Buffer, Length, 0) : SOCKET_ERROR);
}

void TStarSocket::Close()
{
    if (m_lookupHandle != 0) {
        if (const auto cancel = entries().WSACancelAsyncRequest)
            cancel(m_lookupHandle);
        m_lookupHandle = 0;
    }
    stopTimer();
    if (m_socket != INVALID_SOCKET) {
        if (const auto close = entries().closesocket)
            close(m_socket);
        m_socketError = lastError();
        m_socket = INVALID_SOCKET;
        m_connected = false;
        m_tlsState = TlsState::Off;
    }
}

QByteArray TStarSocket::LocalHostName()
{
    char buffer[256] = {};
    const auto read = entries().gethostname;
    const int r = read ? read(buffer, 255) : SOCKET_ERROR;
    m_socketError = lastError();
    if (r != 0)
        return {};
    return QByteArray(buffer, qstrnlen(buffer, 255));
}

QByteArray TStarSocket::LocalAddressText() const
{
    return m_socket == platform::INVALID_SOCKET ? QByteArray() : platform::localAddressText(m_socket);
}

void TStarSocket::StartTimeout(int Seconds)
{
    stopTimer();
    if (Seconds != 0) {
        m_timeoutCount = Seconds;
        m_timerId = m_window ? m_window->setTimer(kTimerIdent, kTickMs) : 0;
    } else {
        m_timerId = 0;
    }
}

void TStarSocket::stopTimer()
{
    if (m_timerId == 0)
        return;
    if (m_window)
        m_window->killTimer(m_timerId);
    m_timerId = 0;
}

void TStarSocket::setSMTP_Server(const QByteArray& value)
{
    m_smtpServer = value;
    if (value.isEmpty())
        return;
    const char first = value.at(0);
    if (first >= '0' && first <= '9') {
        ServerIP = value;
        ServerName.clear();
    } else {
        ServerName = value;
        ServerIP.clear();
    }
}

// --- the hidden window ---

void TStarSocket::SocketWndProc(WindowMessage& Message)
{
    if (Message.Msg > kSocketMessage && OnMessage) {
        OnMessage(Message);
        return;
    }
    switch (Message.Msg) {
    case platform::WM_QUERYENDSESSION:
        Message.Result = 1;
        return;
    case platform::WM_TIMER:
        tick();
        return;
    case kLookupMessage:
        handleLookupCompletion(Message);
        return;
    case kSocketMessage:
        handleSocketNotification(Message);
        return;
    default:
        platform::defWindowProc(Message);
        return;
    }
}

// The timer id in the message is not examined: the component runs one timer at most.
void TStarSocket::tick()
{
    --m_timeoutCount;
    if (m_timeoutCount == 0) {
        Close();
        if (OnTimeout)
            OnTimeout(this);
    }
}

void TStarSocket::handleLookupCompletion(const WindowMessage& message)
{
    stopTimer();
    m_socketError = highWord(message.LParam);
    if (m_socketError == 0) {
        const auto* entry = reinterpret_cast<const hostent*>(m_hostEntry);
        if (entry->h_addr_list && entry->h_addr_list[0])
            std::memcpy(&m_resolvedAddress, entry->h_addr_list[0], sizeof m_resolvedAddress);
    }
    m_lookupHandle = 0;
    LookupDone();
}

void TStarSocket::handleSocketNotification(const WindowMessage& message)
{
    const quint16 event = lowWord(message.LParam);
    if (m_tlsState == TlsState::Handshaking && (event == FD_READ || event == FD_WRITE))
        return; // queued before the handshake began: nothing to read or write now
    stopTimer();
    m_socketError = highWord(message.LParam);
    switch (event) {
    case FD_READ:
        if (OnDataAvailable)
            OnDataAvailable(this);
        break;
    case FD_WRITE:
        if (OnCanSend)
            OnCanSend(this);
        break;
    case FD_ACCEPT:
        if (OnAccept)
            OnAccept(this);
        break;
    case FD_CONNECT:
        m_connected = true;
        if (OnConnected)
            OnConnected(this);
        break;
    case FD_CLOSE:
        handlePeerClose();
        break;
    case FD_HANDSHAKE:
        handleHandshakeEnd();
        break;
    default:
        break;
    }
}

void TStarSocket::handlePeerClose()
{
    if (OnDisconnected)
        OnDisconnected(this);
    // Only a connection that is still ours is released; a late notification of a socket
    // closed meanwhile leaves the handle (-1, or a newer socket) alone.
    if (m_connected) {
        if (const auto close = entries().closesocket)
            close(m_socket);
        m_connected = false;
        m_socket = INVALID_SOCKET;
        m_tlsState = TlsState::Off;
    }
}

// The high word carries the TLS failure, not a socket error: the socket itself is fine.
void TStarSocket::handleHandshakeEnd()
{
    m_socketError = 0;
    if (m_tlsState != TlsState::Handshaking)
        return; // of a socket closed meanwhile
    m_tlsResult = platform::tlsResult(m_socket);
    m_tlsState = m_tlsResult.failure == TlsFailure::None ? TlsState::Up : TlsState::Failed;
    if (OnTlsDone)
        OnTlsDone(this);
}

void TStarSocket::startTls(const TlsOptions& options)
{
    if (platform::tlsStart(m_socket, options) != 0) {
        m_socketError = lastError();
        return;
    }
    m_socketError = 0;
    m_tlsState = TlsState::Handshaking;
    m_tlsResult = {};
    StartTimeout(TimeoutConnect);
}

void TStarSocket::discardReceived()
{
    m_socketError = platform::discardReceived(m_socket) == 0 ? 0 : lastError();
}

void TStarSocket::postToWindow(quint32 msg, quint32 wParam, qint32 lParam)
{
    m_window->post(msg, wParam, lParam);
}

void TStarSocket::pumpMessages()
{
    platform::MessageWindow::pumpOnce(false);
}

void TStarSocket::waitForSocketEvent(int maxWaitMs)
{
    platform::MessageWindow::pumpOnce(true, maxWaitMs);
}

} // namespace net
