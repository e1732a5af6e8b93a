// quillpod-send and the outbox: --queue keeps a send that failed for a passing reason,
// --flush tries every waiting message now, --list shows them. The deciding is the core's
// (delivery::Keeper, delivery::RetryDriver); this file only wires it to the command line.
#pragma once

#include "cli/CliOptions.h"
#include "cli/CliSend.h"
#include "delivery/Outbox.h"
#include "delivery/OutboxKeeper.h"

#include <QByteArray>
#include <QByteArrayList>

namespace mail
{
class SendMail;
}

namespace cli
{

// --queue for one run's mail component. Create it once the component's handlers are set.
class FailureQueue
{
public:
    FailureQueue(mail::SendMail& mail, const Console& console);

    // Before each message: the destination and PIN it goes out with.
    void beginMessage(const QByteArray& to, const QByteArray& pin) { m_keeper.beginMessage(to, pin); }
    bool lastMayHaveBeenDelivered() const { return m_keeper.lastMayHaveBeenDelivered(); }
    // After a failed transaction (the send sequence's keepForRetry): keeps it and
    // `laterParts` when the failure was a passing one; returns how many were kept. A file
    // error is reported, keeps nothing and returns delivery::kNotKept.
    int keep(int partIndex, int partCount, const QByteArrayList& laterParts,
             const delivery::Keeper::LaterEnvelope& later);

private:
    const Console& m_console;
    delivery::Outbox m_box;
    delivery::Keeper m_keeper;
};

// The exit status of a send run with --queue: a failure that was not kept outweighs the
// kept one.
int queuedExitStatus(int errorCount, int queued, bool otherFailure);

// --flush or --list. Returns the exit status: for --flush 0 when the outbox is empty
// afterwards, 3 when messages still wait, 1 when only given-up ones are left; 2 when there
// is no server to send to.
int runOutbox(const Options& options, const Console& console);

} // namespace cli
