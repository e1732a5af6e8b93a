// The message body of quillpod-send: read with a bound, then turned into the Shift_JIS text
// the compose window would hold after "本文を開く", without the copies of the whole body that
// a conversion in one piece makes.
#pragma once

#include "mail/MimeText.h"
#include "platform/SpoolFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace cli
{

struct BodyInput {
    QByteArray raw;  // the bytes as read
    QString refusal; // why the body is refused (the input check's text); empty when it is not
};

// FILE, or standard input when FILE is empty or "-". FILE must be a regular file (a device
// such as /dev/zero or a pipe given by name is refused); either is refused once it is found
// to hold more than text::kMaxBodyBytes, without reading further. Throws the platform's
// "ファイル %s は開けません" when FILE cannot be opened or read.
BodyInput readBodyInput(const QString& file);

// The body as the compose window's "本文を開く" reads it and its Send takes it from the memo:
// UTF-8 when the whole is valid UTF-8 (a leading byte-order mark dropped), else Shift_JIS;
// every line break CR LF; Shift_JIS bytes. Characters Shift_JIS lacks are appended to
// `unmappable` once each, in order of appearance. UTF-8 goes straight from its bytes to
// Shift_JIS; Shift_JIS is read back through its decoder piece by piece. Either way the
// conversion needs memory for little more than its input and its result. `pieceBytes` is the
// size of such a piece before it is extended to the next place where a character ends.
QByteArray bodyFromFile(const QByteArray& raw, QString* unmappable,
                        qsizetype pieceBytes = qsizetype(1) << 20);

// bodyFromFile over the bytes where they lie: `raw` is taken over, and each converted piece is
// written back over the bytes already read, so that a body read whole (standard input) is held
// once, not once as read and once converted. Gives what bodyFromFile gives.
QByteArray bodyInPlace(QByteArray raw, QString* unmappable, qsizetype pieceBytes = qsizetype(1) << 20);

// readBodyInput and bodyFromFile in one: the body as the send takes it, or why it is refused.
// A regular file is converted as it is read, `pieceBytes` at a time, while it holds UTF-8, so
// that its bytes are never all in memory at once; one that proves not to be UTF-8 is read
// again whole and converted as Shift_JIS. The width changes and the line breaks come from the
// conversion itself, without another pass over the body. Throws as readBodyInput does.
//
// With a `spoolDirectory`, the Shift_JIS of a UTF-8 file goes into an unnamed file there as it
// is made (platform::SpoolFile), and `text` is that file mapped: the body then lies in the page
// cache, not in the process, and `spool` owns the mapping (it must outlive every copy of
// `text`). Where no such file can be made, the body is held in memory as without one.
struct Body {
    std::shared_ptr<platform::SpoolFile> spool; // declared before text, so that it goes after it
    QByteArray text;
    qint64 switches = 0; // text::CountModeSwitches(text)
    bool crLf = false;   // known to hold CR LF line breaks only: the log need not look
    QString refusal;
};
//
// Standard input is read whole as before unless there is a `spoolDirectory`; with one, input of
// more than kSpoolFrom bytes goes into a spool as it comes, and a UTF-8 one is converted from
// there into the body's spool, a piece at a time.
inline constexpr qint64 kSpoolFrom = qint64(1) << 20;
Body readBody(const QString& file, QString* unmappable, qsizetype pieceBytes = qsizetype(1) << 18,
              const QString& spoolDirectory = {});

// The body of a standard message as quillpod-send sends it, in one pass over the bytes read:
// the text as "本文を開く" reads it (UTF-8 when the whole is valid UTF-8, a leading byte-order
// mark dropped, else Shift_JIS; every line break CR LF, every character kept) in UTF-8 (what
// the message and the log carry), its MIME body as SendMail makes it of that UTF-8, and its
// budget as platform::budgetImage counts the text. A body that is not UTF-8 goes through the
// text as before, to the same results. Throws as readBodyInput does.
struct StandardBody {
    QByteArray text;
    mail::MimeBody mime;
    qint64 budgetBytes = 0;
    qint64 switches = 0; // text::CountModeSwitches of the budget image
    QString refusal;
    QString decoded; // the text, when it went through the text
    // The text itself (for the split).
    QString unicodeText() const { return decoded.isNull() ? QString::fromUtf8(text) : decoded; }
};
// A regular file is read `pieceBytes` at a time, each piece looked at as soon as it is read.
StandardBody readStandardBody(const QString& file, qsizetype pieceBytes = qsizetype(1) << 18);

// The same conversion in one piece, as the compose window runs it (the reference for tests).
QByteArray bodyFromFileWhole(const QByteArray& raw, QString* unmappable);

} // namespace cli
