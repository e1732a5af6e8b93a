// The attachment parts of a multipart message: the choice of transfer encoding for a
// file and the four encoders (base64, Quoted-Printable, plain text, uuencode).
//
// The encoders know nothing of sockets: they write through an AttachmentSink, which in
// the program is SendMail's send primitives and in the tests a recorder. Files are read
// in fixed blocks and each encoded block goes to the sink before the next one is read, so
// memory does not grow with the file.
#pragma once

#include "mail/AttachmentOptions.h" // kEncoding...
#include "mail/EncodingKernels.h"   // kBase64LineInput, kUuLineInput
#include "mail/MailCodes.h"         // Info_Attachment...

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

namespace mail
{

// Block sizes. Base64 reads 40 lines of 57 bytes at a time, uuencode 40 lines of 45.
inline constexpr qsizetype kDetectBlock = 2048;
inline constexpr qsizetype kQuotedPrintableBlock = 2048;
inline constexpr qsizetype kBase64Block = 2280;
inline constexpr qsizetype kUuencodeBlock = 1800;
inline constexpr qsizetype kLineCap = 253; // what one SendLine carries
// When nobody reads the per-send and per-line reports, the encoders read and send in large
// blocks instead: the bytes on the wire are the same, the work per line is gone.
inline constexpr qsizetype kLargeBlock = 57 * 45 * 24; // 61560: whole base64 and uuencode lines

// Where an encoder's output goes: SendMail's SendLine / SendBytes and OnMailInfo, and
// its Aborted flag, which the encoders test between blocks and lines.
class AttachmentSink
{
public:
    virtual ~AttachmentSink() = default;
    // The text cut to kLineCap bytes, then CR LF. Encoders never pass longer lines.
    virtual void sendLine(QByteArrayView text) = 0;
    // The bytes unchanged.
    virtual void sendBytes(QByteArrayView bytes) = 0;
    virtual void mailInfo(quint8 info, const QByteArray& addinfo) = 0;
    // For the per-line progress reports; a sink without a listener may skip the text.
    virtual void mailInfoNumber(quint8 info, qint64 value) { mailInfo(info, QByteArray::number(value)); }
    virtual bool aborted() const = 0;
    // Whether anybody takes reports of this code (2: what each send carries, 7: base64
    // progress). When neither is wanted, the encoders work in large blocks.
    virtual bool wantsInfo(quint8 info) const
    {
        Q_UNUSED(info);
        return true;
    }
    // Whole encoded lines, each ending with CR LF, no other CR or LF, none beginning with "."
    // (base64). Sends them as sendLine would, line by line, but without a report of its own.
    virtual void sendLines(QByteArrayView lines);
    // Bytes whose only line ends are CR LF and in which no line begins with "." (after the
    // first, which may continue a line already open): Quoted-Printable with soft breaks. Sends
    // them as sendBytes would, report included, without the look for line ends.
    virtual void sendText(QByteArrayView text) { sendBytes(text); }
    // Where the sink can take text into its own output without a copy: room for `size` bytes
    // (null when it cannot, and the encoder then uses sendText or sendBytes), and the send of
    // the first `size` of them, as sendText would send them, or as sendBytes would when a line
    // in them begins with ".". Nothing else is sent in between.
    virtual char* textRoom(qsizetype size)
    {
        Q_UNUSED(size);
        return nullptr;
    }
    virtual void sendRoomText(qsizetype size, bool lineBeginsWithDot)
    {
        Q_UNUSED(size);
        Q_UNUSED(lineBeginsWithDot);
    }
};

// What DetectEncoding counts in one pass over the file.
struct ByteCounts {
    qint64 total = 0;
    qint64 lowOrEquals = 0; // bytes below 33, and "=" (61): each costs an escape in Quoted-Printable
    qint64 high = 0;        // bytes of 127 and above
    qint64 longestLine = 0; // bytes between line ends (CR, LF or CR LF), measured only while
                            // the file can still go as plain text
};

// The encoding for a file of these counts:
// - plain text (3) when no byte is 127 or above and every line fits in one SendLine;
// - otherwise the smaller of the two 7-bit encodings, the rule mutt and NeoMutt apply to
//   attachments: Quoted-Printable spends 3 characters on an escaped byte and 1 on any
//   other, base64 4 on every 3 bytes, so Quoted-Printable (2) when at most one byte in
//   six needs an escape, base64 (1) otherwise. Mostly-ASCII files with a few 8-bit bytes
//   stay readable and small; binaries and Shift_JIS text go out as base64.
// A long ASCII line would lose its end as plain text, so such a file takes the second
// branch and arrives whole.
quint8 chooseEncoding(const ByteCounts& counts);

// Counts a whole file in blocks of kDetectBlock; false when it cannot be opened or read.
bool countBytes(const QByteArray& path, ByteCounts& counts);

// 1, 2 or 3 for the file at `path`; 1 when the file cannot be opened or read (the base64
// encoder then fails in its turn and the failure is reported there). The answer is that of
// chooseEncoding over the whole file's counts, but the reading stops as soon as the rest of
// the file cannot change it: once a byte of 127 or above or a long line rules out plain text,
// base64 is certain when more than a sixth of the file's size is already escaped bytes, and
// Quoted-Printable when it stays within a sixth even if every byte still unread were one.
// A random binary decides after about a quarter of its bytes.
quint8 DetectEncoding(const QByteArray& path);

// The part of a path after its last directory delimiter "/".
QByteArray fileNameOfPath(const QByteArray& path);

// The uuencoded part's own name: the name without its last extension, plus ".uue".
QByteArray uuencodedName(const QByteArray& name);

// Opens an attachment for reading. The path is a program byte string (Shift_JIS); a path
// that does not exist in that reading is tried as the file system's own bytes.
bool openAttachment(QFile& file, const QByteArray& path);

// The five values of a part header, as the encoders take them.
struct PartHeader {
    QByteArray path;        // the file to send
    QByteArray name;        // name for Content-Type; empty: the file name of the path
    QByteArray disposition; // empty: no Content-Disposition line
    QByteArray description; // empty: no Content-Description line
    QByteArray contentType; // media type for Content-Type (uuencode always declares
                            // application/octet-stream)
};

// Writes the parts of one message. QpLineLength, the length of the Quoted-Printable line
// being written, is the encoder's own or the one the owner passes in.
class AttachmentEncoder
{
public:
    AttachmentEncoder(AttachmentSink& sink, QByteArray boundary);
    AttachmentEncoder(AttachmentSink& sink, QByteArray boundary, int& qpLineLength);

