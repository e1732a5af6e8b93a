// Whole-file reads and writes that raise the platform's file errors (Failure.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <span>

namespace platform
{

// Throws "ファイル %s は開けません" when the file cannot be opened or read.
QByteArray readAll(const QString& path);

// The same for a file that must not exceed maxBytes: a larger one is refused before it
// is read (tooLargeText), so no file can make the program fill its memory.
QByteArray readAll(const QString& path, qint64 maxBytes);
// "ファイル %s は大きすぎます（最大 %n バイト）"
QString tooLargeText(const QString& path, qint64 maxBytes);

// Replaces the file atomically (temporary file, then rename), so a crash or a full
// disk leaves the old content. Every byte is written and checked before the rename;
// a failure removes the temporary file. Throws "%s に書き込めません".
void replace(const QString& path, const QByteArray& bytes);

// Appends to the end of a file of lines, creating it (mode 0600) when it is missing; what is
// there is never rewritten. When the file's last line has no line end (a writer was killed
// in the middle of it), the new bytes start on a line of their own: the missing line
// end is written first. Returns what was written before `bytes` for that ("", "\n" or
// "\r\n"). The bytes go in writes of at most a megabyte, under the file's exclusive lock
// (writers in other processes wait for each other, so records never interleave).
// All or nothing:
//  - a failed write (a full disk) is cut off again, so the file keeps its old content, and
//    throws "%s に書き込めません";
//  - while the bytes go in, a note beside the file (appendMarkerPath) says where the append
//    began and where it ends; a writer killed in the middle leaves it, and the next append or
//    settledSize() takes the unfinished bytes for what they are: the next append cuts them
//    off, a reader leaves them out. A note that cannot be written refuses the append.
QByteArray append(const QString& path, const QByteArray& bytes);

// The same for bytes given in pieces, written one after another where they lie (a large body
// in a record is not copied into one buffer first).
QByteArray append(const QString& path, std::span<const QByteArrayView> pieces);

// Where append() keeps its note while it writes to `path`.
QString appendMarkerPath(const QString& path);

// The length of the file that finished appends account for: the file's size, less what a
// killed appender left unfinished. Taken under the file's shared lock, so never in the middle
// of an append: while one is under way, -1 at once, or (wait) its end is waited for. 0 for a
// missing file.
qint64 settledSize(const QString& path, bool wait);

// Creates an empty file only the user can read and write, when it is missing (an existing
// file is left as it is).
void createPrivate(const QString& path);

// Empties the file (it must exist: throws "ファイル %s は開けません" otherwise), waiting for an
// append under way.
void truncateExisting(const QString& path);

} // namespace platform
