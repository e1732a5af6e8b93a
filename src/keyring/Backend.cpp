// The keyring module: QtKeychain's jobs behind the table of keyring/Backend.h.
#include "keyring/Backend.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace keyring
{

namespace
{

void finish(QKeychain::Job* job, const Finished& finished)
{
    switch (job->error()) {
    case QKeychain::NoError: {
        auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job);
        finished(Outcome::Done, read ? read->binaryData() : QByteArray(), {});
        return;
    }
    case QKeychain::EntryNotFound:
        finished(Outcome::NotFound, {}, {});
        return;
    default: {
        QString reason = job->errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("error %1").arg(int(job->error()));
        finished(Outcome::Unavailable, {}, reason);
        return;
    }
    }
}

// A job is never deleted while it runs (the backends call back into it); it deletes itself
// when it ends.
void start(Request request, const QString& service, const QString& key, const QByteArray& secret,
           QObject* context, Finished finished)
{
    QKeychain::Job* job = nullptr;
    switch (request) {
    case Request::Read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case Request::Store: {
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(secret);
        job = write;
        break;
    }
    case Request::Remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [finished = std::move(finished)](QKeychain::Job* j) { finish(j, finished); });
    job->start();
}

constexpr Backend kBackend{kAbi, &start};

} // namespace

} // namespace keyring

extern "C" __attribute__((visibility("default"))) const keyring::Backend* quillpod_keyring_backend()
{
    return &keyring::kBackend;
}
