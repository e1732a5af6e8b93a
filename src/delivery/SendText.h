// Filling the mail component for one message of the compose window and starting it,
// shared by the compose window and quillpod-send.
#pragma once

#include "config/Settings.h"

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

// The format a message to `to` goes out in: the classic bytes for the regional gateways and the
// developer addresses, and for every destination when the setting says so; otherwise the
// standard Internet message, whose texts (body, subject) are UTF-8.
bool standardMessageFor(const QByteArray& to, config::CharsetSetting setting);

// The standard message's identity within a send: each message a Message-ID of its own, and the
// parts of a chain after the first point back to the first (In-Reply-To, References), and the
// Date of this moment. Set on the component before fillAndSend; a classic message carries none.
void setMessageIdentity(mail::SendMail& mail, bool standard, const QByteArray& messageId,
                        const QByteArray& firstPartId);

} // namespace delivery
