// What the outbox decides about a finished transaction: whether the message got through,
// failed for a passing reason (kept and retried) or for good (never kept); and when the
// next attempt is due.
#pragma once

#include "mail/MailCodes.h"

#include <QByteArray>
#include <QDateTime>

namespace delivery
{

using mail::SendMailError;
using mail::SendMailInfo;

enum class Verdict {
    Delivered, // the server accepted the message (whatever happened after)
    Transient, // worth another try later: the server could not be reached, or said "later"
    Permanent, // another try would fail the same way, or the user stopped it
};

// What one transaction showed, gathered from the component's reports.
struct Observed {
    int code = 0;                  // LastError at its end
    QByteArray failedReply;        // the reply line that ended it (code 13), without CR LF
    QByteArray rejectedReply;      // the reply that refused a recipient, when one was refused
    bool accepted = false;         // the server accepted the message (information code 4)
    bool attachmentFailed = false; // an attachment could not be read (information code 12)
    bool dataSent = false;         // the message's text had begun to go out (the final "." follows it)
};

// What the record of an attempt that failed after its "." may have gone out says besides
// its error.
inline constexpr char kMaybeDeliveredSuffix[] = " (may already have been delivered)";

// The transaction failed after the message's text went out and before the server answered its
// final "." (the connection dropped, no answer came, the send was cancelled): the server may
// hold the message. A server's failure reply says it does not.
bool mayHaveBeenDelivered(const Observed& observed);

// Connection refused or timed out, a name that does not resolve, the network or host
// unreachable or down, a connection lost before the message was accepted, out of
// sockets, and replies beginning with 4 are transient. Replies beginning with 5 (or
// anything else a server should not send), a refused recipient with a 5 reply, a
// cancel, no recipient, an internal or library error, an unknown socket error and a lost
// attachment are permanent. A refused recipient decides for the whole message: with one
// recipient whatever the server does next (refuse DATA, close) only follows from it.
Verdict classify(const Observed& observed);

// Gathers Observed from the component's events for one transaction.
class TransactionWatch
{
public:
    void info(SendMailInfo info, const QByteArray& addinfo);
    void error(SendMailError error, const QByteArray& addinfo);
    // The transaction ended with this LastError: returns what it showed and starts afresh.
    Observed finish(int lastError);

private:
    Observed m_now;
    QByteArray m_lastReply;
};

// The delay before the next attempt after `attempts` failed ones: 1, 5, 15 minutes, then
// an hour.
qint64 backoffSeconds(int attempts);

// The default age after which a kept message is given up.
inline constexpr int kDefaultMaxAgeHours = 24;

} // namespace delivery
