// The prefix table telnum.dat: which carrier region a mobile number "090" + eight digits
// belongs to, keyed by the first four digits (or three digits and a capital "X").
// Data lines: bytes 1-4 the key, byte 5 any separator, byte 6 the region code
// ("0".."9", "A" = 10, "B" = 11), the rest ignored. A "#" in the first column makes a
// comment line. The table lives in memory as its lines, in file order.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace address
{

// The file's lines (CR LF, lone CR and lone LF all end a line; a line end after the last
// line adds no empty line), with the comment lines removed.
QByteArrayList parseTable(const QByteArray& fileBytes);

// The table from a file: empty when the file does not exist; raises the platform's
// "cannot open" error when it exists but cannot be read.
QByteArrayList loadTable(const QString& path);

// Region index 0..11 of a region code; -1 for an empty code. Any other code than
// "0".."9", "A" or "B" raises the platform's "'%s' は整数ではありません".
int regionFromCode(const QByteArray& code);

// The region of the number after "090": -1 unless it has exactly eight bytes and some
// line gives a code. The exact key (first four bytes) is tried over the whole table
// first, the last matching line winning; only when that yields no code is the wildcard
// key (first three bytes and "X") tried the same way. Raises as regionFromCode does.
int LookupRegion(const QByteArrayList& table, const QByteArray& number);

} // namespace address
