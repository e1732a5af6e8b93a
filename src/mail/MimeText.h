// The pieces of a standard Internet message for destinations other than the classic regional
// gateways: the narrowest charset that holds a text, the ISO-2022-JP and base64 forms of a body,
// RFC 2047 encoded words, the Date and Message-ID values and RFC 2231 file names. Everything
// here writes 7-bit text only, whatever the input holds.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace mail
{

// Ordered narrowest first.
enum class Charset { UsAscii, Iso2022Jp, Utf8 };

// The charset's name as MIME labels it: "us-ascii", "iso-2022-jp", "utf-8".
QByteArray charsetName(Charset charset);

// US-ASCII when every character is ASCII, ISO-2022-JP when every character is ASCII or JIS X
// 0208, else UTF-8. The ASCII controls ESC, SO and SI, which switch character sets in
// ISO-2022-JP, send a text to UTF-8.
Charset narrowestCharset(QStringView text);

// Base64 (RFC 2045) in lines of 76 characters, each followed by CR LF, the last one too.
QByteArray base64Lines(QByteArrayView bytes);

// The body of a single text part: its charset, its transfer encoding ("7bit" or "base64") and
// the encoded lines, each ending with CR LF. Line breaks of any kind become CR LF. A body in
// US-ASCII or ISO-2022-JP goes out as 7bit unless a line would be longer than SMTP carries (998
// bytes); then, like every UTF-8 body, as base64.
struct MimeBody {
    Charset charset = Charset::UsAscii;
    QByteArray transferEncoding;
    QByteArray lines;
};
MimeBody mimeBody(QStringView text);

// The text as RFC 2047 encoded words ("=?charset?B?...?="), each at most 75 characters and
// holding whole characters (an ISO-2022-JP word back in ASCII at its end), joined by CR LF and
// a blank so that the header folds between them; an ASCII text without controls comes back as
// it is. `charset` is the narrowest charset of the text.
QByteArray encodedWords(QStringView text);

// RFC 5322 date-time with the local offset: "Sat, 02 Jan 2027 15:04:05 +0900".
QByteArray rfc5322Date(const QDateTime& when);

// "<unique@domain>" for a sender address (the part after its last "@"; "localhost" when it has
// none). Unique per call, also across processes and restarts: the time in milliseconds, the
// process id, a counter and 64 random bits from the system's source.
QByteArray newMessageId(QByteArrayView senderAddress);

// The parameters of an attachment's name: ` name="..."` (an RFC 2047 word for older readers when
// the name is not plain ASCII) and ` filename*=utf-8''...` (RFC 2231) or ` filename="..."`.
QByteArray nameParameter(const QString& name);
QByteArray filenameParameter(const QString& name);

} // namespace mail
