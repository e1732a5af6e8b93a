/*
 * Copies one message into the mail component's fields and then sets its action, which starts the
 * transaction, so every field has to be filled before that last call.
 */
#include "delivery/SendText.h"

#include "delivery/SendSequence.h"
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
    mail.setAction(mail::TMailAction::Send_Mail);
}

} // namespace delivery
