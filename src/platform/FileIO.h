// Whole-file reads and writes that raise the platform's file errors (Failure.h).
#pragma once

#include <QByteArray>
#include <QString>

namespace fileio {

// Throws "ファイル %s は開けません" when the file cannot be opened.
QByteArray readAll(const QString& path);

// Replaces the file atomically (temporary file, then rename), so a crash or a full
// disk leaves the old content. Throws "%s に書き込めません".
void replace(const QString& path, const QByteArray& bytes);

// Appends to the end, creating the file when it is missing; what is there is never
// rewritten. Throws "%s に書き込めません".
void append(const QString& path, const QByteArray& bytes);

// Empties the file (it must exist: throws "ファイル %s は開けません" otherwise).
void truncateExisting(const QString& path);

} // namespace fileio
