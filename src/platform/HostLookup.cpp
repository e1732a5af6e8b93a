#include "platform/HostLookup.h"

#include "platform/MessageWindow.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <unordered_map>

namespace platform
{

namespace
{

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

// Room for the alias list's end, the address list (fit entries and its end) and their bytes.
size_t addressesThatFit(size_t space, size_t wanted)
{
    return std::min(wanted, (space - sizeof(char*) * 2 - 1) / (sizeof(char*) + 4));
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
    const size_t fit = addressesThatFit(space, addresses.size());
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
void deliverLookup(platform::MessageWindow& window, HANDLE handle, const QByteArray& name,
                   const LookupResult& result)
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
    platform::WindowMessage m;
    m.Msg = request.msg;
    m.WParam = handle;
    m.LParam = static_cast<qint32>((quint32(error) << 16) | quint32(error == 0 ? kMaxHostEntry : 0));
    window.dispatch(m);
}

// On the worker's thread.
void finishLookup(HANDLE handle, const QByteArray& name, LookupResult result)
{
    Lookups& l = lookups();
    QMutexLocker lock(&l.mutex);
    auto it = l.pending.find(handle);
    if (it == l.pending.end())
        return; // cancelled: never answered
    const bool posted = platform::MessageWindow::postTo(
        it->second.window, [handle, name, result = std::move(result)](platform::MessageWindow& w) {
            deliverLookup(w, handle, name, result);
        });
    if (!posted)
        l.pending.erase(it);
}

HANDLE addRequest(const LookupRequest& request)
{
    Lookups& l = lookups();
    QMutexLocker lock(&l.mutex);
    const HANDLE handle = l.next++;
    if (l.next == 0)
        l.next = 1;
    l.pending[handle] = request;
    return handle;
}

} // namespace

HANDLE startLookup(quint64 windowId, quint32 msg, const QByteArray& name, char* buffer, int length,
                   Resolver resolver)
{
    const HANDLE handle = addRequest(LookupRequest{windowId, msg, buffer, length});
    if (name.size() > kMaxHostNameLength) {
        finishLookup(handle, name, LookupResult{WSAHOST_NOT_FOUND, {}});
    } else {
        lookupPool().start(
            [handle, name, resolver = std::move(resolver)] { finishLookup(handle, name, resolver(name)); });
    }
    return handle;
}

bool cancelLookup(HANDLE handle)
{
    Lookups& l = lookups();
    QMutexLocker lock(&l.mutex);
    return l.pending.erase(handle) != 0;
}

bool waitForLookupWorkers(int msecs)
{
    return lookupPool().waitForDone(msecs);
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

} // namespace platform
