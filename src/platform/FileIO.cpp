#include "platform/FileIO.h"

#include "platform/Failure.h"
#include "platform/SpoolFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform
{

namespace
{

// The most one write call is given. One multi-megabyte write costs the kernel several times what
// the same bytes cost in megabyte writes (page-cache allocation for the whole request at once).
constexpr size_t kMaxWrite = size_t(1) << 20;

// Writes every byte of the pieces, in order, at the descriptor's position, at most kMaxWrite
// bytes per call; false on the first failed write.
bool writeFully(int fd, std::span<const QByteArrayView> pieces)
{
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty())
            iov.push_back({const_cast<char*>(piece.data()), size_t(piece.size())});
    }
    std::vector<iovec> batch;
    batch.reserve(std::min<size_t>(iov.size(), IOV_MAX));
    size_t at = 0;
    while (at < iov.size()) {
        batch.clear();
        size_t room = kMaxWrite;
        for (size_t i = at; i < iov.size() && room > 0 && batch.size() < IOV_MAX; ++i) {
            const size_t take = std::min(room, iov[i].iov_len);
            batch.push_back({iov[i].iov_base, take});
            room -= take;
        }
        const ssize_t n = ::writev(fd, batch.data(), int(batch.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (size_t left = size_t(n); left > 0;) {
            if (left >= iov[at].iov_len) {
                left -= iov[at].iov_len;
                ++at;
            } else {
                iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
                iov[at].iov_len -= left;
                left = 0;
            }
        }
    }
    return true;
}

// writeFully for a file opened for appending that ends at `end`, where a piece held in a
// spool's mapping goes from the spool's file straight into this one (see copyMappedTo), never
// through this process's pages. Such a copy writes at an offset, which the kernel refuses on
// a descriptor opened for appending: the flag is off while it runs (the caller holds the
// file's lock, so no other writer is at the end meanwhile).
bool writeAppending(int fd, off_t end, std::span<const QByteArrayView> pieces)
{
    size_t from = 0; // the first piece not written yet
    for (size_t i = 0; i <= pieces.size(); ++i) {
        if (i < pieces.size()) {
            const QByteArrayView piece = pieces[i];
            if (piece.isEmpty() || !isMapped(piece))
                continue;
        }
        if (!writeFully(fd, pieces.subspan(from, i - from)))
            return false;
        for (size_t k = from; k < i; ++k)
            end += off_t(pieces[k].size());
        if (i == pieces.size())
            break;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
            return false;
        const QByteArrayView piece = pieces[i];
        const qint64 copied = copyMappedTo(fd, end, piece.data(), piece.size(), qsizetype(kMaxWrite));
        if (::fcntl(fd, F_SETFL, flags) != 0 || copied != piece.size())
            return false;
        end += off_t(copied);
        from = i + 1;
    }
    return true;
}

void lockFile(int fd, int how)
{
    while (::flock(fd, how) != 0 && errno == EINTR) {
    }
}

// The note an appender leaves beside the file while its bytes go in: which file (device and
// inode), where the append began and where it will end. A writer killed in the middle leaves it
// behind; whoever takes the file's lock next finds it and cuts the unfinished bytes off again.
struct PendingAppend {
    dev_t device = 0;
    ino_t inode = 0;
    off_t before = 0;
    off_t end = 0;
};

constexpr char kPendingTag[] = "quillpod-append";

std::optional<PendingAppend> readPending(const QString& path)
{
    const FileDescriptor fd = openFile(appendMarkerPath(path), O_RDONLY | O_NOFOLLOW);
    if (fd.get() < 0)
        return std::nullopt;
    char buf[128];
    const ssize_t n = fd.read(buf, sizeof buf - 1);
    if (n <= 0)
        return PendingAppend{}; // there, but written only in part: nothing was appended yet
    buf[n] = 0;
    unsigned long long device = 0, inode = 0;
    long long before = 0, end = 0;
    char tag[sizeof kPendingTag] = {};
    char newline = 0;
    // The line is written with one write before the file is touched; without its final LF it
    // is not whole, and the file was not touched.
    if (std::sscanf(buf, "%15s %llu %llu %lld %lld%c", tag, &device, &inode, &before, &end, &newline) != 6 ||
        std::strcmp(tag, kPendingTag) != 0 || newline != '\n' || before < 0 || end < before)
        return PendingAppend{};
    return PendingAppend{dev_t(device), ino_t(inode), off_t(before), off_t(end)};
}

// Whether a note left by a killed writer applies to this file as it stands, and the length of
// what that writer finished (the bytes before its append), if so.
std::optional<off_t> unfinishedFrom(const std::optional<PendingAppend>& note, const struct stat& st)
{
    if (!note || note->end == 0 || note->device != st.st_dev || note->inode != st.st_ino)
        return std::nullopt;
    if (st.st_size < note->before || st.st_size >= note->end)
        return std::nullopt; // cleared since, or the append got to its end
    return note->before;
}

bool writeNote(const QString& path, const PendingAppend& note)
{
    FileDescriptor fd = openFile(appendMarkerPath(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd.get() < 0)
        return false;
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %llu %llu %lld %lld\n", kPendingTag,
                                     static_cast<unsigned long long>(note.device),
                                     static_cast<unsigned long long>(note.inode),
                                     static_cast<long long>(note.before), static_cast<long long>(note.end));
    return fd.writeAll(QByteArrayView(line, length)) && fd.close();
}

void removeNote(const QString& path)
{
    ::unlink(QFile::encodeName(appendMarkerPath(path)).constData());
}

bool cutTo(int fd, off_t size)
{
    int rc;
    do
        rc = ::ftruncate(fd, size);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Under the file's exclusive lock: what a killed writer left unfinished is cut off, and its
// note goes. Leaves st describing the file as it is afterwards.
bool finishInterrupted(int fd, const QString& path, struct stat& st)
{
    const std::optional<PendingAppend> note = readPending(path);
    if (!note)
        return true;
    if (const std::optional<off_t> keep = unfinishedFrom(note, st)) {
        if (!cutTo(fd, *keep) || ::fstat(fd, &st) != 0)
            return false;
    }
    removeNote(path);
    return true;
}

} // namespace

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd); // never retried: the descriptor is gone whatever close says
    m_fd = fd;
}

