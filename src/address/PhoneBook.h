// The phone book's entries and their storage. An entry is stored as one line,
// "Name,Address,Pin,PhoneType"; the list of lines is kept in ascending text order and
// lives in the settings file's [TEL] section as How = count and "0".."How-1" = lines.
#pragma once

#include "platform/PrivateProfile.h"

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

namespace address
{

inline const QByteArray kSection = QByteArrayLiteral("TEL");
inline const QByteArray kCountKey = QByteArrayLiteral("How");

struct PhoneBookEntry {
    QByteArray Name;
    QByteArray Address;
    QByteArray Pin;
    QByteArray PhoneType;

    friend bool operator==(const PhoneBookEntry&, const PhoneBookEntry&) = default;
};

// The four fields joined by commas, nothing around them.
QByteArray storedLine(const PhoneBookEntry& entry);

// An entry as the window shows it again, cut at the first three commas: a missing comma
// counts as position 0 and a range that ends before it begins is empty. So commas after
// the third stay in the type, and a line without a third comma puts itself whole into
// the type.
PhoneBookEntry splitLine(const QByteArray& line);

// The checks of Add, in their order.
enum class EntryCheck {
    Ok,
    NameOrAddressMissing, // name or address empty
    CommaInField,         // a comma in the name, the address or the PIN (the type may hold commas)
};
EntryCheck checkNewEntry(const PhoneBookEntry& entry);

// The list's order: ascending by text, single-byte letters compared without regard to
// case (the case only breaks ties), double-byte characters by their code.
bool lineLess(const QByteArray& a, const QByteArray& b);
// Sorts lines into that order, building what the comparisons need once per line rather than
// once per comparison. Lines that compare equal are the same bytes.
void sortLines(QByteArrayList& lines);

// The book, packed: the lines read from the settings file stay where they lie in the file's
// bytes, which the list keeps whole (one buffer, shared with the reader's copy), and each entry
// is one number, where its line lies and how long it is; lines added later go into a second
// buffer. A million entries of sixty bytes thus cost their bytes in the file and eight more,
// and no allocation each. The lines are read out of the kept bytes the first time the book is
// asked about anything, not when it is loaded: the program takes the file at start-up and the
// window sorts it when it is first opened. One thread: the const members may do that reading.
class PhoneBookList
{
public:
    qsizetype size() const;
    // The line at `index`, valid until the next change of the list.
    QByteArrayView line(qsizetype index) const;
    // Every line, copied.
    QByteArrayList lines() const;

    // Inserts in order and returns the new line's position. No check for duplicates.
    qsizetype add(const QByteArray& line);
    // Where add puts a line: after every line that does not sort after it.
    qsizetype insertionPoint(QByteArrayView line) const;
    // Inserts at `index`, which must be insertionPoint(line).
    void insertAt(qsizetype index, QByteArrayView line);
    void removeAt(qsizetype index);

    // Takes the file as it is now: How (default 0) and the keys "0".."How-1"; a missing key
    // gives an empty line. A How larger than the section has key lines cannot name real
    // entries and is taken as that count, so a damaged file cannot make the program fill its
    // memory.
    void load(const platform::PrivateProfile& file);

    // Writes How and every line under its position in one replacement of the file.
    // Keys from How upward stay as they are. Raises "%s に書き込めません". The lines then lie
    // in the bytes written, which the settings reader keeps too, and the bytes loaded go.
    void save(const platform::PrivateProfile& file) const;

private:
    void unpack() const;
    void rebase(const QByteArray& written) const;
    QByteArrayView at(quint64 span) const;

    // What load took, until unpacked; then the bytes the file's lines lie in.
    mutable QByteArray m_file;
    mutable bool m_unpacked = true;
    mutable QByteArray m_added; // the lines added since, one after another
    // One per line in list order: (offset << kLengthBits) | length, offsets counted through
    // m_file and then m_added.
    mutable std::vector<quint64> m_spans;
};

} // namespace address
