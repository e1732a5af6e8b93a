// The socket library as the socket component sees it: a Windows Sockets 1.1 style layer,
// loaded and started at run time, whose operations are reached through one process-wide
// entry table. Here the library is this platform's POSIX socket layer: loading it binds the
// table to POSIX-backed operations, and every failure comes back as the Windows Sockets
// error number of the same name (see translateErrno / translateLookupError).
//
// Asynchronous parts (socket notifications, host lookups) are delivered as messages to a
// qp::MessageWindow on the GUI thread, in the order in which they occur.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <netinet/in.h>

#include <functional>
#include <vector>

namespace qp
{
class MessageWindow;
}

namespace socketlib
{

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
using HWND = qp::MessageWindow*;
using HANDLE = quint32; // an asynchronous request; 0 is none

// Notification events, in the low 16 bits of a socket message's lParam.
inline constexpr int FD_READ = 1;
inline constexpr int FD_WRITE = 2;
inline constexpr int FD_OOB = 4;
inline constexpr int FD_ACCEPT = 8;
inline constexpr int FD_CONNECT = 16;
inline constexpr int FD_CLOSE = 32;

// Windows Sockets error numbers.
enum : quint16 {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSASYSCALLFAILURE = 10107, // an error this layer has no Windows Sockets name for
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// POSIX errno -> Windows Sockets number (0 stays 0; an errno without counterpart gives
// WSASYSCALLFAILURE).
quint16 translateErrno(int posixErrno);
// getaddrinfo() result -> Windows Sockets number (0 stays 0). EAI_SYSTEM uses `posixErrno`.
quint16 translateLookupError(int gaiError, int posixErrno = 0);

// The start-up information record of Windows Sockets 1.1.
struct WSAData {
    quint16 wVersion = 0;
    quint16 wHighVersion = 0;
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
    quint16 iMaxSockets = 0;
    quint16 iMaxUdpDg = 0;
    char* lpVendorInfo = nullptr;
};

// Size of the largest host entry a lookup writes (MAXGETHOSTSTRUCT).
inline constexpr int kMaxHostEntry = 1024;
// Longest host name looked up; a longer one is not found (WSAHOST_NOT_FOUND).
inline constexpr int kMaxHostNameLength = 253;

// The fifteen operations the component calls, in the order of their ordinals.
struct EntryTable {
    int (*closesocket)(SOCKET s) = nullptr;                                            // 3
    int (*connect)(SOCKET s, const sockaddr* name, int namelen) = nullptr;             // 4
    quint16 (*htons)(quint16 hostshort) = nullptr;                                     // 9
    quint32 (*inet_addr)(const char* cp) = nullptr;                                    // 10
    char* (*inet_ntoa)(in_addr in) = nullptr;                                          // 11
    int (*recv)(SOCKET s, char* buf, int len, int flags) = nullptr;                    // 16
    int (*send)(SOCKET s, const char* buf, int len, int flags) = nullptr;              // 19
    SOCKET (*socket)(int af, int type, int protocol) = nullptr;                        // 23
    int (*gethostname)(char* name, int namelen) = nullptr;                             // 57
    int (*WSAAsyncSelect)(SOCKET s, HWND hWnd, quint32 wMsg, qint32 lEvent) = nullptr; // 101
    HANDLE (*WSAAsyncGetHostByName)
    (HWND hWnd, quint32 wMsg, const char* name, char* buf,
     int buflen) = nullptr;                                                    // 103
    int (*WSACancelAsyncRequest)(HANDLE hAsyncTaskHandle) = nullptr;           // 108
    int (*WSAGetLastError)() = nullptr;                                        // 111
    int (*WSAStartup)(quint16 wVersionRequired, WSAData* lpWSAData) = nullptr; // 115
    int (*WSACleanup)() = nullptr;                                             // 116
};

// The process-wide entry table. Binding writes the slots it reaches; nothing resets them.
EntryTable& entries();

// The ordinals bound, in binding order, with the slot each fills.
struct EntryRow {
    int ordinal;
    const char* name;
};
const std::vector<EntryRow>& entryRows();

// Module handling, as the system's loader would do it.
using FarProc = void (*)();
using ModuleHandle = void*; // nullptr: not loaded
// Loads the library of that name ("WSOCK32.DLL", any case, is this platform's socket layer);
// each load counts one reference.
ModuleHandle loadLibrary(const QByteArray& name);
// The entry point of that ordinal; nullptr if the library has none.
FarProc getProcAddress(ModuleHandle module, int ordinal);
// Drops one reference.
void freeLibrary(ModuleHandle module);

// Binds one slot of the entry table from the pointer getProcAddress gave for its row.
void storeEntry(int ordinal, FarProc proc);

// Host lookups: the resolver runs on a worker thread and must not touch the GUI.
struct LookupResult {
    quint16 error = 0;              // Windows Sockets number; 0 = found
    std::vector<quint32> addresses; // IPv4, network byte order, first one first
};
using Resolver = std::function<LookupResult(const QByteArray& name)>;
LookupResult systemResolve(const QByteArray& name); // getaddrinfo, IPv4

// Test seams. Everything here is for the GUI thread of a test.
namespace testing
{
struct Faults {
    bool failLoad = false;  // loadLibrary finds no library
    int missingOrdinal = 0; // getProcAddress has no entry for this ordinal
    int startupError = 0;   // WSAStartup fails with this number
};
void setFaults(const Faults& faults);
void resetFaults();

struct Counters {
    int loads = 0;       // successful loadLibrary calls
    int frees = 0;       // freeLibrary calls
    int startups = 0;    // successful WSAStartup calls
    int cleanups = 0;    // WSACleanup calls
    QByteArray lastName; // name of the last loadLibrary call
};
const Counters& counters();
void resetCounters();
int loadReferences(); // references held on the library now
int startupCount();   // WSAStartup calls not yet matched by WSACleanup

// Resolver used by lookups started from now on; an empty function restores the system's.
void setResolver(Resolver resolver);
// Waits until every lookup worker has finished (true) or msecs have passed (false).
bool waitForLookups(int msecs);
// Sockets with notification registrations now (leak checks).
int registeredSockets();
} // namespace testing

} // namespace socketlib
