#include "platform/SocketLibrary.h"

// Placeholder while the binding is being written: nothing loads.
namespace socketlib {

quint16 translateErrno(int posixErrno) { return posixErrno == 0 ? 0 : WSASYSCALLFAILURE; }
quint16 translateLookupError(int gaiError, int) { return gaiError == 0 ? 0 : WSAHOST_NOT_FOUND; }
EntryTable& entries()
{
    static EntryTable table;
    return table;
}
const std::vector<EntryRow>& entryRows()
{
    static const std::vector<EntryRow> rows;
    return rows;
}
ModuleHandle loadLibrary(const QByteArray&) { return nullptr; }
FarProc getProcAddress(ModuleHandle, int) { return nullptr; }
void freeLibrary(ModuleHandle) {}
void storeEntry(int, FarProc) {}
LookupResult systemResolve(const QByteArray&) { return {WSAHOST_NOT_FOUND, {}}; }

namespace testing {
void setFaults(const Faults&) {}
void resetFaults() {}
const Counters& counters()
{
    static Counters c;
    return c;
}
void resetCounters() {}
int loadReferences() { return 0; }
int startupCount() { return 0; }
void setResolver(Resolver) {}
bool waitForLookups(int) { return true; }
int registeredSockets() { return 0; }
} // namespace testing

} // namespace socketlib
