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

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace keyring
{

enum class Request { Read, Store, Remove };
enum class Outcome {
    Done,        // read: the password came along; store, remove: done
    NotFound,    // read: nothing under the key
    Unavailable, // no keyring answered, or it refused: `reason` says what it said
};

// Runs once, on the event loop of the thread that started the request, unless `context` is
// gone by then.
using Finished = std::function<void(Outcome outcome, const QByteArray& secret, const QString& reason)>;

struct Backend {
    int abi;
    void (*start)(Request request, const QString& service, const QString& key, const QByteArray& secret,
                  QObject* context, Finished finished);
};

inline constexpr int kAbi = 1;
inline constexpr char kModuleFile[] = "libquillpod-keyring.so";
inline constexpr char kEntryPoint[] = "quillpod_keyring_backend";
using EntryPoint = const Backend* (*)();

} // namespace keyring
