// Windows private-profile (INI) files, with the rules files written on Windows rely on:
// section and key names match case-insensitively, the first match wins; on reading,
// blanks around the value and one pair of enclosing quotes are dropped and the value is
// cut at 2047 bytes; a write replaces the first matching key's value in place and keeps
// every other line; a missing key goes to the end of its section, a missing section to
// the end of the file; lines end with CR LF; values are bytes, never re-encoded.
// Every call looks at the file anew and releases it at once; the last file read is kept
// with where its sections are, so that reading several keys of one file parses it once:
// a read takes the kept copy only while the file is provably unchanged (same file, size
// and times, last changed well before it was read) or reads the same bytes again. Writes
// replace the file atomically and raise "%s に書き込めません" without touching it when
// any byte cannot be written (a full disk).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace platform
{

inline constexpr qsizetype kMaxValueBytes = 2047;

class PrivateProfile
{
public:
    explicit PrivateProfile(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    // A missing file, section or key gives `fallback`.
    QByteArray readString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& fallback = {}) const;
    // A value that does not read as an integer gives `fallback`.
    int readInteger(const QByteArray& section, const QByteArray& key, int fallback) const;
    // Every key of one section with its value as readString gives it, in one read of the
    // file; keys are lower-cased (names match without regard to case).
    QHash<QByteArray, QByteArray> readSection(const QByteArray& section) const;

    using Entries = QList<QPair<QByteArray, QByteArray>>;
    // Every key line of one section as written (key without blanks, value as readString gives
    // it), in file order, repeated keys included: for a reader of many keys that would rather
    // not hash them. The first of a repeated key is the one readString finds.
    Entries readSectionEntries(const QByteArray& section) const;

    // The same key lines handed to `visitor` one at a time, as views into the one read of the
    // file (valid during the call only): a reader of a million keys makes no list of them.
    using EntryVisitor = std::function<void(QByteArrayView key, QByteArrayView value)>;
    void visitSectionEntries(const QByteArray& section, const EntryVisitor& visitor) const;

    // The bytes of the file as the readers above see them, shared with the kept copy rather
    // than copied: a reader that needs the file as it was at one moment keeps them and visits
    // them later (platform::visitSectionEntries below).
    QByteArray bytes() const;

    // Creates the file, the section and the key as needed. Throws "%s に書き込めません".
    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const;

    // Several keys of one section in one atomic replacement of the file, in order.
    void writeStrings(const QByteArray& section, const Entries& entries) const;

    // What writeStrings does with the entries `countKey` = count, "0" = valueAt(0), …,
    // "count-1" = valueAt(count - 1), in that order, without a list of them: for a section of a
    // million numbered keys. Returns the bytes written, the file's whole content now, which the
    // readers above share until the file changes. Throws "%s に書き込めません".
    using ValueAt = std::function<QByteArrayView(qsizetype)>;
    QByteArray writeNumbered(const QByteArray& section, const QByteArray& countKey, qsizetype count,
                             const ValueAt& valueAt) const;

private:
    QString m_path;
};

// Parsing helpers, exposed for tests and fuzzing.
QByteArray lookup(const QByteArray& fileContent, const QByteArray& section, const QByteArray& key,
                  bool* found);
QHash<QByteArray, QByteArray> sectionValues(const QByteArray& fileContent, const QByteArray& section);
QByteArray withValues(const QByteArray& fileContent, const QByteArray& section,
                      const PrivateProfile::Entries& entries);
QByteArray withNumberedValues(const QByteArray& fileContent, const QByteArray& section,
                              const QByteArray& countKey, qsizetype count,
                              const PrivateProfile::ValueAt& valueAt);
// PrivateProfile::visitSectionEntries over bytes kept from PrivateProfile::bytes(): the views
// point into `fileContent` and stay valid as long as it does.
void visitSectionEntries(const QByteArray& fileContent, const QByteArray& section,
                         const PrivateProfile::EntryVisitor& visitor);
// The number a key names when it is one written as "0", "1", … (decimal, no sign, no leading
// zero, at most 18 digits); -1 for any other key.
qsizetype numberedKey(QByteArrayView key);

// Integer text as the platform's conversion reads it: optional sign, decimal digits, or
// hexadecimal after "$" or "0x". Returns false for anything else.
bool parseInteger(const QByteArray& text, int* value);

} // namespace platform
