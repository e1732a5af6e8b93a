// Whole-file reads and writes that raise the platform's file errors (Failure.h).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <span>

#include <sys/types.h>

namespace platform
{

// An open file descriptor, closed with the object (and with it any flock it holds).
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);
    // Closes now and tells whether the close reported an error (some file systems report a
    // failed write only here). True when nothing was held.
    bool close();

    // Every byte, in order, at the descriptor's position, a call interrupted by a signal taken
    // up again; false on the first failed write (errno tells why).
    bool writeAll(QByteArrayView bytes) const;
    // At most `size` bytes at `offset`, a call interrupted by a signal taken up again: the count
    // read (0 at the end), -1 on failure.
    ssize_t readAt(char* buffer, size_t size, off_t offset) const;
    // The same at the descriptor's position.
    ssize_t read(char* buffer, size_t size) const;
    // The file's content on the disk: it survives a power cut once this returns true.
    bool sync() const;

private:
    int m_fd = -1;
};

// Opens `path` (open(2) flags and mode), a call interrupted by a signal taken up again; the
// descriptor is invalid on failure, with errno telling why. O_CLOEXEC is always added.
FileDescriptor openFile(const QString& path, int flags, mode_t mode = 0);

// The directory's entries on the disk: a rename, a creation or an unlink in it survives a power
// cut once this returns true.
bool syncDirectory(const QString& path);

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
