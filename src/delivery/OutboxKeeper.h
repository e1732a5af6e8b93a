// Keeps a send that failed for a passing reason: watches one mail component's transactions
// and, asked after a failure, puts the message the component just tried (its inputs as they
// were, attachments' bytes included) and the chain's parts not yet sent into the outbox.
// Used by the compose window and quillpod-send alike; both decide nothing themselves.
#pragma once

#include "delivery/Outbox.h"
#include "delivery/OutboxPolicy.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QPointer>

#include <functional>

namespace mail
{
class SendMail;
}

namespace delivery
{

using mail::SendMail;

// The mail component's inputs for one message, and the attachments' bytes now. Throws the
// platform's "ファイル %s は開けません" when an attachment cannot be read.
Message messageFromComponent(const SendMail& mail, const QByteArray& to, const QByteArray& pin);

// Fills the component for `message` (its attachments written under `attachmentDir`, which
// must exist) and leaves the start to the caller. Throws the platform's file errors.
void fillComponent(SendMail& mail, const Message& message, const QString& attachmentDir);

class Keeper
{
public:
    using Clock = std::function<QDateTime()>;

    // Wraps the component's OnMailInfo, OnMailError and OnDone (the handlers set before still
    // run, after the watch has seen the event); the destructor puts them back, unless the
    // component is gone by then.
    Keeper(SendMail& mail, Outbox& box, Clock clock);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The destination and PIN of the message about to start: the component forgets its
    // recipients when a transaction fails.
    void beginMessage(const QByteArray& to, const QByteArray& pin);

    // What the transaction that just ended showed; valid from its OnDone on.
    const Observed& last() const { return m_last; }
    // That transaction failed after the message's text went out, before any answer to its ".".
    bool lastMayHaveBeenDelivered() const;

    // After a failed transaction, inside the owner's OnDone: keeps the message (part `part`
    // of `parts`) and `laterParts` (the bodies of the chain's parts after it, which go out
    // with `laterEnvelope` and the same header lines) when the failure was transient.
    // Returns how many messages went into the outbox (0: the failure is not one to keep).
    // Throws the platform's file errors; the outbox is then unchanged.
    struct LaterEnvelope {
        QByteArray to;
        QByteArray pin;
        QByteArray from;
        QByteArray subject;
    };
    int keepIfTransient(int part, int parts, const QByteArrayList& laterParts,
                        const LaterEnvelope& laterEnvelope);

private:
    SendMail& m_mail;
    QPointer<SendMail> m_alive;
    Outbox& m_box;
    Clock m_clock;
    TransactionWatch m_watch;
    Observed m_last;
    QByteArray m_to;
    QByteArray m_pin;
    QDateTime m_dataSentAt; // when the running message's text began to go out
    // The handlers found at construction.
    std::function<void(QObject*, quint8, const QByteArray&)> m_info;
    std::function<void(QObject*, quint8, const QByteArray&)> m_error;
    std::function<void(QObject*)> m_done;
};

} // namespace delivery
