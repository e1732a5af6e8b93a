// The send log read back a piece at a time, for the log viewer. The log only grows until the
// user clears it and may reach hundreds of megabytes, so nothing here reads more than the
// lines asked for: the file is read in blocks of kBlockSize bytes, a few of which are kept,
// and a line is found by scanning from a known line start to the next LF, or back to the
// previous one.
//
// Lines: the file's bytes cut after every LF. A line's text leaves its LF out, and the CR
// before it (the log's lines end CR LF). Bytes after the last LF are one more line; an
// empty file has no line. Positions are byte offsets into the file.
//
// Nothing here throws: a file that cannot be read reads as empty, so painting can always go on.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <vector>

namespace delivery
{

// Which charset a log line is read in, line by line from a record's first line on: the body
// lines of a record whose first line ends "==========[UTF-8]" are UTF-8; its head and every
// line of a classic record (and anything outside records) are Shift_JIS.
class RecordCharset
{
public:
    // Takes the next line's text (without its CR LF); true when that line is UTF-8.
    bool line(QByteArrayView text);

private:
    bool m_utf8 = false; // the current record's body is UTF-8
    int m_head = 0;      // lines of the record's head still to come
};

class LogReader
{
public:
    static constexpr qint64 kBlockSize = 64 * 1024;

    explicit LogReader(QString path);

    const QString& path() const { return m_path; }

    // Looks at the file again: its size and modification time, nothing of its content.
    // Returns true when either changed since the last look; what was read before is
    // forgotten then. The file's size is 0 until the first look and while it is missing.
    // The size is that of the records written whole (platform::settledSize): while another
    // writer appends, the last look stands (the first look waits for the append's end).
    bool refresh();
    qint64 size() const { return m_size; }

    // The start of the line that holds byte `pos`; a position at or after the end gives
    // the last line's start. 0 for an empty file.
    qint64 lineStart(qint64 pos);
    // The position of the LF that ends the line starting at `start`, or size() for a last
    // line without one.
    qint64 lineEnd(qint64 start);
    // The end of the line's text: its LF, or the CR of its CR LF, or size().
    qint64 textEnd(qint64 start);
    // The start of the next line, or -1 after the last one.
    qint64 nextLineStart(qint64 start);
    // The start of the previous line, or -1 before the first one.
    qint64 previousLineStart(qint64 start);
    // The start of the last line (0 for an empty file).
    qint64 lastLineStart() { return lineStart(m_size); }

    // The line's text, without its CR LF; only up to `limit` bytes of it when given.
    QByteArray lineText(qint64 start, qint64 limit = -1);

    // Bytes [pos, pos + length) as far as the file has them.
    QByteArray read(qint64 pos, qint64 length);

    // The position of the character that holds byte `pos` of the line starting at
    // `start`: pos itself, or pos - 1 when pos is the trail byte of a double-byte
    // Shift_JIS character (the end of the line's text and anything after it stays as it is).
    // Found by walking back over the bytes that could open a character.
    // In a UTF-8 line (`utf8`), the first byte of the UTF-8 sequence that holds pos.
    qint64 characterStart(qint64 start, qint64 pos, bool utf8 = false);

    // How far back a line's record's first line is looked for; a line with none that near
    // reads as Shift_JIS.
    static constexpr qint64 kRecordReach = 256 * 1024;
    // The charset state before the line starting at `start`: feed it that line and the ones
    // after it. Found by looking back for the record's first line, never further than
    // kRecordReach bytes, so it costs a record's lines, not the file's.
    RecordCharset charsetBefore(qint64 start);
    // Bytes [from, to) decoded, each line in its own charset; line ends stay as they are.
    QString decode(qint64 from, qint64 to);

private:
    struct Block {
        qint64 index = -1;
        quint64 lastUse = 0;
        QByteArray bytes;
    };
    const QByteArray& block(qint64 index);
    char byteAt(qint64 pos);

    QString m_path;
    qint64 m_size = 0;
    QDateTime m_modified;
    bool m_looked = false;
    std::vector<Block> m_blocks; // a few recently used blocks
    quint64 m_useClock = 0;
    // Line ends already found, by line start: a long line is scanned once, not on every paint.
    QHash<qint64, qint64> m_ends;
};

} // namespace delivery
