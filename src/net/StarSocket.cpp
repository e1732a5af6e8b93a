#include "net/StarSocket.h"

#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

using namespace socketlib;

namespace
{

// Message numbers of the hidden window.
constexpr quint32 kLookupMessage = qp::WM_USER;                            // a host lookup has finished
constexpr quint32 kSocketMessage = qp::WM_USER + 1;                        // a socket notification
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
    ServerAddress.sin_family = AF_INET;
    ServerAddress.sin_port = 0;
    ServerAddress.sin_addr.s_addr = 0;
    WindowHandle = new qp::MessageWindow([this](TMessage& m) { SocketWndProc(m); });
    SocketHandle = INVALID_SOCKET;
    Connected = false;
    TimeoutConnect = 0;
    TimeoutArp = 0;
}

TStarSocket::~TStarSocket()
{
    // Ending the library's use here does not release an open socket by itself, and a lookup
    // still running must not answer into a component that is gone.
    Close();
    delete WindowHandle;
    WindowHandle = nullptr;
    if (Started)
        StopWinsock();
    if (LibraryLoaded)
        UnloadWinsock();
}

// --- socket library ---

bool TStarSocket::LoadWinsock(const QByteArray& LibraryName)
{
    LibraryLoaded = false;
    QByteArray name = LibraryName.isEmpty() ? QByteArrayLiteral("WSOCK32.DLL") : LibraryName.left(255);
    const qsizetype nul = name.indexOf('\0'); // the name travels as a C string
    if (nul >= 0)
        name.truncate(nul);
    LibraryHandle = loadLibrary(name);
    if (LibraryHandle == nullptr)
        return false;
    for (const EntryRow& row : entryRows()) {
        const FarProc proc = getProcAddress(LibraryHandle, row.ordinal);
        if (proc == nullptr)
            return false;
        storeEntry(row.ordinal, proc);
    }
    LibraryLoaded = true;
    return true;
}

bool TStarSocket::StartWinsock()
{
    if (Started)
        return true;
    if (!LibraryLoaded)
        LoadWinsock({});
    if (LibraryLoaded && entries().WSAStartup && entries().WSAStartup(0x0101, &StartupData) == 0) {
        Started = true;
        LibraryDescription = QByteArray(
            StartupData.szDescription, qstrnlen(StartupData.szDescription, sizeof StartupData.szDescription));
        LibraryStatus = QByteArray(StartupData.szSystemStatus,
                                   qstrnlen(StartupData.szSystemStatus, sizeof StartupData.szSystemStatus));
        LibraryMaxSockets = static_cast<qint16>(StartupData.iMaxSockets);
    }
    return Started;
}

void TStarSocket::StopWinsock()
{
    if (!Started)
        return;
    Started = false;
    if (entries().WSACleanup)
        entries().WSACleanup();
}

void TStarSocket::UnloadWinsock()
{
    if (Started)
        StopWinsock();
    if (LibraryLoaded) {
        freeLibrary(LibraryHandle);
        LibraryHandle = nullptr;
        LibraryLoaded = false;
    }
}

// --- operations ---

void TStarSocket::OpenSocket()
{
    if (SocketHandle != INVALID_SOCKET)
        return;
    const auto create = entries().socket;
    const SOCKET s = create ? create(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    if (s == INVALID_SOCKET) {
        SocketError = lastError();
        SocketHandle = INVALID_SOCKET;
        return;
    }
    SocketHandle = s;
    SocketError = 0;
}

void TStarSocket::SetAddressText(const QByteArray& Text)
{
    // Text that does not fit the 31-character buffer whole is no address at all: cutting it
    // could turn garbage into a valid, different address.
    if (Text.size() > kAddressTextMax || Text.contains('\0') || !entries().inet_addr) {
        ServerAddress.sin_addr.s_addr = INADDR_NONE;
        return;
    }
    char buffer[kAddressTextMax + 1] = {};
    std::memcpy(buffer, Text.constData(), static_cast<size_t>(Text.size()));
    ServerAddress.sin_addr.s_addr = entries().inet_addr(buffer);
}

void TStarSocket::SetPort(quint16 Port)
{
    const auto convert = entries().htons;
    ServerAddress.sin_port = convert ? convert(Port) : qToBigEndian(Port);
}

QByteArray TStarSocket::AddressText() const
{
    if (const auto convert = entries().inet_ntoa)
        if (const char* text = convert(ServerAddress.sin_addr))
            return QByteArray(text);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &ServerAddress.sin_addr, text, sizeof text);
    return QByteArray(text);
}

void TStarSocket::LookupHost(const QByteArray& Name)
{
    if (LookupHandle != 0)
        return;
    // A name longer than the buffer is cut, but never to something that could be looked up:
    // the buffer keeps more than the longest name a lookup accepts.
    const size_t length = std::min(static_cast<size_t>(Name.size()), sizeof LookupName - 1);
    std::memset(LookupName, 0, sizeof LookupName);
    std::memcpy(LookupName, Name.constData(), length);
    const auto start = entries().WSAAsyncGetHostByName;
    LookupHandle = start ? start(WindowHandle, kLookupMessage, LookupName, HostEntry, sizeof HostEntry) : 0;
    if (LookupHandle != 0) {
        SocketError = 0;
    } else {
        SocketError = lastError();
        if (SocketError == 0)
            SocketError = WSASYSCALLFAILURE; // refused, whatever the library says
    }
    if (SocketError == 0)
        StartTimeout(TimeoutArp);
}

