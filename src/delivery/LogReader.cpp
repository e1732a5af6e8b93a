#include "delivery/LogReader.h"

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

qint64 LogReader::characterStart(qint64 start, qint64 pos)
{
    if (pos <= start)
        return start;
    if (pos >= textEnd(start))
        return pos; // the end of the text is no character's middle
    // A byte outside the lead ranges always ends a character (a single byte, or a trail), so
    // the run of lead-range bytes before pos pairs up from its first byte.
    qint64 run = 0;
    for (qint64 i = pos - 1; i >= start && text::isLeadByte(byteAt(i)); --i)
        ++run;
    return run % 2 ? pos - 1 : pos;
}

} // namespace delivery