bool FileDescriptor::close()
{
    if (m_fd < 0)
        return true;
    return ::close(release()) == 0;
}

bool FileDescriptor::writeAll(QByteArrayView bytes) const
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const size_t want = std::min(kMaxWrite, size_t(bytes.size() - done));
        const ssize_t n = ::write(m_fd, bytes.data() + done, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

ssize_t FileDescriptor::readAt(char* buffer, size_t size, off_t offset) const
{
    ssize_t n;
    do
        n = ::pread(m_fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileDescriptor::read(char* buffer, size_t size) const
{
    ssize_t n;
    do
        n = ::read(m_fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool FileDescriptor::sync() const
{
    int rc;
    do
        rc = ::fsync(m_fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

FileDescriptor openFile(const QString& path, int flags, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

bool syncDirectory(const QString& path)
{
    const FileDescriptor fd = openFile(path, O_RDONLY | O_DIRECTORY);
    return fd.valid() && fd.sync();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        platform::throwCannotOpen(path);
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        platform::throwCannotOpen(path);
    return data;
}

QString tooLargeText(const QString& path, qint64 maxBytes)
{
    return QStringLiteral("ファイル %1 は大きすぎます（最大 %2 バイト）")
        .arg(QDir::toNativeSeparators(path))
        .arg(maxBytes);
}

QByteArray readAll(const QString& path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        platform::throwCannotOpen(path);
    // The size says at once when a regular file is too large; a device or a file that grows
    // while it is read is caught by the bound on what is read.
    const qint64 size = f.size();
    if (size > maxBytes)
        throw platform::PlatformError(tooLargeText(path, maxBytes));
    QByteArray data;
    data.reserve(qsizetype(size) + 1);
    constexpr qint64 kChunk = 1 << 16;
    for (;;) {
        const qsizetype at = data.size();
        const qint64 want = std::min<qint64>(kChunk, maxBytes + 1 - at);
        data.resize(at + qsizetype(want));
        const qint64 n = f.read(data.data() + at, want);
        if (n < 0)
            platform::throwCannotOpen(path);
        data.resize(at + qsizetype(n));
        if (n == 0)
            break;
        if (data.size() > maxBytes)
            throw platform::PlatformError(tooLargeText(path, maxBytes));
    }
    data.squeeze();
    return data;
}

void replace(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    // Unbuffered, so that every write reaches the file at once and reports its own failure:
    // buffered data that fails only when commit() flushes it (a full disk) is not noticed by
    // QSaveFile, which then renames the short file over the old one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        platform::throwCannotWrite(path);
    if (f.write(bytes) != bytes.size() || !f.flush() || f.error() != QFileDevice::NoError) {
        f.cancelWriting(); // the temporary file is removed, the old file stays
        platform::throwCannotWrite(path);
    }
    if (!f.commit())
        platform::throwCannotWrite(path);
}

QByteArray append(const QString& path, const QByteArray& bytes)
{
    const QByteArrayView piece(bytes);
    return append(path, std::span<const QByteArrayView>(&piece, 1));
}

QString appendMarkerPath(const QString& path)
{
    return path + QStringLiteral(".pending");
}

QByteArray append(const QString& path, std::span<const QByteArrayView> pieces)
{
    // The log holds every message body: it is the user's alone.
    FileDescriptor fd = openFile(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (fd.get() < 0)
        platform::throwCannotWrite(path);
    // Another writer's record never lands between our look at the end and our write, nor
    // behind a record of ours that is being cut off again; a reader that takes the shared lock
    // never sees a record in the making. A file system without locks still gets the append.
    lockFile(fd.get(), LOCK_EX);
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !finishInterrupted(fd.get(), path, st))
        platform::throwCannotWrite(path);
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(fd.get(), st.st_mode & 07700); // a log made before it was kept private
    const off_t before = st.st_size;

    QByteArray lineEnd;
    if (before > 0) {
        char last = 0;
        if (fd.readAt(&last, 1, before - 1) != 1)
            platform::throwCannotWrite(path);
        if (last == '\r')
            lineEnd = QByteArrayLiteral("\n");
        else if (last != '\n')
            lineEnd = QByteArrayLiteral("\r\n");
    }

    std::vector<QByteArrayView> all;
    all.reserve(pieces.size() + 1);
    if (!lineEnd.isEmpty())
        all.push_back(QByteArrayView(lineEnd)); // rare: only after a damaged tail
    all.insert(all.end(), pieces.begin(), pieces.end());
    off_t end = before;
    for (const QByteArrayView piece : all)
        end += off_t(piece.size());

    // No note, no append: without it a kill in the middle could leave a fragment for good.
    if (!writeNote(path, PendingAppend{st.st_dev, st.st_ino, before, end})) {
        removeNote(path);
        platform::throwCannotWrite(path);
    }
    if (!writeAppending(fd.get(), before, all)) {
        // Half a record would glue itself to the next one: cut back to the old end. Should
        // even that fail, the note stays and the next append cuts it.
        if (cutTo(fd.get(), before))
            removeNote(path);
        platform::throwCannotWrite(path);
    }
    removeNote(path);
    if (!fd.close())
        platform::throwCannotWrite(path);
    return lineEnd;
}

qint64 settledSize(const QString& path, bool wait)
{
    const FileDescriptor fd = openFile(path, O_RDONLY);
    if (fd.get() < 0)
        return 0;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (!wait)
            return -1;
        lockFile(fd.get(), LOCK_SH);
    }
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0)
        return 0;
    // Under the shared lock no append is under way: a note now is a killed writer's.
    if (const std::optional<off_t> keep = unfinishedFrom(readPending(path), st))
        return qint64(*keep);
    return qint64(st.st_size);
}

void truncateExisting(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) != 0)
        platform::throwCannotOpen(path);
    const FileDescriptor fd = openFile(path, O_WRONLY);
    if (fd.get() < 0)
        platform::throwCannotWrite(path);
    lockFile(fd.get(), LOCK_EX); // not under an append of someone else's
    if (!cutTo(fd.get(), 0))
        platform::throwCannotWrite(path);
    removeNote(path);
}

void createPrivate(const QString& path)
{
    FileDescriptor fd = openFile(path, O_WRONLY | O_CREAT, 0600);
    if (fd.get() < 0 || !fd.close())
        platform::throwCannotWrite(path);
}

} // namespace platform
