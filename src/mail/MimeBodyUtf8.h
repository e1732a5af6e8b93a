// The body of a standard message straight from the UTF-8 bytes it is held in: the charset chosen
// and the body encoded as mail::mimeBody does it for the same text, without the text in UTF-16
// and without its copies, so that a large body costs about its own size once more (nothing more
// when it goes out as it stands).
#pragma once

#include "mail/MimeText.h"

#include <QByteArrayList>

namespace mail
{

// mimeBody(QString::fromUtf8(entries.join("\r\n"))), to the byte. Bytes that are not valid UTF-8,
// or that begin with a byte-order mark, take that very path.
MimeBody mimeBodyOfUtf8(const QByteArrayList& entries);

// The body of bytes already in their charset (CR LF line ends): 7bit as they stand when the
// charset is 7-bit and no line is too long for SMTP, otherwise base64 in lines of 76.
MimeBody mimeBodyOfEncoded(QByteArray bytes, Charset charset);

} // namespace mail
