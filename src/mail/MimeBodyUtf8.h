// The body of a standard message straight from the UTF-8 bytes it is held in: the charset chosen
// and the body encoded as mail::mimeBody does it for the same text, in one pass over the bytes,
// without the text in UTF-16 and without its copies, so that a large body costs about its own
// size once more (nothing more when it goes out as it stands).
#pragma once

#include "mail/MimeText.h"

#include <QByteArrayList>

#include <memory>

namespace mail
{

// mimeBody(QString::fromUtf8(entries.join("\r\n"))), to the byte. Bytes that are not valid UTF-8,
// or that begin with a byte-order mark, take that very path.
MimeBody mimeBodyOfUtf8(const QByteArrayList& entries);

// The body of bytes already in their charset (CR LF line ends): 7bit as they stand when the
// charset is 7-bit and no line is too long for SMTP, otherwise base64 in lines of 76.
MimeBody mimeBodyOfEncoded(QByteArray bytes, Charset charset);

// How a line feed followed by a carriage return reads: as two line breaks (the MIME body of a
// text), or as one (a body file, as platform::normalizeLineBreaks reads it).
enum class LfCr { TwoBreaks, OneBreak };

// A text's UTF-8 made ready to send, and counted, in one pass: the text with every line break
// CR LF (the bytes given, shared, when all of theirs are CR LF already), its MIME body as
// mimeBody makes it, and when `count` its budget as platform::budgetImage counts the text: the
// image's length and text::CountModeSwitches of it. `fileStart`: a leading byte-order mark is
// not the text's (a body file). Not `taken` when the bytes are no valid UTF-8, when the text
// begins with a byte-order mark, or when the budget table reads otherwise than unit by unit:
// then the caller goes through the text.
struct Utf8Body {
    bool taken = false;
    QByteArray text;
    MimeBody mime;
    qint64 budgetBytes = 0;
    qint64 switches = 0;
};
Utf8Body utf8Body(const QByteArray& bytes, LfCr lfCr, bool count, bool fileStart = false);

// utf8Body over a buffer that fills as a file is read, so that each piece is looked at while it
// is still in the cache. `bytes` keeps its buffer (it may be truncated, not moved) until finish;
// the scan is made once the first eight bytes are there (or all, when there are fewer), and told
// of every piece with the bytes there so far, the last with the text's length.
class Utf8BodyScan
{
public:
    Utf8BodyScan(const QByteArray& bytes, LfCr lfCr, bool count, bool fileStart);
    ~Utf8BodyScan();
    Utf8BodyScan(const Utf8BodyScan&) = delete;
    Utf8BodyScan& operator=(const Utf8BodyScan&) = delete;
    // False once the bytes prove to be none that utf8Body takes.
    bool advance(qsizetype available, bool last);
    Utf8Body finish();

private:
    class Scan;
    std::unique_ptr<Scan> m_scan;
};

// Base64 lines as base64Lines writes them, into `out` (room for base64OutCap(count) and 16
// bytes more); returns the end. Several lines at a time where the processor has the instructions.
char* base64LinesInto(const unsigned char* in, qsizetype count, char* out);

} // namespace mail
