#include "mail/Encoders.h"

#include "mail/EncodingKernels.h"
#include "mail/MessageText.h"
#include "mail/MimeText.h"
#include "platform/Codec.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace mail
{

namespace
{

// Reads up to `size` bytes, fewer only at the end of the file; -1 on a read error.
qint64 readBlock(QFile& file, char* buffer, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(buffer + got, size - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// The inside of a quoted parameter (name="...", filename="..."): as withoutLineBreaks, and a
// quotation mark or backslash gets its backslash, so the value cannot end the quotes early
// (a Shift_JIS trail byte 0x5C before the closing mark would otherwise escape it).
QByteArray quotedText(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            continue;
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return out;
}

} // namespace

void AttachmentSink::sendLines(QByteArrayView lines)
{
    while (!lines.isEmpty()) {
        const qsizetype end = lines.indexOf('\r');
        const qsizetype cut = end < 0 ? lines.size() : end;
        sendLine(lines.first(cut));
        lines = lines.sliced(std::min(lines.size(), cut + 2));
    }
}

quint8 chooseEncoding(const ByteCounts& counts)
{
    if (counts.high == 0 && counts.longestLine <= kLineCap)
        return kEncodingPlainText;
    const qint64 escaped = counts.lowOrEquals + counts.high;
    return 6 * escaped <= counts.total ? kEncodingQuotedPrintable : kEncodingBase64;
}

bool countBytes(const QByteArray& path, ByteCounts& counts)
{
    counts = ByteCounts{};
    QFile file;
    if (!openAttachment(file, path))
        return false;
    // A histogram keeps the per-byte work to one increment; the classes are summed once.
    std::array<qint64, 256> histogram{};
    char block[kDetectBlock];
    qint64 line = 0;
    // Line lengths matter only while the file can still go as plain text: no byte of 127
    // or above so far and no line over the cap. Binary files stop paying for them at once.
    bool measureLines = true;
    for (;;) {
        const qint64 n = file.read(block, kDetectBlock);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        counts.total += n;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        for (qint64 i = 0; i < n; ++i)
            ++histogram[bytes[i]];
        if (!measureLines)
            continue;
        for (qint64 i = 0; i < n; ++i) {
            if (bytes[i] == '\r' || bytes[i] == '\n') {
                counts.longestLine = std::max(counts.longestLine, line);
                line = 0;
            } else {
                ++line;
            }
        }
        counts.longestLine = std::max(counts.longestLine, line);
        qint64 highSoFar = 0;
        for (int b = 127; b < 256; ++b)
            highSoFar += histogram[b];
        measureLines = highSoFar == 0 && counts.longestLine <= kLineCap;
    }
    counts.longestLine = std::max(counts.longestLine, line);
    for (int b = 0; b < 33; ++b)
        counts.lowOrEquals += histogram[b];
    counts.lowOrEquals += histogram['='];
    for (int b = 127; b < 256; ++b)
        counts.high += histogram[b];
    return true;
}

quint8 DetectEncoding(const QByteArray& path)
{
    QFile file;
    if (!openAttachment(file, path))
        return kEncodingBase64;
    const qint64 size = file.size();
    ByteCounts counts;
    qint64 escaped = 0;
    qint64 line = 0;
    bool plainPossible = true; // no byte of 127 or above so far, no line over the cap
    QByteArray buffer(kLargeBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return kEncodingBase64; // as for a file that cannot be read at all
        if (n == 0)
            break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.constData());
        const BlockCounts c = countBlock(bytes, n);
        counts.total += n;
        counts.high += c.high;
        escaped += c.escaped;
        if (plainPossible) {
            measureLines(bytes, n, line, counts.longestLine);
            plainPossible = counts.high == 0 && counts.longestLine <= kLineCap;
        }
        if (!plainPossible) {
            // The file's size bounds the total; a file that grows while it is read is read on.
            const qint64 bound = std::max(size, counts.total);
            if (6 * escaped > bound)
                return kEncodingBase64;
            if (6 * (escaped + (bound - counts.total)) <= bound)
                return kEncodingQuotedPrintable;
        }
    }
    counts.lowOrEquals = escaped - counts.high;
    return chooseEncoding(counts);
}

namespace
{

// A header field whose value may be folded: one line each, so that none is cut short.
void sendFolded(AttachmentSink& sink, const QByteArray& start, const QByteArray& folded)
{
    const QByteArrayList lines = folded.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayView line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        sink.sendLine(i == 0 ? start + line.toByteArray() : line.toByteArray());
    }
}

} // namespace

QByteArray fileNameOfPath(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray uuencodedName(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    return (dot < 0 ? name : name.left(dot)) + QByteArrayLiteral(".uue");
}

namespace
{

// The file a path names: read as Shift_JIS like every text of the component, or as the file
// system's own bytes when only those name a file (a name Shift_JIS cannot spell).
QString pathText(const QByteArray& path)
{
    QString name = platform::fromSjis(path);
    if (!QFileInfo::exists(name)) {
        const QString raw = QFile::decodeName(path);
        if (QFileInfo::exists(raw))
            name = raw;
    }
    return name;
}

} // namespace

bool openAttachment(QFile& file, const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    const QString name = pathText(path);
    // Only regular files: a directory has no bytes, and opening a FIFO or a device could
    // block the one thread the program has.
    if (!QFileInfo(name).isFile())
        return false;
    file.setFileName(name);
    return file.open(QIODevice::ReadOnly);
}

AttachmentEncoder::AttachmentEncoder(AttachmentSink& sink, QByteArray boundary)
    : AttachmentEncoder(sink, std::move(boundary), m_ownQpLineLength)
{
}

AttachmentEncoder::AttachmentEncoder(AttachmentSink& sink, QByteArray boundary, int& qpLineLength)
    : QpLineLength(qpLineLength), m_sink(sink), m_boundary(std::move(boundary))
{
}

bool AttachmentEncoder::largeBlocks() const
{
    return !m_sink.wantsInfo(Info_Sending) && !m_sink.wantsInfo(Info_AttachmentProgress);
}

char* AttachmentEncoder::outputRoom(qsizetype size)
{
    if (m_out.size() < size)
        m_out.resize(size);
    return m_out.data();
}

void AttachmentEncoder::sendPartHeader(const PartHeader& part, QByteArrayView transferEncoding,
                                       const QByteArray& uuencodedOwnName)
{
    const bool uuencoded = !uuencodedOwnName.isEmpty();
    const QByteArray fileName = fileNameOfPath(part.path);
    const QByteArray type =
        uuencoded ? QByteArrayLiteral("application/octet-stream") : withoutLineBreaks(part.contentType);
    const QByteArray name =
        uuencoded ? uuencodedOwnName : quotedText(part.name.isEmpty() ? fileName : part.name);
    m_sink.sendLine(QByteArrayLiteral("--") + m_boundary);
    if (m_standard) {
        // The name and description are UTF-8 text here, like every text of a standard message;
        // the file's own name is shown as the path that was opened reads.
        const QString pathName = pathText(part.path);
        QString shownFile =
            QString::fromUtf8(withoutLineBreaks(pathName.mid(pathName.lastIndexOf(u'/') + 1).toUtf8()));
        QString shownName = part.name.isEmpty() ? shownFile : QString::fromUtf8(withoutLineBreaks(part.name));
        if (uuencoded) {
            const qsizetype dot = shownName.lastIndexOf(u'.');
            shownName = (dot < 0 ? shownName : shownName.left(dot)) + QStringLiteral(".uue");
            shownFile = shownName;
        }
        sendFolded(m_sink, QByteArrayLiteral("Content-Type: ") + type,
                   nameParameter(shownName, 14 + type.size()));
        if (!transferEncoding.isEmpty())
            m_sink.sendLine(QByteArrayLiteral("Content-Transfer-Encoding: ").append(transferEncoding));
        const QByteArray disposition = withoutLineBreaks(part.disposition);
        if (!disposition.isEmpty())
            sendFolded(m_sink, QByteArrayLiteral("Content-Disposition: ") + disposition,
                       filenameParameter(shownFile, 21 + disposition.size()));
        const QByteArray description = withoutLineBreaks(part.description);
        if (!description.isEmpty())
            sendFolded(m_sink, QByteArrayLiteral("Content-Description: "),
                       encodedWords(QString::fromUtf8(description), 21));
        m_sink.sendLine({});
        return;
    }
    m_sink.sendLine(QByteArrayLiteral("Content-Type: ") + type + QByteArrayLiteral("; name=\"") + name + '"');
    if (!transferEncoding.isEmpty())
        m_sink.sendLine(QByteArrayLiteral("Content-Transfer-Encoding: ").append(transferEncoding));
    const QByteArray disposition = withoutLineBreaks(part.disposition);
    if (!disposition.isEmpty())
        m_sink.sendLine(QByteArrayLiteral("Content-Disposition: ") + disposition +
                        QByteArrayLiteral("; filename=\"") +
                        (uuencoded ? uuencodedOwnName : quotedText(fileName)) + '"');
    const QByteArray description = withoutLineBreaks(part.description);
    if (!description.isEmpty())
        m_sink.sendLine(QByteArrayLiteral("Content-Description: ") + description);
    m_sink.sendLine({});
}

bool AttachmentEncoder::beginPart(QFile& file, const PartHeader& part, QByteArrayView transferEncoding,
                                  const QByteArray& uuencodedOwnName)
{
    m_sink.mailInfo(Info_AttachmentStart, part.path);
    if (!openAttachment(file, part.path))
        return false;
    sendPartHeader(part, transferEncoding, uuencodedOwnName);
    return true;
}

bool AttachmentEncoder::SendBase64Part(const PartHeader& part)
{
    QFile file;
    if (!beginPart(file, part, "base64"))
        return false;
    m_sink.mailInfo(Info_AttachmentSize, QByteArray::number(file.size()));
    return largeBlocks() ? sendBase64Blocks(file) : sendBase64Lines(file);
}

bool AttachmentEncoder::sendBase64Lines(QFile& file)
{
    // Each line is its own send (and report, code 2) only when somebody reads code 2; for the
    // progress reports alone the lines go out without the copy a report needs.
    const bool reportSends = m_sink.wantsInfo(Info_Sending);
    unsigned char block[kBase64Block];
    char line[kBase64LineInput / 3 * 4 + 2];
    qint64 covered = 0;
    const auto send = [&](char* end) {
        if (reportSends) {
            m_sink.sendLine(QByteArrayView(line, end - line));
        } else {
            end[0] = '\r';
            end[1] = '\n';
            m_sink.sendLines(QByteArrayView(line, end + 2 - line));
        }
    };
    for (;;) {
        if (m_sink.aborted())
            return true;
        const qint64 got = readBlock(file, reinterpret_cast<char*>(block), kBase64Block);
        if (got < 0)
            return false;
        qsizetype pos = 0;
        for (; got - pos >= kBase64LineInput; pos += kBase64LineInput) {
            if (m_sink.aborted())
                return true;
            send(encodeBase64(block + pos, kBase64LineInput, line));
            covered += kBase64LineInput;
            m_sink.mailInfoNumber(Info_AttachmentProgress, covered);
        }
        if (got < kBase64Block) {
            if (got > pos) {
                send(encodeBase64(block + pos, got - pos, line));
                covered += got - pos;
            }
            break;
        }
    }
    // The closing report says the whole file went out, even when its size is a multiple of 57.
    m_sink.mailInfoNumber(Info_AttachmentProgress, covered);
    return true;
}

bool AttachmentEncoder::sendBase64Blocks(QFile& file)
{
    // Nothing reads the reports, so nothing can run between two lines of a block: the only
    // place a cancel or a closed connection can come in is the socket write, after a block.
    // Blocks of whole lines keep every line where the line path puts it.
    QByteArray in(kLargeBlock, Qt::Uninitialized);
    char* const out = outputRoom(base64OutCap(kLargeBlock));
    for (;;) {
        if (m_sink.aborted())
            return true;
        const qint64 got = readBlock(file, in.data(), kLargeBlock);
        if (got < 0)
            return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(in.constData());
        char* const end = encodeBase64Lines(bytes, got, out);
        if (end > out)
            m_sink.sendLines(QByteArrayView(out, end - out));
        if (got < kLargeBlock)
            return true;
    }
}

bool AttachmentEncoder::SendQuotedPrintablePart(const PartHeader& part)
{
    QFile file;
    if (!beginPart(file, part, "Quoted-Printable"))
        return false;
    QpLineLength = 0;
    // Each block is one send and so one report with code 2; without a reader of those, larger
    // blocks give the same text (the line carries over) for less work per block.
    const qsizetype blockSize = m_sink.wantsInfo(Info_Sending) ? kQuotedPrintableBlock : kLargeBlock;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        if (m_sink.aborted())
            return true;
        const qint64 got = file.read(block.data(), blockSize);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        EncodeQuotedPrintable(block.constData(), got);
    }
    m_sink.sendLine({});
    return true;
}

void AttachmentEncoder::EncodeQuotedPrintable(const char* start, qsizetype count)
{
    // The text goes straight into the sink's output when it has room to give, else into the
    // encoder's own buffer. Whether a "." begins a line after one of this block's soft breaks
    // decides the send: such a line needs its dot doubled on the wire, which the plain
    // sendBytes path does. Otherwise the text keeps sendText's promise and goes out without a
    // look for line starts.
    char* const room = m_sink.textRoom(qpOutCap(count));
    char* const begin = room ? room : outputRoom(qpOutCap(count));
    QpLine line{QpLineLength, false};
    char* const end =
        encodeQuotedPrintable(reinterpret_cast<const unsigned char*>(start), count, begin, line);
    QpLineLength = line.length;
    const QByteArrayView text(begin, end - begin);
    if (room)
        m_sink.sendRoomText(text.size(), line.dotAfterBreak);
    else if (line.dotAfterBreak)
        m_sink.sendBytes(text);
    else
        m_sink.sendText(text);
}

namespace
{

// Cuts a plain-text file into lines: each ends at LF, CR LF or a lone CR and goes out with
// CR LF, cut to one SendLine; only the part that is sent is kept, however long the line is in
// the file. The text between line ends is taken a run at a time. Gathering, the lines of a
// block go out as one send: as text that needs no look for line ends when no line of it
// begins with ".", otherwise through the send primitive that adds the dots as it would line
// by line. Every call answers false once the part was cut short by Aborted.
class PlainTextLines
{
public:
    PlainTextLines(AttachmentSink& sink, char* gathered)
        : m_sink(sink), m_start(gathered), m_gathered(gathered)
    {
    }

    bool feed(const char* data, qint64 size)
    {
        const char* p = data;
        const char* const end = data + size;
        LineEnds lineEnd{end};
        while (p < end) {
            if (m_afterCr) {
                m_afterCr = false;
                if (*p == '\n') { // the LF of a CR LF
                    ++p;
                    continue;
                }
            }
            const char* const q = lineEnd(p);
            if (q > p) {
                m_inLine = true;
                const qsizetype take = std::min<qsizetype>(q - p, kLineCap - m_length);
                std::memcpy(m_line + m_length, p, size_t(take));
                m_length += take;
            }
            if (q == end)
                break;
            m_afterCr = *q == '\r';
            p = q + 1;
            if (!emitLine())
                return false;
        }
        return !m_start || sendGathered();
    }

    // The last line, when the file does not end with a line end.
    void finish()
    {
        if (m_inLine && (m_start || !m_sink.aborted()))
            emitLine();
        if (m_start)
            sendGathered();
    }

private:
    bool emitLine()
    {
        if (!m_start) {
            if (m_sink.aborted())
                return false;
            m_sink.sendLine(QByteArrayView(m_line, m_length));
        } else {
            m_dotLine |= m_length > 0 && m_line[0] == '.';
            std::memcpy(m_gathered, m_line, size_t(m_length));
            m_gathered += m_length;
            *m_gathered++ = '\r';
            *m_gathered++ = '\n';
        }
        m_length = 0;
        m_inLine = false;
        return true;
    }

    bool sendGathered()
    {
        if (m_gathered == m_start)
            return true;
        if (m_sink.aborted())
            return false;
        const QByteArrayView lines(m_start, m_gathered - m_start);
        if (m_dotLine)
            m_sink.sendBytes(lines);
        else
            m_sink.sendText(lines);
        m_gathered = m_start;
        m_dotLine = false;
        return true;
    }

    AttachmentSink& m_sink;
    char* const m_start; // null: line by line
    char* m_gathered;
    char m_line[kLineCap];
    qsizetype m_length = 0;
    bool m_inLine = false;  // bytes seen since the last line end
    bool m_afterCr = false; // an LF now completes a CR LF
    bool m_dotLine = false; // a gathered line begins with "."
};

} // namespace

bool AttachmentEncoder::SendPlainTextPart(const PartHeader& part)
{
    if (m_sink.aborted())
        return true;
    QFile file;
    if (!beginPart(file, part, {}))
        return false;
    // Without a reader of code 2 the lines of a block are gathered and sent as one.
    const bool gather = !m_sink.wantsInfo(Info_Sending);
    const qsizetype blockSize = gather ? kLargeBlock : kQuotedPrintableBlock;
    QByteArray block(blockSize, Qt::Uninitialized);
    PlainTextLines lines(m_sink, gather ? outputRoom(blockSize * 2 + kLineCap + 2) : nullptr);
    for (;;) {
        const qint64 got = file.read(block.data(), blockSize);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!lines.feed(block.constData(), got))
            return true;
    }
    lines.finish();
    if (m_standard && file.size() > 0 && file.seek(file.size() - 1)) {
        char last = 0;
        if (file.read(&last, 1) == 1 && (last == '\n' || last == '\r'))
            m_sink.sendLine({});
    }
    return true;
}

