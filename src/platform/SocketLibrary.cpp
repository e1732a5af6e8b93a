#include "platform/SocketLibrary.h"

#include "platform/MessageWindow.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace socketlib
{

// ---------------------------------------------------------------------------------------------
// Error numbers
// ---------------------------------------------------------------------------------------------

namespace
{

enum class Source { Errno, Lookup };
struct Translation {
    Source source;
    int code;
    quint16 wsa;
};

// Every POSIX number the socket calls and getaddrinfo can give, with the Windows Sockets
// number of the same name. Where the two layers name one situation differently the row
// says why.
constexpr Translation kTranslations[] = {
    {Source::Errno, EINTR, WSAEINTR},
    // Winsock reports a handle that is no open socket as WSAENOTSOCK, never WSAEBADF.
    {Source::Errno, EBADF, WSAENOTSOCK},
    {Source::Errno, EACCES, WSAEACCES},
    {Source::Errno, EPERM, WSAEACCES}, // refused by local policy: the nearest Winsock name
    {Source::Errno, EFAULT, WSAEFAULT},
    {Source::Errno, EINVAL, WSAEINVAL},
    {Source::Errno, EMFILE, WSAEMFILE},
    {Source::Errno, ENFILE, WSAEMFILE},
    {Source::Errno, EWOULDBLOCK, WSAEWOULDBLOCK},
    {Source::Errno, EAGAIN, WSAEWOULDBLOCK},
    // A non-blocking connect under way is EINPROGRESS here and WSAEWOULDBLOCK in Winsock
    // (whose WSAEINPROGRESS means a blocking call is running, which cannot happen here).
    {Source::Errno, EINPROGRESS, WSAEWOULDBLOCK},
    {Source::Errno, EALREADY, WSAEALREADY},
    {Source::Errno, ENOTSOCK, WSAENOTSOCK},
    {Source::Errno, EDESTADDRREQ, WSAEDESTADDRREQ},
    {Source::Errno, EMSGSIZE, WSAEMSGSIZE},
    {Source::Errno, EPROTOTYPE, WSAEPROTOTYPE},
    {Source::Errno, ENOPROTOOPT, WSAENOPROTOOPT},
    {Source::Errno, EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {Source::Errno, ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {Source::Errno, EOPNOTSUPP, WSAEOPNOTSUPP},
    {Source::Errno, EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {Source::Errno, EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {Source::Errno, EADDRINUSE, WSAEADDRINUSE},
    {Source::Errno, EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {Source::Errno, ENETDOWN, WSAENETDOWN},
    {Source::Errno, ENETUNREACH, WSAENETUNREACH},
    {Source::Errno, ENETRESET, WSAENETRESET},
    {Source::Errno, ECONNABORTED, WSAECONNABORTED},
    {Source::Errno, ECONNRESET, WSAECONNRESET},
    // Writing to a connection the peer has reset: Winsock says WSAECONNRESET.
    {Source::Errno, EPIPE, WSAECONNRESET},
    {Source::Errno, ENOBUFS, WSAENOBUFS},
    {Source::Errno, ENOMEM, WSAENOBUFS},
    {Source::Errno, EISCONN, WSAEISCONN},
    {Source::Errno, ENOTCONN, WSAENOTCONN},
    {Source::Errno, ESHUTDOWN, WSAESHUTDOWN},
    {Source::Errno, ETOOMANYREFS, WSAETOOMANYREFS},
    {Source::Errno, ETIMEDOUT, WSAETIMEDOUT},
    {Source::Errno, ECONNREFUSED, WSAECONNREFUSED},
    {Source::Errno, ELOOP, WSAELOOP},
    {Source::Errno, ENAMETOOLONG, WSAENAMETOOLONG},
    {Source::Errno, EHOSTDOWN, WSAEHOSTDOWN},
    {Source::Errno, EHOSTUNREACH, WSAEHOSTUNREACH},
    {Source::Errno, ENOTEMPTY, WSAENOTEMPTY},
    {Source::Errno, EUSERS, WSAEUSERS},
    {Source::Errno, EDQUOT, WSAEDQUOT},
    {Source::Errno, ESTALE, WSAESTALE},
    {Source::Errno, EREMOTE, WSAEREMOTE},
    {Source::Lookup, EAI_NONAME, WSAHOST_NOT_FOUND},
    {Source::Lookup, EAI_AGAIN, WSATRY_AGAIN},
    {Source::Lookup, EAI_FAIL, WSANO_RECOVERY},
#ifdef EAI_NODATA
    {Source::Lookup, EAI_NODATA, WSANO_DATA},
#endif
#ifdef EAI_ADDRFAMILY
    {Source::Lookup, EAI_ADDRFAMILY, WSANO_DATA}, // the name has no IPv4 address
#endif
    {Source::Lookup, EAI_FAMILY, WSAEAFNOSUPPORT},
    {Source::Lookup, EAI_SOCKTYPE, WSAESOCKTNOSUPPORT},
    {Source::Lookup, EAI_SERVICE, WSAHOST_NOT_FOUND},
    {Source::Lookup, EAI_BADFLAGS, WSAEINVAL},
    {Source::Lookup, EAI_MEMORY, WSAENOBUFS},
    {Source::Lookup, EAI_OVERFLOW, WSAENOBUFS},
};

quint16 lookUp(Source source, int code)
{
    for (const Translation& t : kTranslations)
        if (t.source == source && t.code == code)
            return t.wsa;
    return WSASYSCALLFAILURE;
}

} // namespace

quint16 translateErrno(int posixErrno)
{
    return posixErrno == 0 ? 0 : lookUp(Source::Errno, posixErrno);
}

quint16 translateLookupError(int gaiError, int posixErrno)
{
    if (gaiError == 0)
        return 0;
    if (gaiError == EAI_SYSTEM)
        return posixErrno == 0 ? quint16(WSANO_RECOVERY) : translateErrno(posixErrno);
    return lookUp(Source::Lookup, gaiError);
}

// ---------------------------------------------------------------------------------------------
// Process-wide state of the library
// ---------------------------------------------------------------------------------------------

namespace
{

thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};   // WSAStartup calls not yet matched by WSACleanup
std::atomic<int> g_references{0}; // loadLibrary references held
testing::Faults g_faults;
testing::Counters g_counters;
Resolver g_resolver; // empty: systemResolve

// A failing call leaves its number for WSAGetLastError; a succeeding one clears it, so a
// would-block number of an earlier call never reads as the outcome of a later one.
int fail(quint16 wsa)
{
    t_lastError = wsa;
    return SOCKET_ERROR;
}
int failErrno(int posixErrno)
{
    return fail(translateErrno(posixErrno));
}
void succeed()
{
    t_lastError = 0;
}

bool running()
{
    if (g_startups.load() > 0)
        return true;
    fail(WSANOTINITIALISED);
    return false;
}

// The library's own sockets, so that no call ever acts on a descriptor this layer did not
// create (a handle kept after its socket was closed might by then name another file).
std::set<int>& openSockets()
{
    static std::set<int> sockets;
    return sockets;
}

bool isOurSocket(SOCKET s)
{
    if (openSockets().count(s) != 0)
        return true;
    fail(WSAENOTSOCK);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Socket notifications (WSAAsyncSelect)
// ---------------------------------------------------------------------------------------------

// Turns readiness of one socket into posted messages with the Windows Sockets rhythm: a read
// notification is not repeated until recv has been called again; a write notification comes
// once when the connection is made and once after each send that would block; the connect
// notification is the first writability with the socket's pending error; the close
// notification is a read that finds the end of the stream (peeking, so data stays for recv).
class Selector final : public QObject
{
public:
    Selector(SOCKET s, quint64 window, quint32 msg, qint32 mask)
        : m_socket(s), m_window(window), m_msg(msg), m_mask(mask),
          m_read(new QSocketNotifier(s, QSocketNotifier::Read, this)),
          m_write(new QSocketNotifier(s, QSocketNotifier::Write, this))
    {
        m_read->setEnabled(false);
        m_write->setEnabled(false);
        QObject::connect(m_read, &QSocketNotifier::activated, this, [this] { onReadable(); });
        QObject::connect(m_write, &QSocketNotifier::activated, this, [this] { onWritable(); });
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
            becomeConnected();
    }

    void connectStarted()
    {
        if (m_phase != Phase::Idle)
            return;
        m_phase = Phase::Connecting;
        m_write->setEnabled(true);
    }

    void afterRecv()
    {
        if (m_phase == Phase::Connected && (m_mask & (FD_READ | FD_CLOSE)))
            m_read->setEnabled(true);
    }

    // The reset found while connecting, once, for the recv that meets the end of the data.
    quint16 takeReset()
    {
        const quint16 r = m_recvReset;
        m_recvReset = 0;
        return r;
    }

    void afterBlockedSend()
    {
        if (m_phase == Phase::Connected && (m_mask & FD_WRITE))
            m_write->setEnabled(true);
    }

private:
    enum class Phase { Idle, Connecting, Connected, Failed, Closed };

    void post(int event, quint16 error)
    {
        if (!(m_mask & event))
            return;
        qp::WindowMessage m;
        m.Msg = m_msg;
        m.WParam = static_cast<quint32>(m_socket);
        m.LParam = static_cast<qint32>((quint32(error) << 16) | quint32(event));
        qp::MessageWindow::postTo(m_window, [m](qp::MessageWindow& w) mutable { w.dispatch(m); });
    }

    void becomeConnected()
    {
        m_phase = Phase::Connected;
        post(FD_WRITE, 0);
        afterRecv();
    }

    void onWritable()
    {
        m_write->setEnabled(false);
        if (m_phase == Phase::Connecting) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            int error = 0;
            if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
                socklen_t len = sizeof error;
                if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
            }
            // A reset that came in before this first look means the connection was made and
            // lost already: report the connect as made, the data still queued as readable,
            // and the reset with the close (reading the error here has cleared it).
            if (error == ECONNRESET || error == EPIPE) {
                m_reset = translateErrno(error);
                m_recvReset = m_reset;
                error = 0;
            }
            if (error != 0) {
                m_phase = Phase::Failed;
                m_read->setEnabled(false);
                post(FD_CONNECT, translateErrno(error));
                return;
            }
            post(FD_CONNECT, 0);
            becomeConnected();
        } else if (m_phase == Phase::Connected) {
            post(FD_WRITE, 0);
        }
    }

    void onReadable()
    {
        char byte;
        const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const int error = n < 0 ? errno : 0;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
            return;
        m_read->setEnabled(false);
        if (n > 0) {
            post(FD_READ, 0);
            return;
        }
        m_phase = Phase::Closed;
        m_write->setEnabled(false);
        post(FD_CLOSE, n == 0 && m_reset != 0 ? m_reset : translateErrno(error));
    }

    SOCKET m_socket;
    quint64 m_window;
    quint32 m_msg;
    qint32 m_mask;
    QSocketNotifier* m_read;
    QSocketNotifier* m_write;
    Phase m_phase = Phase::Idle;
    quint16 m_reset = 0;
    quint16 m_recvReset = 0;
};

std::unordered_map<SOCKET, std::unique_ptr<Selector>>& selectors()
{
    static std::unordered_map<SOCKET, std::unique_ptr<Selector>> map;
    return map;
}

Selector* selectorOf(SOCKET s)
{
    auto it = selectors().find(s);
    return it == selectors().end() ? nullptr : it->second.get();
}

void releaseSocket(SOCKET s)
{
    selectors().erase(s); // notifiers go before the descriptor does
    openSockets().erase(s);
    ::close(s);
}

// ---------------------------------------------------------------------------------------------
// Host lookups (WSAAsyncGetHostByName)
// ---------------------------------------------------------------------------------------------

struct LookupRequest {
    quint64 window;
    quint32 msg;
    char* buffer;
    int length;
};

struct Lookups {
    QMutex mutex;
    std::unordered_map<HANDLE, LookupRequest> pending;
    HANDLE next = 1;
};

Lookups& lookups()
{
    static auto* l = new Lookups; // workers may still finish while the program ends
    return *l;
}

QThreadPool& lookupPool()
{
    static QThreadPool pool;
    return pool;
}

// Writes a host entry into the caller's buffer: the hostent record, then its lists and the
// addresses. Returns 0, or WSAENOBUFS when not even one address fits.
quint16 writeHostEntry(char* buffer, int length, const QByteArray& name,
                       const std::vector<quint32>& addresses)
{
    void* p = buffer;
    size_t space = static_cast<size_t>(length);
    if (!std::align(alignof(hostent), sizeof(hostent), p, space))
        return WSAENOBUFS;
    auto* entry = static_cast<hostent*>(p);
    char* cursor = static_cast<char*>(p) + sizeof(hostent);
    space -= sizeof(hostent);
    const size_t fixed = sizeof(char*) * 3 + 4; // alias end, one address, list end, its bytes
    if (space < fixed + 1)
        return WSAENOBUFS;
    const size_t fit = std::min(addresses.size(), (space - sizeof(char*) * 2 - 1) / (sizeof(char*) + 4));
    auto** aliases = reinterpret_cast<char**>(cursor);
    aliases[0] = nullptr;
    auto** list = aliases + 1;
    char* bytes = reinterpret_cast<char*>(list + fit + 1);
    for (size_t i = 0; i < fit; ++i) {
        list[i] = bytes + 4 * i;
        std::memcpy(list[i], &addresses[i], 4);
    }
    list[fit] = nullptr;
    char* nameAt = bytes + 4 * fit;
    const size_t nameRoom = static_cast<size_t>(buffer + length - nameAt);
    const size_t nameLength = std::min(static_cast<size_t>(name.size()), nameRoom - 1);
    std::memcpy(nameAt, name.constData(), nameLength);
    nameAt[nameLength] = '\0';
    entry->h_name = nameAt;
    entry->h_aliases = aliases;
    entry->h_addrtype = AF_INET;
    entry->h_length = 4;
    entry->h_addr_list = list;
    return 0;
}

// On the window's thread: the request is still wanted unless it was cancelled meanwhile.
void deliverLookup(qp::MessageWindow& window, HANDLE handle, const QByteArray& name, LookupResult result)
{
    LookupRequest request;
    {
        Lookups& l = lookups();
        QMutexLocker lock(&l.mutex);
        auto it = l.pending.find(handle);
        if (it == l.pending.end())
            return;
        request = it->second;
        l.pending.erase(it);
    }
    quint16 error = result.error;
    if (error == 0 && result.addresses.empty())
        error = WSANO_DATA;
    if (error == 0)
        error = writeHostEntry(request.buffer, request.length, name, result.addresses);
    qp::WindowMessage m;
    m.Msg = request.msg;
    m.WParam = handle;
    m.LParam = static_cast<qint32>((quint32(error) << 16) | quint32(error == 0 ? kMaxHostEntry : 0));
    window.dispatch(m);
}

void finishLookup(HANDLE handle, const QByteArray& name, LookupResult result)
{
    Lookups& l = lookups();
    QMutexLocker lock(&l.mutex);
    auto it = l.pending.find(handle);
    if (it == l.pending.end())
        return; // cancelled: never answered
    const bool posted = qp::MessageWindow::postTo(
        it->second.window, [handle, name, result = std::move(result)](qp::MessageWindow& w) mutable {
            deliverLookup(w, handle, name, std::move(result));
        });
    if (!posted)
        l.pending.erase(it);
}

// ---------------------------------------------------------------------------------------------
// The operations bound into the entry table
// ---------------------------------------------------------------------------------------------

int wsClosesocket(SOCKET s)
{
    if (!running() || !isOurSocket(s))
        return SOCKET_ERROR;
    releaseSocket(s);
    succeed();
    return 0;
}

int wsConnect(SOCKET s, const sockaddr* name, int namelen)
{
    if (!running() || !isOurSocket(s))
        return SOCKET_ERROR;
    if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return fail(WSAEFAULT);
    const int r = ::connect(s, name, static_cast<socklen_t>(namelen));
    const int error = r == 0 ? 0 : errno;
    if (r == 0 || error == EINPROGRESS)
        if (Selector* sel = selectorOf(s))
            sel->connectStarted();
    if (r == 0) {
        succeed();
        return 0;
    }
    return failErrno(error);
}

quint16 wsHtons(quint16 hostshort)
{
    return htons(hostshort);
}

quint32 wsInetAddr(const char* cp)
{
    if (cp == nullptr)
        return INADDR_NONE;
    return ::inet_addr(cp);
}

char* wsInetNtoa(in_addr in)
{
    thread_local char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &in, text, sizeof text))
        return nullptr;
    return text;
}

int wsRecv(SOCKET s, char* buf, int len, int flags)
{
    if (!running() || !isOurSocket(s))
        return SOCKET_ERROR;
    if (len < 0)
        return fail(WSAEINVAL);
    const ssize_t n = ::recv(s, buf, static_cast<size_t>(len), flags);
    const int error = errno;
    Selector* sel = selectorOf(s);
    if (sel)
        sel->afterRecv();
    if (n < 0)
        return failErrno(error);
    if (n == 0 && len > 0 && sel)
        if (const quint16 reset = sel->takeReset())
            return fail(reset);
    succeed();
    return static_cast<int>(n);
}

int wsSend(SOCKET s, const char* buf, int len, int flags)
{
    if (!running() || !isOurSocket(s))
        return SOCKET_ERROR;
    if (len < 0)
        return fail(WSAEINVAL);
    const ssize_t n = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            if (Selector* sel = selectorOf(s))
                sel->afterBlockedSend();
        return failErrno(error);
    }
    succeed();
    return static_cast<int>(n);
}

SOCKET wsSocket(int af, int type, int protocol)
{
    if (!running())
        return INVALID_SOCKET;
    const int s = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    if (type == SOCK_STREAM) {
        // Commands and replies are short: hand each write to the peer at once instead of
        // letting Nagle hold the last segment until the peer's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    openSockets().insert(s);
    succeed();
    return s;
}

int wsGethostname(char* name, int namelen)
{
    if (!running())
        return SOCKET_ERROR;
    if (name == nullptr || namelen <= 0)
        return fail(WSAEFAULT);
    if (::gethostname(name, static_cast<size_t>(namelen)) != 0)
        return failErrno(errno == ENAMETOOLONG ? EFAULT : errno);
    name[namelen - 1] = '\0';
    succeed();
    return 0;
}

int wsAsyncSelect(SOCKET s, HWND hWnd, quint32 wMsg, qint32 lEvent)
{
    if (!running() || !isOurSocket(s))
        return SOCKET_ERROR;
    if (lEvent != 0 && hWnd == nullptr)
        return fail(WSAEINVAL);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return failErrno(errno);
    selectors().erase(s);
    if (lEvent != 0)
        selectors()[s] = std::make_unique<Selector>(s, hWnd->id(), wMsg, lEvent);
    succeed();
    return 0;
}

HANDLE wsAsyncGetHostByName(HWND hWnd, quint32 wMsg, const char* name, char* buf, int buflen)
{
    if (!running())
        return 0;
    if (hWnd == nullptr || name == nullptr || buf == nullptr) {
        fail(WSAEFAULT);
        return 0;
    }
    if (buflen < static_cast<int>(sizeof(hostent) + 64)) {
        fail(WSAENOBUFS);
        return 0;
    }
    const size_t length = ::strnlen(name, kMaxHostNameLength + 1);
    const QByteArray host(name, static_cast<qsizetype>(length));
    Lookups& l = lookups();
    HANDLE handle;
    {
        QMutexLocker lock(&l.mutex);
        handle = l.next++;
        if (l.next == 0)
            l.next = 1;
        l.pending[handle] = LookupRequest{hWnd->id(), wMsg, buf, buflen};
    }
    if (length > static_cast<size_t>(kMaxHostNameLength)) {
        finishLookup(handle, host, LookupResult{WSAHOST_NOT_FOUND, {}});
    } else {
        Resolver resolver = g_resolver ? g_resolver : Resolver(systemResolve);
        lookupPool().start([handle, host, resolver] { finishLookup(handle, host, resolver(host)); });
    }
    succeed();
    return handle;
}

int wsCancelAsyncRequest(HANDLE handle)
{
    if (!running())
        return SOCKET_ERROR;
    Lookups& l = lookups();
    QMutexLocker lock(&l.mutex);
    if (l.pending.erase(handle) == 0)
        return fail(WSAEINVAL);
    succeed();
    return 0;
}

int wsGetLastError()
{
    return t_lastError;
}

int wsStartup(quint16 wVersionRequired, WSAData* data)
{
    if (g_faults.startupError != 0)
        return g_faults.startupError;
    if (data == nullptr)
        return WSAEFAULT;
    const int major = wVersionRequired & 0xff;
    const int minor = wVersionRequired >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    *data = WSAData{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    qstrncpy(data->szDescription, "Quillpod sockets on POSIX", sizeof data->szDescription);
    qstrncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus);
    rlimit files{};
    rlim_t most = 32767;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < most)
        most = files.rlim_cur;
    data->iMaxSockets = static_cast<quint16>(most);
    data->iMaxUdpDg = 65467;
    ++g_startups;
    ++g_counters.startups;
    return 0;
}

int wsCleanup()
{
    ++g_counters.cleanups;
    if (g_startups.load() <= 0)
        return fail(WSANOTINITIALISED);
    if (--g_startups == 0) {
        // The last user leaves: like Winsock, release every socket still open.
        const std::set<int> left = openSockets();
        for (int s : left)
            releaseSocket(s);
    }
    succeed();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------------------------

struct Entry {
    int ordinal;
    const char* name;
    FarProc proc;
    void (*store)(FarProc);
};

template <auto Slot> void storeSlot(FarProc proc)
{
    using Pointer = std::remove_reference_t<decltype(entries().*Slot)>;
    entries().*Slot = reinterpret_cast<Pointer>(proc);
}

template <class F> FarProc farProc(F* f)
{
    return reinterpret_cast<FarProc>(f);
}

const std::vector<Entry>& entryPoints()
{
    static const std::vector<Entry> table = {
        {3, "closesocket", farProc(wsClosesocket), storeSlot<&EntryTable::closesocket>},
        {4, "connect", farProc(wsConnect), storeSlot<&EntryTable::connect>},
        {9, "htons", farProc(wsHtons), storeSlot<&EntryTable::htons>},
        {10, "inet_addr", farProc(wsInetAddr), storeSlot<&EntryTable::inet_addr>},
        {11, "inet_ntoa", farProc(wsInetNtoa), storeSlot<&EntryTable::inet_ntoa>},
        {16, "recv", farProc(wsRecv), storeSlot<&EntryTable::recv>},
        {19, "send", farProc(wsSend), storeSlot<&EntryTable::send>},
        {23, "socket", farProc(wsSocket), storeSlot<&EntryTable::socket>},
        {57, "gethostname", farProc(wsGethostname), storeSlot<&EntryTable::gethostname>},
        {101, "WSAAsyncSelect", farProc(wsAsyncSelect), storeSlot<&EntryTable::WSAAsyncSelect>},
        {103, "WSAAsyncGetHostByName", farProc(wsAsyncGetHostByName),
         storeSlot<&EntryTable::WSAAsyncGetHostByName>},
        {108, "WSACancelAsyncRequest", farProc(wsCancelAsyncRequest),
         storeSlot<&EntryTable::WSACancelAsyncRequest>},
        {111, "WSAGetLastError", farProc(wsGetLastError), storeSlot<&EntryTable::WSAGetLastError>},
        {115, "WSAStartup", farProc(wsStartup), storeSlot<&EntryTable::WSAStartup>},
        {116, "WSACleanup", farProc(wsCleanup), storeSlot<&EntryTable::WSACleanup>},
    };
    return table;
}

// The one library this layer provides; its handle is the address of this marker.
char g_module;

} // namespace

EntryTable& entries()
{
    static EntryTable table;
    return table;
}

const std::vector<EntryRow>& entryRows()
{
    static const std::vector<EntryRow> rows = [] {
        std::vector<EntryRow> r;
        for (const Entry& e : entryPoints())
            r.push_back({e.ordinal, e.name});
        return r;
    }();
    return rows;
}

ModuleHandle loadLibrary(const QByteArray& name)
{
    g_counters.lastName = name;
    if (g_faults.failLoad || name.compare(QByteArrayLiteral("WSOCK32.DLL"), Qt::CaseInsensitive) != 0)
        return nullptr;
    ++g_references;
    ++g_counters.loads;
    return &g_module;
}

FarProc getProcAddress(ModuleHandle module, int ordinal)
{
    if (module != &g_module || ordinal == g_faults.missingOrdinal)
        return nullptr;
    for (const Entry& e : entryPoints())
        if (e.ordinal == ordinal)
            return e.proc;
    return nullptr;
}

void freeLibrary(ModuleHandle module)
{
    if (module != &g_module)
        return;
    ++g_counters.frees;
    if (g_references.load() > 0)
        --g_references;
}

void storeEntry(int ordinal, FarProc proc)
{
    for (const Entry& e : entryPoints())
        if (e.ordinal == ordinal)
            e.store(proc);
}

LookupResult systemResolve(const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    LookupResult result;
    if (r != 0) {
        result.error = translateLookupError(r, errno);
        return result;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const quint32 address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        if (std::find(result.addresses.begin(), result.addresses.end(), address) == result.addresses.end())
            result.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (result.addresses.empty())
        result.error = WSANO_DATA;
    return result;
}

namespace testing
{

void setFaults(const Faults& faults)
{
    g_faults = faults;
}
void resetFaults()
{
    g_faults = Faults{};
}
const Counters& counters()
{
    return g_counters;
}
void resetCounters()
{
    g_counters = Counters{};
}
int loadReferences()
{
    return g_references.load();
}
int startupCount()
{
    return g_startups.load();
}
void setResolver(Resolver resolver)
{
    g_resolver = std::move(resolver);
}
bool waitForLookups(int msecs)
{
    return lookupPool().waitForDone(msecs);
}
int registeredSockets()
{
    return static_cast<int>(selectors().size());
}

} // namespace testing

} // namespace socketlib
