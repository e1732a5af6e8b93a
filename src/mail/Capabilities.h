// What a server's EHLO reply says it can do: the service extensions the submission dialogue
// uses (STARTTLS, the AUTH mechanisms). Pure: the reply lines in, a record out.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace mail
{

struct Capabilities {
    bool startTls = false;
    QByteArrayList authMechanisms; // upper case, in the server's order, each once
    // What the connection test shows; the dialogue itself does not use them.
    bool sizeGiven = false;
    qint64 sizeLimit = 0; // SIZE's parameter in bytes; 0: no fixed limit
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    bool pipelining = false;
    bool dsn = false;

    bool offersAuth(QByteArrayView mechanism) const;
};

// `lines` are the lines of one EHLO reply without CR LF, e.g. "250-mail.example.net Hello",
// "250-STARTTLS", "250-AUTH PLAIN LOGIN", "250 8BITMIME". The first line names the server and
// is no extension. Keywords match in any case; the old form "AUTH=LOGIN" counts as well.
Capabilities parseEhloReply(const QByteArrayList& lines);

} // namespace mail
