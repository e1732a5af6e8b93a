#include "mail/Encoders.h"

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

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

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

// Two base64 characters for every 12 bits: two lookups per three bytes instead of four.
struct Base64Pairs {
    char pairs[4096][2];
};
constexpr Base64Pairs makeBase64Pairs()
{
    Base64Pairs t{};
    for (int i = 0; i < 4096; ++i) {
        t.pairs[i][0] = kBase64Alphabet[i >> 6];
        t.pairs[i][1] = kBase64Alphabet[i & 63];
    }
    return t;
}
constexpr Base64Pairs kBase64Pairs = makeBase64Pairs();

// Base64 of up to one line of input; returns the end of the written characters.
char* encodeBase64(const unsigned char* in, qsizetype count, char* out)
{
    for (; count >= 3; count -= 3, in += 3) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | unsigned(in[2]);
        std::memcpy(out, kBase64Pairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kBase64Pairs.pairs[v & 4095], 2);
        out += 4;
    }
    if (count == 2) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8);
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = '=';
    } else if (count == 1) {
        const unsigned v = unsigned(in[0]) << 16;
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    }
    return out;
}

// Base64 lines of 76 characters, each followed by CR LF, for `count` bytes (the last line
// shorter when count is not a multiple of 57); returns the end.
char* encodeBase64Lines(const unsigned char* in, qsizetype count, char* out)
{
    for (; count >= kBase64LineInput; count -= kBase64LineInput, in += kBase64LineInput) {
        out = encodeBase64(in, kBase64LineInput, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    if (count > 0) {
        out = encodeBase64(in, count, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return out;
}

// Quoted-Printable of one byte as this encoder writes it: the byte itself, or "=" and two
// hexadecimal digits; `size` says which. Four bytes, so one copy writes any entry.
struct QpCode {
    char text[3];
    quint8 size;
};
struct QpTable {
    QpCode codes[256];
};
constexpr bool qpLiteral(unsigned b)
{
    return b >= 33 && b <= 126 && b != 61;
}
constexpr QpTable makeQpTable()
{
    QpTable t{};
    for (int b = 0; b < 256; ++b) {
        if (qpLiteral(unsigned(b)))
            t.codes[b] = QpCode{{char(b), 0, 0}, 1};
        else
            t.codes[b] = QpCode{{'=', kHexDigits[b >> 4], kHexDigits[b & 15]}, 3};
    }
    return t;
}
constexpr QpTable kQpTable = makeQpTable();
static_assert(sizeof(QpCode) == 4);

// A line reaches its soft break with the byte that takes it past this many characters.
constexpr int kQpBreakAfter = 70;

// Eight input bytes at a time, each byte of a word standing for the input byte at the same
// place in memory order (byte k of the word, counted from its low end, is in[k]).
constexpr quint64 k01 = 0x0101010101010101ull;
constexpr quint64 k7F = 0x7F * k01;
constexpr quint64 k80 = 0x80 * k01;

inline quint64 loadWord(const unsigned char* in)
{
    quint64 w;
    std::memcpy(&w, in, 8);
    if constexpr (std::endian::native == std::endian::big) {
        quint64 r = 0;
        for (int k = 0; k < 8; ++k)
            r |= ((w >> (8 * (7 - k))) & 0xFF) << (8 * k);
        w = r;
    }
    return w;
}

// The high bit of each byte of the result is set when that byte of `w` needs an escape (below
// 33, "=", 127, or 128 and above). Each test works on the low seven bits, where adding a
// constant below 0x80 cannot carry into the next byte.
constexpr quint64 qpEscapes(quint64 w)
{
    const quint64 low = w & k7F;
    const quint64 atLeast33 = low + (0x80 - 33) * k01;  // high bit: low >= 33
    const quint64 is127 = low + k01;                    // high bit: low == 127
    const quint64 notEquals = (low ^ (61 * k01)) + k7F; // high bit: low != "="
    return (w | ~atLeast33 | is127 | ~notEquals) & k80;
}
static_assert(qpEscapes(0x7E7E7E7E7E7E2121ull) == 0);
static_assert(qpEscapes(0x7E3C3E7E7E7E2221ull) == 0);
static_assert(qpEscapes(0x0000000000003D00ull) == 0x8080808080808080ull);
static_assert(qpEscapes(0x7F8020FF21214141ull) == 0x8080808000000000ull);

// For the escape mask of a word, byte k of the result is the number of characters that bytes
// 0..k make (1 for a literal, 3 for an escape): the sizes, summed by one multiplication. No
// sum passes 24, so no byte carries into the next.
constexpr quint64 qpRunningSizes(quint64 escapes)
{
    return (k01 + (escapes >> 6)) * k01;
}
static_assert(qpRunningSizes(0) == 0x0807060504030201ull);
static_assert(qpRunningSizes(0x0000000000008000ull) == 0x0A09080706050401ull);
static_assert(qpRunningSizes(0x8080808080808080ull) == 0x1815120F0C090603ull);

// The first byte (from the low end) whose high bit is set, of a nonzero mask.
inline int firstMarked(quint64 mask)
{
    return std::countr_zero(mask) >> 3;
}

// Writes bytes [from, to) of `in`, each as itself or its escape, one table entry apiece.
inline char* writeQp(const unsigned char* in, int from, int to, char* out)
{
    for (int k = from; k < to; ++k) {
        const QpCode& code = kQpTable.codes[in[k]];
        std::memcpy(out, &code, 4); // the byte or its escape, and a byte the next one overwrites
        out += code.size;
    }
    return out;
}

// The uuencode alphabet from blank (0) to "_" (63); no backquote.
inline char uuChar(unsigned v)
{
    return char(32 + (v & 63));
}

// One uuencoded line of 1 to 45 bytes, CR LF included; returns the end.
char* encodeUuLine(const unsigned char* in, qsizetype count, char* out)
{
    *out++ = uuChar(unsigned(count));
    for (qsizetype i = 0; i < count; i += 3) {
        // A short last group is completed with blanks, as uuencode writers do.
        const unsigned a = in[i];
        const unsigned b = i + 1 < count ? in[i + 1] : 32u;
        const unsigned c = i + 2 < count ? in[i + 2] : 32u;
        *out++ = uuChar(a >> 2);
        *out++ = uuChar(((a & 3) << 4) | (b >> 4));
        *out++ = uuChar(((b & 15) << 2) | (c >> 6));
        *out++ = uuChar(c);
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Largest output of one EncodeQuotedPrintable / UuencodeBlock call for a full block: for
// Quoted-Printable three characters a byte and a soft break for every 24 escapes (3.125), with
// room for the table entries copied four bytes at a time and the literal runs eight at a time.
constexpr qsizetype qpOutCap(qsizetype count)
{
    return count * 4 + 8;
}
constexpr qsizetype uuOutCap(qsizetype count)
{
    return (count / kUuLineInput + 1) * (1 + 60 + 2);
}
constexpr qsizetype base64OutCap(qsizetype count)
{
    return (count / kBase64LineInput + 1) * (76 + 2);
}

// Bytes below 33, "=" and bytes of 127 and above: what Quoted-Printable escapes. Counted
// without branches so that the compiler can run the loop on many bytes at once.
struct BlockCounts {
    qint64 escaped = 0;
    qint64 high = 0;
};
BlockCounts countBlock(const unsigned char* bytes, qsizetype n)
{
    BlockCounts c;
    // Byte-wide counters over runs of a fixed 240 bytes (they cannot pass 255), summed into the
    // wide ones: the compiler then counts 16 or 32 bytes per instruction.
    constexpr qsizetype kRun = 240;
    qsizetype pos = 0;
    for (; n - pos >= kRun; pos += kRun) {
        quint8 escaped = 0, high = 0;
        for (qsizetype i = 0; i < kRun; ++i) {
            const unsigned char b = bytes[pos + i];
            escaped += quint8(quint8(b - 33) > 93) | quint8(b == 61);
            high += quint8(b >= 127);
        }
        c.escaped += escaped;
        c.high += high;
    }
    for (; pos < n; ++pos) {
        const unsigned char b = bytes[pos];
        c.escaped += (quint8(b - 33) > 93) || b == 61;
        c.high += b >= 127;
    }
    return c;
}

// The next CR or LF in [p, end), or end. Each of the two searches is remembered until it is
// passed, so a block without one of the bytes is searched for it once, not once per line.
struct LineEnds {
    const char* end;
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;

    static const char* find(const char* p, const char* end, char c)
    {
        const void* hit = std::memchr(p, c, size_t(end - p));
        return hit ? static_cast<const char*>(hit) : end;
    }
    const char* operator()(const char* p)
    {
        if (nextCr < p)
            nextCr = find(p, end, '\r');
        if (nextLf < p)
            nextLf = find(p, end, '\n');
        return std::min(nextCr, nextLf);
    }
};

// The longest run between line ends (CR or LF) in a block, carrying the open line over; the
// runs are measured between the line ends the searches find, not byte by byte.
void measureLines(const unsigned char* bytes, qsizetype n, qint64& line, qint64& longest)
{
    const char* p = reinterpret_cast<const char*>(bytes);
    const char* const end = p + n;
    LineEnds lineEnd{end};
    while (p < end) {
        const char* const q = lineEnd(p);
        line += q - p;
        if (q == end)
            break;
        longest = std::max(longest, line);
        line = 0;
        p = q + 1;
    }
    longest = std::max(longest, line);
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
    // Every byte is data: blanks, tabs, CR and LF are escaped like any other byte outside
    // "!".."~", so the file's own line ends never become line breaks on the wire.
    //
    // The rule is per byte: write the byte or its escape, then break when the line is past 70.
    // Here it runs eight bytes at a time: which bytes of a word need an escape, and the running
    // count of the characters they make, come out of a few word operations. A word that leaves
    // the line within 70 is written whole (a plain copy when it holds no escape); in the one
    // word per line that takes it past 70, the running count says after which byte the break
    // goes, and the rest of the word (at most 21 characters) starts the next line. The text is
    // the byte rule's, to the byte; the last bytes of a block go by the byte rule itself.
    //
    // The text goes straight into the sink's output when it has room to give, else into the
    // encoder's own buffer.
    char* const room = m_sink.textRoom(qpOutCap(count));
    char* const begin = room ? room : outputRoom(qpOutCap(count));
    char* out = begin;
    int length = QpLineLength;
    const auto* in = reinterpret_cast<const unsigned char*>(start);
    qsizetype i = 0;
    // Whether a "." begins a line after one of this block's soft breaks: such a line needs its
    // dot doubled on the wire, which the plain sendBytes path does. Otherwise the text keeps
    // sendText's promise and goes out without a look for line starts.
    bool dotAfterBreak = false;
    const auto lineStartsAt = [&](qsizetype next) { dotAfterBreak |= next < count && in[next] == '.'; };
    const auto byteRule = [&] {
        const QpCode& code = kQpTable.codes[in[i++]];
        std::memcpy(out, &code, 4); // the byte or its escape, and a byte the next one overwrites
        out += code.size;
        length += code.size;
        if (length > kQpBreakAfter) {
            std::memcpy(out, "=\r\n", 3);
            out += 3;
            length = 0;
            lineStartsAt(i);
        }
    };
    // A line the owner left outside 0..70 is brought back into it by the byte rule.
    while (i < count && (length < 0 || length > kQpBreakAfter))
        byteRule();
    for (; count - i >= 8; i += 8) {
        const quint64 escapes = qpEscapes(loadWord(in + i));
        if (escapes == 0 && length + 8 <= kQpBreakAfter) {
            std::memcpy(out, in + i, 8);
            out += 8;
            length += 8;
            continue;
        }
        const quint64 running = qpRunningSizes(escapes);
        const int total = int(running >> 56);
        if (length + total <= kQpBreakAfter) {
            out = writeQp(in + i, 0, 8, out);
            length += total;
            continue;
        }
        // The first byte whose running count passes the room left: the break follows it.
        const unsigned left = unsigned(kQpBreakAfter - length); // 0..70
        const int last = firstMarked((running + (0x7F - left) * k01) & k80);
        out = writeQp(in + i, 0, last + 1, out);
        std::memcpy(out, "=\r\n", 3);
        out += 3;
        length = total - int((running >> (8 * last)) & 0xFF);
        lineStartsAt(i + last + 1);
        out = writeQp(in + i, last + 1, 8, out);
    }
    while (i < count) // the last bytes of the block
        byteRule();
    QpLineLength = length;
    const QByteArrayView text(begin, out - begin);
    if (room)
        m_sink.sendRoomText(text.size(), dotAfterBreak);
    else if (dotAfterBreak)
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

bool AttachmentEncoder::SendUuencodedPart(const PartHeader& part)
{
    const QByteArray fileName =
        withoutLineBreaks(part.name.isEmpty() ? fileNameOfPath(part.path) : part.name);
    QFile file;
    if (!beginPart(file, part, {}, quotedText(uuencodedName(fileName))))
        return false;
    m_sink.sendLine(QByteArray(61, '='));
    m_sink.sendLine(QByteArrayLiteral("begin 666 ") + fileName);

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
