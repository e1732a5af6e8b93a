#include "delivery/OutboxPolicy.h"

using namespace mail;

namespace delivery
{

namespace
{

Verdict ofReply(const QByteArray& reply)
{
    return reply.startsWith('4') ? Verdict::Transient : Verdict::Permanent;
}

} // namespace

Verdict classify(const Observed& o)
{
    if (o.accepted)
        return Verdict::Delivered; // sending it again would deliver it twice
    if (o.attachmentFailed)
        return Verdict::Permanent;
    if (o.code == Err_None || o.code > kLastMailError)
        return Verdict::Delivered; // the owner's own rule for success
    // The one recipient refused: whatever ended the transaction after that only followed.
    if (!o.rejectedReply.isEmpty() && o.code != Err_Canceled)
        return ofReply(o.rejectedReply);
    switch (SendMailError(o.code)) {
    case Err_NetworkDown:
    case Err_General:
    case Err_ConnectionAborted:
    case Err_ConnectionReset:
    case Err_Timeout:
    case Err_OutOfSockets:
    case Err_NetworkUnreachable:
    case Err_AddressNotAvailable:
    case Err_ConnectionRefused:
    case Err_AddressResolution:
    case Err_PrematureDisconnect:
    case Err_HostUnreachable:
    case Err_ReplyTimeout:
    case Err_NoSecret: // the keyring was not at hand; a later try may find it
        return Verdict::Transient;
    case Err_UnexpectedResponse:
    case Err_AuthRefused: // 454 is "try again later", 535 is wrong credentials
        return ofReply(o.failedReply);
    default: // 1 library, 3 access, 4 internal, 14 cancel, 15 unknown, 18 no recipient, 20 to 22
             // TLS and certificate, 24 and 25 no usable or safe login
        return Verdict::Permanent;
    }
}

void TransactionWatch::info(SendMailInfo info, const QByteArray& addinfo)
{
    switch (info) {
    case Info_Reply:
        m_lastReply = addinfo;
        break;
    case Info_RecipientRejected:
        if (m_now.rejectedReply.isEmpty())
            m_now.rejectedReply = m_lastReply;
        break;
    case Info_MailSent:
        m_now.accepted = true;
        break;
    case Info_AttachmentFailed:
        m_now.attachmentFailed = true;
        break;
    case Info_BodySize:
        m_now.dataSent = true;
        break;
    default:
        break;
    }
}

void TransactionWatch::error(SendMailError error, const QByteArray& addinfo)
{
    if (error == Err_UnexpectedResponse && addinfo.startsWith(mail::kUnexpectedResponse))
        m_now.failedReply = addinfo.mid(qsizetype(sizeof mail::kUnexpectedResponse) - 1);
    if (error == Err_AuthRefused && addinfo.startsWith(mail::kAuthRefused))
        m_now.failedReply = addinfo.mid(qsizetype(sizeof mail::kAuthRefused) - 1);
}

Observed TransactionWatch::finish(int lastError)
{
    Observed out = m_now;
    out.code = lastError;
    m_now = {};
    m_lastReply.clear();
    return out;
}

bool mayHaveBeenDelivered(const Observed& o)
{
    return o.dataSent && !o.accepted && o.code != Err_None && o.code <= kLastMailError &&
           o.code != Err_UnexpectedResponse;
}

qint64 backoffSeconds(int attempts)
{
    switch (attempts) {
    case 0:
    case 1:
        return 60;
    case 2:
        return 5 * 60;
    case 3:
        return 15 * 60;
    default:
        return 60 * 60;
    }
}

} // namespace delivery
