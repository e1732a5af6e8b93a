#include "delivery/LogReader.h"

#include "delivery/SendLog.h"
#include "platform/Codec.h"
#include "platform/FileIO.h"
#include "text/Budget.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace delivery
{

namespace
{

// Enough blocks for a screenful of lines and the lines around it (1 MiB).
constexpr std::size_t kKeptBlocks = 16;
// Line ends remembered before the memory starts over.
constexpr qsizetype kKeptEnds = 16384;
// Reads larger than this go to the file directly instead of through the kept blocks.
constexpr qint64 kDirectRead = 4 * LogReader::kBlockSize;

} // namespace

bool RecordCharset::line(QByteArrayView text)
{
    static const QByteArrayView kStart{kRecordStart};
    if (text.startsWith(kStart)) {
        static const QByteArray kUtf8End = QByteArrayLiteral("==========") + kUtf8RecordMark;
        m_utf8 = text.endsWith(kUtf8End);
        m_head = kRecordHeadLines;
        return false;
    }
    if (m_head > 0) {
        --m_head;
        return false;
    }
    return m_utf8;
}

LogReader::LogReader(QString path) : m_path(std::move(path)) {}

bool LogReader::refresh()
{
    // A record in the making (or left half-made by a killed writer) is not there yet; while an
    // append is under way the last look stands, and the next look sees the record whole.
    const qint64 settled = platform::settledSize(m_path, !m_looked);
    if (settled < 0)
        return false;
    const QFileInfo info(m_path);
    const qint64 size = info.exists() ? settled : 0;
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const bool changed = !m_looked || size != m_size || modified != m_modified;
    m_looked = true;
    if (changed) {
        m_size = size;
        m_modified = modified;
        m_blocks.clear();
        m_ends.clear();
    }
    return changed;
}

const QByteArray& LogReader::block(qint64 index)
{
    for (Block& b : m_blocks) {
        if (b.index == index) {
            b.lastUse = ++m_useClock;
            return b.bytes;
        }
    }
    Block fresh;
    fresh.index = index;
    fresh.lastUse = ++m_useClock;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly) && file.seek(index * kBlockSize))
        fresh.bytes = file.read(std::min(kBlockSize, std::max<qint64>(0, m_size - index * kBlockSize)));
    if (m_blocks.size() < kKeptBlocks) {
        m_blocks.push_back(std::move(fresh));
        return m_blocks.back().bytes;
    }
    auto oldest = std::min_element(m_blocks.begin(), m_blocks.end(),
                                   [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    *oldest = std::move(fresh);
    return oldest->bytes;
}

char LogReader::byteAt(qint64 pos)
{
    const QByteArray& b = block(pos / kBlockSize);
    const qint64 offset = pos % kBlockSize;
    return offset < b.size() ? b.at(offset) : '\n'; // a file cut short ends there
}

qint64 LogReader::lineStart(qint64 pos)
{
    if (m_size == 0)
        return 0;
    pos = std::clamp<qint64>(pos, 0, m_size - 1);
    // The last LF before pos; pos itself may be the LF that ends its line.
    qint64 last = pos - 1;
    while (last >= 0) {
        const qint64 index = last / kBlockSize;
        const QByteArray& b = block(index);
        const qint64 length = std::min<qint64>(last - index * kBlockSize + 1, b.size());
        if (length > 0) {
            if (const void* hit = memrchr(b.constData(), '\n', std::size_t(length)))
                return index * kBlockSize + (static_cast<const char*>(hit) - b.constData()) + 1;
        }
        last = index * kBlockSize - 1;
    }
    return 0;
}

qint64 LogReader::lineEnd(qint64 start)
{
    if (const auto known = m_ends.constFind(start); known != m_ends.constEnd())
        return *known;
    qint64 pos = std::max<qint64>(start, 0);
    qint64 end = m_size;
    while (pos < m_size) {
        const qint64 index = pos / kBlockSize;
        const QByteArray& b = block(index);
        const qint64 offset = pos - index * kBlockSize;
        const qint64 length = std::min<qint64>(b.size(), m_size - index * kBlockSize) - offset;
        if (length <= 0)
            break; // the file is shorter than it was: its end is the line's end
        if (const void* hit = std::memchr(b.constData() + offset, '\n', std::size_t(length))) {
            end = index * kBlockSize + (static_cast<const char*>(hit) - b.constData());
            break;
        }
        pos += length;
    }
    if (m_ends.size() >= kKeptEnds)
        m_ends.clear();
    m_ends.insert(start, end);
    return end;
}

qint64 LogReader::textEnd(qint64 start)
{
    const qint64 end = lineEnd(start);
    return end < m_size && end > start && byteAt(end - 1) == '\r' ? end - 1 : end;
}

qint64 LogReader::nextLineStart(qint64 start)
{
    const qint64 next = lineEnd(start) + 1;
    return next < m_size ? next : -1;
}

qint64 LogReader::previousLineStart(qint64 start)
{
    return start > 0 && m_size > 0 ? lineStart(start - 1) : -1;
}

QByteArray LogReader::lineText(qint64 start, qint64 limit)
{
    qint64 length = textEnd(start) - start; // a CR that ends the file stays
    if (limit >= 0 && length > limit)
        length = limit;
    return read(start, length);
}

QByteArray LogReader::read(qint64 pos, qint64 length)
{
    pos = std::max<qint64>(pos, 0);
    length = std::min(length, m_size - pos);
    if (length <= 0)
        return {};
    if (length > kDirectRead) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(pos))
            return {};
        return file.read(length);
    }
    QByteArray out;
    out.reserve(length);
    while (length > 0) {
        const qint64 index = pos / kBlockSize;
        const QByteArray& b = block(index);
        const qint64 offset = pos - index * kBlockSize;
        const qint64 take = std::min<qint64>(b.size() - offset, length);
        if (take <= 0)
            break;
        out.append(b.constData() + offset, take);
        pos += take;
        length -= take;
    }
    return out;
}