void TStarSocket::UseLookupAddress()
{
    ServerAddress.sin_addr.s_addr = ResolvedAddress;
}

void TStarSocket::LookupDone()
{
    if (OnLookupDone)
        OnLookupDone(this);
}

void TStarSocket::Connect()
{
    if (const auto select = entries().WSAAsyncSelect)
        select(SocketHandle, WindowHandle, kSocketMessage, kNotifyMask); // result not examined
    const auto start = entries().connect;
    const int r = start ? start(SocketHandle, reinterpret_cast<const sockaddr*>(&ServerAddress),
                                static_cast<int>(sizeof ServerAddress))
                        : SOCKET_ERROR;
    if (r != 0) {
        const quint16 e = lastError();
        SocketError = e == WSAEWOULDBLOCK ? 0 : e;
    }
    if (SocketError == 0)
        StartTimeout(TimeoutConnect);
}

// Send and Receive report bytes moved, or 0 with SocketError set (0 when it would block).
int TStarSocket::transferred(int result)
{
    if (result > 0) {
        SocketError = 0;
        return result;
    }
    if (result == SOCKET_ERROR) {
        const quint16 e = lastError();
        SocketError = e == WSAEWOULDBLOCK ? 0 : e;
    }
    return 0;
}

int TStarSocket::Send(const char* Buffer, int Length)
{
    const auto send = entries().send;
    return transferred(send ? send(SocketHandle, Buffer, Length, 0) : SOCKET_ERROR);
}

int TStarSocket::Receive(char* Buffer, int Length)
{
    const auto recv = entries().recv;
    return transferred(recv ? recv(SocketHandle, Buffer, Length, 0) : SOCKET_ERROR);
}

void TStarSocket::Close()
{
    if (LookupHandle != 0) {
        if (const auto cancel = entries().WSACancelAsyncRequest)
            cancel(LookupHandle);
        LookupHandle = 0;
    }
    stopTimer();
    if (SocketHandle != INVALID_SOCKET) {
        if (const auto close = entries().closesocket)
            close(SocketHandle);
        SocketError = lastError();
        SocketHandle = INVALID_SOCKET;
        Connected = false;
    }
}

QByteArray TStarSocket::LocalHostName()
{
    char buffer[256] = {};
    const auto read = entries().gethostname;
    const int r = read ? read(buffer, 255) : SOCKET_ERROR;
    SocketError = lastError();
    if (r != 0)
        return {};
    return QByteArray(buffer, qstrnlen(buffer, 255));
}

void TStarSocket::StartTimeout(int Seconds)
{
    stopTimer();
    if (Seconds != 0) {
        TimeoutCount = Seconds;
        TimerId = WindowHandle ? WindowHandle->setTimer(kTimerIdent, kTickMs) : 0;
    } else {
        TimerId = 0;
    }
}

void TStarSocket::stopTimer()
{
    if (TimerId == 0)
        return;
    if (WindowHandle)
        WindowHandle->killTimer(TimerId);
    TimerId = 0;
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

void TStarSocket::SocketWndProc(TMessage& Message)
{
    if (Message.Msg > kSocketMessage && OnMessage) {
        OnMessage(Message);
        return;
    }
    switch (Message.Msg) {
    case qp::WM_QUERYENDSESSION:
        Message.Result = 1;
        return;
    case qp::WM_TIMER:
        --TimeoutCount;
        if (TimeoutCount == 0) {
            Close();
            if (OnTimeout)
                OnTimeout(this);
        }
        return;
    case kLookupMessage:
        handleLookupCompletion(Message);
        return;
    case kSocketMessage:
        handleSocketNotification(Message);
        return;
    default:
        qp::defWindowProc(Message);
        return;
    }
}

void TStarSocket::handleLookupCompletion(const TMessage& message)
{
    stopTimer();
    SocketError = highWord(message.LParam);
    if (SocketError == 0) {
        const auto* entry = reinterpret_cast<const hostent*>(HostEntry);
        if (entry->h_addr_list && entry->h_addr_list[0])
            std::memcpy(&ResolvedAddress, entry->h_addr_list[0], sizeof ResolvedAddress);
    }
    LookupHandle = 0;
    LookupDone();
}

void TStarSocket::handleSocketNotification(const TMessage& message)
{
    stopTimer();
    const quint16 event = lowWord(message.LParam);
    SocketError = highWord(message.LParam);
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
        Connected = true;
        if (OnConnected)
            OnConnected(this);
        break;
    case FD_CLOSE:
        if (OnDisconnected)
            OnDisconnected(this);
        // Only a connection that is still ours is released; a late notification of a socket
        // closed meanwhile leaves the handle (-1, or a newer socket) alone.
        if (Connected) {
            if (const auto close = entries().closesocket)
                close(SocketHandle);
            Connected = false;
            SocketHandle = INVALID_SOCKET;
        }
        break;
    default:
        break;
    }
}

void TStarSocket::pumpMessages()
{
    qp::MessageWindow::pumpOnce(false);
}

void TStarSocket::waitForSocketEvent(int maxWaitMs)
{
    qp::MessageWindow::pumpOnce(true, maxWaitMs);
}
