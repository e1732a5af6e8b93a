// Filling the mail component for one message of the compose window and starting it,
// shared by the compose window and quillpod-send.
#pragma once

#include <QByteArray>

namespace mail
{
class SendMail;
}

namespace delivery
{

struct Envelope;

// Headers (X-Mailer, and X-Priority for an express send), sender, the one recipient
// (TO_Address emptied, so a value left from an earlier transaction never goes out),
// subject, the body as one text entry with its CR LF inside, the server; then starts
// the transaction, which returns at once. Attachments are left as they are.
void fillAndSend(mail::SendMail& mail, const Envelope& envelope, const QByteArray& server,
                 const QByteArray& appVersion, bool express, const QByteArray& body);

} // namespace delivery
