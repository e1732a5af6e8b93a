// The keyring module: QtKeychain's jobs behind the table of config/KeyringModule.h.
#include "config/KeyringModule.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace keyring
{

namespace
{

config::Answer answerOf(QKeychain::Job* job)
{
    config::Answer a;
    switch (job->error()) {
    case QKeychain::NoError:
        a.status = config::Status::Done;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            a.secret = read->binaryData();
        break;
    case QKeychain::EntryNotFound:
        a.status = config::Status::NotFound;
        break;
    default:
        a.status = config::Status::Unavailable;
        a.reason = job->errorString();
        if (a.reason.isEmpty())
            a.reason = QStringLiteral("error %1").arg(int(job->error()));
        break;
    }
    return a;
}

// A job is never deleted while it runs (the backends call back into it); it deletes itself
// when it ends.
void start(config::KeyringRequest request, const QString& key, const QByteArray& secret, QObject* context,
           config::Callback finished)
{
    const QString& service = config::kService;
    QKeychain::Job* job = nullptr;
    switch (request) {
    case config::KeyringRequest::Read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case config::KeyringRequest::Store: {
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(secret);
        job = write;
        break;
    }
    case config::KeyringRequest::Remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [finished = std::move(finished)](QKeychain::Job* j) { finished(answerOf(j)); });
    job->start();
}

constexpr config::KeyringBackend kBackend{config::kKeyringAbi, &start};

} // namespace

} // namespace keyring

extern "C" __attribute__((visibility("default"))) const config::KeyringBackend* quillpod_keyring_backend()
{
    return &keyring::kBackend;
}
