#include "config/Keyring.h"

#include "platform/Codec.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <memory>

namespace config
{

namespace
{

Answer answerOf(QKeychain::Job* job)
{
    Answer a;
    switch (job->error()) {
    case QKeychain::NoError:
        a.status = Status::Done;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            a.secret = read->binaryData();
        break;
    case QKeychain::EntryNotFound:
        a.status = Status::NotFound;
        break;
    default:
        a.status = Status::Unavailable;
        a.reason = job->errorString();
        if (a.reason.isEmpty())
            a.reason = QStringLiteral("error %1").arg(int(job->error()));
        break;
    }
    return a;
}

// Starts `job` and answers once: with the job's result, or Unavailable when the limit comes
// first. A job is never deleted while it runs (the backends call back into it); it deletes
// itself when it ends, and an answer that comes after the limit is dropped.
void run(QKeychain::Job* job, const QString& key, QObject* context, Callback done, int limitMs)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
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
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [finish](QKeychain::Job* j) { finish(answerOf(j)); });
    QTimer::singleShot(limitMs, context, [finish, limitMs] {
        finish({Status::Unavailable,
                {},
                QStringLiteral("the keyring did not answer within %1 s").arg(limitMs / 1000)});
    });
    job->start();
}

Answer wait(const std::function<void(QObject*, Callback)>& start)
{
    QEventLoop loop;
    Answer result;
    bool answered = false;
    start(&loop, [&](const Answer& a) {
        result = a;
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return result;
}

} // namespace

QString keyFor(const QByteArray& server, const QString& user)
{
    return QStringLiteral("smtp://") + QString::fromLatin1(QUrl::toPercentEncoding(user)) + u'@' +
           platform::fromSjis(server).toLower();
}

void read(const QString& key, QObject* context, Callback done, int limitMs)
{
    run(new QKeychain::ReadPasswordJob(kService), key, context, std::move(done), limitMs);
}

void store(const QString& key, const QByteArray& secret, QObject* context, Callback done, int limitMs)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setBinaryData(secret);
    run(job, key, context, std::move(done), limitMs);
}

void remove(const QString& key, QObject* context, Callback done, int limitMs)
{
    run(new QKeychain::DeletePasswordJob(kService), key, context, std::move(done), limitMs);
}

Answer readNow(const QString& key, int limitMs)
{
    return wait([&](QObject* c, Callback d) { read(key, c, std::move(d), limitMs); });
}

Answer storeNow(const QString& key, const QByteArray& secret, int limitMs)
{
    return wait([&](QObject* c, Callback d) { store(key, secret, c, std::move(d), limitMs); });
}

Answer removeNow(const QString& key, int limitMs)
{
    return wait([&](QObject* c, Callback d) { remove(key, c, std::move(d), limitMs); });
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