    // Each returns false when the file could not be opened or read (the caller reports
    // code 12); a part cut short by Aborted is not a failure.
    bool SendBase64Part(const PartHeader& part);
    bool SendQuotedPrintablePart(const PartHeader& part);
    bool SendPlainTextPart(const PartHeader& part);
    bool SendUuencodedPart(const PartHeader& part);

    // One block of a Quoted-Printable part, sent with one sendText (one sendBytes when a line
    // in it begins with "."); continues the line that QpLineLength describes.
    void EncodeQuotedPrintable(const char* start, qsizetype count);
    // Whole uuencoded lines for one block, sent with one sendBytes.
    void UuencodeBlock(const char* start, qsizetype count);

    int& QpLineLength;

    // The standard message's part headers: the names as RFC 2047 (name=) and RFC 2231
    // (filename*=) parameters, and a plain-text part keeps its last line end, which the line
    // break before the next delimiter would otherwise take (RFC 2046 5.1.1).
    void setStandardMessage(bool on) { m_standard = on; }

private:
    // The start of every part: report, open the file (false when it cannot be opened: nothing
    // has been sent), then the part header. A uuencoded part passes its own name, which then
    // stands in the name and filename parameters.
    bool beginPart(QFile& file, const PartHeader& part, QByteArrayView transferEncoding,
                   const QByteArray& uuencodedOwnName = {});
    void sendPartHeader(const PartHeader& part, QByteArrayView transferEncoding,
                        const QByteArray& uuencodedOwnName);
    // The data of a base64 part: line by line with its reports, or in large blocks when
    // neither report (2, 7) is wanted.
    bool sendBase64Lines(QFile& file);
    bool sendBase64Blocks(QFile& file);
    // Neither code 2 nor code 7 is wanted: nobody can tell the block path from the line path.
    bool largeBlocks() const;
    char* outputRoom(qsizetype size);

    int m_ownQpLineLength = 0;
    bool m_standard = false;
    AttachmentSink& m_sink;
    QByteArray m_boundary;
    QByteArray m_out; // reused output buffer of one block
};

} // namespace mail
