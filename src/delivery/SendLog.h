// The send log, Quillpod.log in the program home: one record per finished transaction,
// oldest first, every line ending CR LF. A record is appended to the end of the file (the log
// viewer reads the file itself); nothing already written is ever rewritten, so a crash or a
// full disk cannot lose old records, and a record costs the same however long the log has
// grown.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

namespace delivery
{

struct LogRecord {
    QByteArray result; // empty for success, else the result text of the error code
    QByteArray to;
    QByteArray pin;
    QByteArray from;
    QByteArray server;
    QByteArrayList body; // the message text entries as sent (CR LF inside an entry)
    // The caller's word that the entries' line breaks are all CR LF already (it made them so):
    // they then go into the record as they stand, unchecked.
    bool bodyCrLf = false;
    // The body is UTF-8 (a standard message's text): the record's first line says so, ending
    // "==========[UTF-8]" instead of "==========", and the body lines keep the UTF-8 bytes.
    bool utf8 = false;
};

// How every record's first line begins.
inline constexpr char kRecordStart[] = "Quillpod Log=======";
// The first line's end of a record whose body is UTF-8.
inline constexpr char kUtf8RecordMark[] = "[UTF-8]";
// The lines of a record's head after its first line: result, destination, PIN, sender, server.
inline constexpr int kRecordHeadLines = 5;

// "2026/12/20 9:05:07"; the time is left out at exactly 0:00:00.
QByteArray logDateTime(const QDateTime& when);

// A field of a one-line record line (result, destination, PIN, sender, server) as the log
// writes it: a control byte (CR, LF, NUL, tab, DEL …) cannot end the line or hide in it,
// whatever the caller passes: it is written in caret notation, "^M" for CR, "^J" for LF,
// "^@" for NUL, "^?" for DEL, so the record stays one record and the oddity stays visible.
QByteArray oneLineField(QByteArrayView field);

// The record's lines, each ending CR LF. The body entries' line breaks become CR LF.
QByteArray formatLogRecord(const LogRecord& record, const QDateTime& when);

// Appends one record to the log file, all or nothing (platform::append): a missing file is
// created private to the user; a damaged last line is ended first, so the record starts on a
// line of its own; a failed write leaves the file as it was and throws the platform's file
// error; a writer killed in the middle leaves nothing a reader takes for a record.
void appendLogRecord(const QString& path, const LogRecord& record,
                     const QDateTime& when = QDateTime::currentDateTime());

} // namespace delivery
