#include "config/Keyring.h"

#include "platform/Codec.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "keyring/Backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace config
{

namespace
{

// The keyring module, opened once; none, with the loader's words, when it cannot be.
struct Module {
    const keyring::Backend* backend = nullptr;
    QString failure;
};

// The module by name, as the loader finds it for the program (its run path first). Where
// something stands between the program and dlopen (a sanitizer's interceptor: the loader then
// searches for that library instead), the same directories are tried one by one, as the
// loader lists them for the program itself.
void* openModule(QString* failure)
{
    if (void* handle = ::dlopen(keyring::kModuleFile, RTLD_NOW | RTLD_LOCAL))
        return handle;
    *failure = QString::fromLocal8Bit(::dlerror());
    void* program = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!program || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return nullptr;
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (::dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return nullptr;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const std::string path = std::string(info->dls_serpath[i].dls_name) + '/' + keyring::kModuleFile;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        *failure = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    return nullptr;
}

const Module& module()
{
    static const Module loaded = [] {
        Module m;
        QString why;
        void* handle = openModule(&why);
        if (!handle) {
            m.failure = QStringLiteral("the keyring module cannot be loaded: %1").arg(why);
            return m;
        }
        const auto entry = reinterpret_cast<keyring::EntryPoint>(::dlsym(handle, keyring::kEntryPoint));
        const keyring::Backend* backend = entry ? entry() : nullptr;
        if (!backend || backend->abi != keyring::kAbi) {
            m.failure = QStringLiteral("%1 is not this program's keyring module")
                            .arg(QLatin1String(keyring::kModuleFile));
            return m;
        }
        m.backend = backend;
        return m;
    }();
    return loaded;
}

// Starts the request and answers once: with the keyring's result, or Unavailable when the
// limit comes first; an answer that comes after the limit is dropped.
void run(keyring::Request request, const QString& key, const QByteArray& secret, QObject* context,
         Callback done, int limitMs)
{
    auto pending = std::make_shared<Callback>(std::move(done));
    QPointer<QObject> alive(context);
    auto finish = [pending, alive](const Answer& a) {
        if (!*pending)
            return;
        Callback call = std::move(*pending);
        *pending = nullptr;
        if (alive)
            call(a);
    };
    const Module& m = module();
    if (!m.backend) {
        // Still on the event loop, as the keyring's answer would be.
        QTimer::singleShot(0, context, [finish, why = m.failure] { finish({Status::Unavailable, {}, why}); });
        return;
    }
    QTimer::singleShot(limitMs, context, [finish, limitMs] {
        finish({Status::Unavailable,
                {},
                QStringLiteral("the keyring did not answer within %1 s").arg(limitMs / 1000)});
    });
    m.backend->start(request, key, secret, context, finish);
}

} // namespace

QString keyFor(const QByteArray& server, const QString& user)
{
    return QStringLiteral("smtp://") + QString::fromLatin1(QUrl::toPercentEncoding(user)) + u'@' +
           platform::fromSjis(server).toLower();
}

void read(const QString& key, QObject* context, Callback done, int limitMs)
{
    run(keyring::Request::Read, key, {}, context, std::move(done), limitMs);
}

void store(const QString& key, const QByteArray& secret, QObject* context, Callback done, int limitMs)
{
    run(keyring::Request::Store, key, secret, context, std::move(done), limitMs);
}

void remove(const QString& key, QObject* context, Callback done, int limitMs)
{
    run(keyring::Request::Remove, key, {}, context, std::move(done), limitMs);
}

void fetchPassword(const QString& key, QObject* context, Ask ask,
                   std::function<void(std::optional<QByteArray>)> done, int limitMs)
{
    if (SessionSecrets::instance().contains(key)) {
        // Still on the event loop, as the keyring's answer would be.
        QTimer::singleShot(0, context,
                           [key, done = std::move(done)] { done(SessionSecrets::instance().find(key)); });
        return;
    }
    QPointer<QObject> alive(context);
    read(
        key, context,
        [key, alive, ask = std::move(ask), done = std::move(done), limitMs](const Answer& a) {
            if (a.status == Status::Done) {
                done(a.secret);
                return;
            }
            const Asked asked =
                ask(a.status == Status::NotFound ? AskReason::NotStored : AskReason::NoKeyring, a.reason);
            if (!alive)
                return; // gone while the user was asked
            if (!asked.password) {
                done(std::nullopt);
                return;
            }
            SessionSecrets::instance().keep(key, *asked.password);
            if (asked.store && alive)
                store(
                    key, *asked.password, alive,
                    [key](const Answer& stored) {
                        if (stored.status == Status::Done)
                            SessionSecrets::instance().forget(key);
                    },
                    limitMs);
            done(asked.password);
        },
        limitMs);
}

SessionSecrets& SessionSecrets::instance()
{
    static SessionSecrets secrets;
    return secrets;
}

SessionSecrets::~SessionSecrets()
{
    forgetAll();
}

void SessionSecrets::keep(const QString& key, const QByteArray& secret)
{
    forget(key);
    m_secrets.insert(key, QByteArray(secret.constData(), secret.size())); // a copy of its own to wipe
}

void SessionSecrets::forget(const QString& key)
{
    auto it = m_secrets.find(key);
    if (it == m_secrets.end())
        return;
    it->fill('\0');
    m_secrets.erase(it);
}

void SessionSecrets::forgetAll()
{
    for (QByteArray& secret : m_secrets)
        secret.fill('\0');
    m_secrets.clear();
}

} // namespace config