qint64 LogReader::characterStart(qint64 start, qint64 pos, bool utf8)
{
    if (pos <= start)
        return start;
    if (pos >= textEnd(start))
        return pos; // the end of the text is no character's middle
    if (utf8) {
        // Back over at most three continuation bytes to the sequence's first byte.
        qint64 at = pos;
        while (at > start && pos - at < 3 && (uchar(byteAt(at)) & 0xC0) == 0x80)
            --at;
        return (uchar(byteAt(at)) & 0xC0) == 0x80 ? pos : at;
    }
    // A byte outside the lead ranges always ends a character (a single byte, or a trail), so
    // the run of lead-range bytes before pos pairs up from its first byte.
    qint64 run = 0;
    for (qint64 i = pos - 1; i >= start && text::isLeadByte(byteAt(i)); --i)
        ++run;
    return run % 2 ? pos - 1 : pos;
}

RecordCharset LogReader::charsetBefore(qint64 start)
{
    static constexpr qsizetype kStartSize = sizeof(kRecordStart) - 1;
    std::vector<qint64> walked; // the lines from the record's first line to before `start`
    for (qint64 line = previousLineStart(start); line >= 0 && start - line <= kRecordReach;
         line = previousLineStart(line)) {
        walked.push_back(line);
        if (lineText(line, kStartSize) == QByteArrayView(kRecordStart)) {
            RecordCharset charset;
            for (auto it = walked.rbegin(); it != walked.rend(); ++it)
                charset.line(lineText(*it, it == walked.rbegin() ? -1 : kStartSize));
            return charset;
        }
    }
    return {};
}

QString LogReader::decode(qint64 from, qint64 to)
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, m_size);
    if (to <= from)
        return {};
    const qint64 first = lineStart(from);
    RecordCharset charset = charsetBefore(first);
    const QByteArray bytes = read(from, to - from);
    QString out;
    qsizetype run = 0; // the first byte of the lines not yet decoded, all of one charset
    bool runUtf8 = false;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        bool utf8 = false;
        if (at == 0 && first < from) {
            utf8 = charset.line(lineText(first)); // a line begun before `from`: its whole text
        } else {
            QByteArrayView text(bytes.constData() + at, end - at);
            if (text.endsWith('\r'))
                text.chop(1);
            utf8 = charset.line(text);
        }
        if (utf8 != runUtf8) {
            const QByteArray part = bytes.sliced(run, at - run);
            out += runUtf8 ? QString::fromUtf8(part) : platform::fromSjis(part);
            run = at;
            runUtf8 = utf8;
        }
        at = lf < 0 ? bytes.size() : lf + 1;
    }
    const QByteArray part = bytes.sliced(run);
    out += runUtf8 ? QString::fromUtf8(part) : platform::fromSjis(part);
    return out;
}

} // namespace delivery
