// The desktop keyring as a module of its own, opened the first time a password is asked for.
//
// QtKeychain brings Qt's D-Bus library and, through it, libdbus, libsystemd and libgcrypt:
// linked into the programs, they are mapped and relocated before main runs, on every start
// (quillpod-send would need none of them otherwise), while most starts and most sends never
// touch the keyring. So only this module links QtKeychain, and config/Keyring.cpp opens it
// (dlopen, by name, found through the programs' run path) when the first request comes.
//
// The module and the programs are built together from one tree; kAbi guards against a module
// left over from another build.
#pragma once

#include "config/Keyring.h"

namespace keyring
{

enum class Request { Read, Store, Remove };

struct Backend {
    int abi;
    // Starts the request under the service config::kService; `finished` runs once, on the
    // event loop, with the keyring's answer, unless `context` is gone by then.
    void (*start)(Request request, const QString& key, const QByteArray& secret, QObject* context,
                  config::Callback finished);
};

inline constexpr int kAbi = 1;
inline constexpr char kModuleFile[] = "libquillpod-keyring.so";
inline constexpr char kEntryPoint[] = "quillpod_keyring_backend";
using EntryPoint = const Backend* (*)();

} // namespace keyring
