// A large text held in the page cache rather than in the process: written in pieces into an
// unlinked file of its own, then read as one QByteArray over a read-only mapping of the file.
//
// The mapped pages count as the process's own only while they are mapped in: releaseMapped()
// gives back those a reader has passed (they are read again from the page cache should anyone
// look once more), and copyMappedTo() hands a mapped range to another file inside the kernel,
// without mapping it in at all. So a 100 MB body is sent and logged with a few megabytes of
// the process's own memory. The file has no name: nothing is left behind, whatever ends the
// process.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

namespace platform
{

class SpoolFile
{
public:
    // An unlinked file in `directory` (private to the user). valid() says whether there is one:
    // a directory that cannot hold it (read-only, missing, a file system without unnamed
    // files) gives none, and the caller keeps its text in memory instead.
    explicit SpoolFile(const QString& directory);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    bool valid() const { return m_fd >= 0; }

    // Appends the bytes; false when the write fails (a full disk), and from then on: the spool
    // then holds what the earlier appends gave, none of this one's bytes.
    bool append(QByteArrayView bytes);
    qint64 size() const { return m_size; }
    // What the appends that succeeded gave, read back into memory (for a text that must be made
    // in memory after all); empty when it cannot be read.
    QByteArray readBack() const;

    // The bytes written, as one read-only QByteArray over the file (the spool stays the
    // mapping's owner and must outlive every copy of it). A NUL follows the last byte, as in
    // any QByteArray. An empty QByteArray for an empty or failed spool, or when the file cannot
    // be mapped. Nothing may be appended after this.
    QByteArray map();

private:
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_failed = false;
    char* m_map = nullptr;
    size_t m_mapLength = 0;
};

// Whether the bytes lie inside a spool's mapping.
bool isMapped(QByteArrayView bytes);

// Gives back the whole pages of [p, p + n) that lie inside a spool's mapping; a range outside
// every mapping is left alone. Costs a lookup among the (few) live mappings.
void releaseMapped(const char* p, qsizetype n);

// Writes [p, p + n) to `fd` at `offset` (not at its end: it must not be opened for appending)
// straight from the spool's file when the range lies inside a spool's mapping: the bytes are
// copied inside the kernel, in pieces of at most `piece` bytes. Returns the bytes written, or
// -1 when the range is not in a mapping (nothing was written: the caller writes it itself).
// Fewer than n only when a write failed.
qint64 copyMappedTo(int fd, off_t offset, const char* p, qsizetype n, qsizetype piece);

} // namespace platform
