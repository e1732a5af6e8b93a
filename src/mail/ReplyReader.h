// Reply lines from the server: received chunks in, complete lines out. Only CR LF ends a line (a
// lone CR or LF stays part of it). A line that grows beyond kMaxLine bytes without its CR LF is
// reported as overlong, so a server that never ends its line cannot make the buffer grow.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace mail
{

// The most a reply of several lines may hold, its final line included. A real EHLO reply has
// a dozen lines of a few dozen bytes; a peer that sends more is refused, not gathered.
inline constexpr int kMaxReplyLines = 100;
inline constexpr qsizetype kMaxReplyBytes = 64 * 1024; // CR LF counted

// A reply line whose first character is "-", "4" or "5" is a failure reply; no other part of
// the code is looked at. `line` is not empty.
inline bool isFailureReply(QByteArrayView line)
{
    const char first = line.front();
    return first == '-' || first == '4' || first == '5';
}

// An intermediate line of a multi-line reply has "-" as its fourth character.
inline bool isContinuation(QByteArrayView line)
{
    return line.size() >= 4 && line.at(3) == '-';
}

// Counts the lines of the reply now arriving; the count starts again after each final line.
class ReplyBounds
{
public:
    enum class Verdict { Within, TooManyLines, TooLarge };

    void clear() { m_lines = 0, m_bytes = 0; }
    // `line` without its CR LF; `final` when it ends its reply.
    Verdict take(QByteArrayView line, bool final);

private:
    int m_lines = 0;
    qsizetype m_bytes = 0;
};

class ReplyReader
{
public:
    static constexpr qsizetype kMaxLine = 4096;      // longest line taken, CR LF not counted
    static constexpr qsizetype kOverlongShown = 512; // bytes of an overlong line that are reported

    enum class Result { Line, NeedMore, Overlong };

    void clear();
    // Adds received bytes: the chunk up to its first zero byte, if any.
    void append(QByteArrayView chunk);
    // Line: `line` is the next complete line, without CR LF. NeedMore: no complete line is waiting.
    // Overlong: `line` is the first kOverlongShown bytes of the overlong line; the reader is cleared.
    Result next(QByteArray& line);
    // Bytes received after the last complete line taken.
    QByteArrayView pending() const { return QByteArrayView(m_buffer).sliced(m_start); }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0; // start of the first line not yet taken
};

} // namespace mail
