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

// Appends to the end of a file of lines, creating it when it is missing; what is there
// is never rewritten. When the file's last line has no line end (a writer was killed
// in the middle of it), the new bytes start on a line of their own: the missing line
// end is written first. Returns what was written before `bytes` for that ("", "\n" or
// "\r\n"). A failed write is cut off again, so the file keeps its old content, and
// throws "%s に書き込めません". Writers of the same file in other processes wait for each
// other (an advisory lock), so records never interleave.
QByteArray append(const QString& path, const QByteArray& bytes);

// The same for bytes given in pieces, written one after another where they lie (a large body
// in a record is not copied into one buffer first).
QByteArray append(const QString& path, std::span<const QByteArrayView> pieces);

// Empties the file (it must exist: throws "ファイル %s は開けません" otherwise).
void truncateExisting(const QString& path);

} // namespace platform
