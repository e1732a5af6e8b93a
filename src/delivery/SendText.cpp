/*
 * Loads one message into the mail component and starts its transaction. standardMessageFor picks
 * the format, setMessageIdentity writes that choice and its ids into the component, and
 * fillAndSend fills in the rest without touching those fields, so the identity has to be in place
 * before it runs.
 */
#include "delivery/SendText.h"

#include "address/Regions.h"
#include "delivery/SendSequence.h"
#include "mail/MimeText.h"
#include "mail/SendMail.h"

namespace delivery
{

void fillAndSend(mail::SendMail& mail, const Envelope& envelope, const QByteArray& server,
                 const QByteArray& appVersion, bool express, const QByteArray& body)
{
    mail.Headers = mailHeaders(appVersion, express);
    mail.FROM_Address = envelope.from;
    mail.ListTo.clear();
    mail.TO_Address.clear();
    mail.ListTo.append(envelope.to);
    mail.Subject = envelope.subject;
    mail.MailText = QByteArrayList{body};
    mail.setSMTP_Server(server);
    // Last, because this starts the transaction with the fields as they stand.
    mail.setAction(mail::TMailAction::Send_Mail);
}

bool standardMessageFor(const QByteArray& to, config::CharsetSetting setting)
{
    return setting == config::CharsetSetting::Auto && !address::isClassicDestination(to);
}

void setMessageIdentity(mail::SendMail& mail, bool standard, const QByteArray& messageId,
                        const QByteArray& firstPartId)
{
    mail.MimeMessage = standard;
    mail.Message_ID = standard ? messageId : QByteArray();
    // The first part's own id equals firstPartId, so it points back to nothing.
    mail.In_Reply_To = standard && firstPartId != messageId ? firstPartId : QByteArray();
    // Fixed now, so that the message kept for a retry goes again with the Date it was composed at.
    mail.Date = standard ? mail::rfc5322Date(QDateTime::currentDateTime()) : QByteArray();
}

} // namespace delivery
