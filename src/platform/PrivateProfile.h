// Windows private-profile (INI) files, with the rules files written on Windows rely on:
// section and key names match case-insensitively, the first match wins; on reading,
// blanks around the value and one pair of enclosing quotes are dropped and the value is
// cut at 2047 bytes; a write replaces the first matching key's value in place and keeps
// every other line; a missing key goes to the end of its section, a missing section to
// the end of the file; lines end with CR LF; values are bytes, never re-encoded.
// Every call opens the file and releases it at once. Writes replace the file atomically.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace ini {

inline constexpr qsizetype kMaxValueBytes = 2047;

class PrivateProfile {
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

    // Creates the file, the section and the key as needed. Throws "%s に書き込めません".
    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const;

    // Several keys of one section in one atomic replacement of the file, in order.
    using Entries = QList<QPair<QByteArray, QByteArray>>;
    void writeStrings(const QByteArray& section, const Entries& entries) const;

private:
    QString m_path;
};

// Parsing helpers, exposed for tests and fuzzing.
QByteArray lookup(const QByteArray& fileContent, const QByteArray& section, const QByteArray& key, bool* found);
QHash<QByteArray, QByteArray> sectionValues(const QByteArray& fileContent, const QByteArray& section);
QByteArray withValues(const QByteArray& fileContent, const QByteArray& section,
                      const PrivateProfile::Entries& entries);
// Integer text as the platform's conversion reads it: optional sign, decimal digits, or
// hexadecimal after "$" or "0x". Returns false for anything else.
bool parseInteger(const QByteArray& text, int* value);

} // namespace ini
