// The socket library as the socket component sees it: a Windows Sockets 1.1 style layer,
// loaded and started at run time, whose operations are reached through one process-wide
// entry table. Here the library is this platform's POSIX socket layer: loading it binds the
// table to POSIX-backed operations, and every failure comes back as the Windows Sockets
// error number of the same name (SocketErrors.h).
//
// Asynchronous parts are delivered as messages to a platform::MessageWindow on the GUI thread, in the
// order in which they occur: socket notifications by SocketNotifier, host lookups by HostLookup.
// The test seams (faults, counters, the resolver) are in SocketSeams.h.
#pragma once

#include "platform/HostLookup.h"
#include "platform/SocketErrors.h"
#include "platform/TlsChannel.h"

#include <QByteArray>
#include <QtGlobal>

#include <netinet/in.h>

#include <vector>

namespace platform
{
class MessageWindow;
}

namespace platform
{

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
using HWND = platform::MessageWindow*;

// Notification events, in the low 16 bits of a socket message's lParam.
inline constexpr int FD_READ = 1;
inline constexpr int FD_WRITE = 2;
inline constexpr int FD_OOB = 4;
inline constexpr int FD_ACCEPT = 8;
inline constexpr int FD_CONNECT = 16;
inline constexpr int FD_CLOSE = 32;
// The end of a TLS handshake started with tlsStart, the TlsFailure in the high 16 bits (0: the
// session is up). A bit Windows Sockets never uses; it comes whatever the registered mask.
inline constexpr int FD_HANDSHAKE = 1024;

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
    HANDLE(*WSAAsyncGetHostByName)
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

// --- TLS on a connected socket: entry points beyond Windows Sockets 1.1 (no ordinal, called
// directly rather than through the entry table) ---
// tlsStart and discardReceived return 0, or SOCKET_ERROR with the number for WSAGetLastError;
// like the others they need the library started (WSANOTINITIALISED) and one of its sockets
// (WSAENOTSOCK).
//
// Starts a client handshake on a socket registered for notifications and connected (else
// WSAENOTCONN). It first throws away every byte received and not yet read, so that nothing sent
// in plain text before the handshake is ever read as if it came through TLS. WSAEISCONN if TLS
// was started on the socket already, WSAEINVAL if a pin is given that is not 32 bytes.
// Returns at once; the outcome arrives as the socket message with event FD_HANDSHAKE. From then
// on recv and send carry plaintext; their results and the notifications keep the rhythm of a
// plain connection, also when the peer closes, cuts the TLS stream short or resets it.
int tlsStart(SOCKET s, const TlsOptions& options);
// Throws away every byte received and not yet read (after TLS is up: the plaintext); WSAENOTCONN
// on a socket that is not connected. A read notification follows the next bytes that come.
int discardReceived(SOCKET s);
// The outcome of the handshake on that socket; failure None and no text while none has ended.
TlsResult tlsResult(SOCKET s);

// How the process uses the library now.
struct LibraryUse {
    int references = 0; // loadLibrary references held
    int startups = 0;   // WSAStartup calls not yet matched by WSACleanup
};
LibraryUse libraryUse();

} // namespace platform
