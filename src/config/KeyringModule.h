// The keyring module's interface: what config/Keyring.cpp asks the module for and what the
// module (src/keyring) hands back.
//
// QtKeychain brings Qt's D-Bus library and, through it, libdbus, libsystemd and libgcrypt:
// linked into the programs, they are mapped and relocated before main runs, on every start
// (quillpod-send would need none of them otherwise), while most starts and most sends never
// touch the keyring. So only the module links QtKeychain, and config/Keyring.cpp opens it
// (platform/ProgramModule.h: by name, found through the programs' run path) when the first
// request comes. The interface belongs to the side that opens the module; the module builds on
// it.
//
// The module and the programs are built together from one tree; kKeyringAbi guards against a
// module left over from another build.
#pragma once

#include "config/Keyring.h"

namespace config
{

enum class KeyringRequest { Read, Store, Remove };

struct KeyringBackend {
    int abi;
    // Starts the request under the service config::kService; `finished` runs once, on the
    // event loop, with the keyring's answer, unless `context` is gone by then.
    void (*start)(KeyringRequest request, const QString& key, const QByteArray& secret, QObject* context,
                  Callback finished);
};

inline constexpr int kKeyringAbi = 1;
inline constexpr char kKeyringModuleFile[] = "libquillpod-keyring.so";
inline constexpr char kKeyringEntryPoint[] = "quillpod_keyring_backend";
using KeyringEntryPoint = const KeyringBackend* (*)();

} // namespace config
