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

// The longest a header line should be, its CR LF aside (RFC 5322 2.1.1).
inline constexpr qsizetype kFoldWidth = 78;

// A header value for `text`, folded so that each line stays within 78 characters where the text
// allows, `used` being the characters that stand on the line before the value (the field's name,
// its colon and blank). A plain ASCII text without controls stays as it is, with a fold (CR LF)
// before a blank where the line would grow too long. Any other text goes as RFC 2047 encoded
// words ("=?charset?B?...?=", ISO-2022-JP when every character is ASCII or JIS X 0208, else
// UTF-8), each at most 75 characters and holding whole characters (an ISO-2022-JP word back in
// ASCII at its end), joined by CR LF and a blank; the first word is short enough to end the first
// line in time, but holds one character however long `used` is (a fold right after the name
// would make the reader's value begin with a blank).
QByteArray encodedWords(QStringView text, qsizetype used = 0);

// The length of the last line of a folded value that began after `used` characters.
qsizetype lastLineLength(QByteArrayView folded, qsizetype used);

// RFC 5322 date-time with the local offset: "Sat, 02 Jan 2027 15:04:05 +0900".
QByteArray rfc5322Date(const QDateTime& when);

// "<unique@domain>" for a sender address (the part after its last "@"; "localhost" when it has
// none). Unique per call, also across processes and restarts: the time in milliseconds, the
// process id, a counter and 64 random bits from the system's source.
QByteArray newMessageId(QByteArrayView senderAddress);

// The parameters of an attachment's name, each beginning with its "; ": ` name="..."` (RFC 2047
// words for older readers when the name is not plain ASCII) and ` filename*=utf-8''...` (RFC
// 2231, continued over several lines as filename*0*=, filename*1*= ... when one line cannot hold
// it) or ` filename="..."`. `used` is the length of the header line before the parameter; a
// parameter that does not fit after it starts a line of its own.
QByteArray nameParameter(const QString& name, qsizetype used);
QByteArray filenameParameter(const QString& name, qsizetype used);

} // namespace mail
