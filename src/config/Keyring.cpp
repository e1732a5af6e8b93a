/*
 * Keeps login passwords in the desktop keyring, reached through a module loaded at the first
 * request, and in memory for the length of the run. Reading, storing and removing pass through one
 * function that sets the module's answer against a time limit and lets the first of the two count.
 * Fetching builds on these: it tries the memory, then the keyring, then asks the user, and drops
 * the typed password from memory once a requested store has succeeded.
 */
#include "config/Keyring.h"

#include "config/KeyringModule.h"
#include "platform/Codec.h"
#include "platform/ProgramModule.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace config
{

namespace
{

// The keyring module, opened once; none, with the loader's words, when it cannot be.
struct Module {
    const KeyringBackend* backend = nullptr;
    QString failure;
};

// The first call's result is held in a static, so a failed load is remembered too: later calls get
// the same words and do not try again in this run.
const Module& module()
{
    static const Module loaded = [] {
        Module m;
        const platform::ModuleEntry found =
            platform::programModuleEntry(kKeyringModuleFile, kKeyringEntryPoint);
        if (!found.opened) {
            m.failure = QStringLiteral("the keyring module cannot be loaded: %1").arg(found.failure);
            return m;
        }
        const auto entry = reinterpret_cast<KeyringEntryPoint>(found.address);
        const KeyringBackend* backend = entry ? entry() : nullptr;
        // Compared before the backend is handed out, since a start member from another layout
        // could not be called through this struct.
        if (!backend || backend->abi != kKeyringAbi) {
            m.failure = QStringLiteral("%1 is not this program's keyring module")
                            .arg(QLatin1String(kKeyringModuleFile));
            return m;
        }
        m.backend = backend;
        return m;
    }();
    return loaded;
}

// Starts the request and answers once: with the keyring's result, or Unavailable when the
// limit comes first; an answer that comes after the limit is dropped.
void run(KeyringRequest request, const QString& key, const QByteArray& secret, QObject* context,
         Callback done, int limitMs)
{
    // finish is copied into both the timer and the module; sharing one Callback lets whichever
    // copy runs first empty it for the other.
    auto pending = std::make_shared<Callback>(std::move(done));
    QPointer<QObject> alive(context);
    auto finish = [pending, alive](const Answer& a) {
        if (!*pending)
            return;
        // Emptied before the call, so a second answer arriving while the callback runs finds
        // nothing to call. A moved-from std::function need not be empty, hence the explicit null.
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
    // The words give whole seconds: a limit of 120000 reads as 120 s, 1500 as 1 s.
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
    run(KeyringRequest::Read, key, {}, context, std::move(done), limitMs);
}

void store(const QString& key, const QByteArray& secret, QObject* context, Callback done, int limitMs)
{
    run(KeyringRequest::Store, key, secret, context, std::move(done), limitMs);
}

void remove(const QString& key, QObject* context, Callback done, int limitMs)
{
    run(KeyringRequest::Remove, key, {}, context, std::move(done), limitMs);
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
            // Done has returned above, so whatever is not NotFound here is Unavailable.
            const Asked asked =
                ask(a.status == Status::NotFound ? AskReason::NotStored : AskReason::NoKeyring, a.reason);
            if (!alive)
                return; // gone while the user was asked
            if (!asked.password) {
                done(std::nullopt);
                return;
            }
            // Kept before the store is tried: if the keyring refuses or stays silent, the password
            // still serves later logins of this run. The caller does not wait for the store
            // either.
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
    // Inserting over an old entry would release its bytes unwiped, so that entry goes through
    // forget first.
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
    // Clearing alone would free the buffers with the passwords still in them.
    for (QByteArray& secret : m_secrets)
        secret.fill('\0');
    m_secrets.clear();
}

} // namespace config
