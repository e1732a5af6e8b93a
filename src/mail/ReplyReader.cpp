#include "mail/ReplyReader.h"

#include <cstring>

namespace mail
{

void ReplyReader::clear()
{
    m_buffer.clear();
    m_start = 0;
}

void ReplyReader::append(QByteArrayView chunk)
{
    if (const void* nul = std::memchr(chunk.data(), 0, size_t(chunk.size())))
        chunk = chunk.first(static_cast<const char*>(nul) - chunk.data());
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(chunk.data(), chunk.size());
}

ReplyReader::Result ReplyReader::next(QByteArray& line)
{
    const QByteArrayView rest = pending();
    const qsizetype end = rest.indexOf(QByteArrayView("\r\n"));
    // Without its CR LF a line may end in the CR of a CR LF still on its way: that byte is not
    // counted against the limit.
    const qsizetype length = end >= 0 ? end : (rest.endsWith('\r') ? rest.size() - 1 : rest.size());
    if (length > kMaxLine) {
        line = rest.first(kOverlongShown).toByteArray();
        clear();
        return Result::Overlong;
    }
    if (end < 0)
        return Result::NeedMore;
    line = rest.first(end).toByteArray();
    m_start += end + 2;
    if (m_start == m_buffer.size())
        clear();
    return Result::Line;
}

ReplyBounds::Verdict ReplyBounds::take(QByteArrayView line, bool final)
{
    ++m_lines;
    m_bytes += line.size() + 2;
    Verdict verdict = Verdict::Within;
    if (m_lines > kMaxReplyLines)
        verdict = Verdict::TooManyLines;
    else if (m_bytes > kMaxReplyBytes)
        verdict = Verdict::TooLarge;
    if (final || verdict != Verdict::Within)
        clear();
    return verdict;
}

} // namespace mail