namespace
{

// The begin line of a uuencoded block has no encoding of its own: in a standard message, where
// nothing but 7-bit bytes may leave, each byte of the name beyond ASCII becomes "_". The part's
// headers carry the whole name for the reader.
QByteArray sevenBitFileName(QByteArray name)
{
    for (char& c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '_';
    return name;
}

} // namespace

bool AttachmentEncoder::SendUuencodedPart(const PartHeader& part)
{
    const QByteArray fileName =
        withoutLineBreaks(part.name.isEmpty() ? fileNameOfPath(part.path) : part.name);
    QFile file;
    if (!beginPart(file, part, {}, quotedText(uuencodedName(fileName))))
        return false;
    m_sink.sendLine(QByteArray(61, '='));
    m_sink.sendLine(QByteArrayLiteral("begin 666 ") + (m_standard ? sevenBitFileName(fileName) : fileName));

    // Blocks of whole 45-byte lines, each block one send (one report with code 2, so the
    // larger blocks only when nobody reads those).
    const qsizetype blockSize = m_sink.wantsInfo(Info_Sending) ? kUuencodeBlock : kLargeBlock;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        if (m_sink.aborted())
            return true;
        const qint64 got = readBlock(file, block.data(), blockSize);
        if (got < 0)
            return false;
        if (got > 0)
            UuencodeBlock(block.constData(), got);
        if (got < blockSize)
            break;
    }
    // The zero-length line: a lone blank (length 0 in this alphabet). uudecode and Python's
    // uu module read an empty line as a length of 42 or 45 and append that many bytes.
    m_sink.sendLine(" ");
    m_sink.sendLine("end");
    return true;
}

void AttachmentEncoder::UuencodeBlock(const char* start, qsizetype count)
{
    const auto* in = reinterpret_cast<const unsigned char*>(start);
    char* const begin = outputRoom(uuOutCap(count));
    char* out = begin;
    for (qsizetype pos = 0; pos < count; pos += kUuLineInput)
        out = encodeUuLine(in + pos, std::min(kUuLineInput, count - pos), out);
    m_sink.sendBytes(QByteArrayView(begin, out - begin));
}

} // namespace mail
