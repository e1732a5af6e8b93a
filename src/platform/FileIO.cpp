#include "platform/FileIO.h"

#include "platform/Failure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <climits>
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

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now and tells whether the close reported an error (some file systems report a
    // failed write only here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes every byte of the pieces, in order, at the descriptor's position; false on the first
// failed write.
bool writeFully(int fd, std::span<const QByteArrayView> pieces)
{
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty())
            iov.push_back({const_cast<char*>(piece.data()), size_t(piece.size())});
    }
    size_t at = 0;
    while (at < iov.size()) {
        const ssize_t n = ::writev(fd, iov.data() + at, int(std::min<size_t>(iov.size() - at, IOV_MAX)));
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

} // namespace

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

QByteArray append(const QString& path, std::span<const QByteArrayView> pieces)
{
    const QByteArray native = QFile::encodeName(path);
    Descriptor fd(::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        platform::throwCannotWrite(path);
    // Another writer's record never lands between our look at the end and our write, nor
    // behind a record of ours that is being cut off again. A file system without locks
    // still gets the append.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0)
        platform::throwCannotWrite(path);
    const off_t before = st.st_size;

    QByteArray lineEnd;
    if (before > 0) {
        char last = 0;
        ssize_t n;
        do
            n = ::pread(fd.get(), &last, 1, before - 1);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            platform::throwCannotWrite(path);
        if (last == '\r')
            lineEnd = QByteArrayLiteral("\n");
        else if (last != '\n')
            lineEnd = QByteArrayLiteral("\r\n");
    }

    bool written;
    if (lineEnd.isEmpty()) {
        written = writeFully(fd.get(), pieces);
    } else {
        // Rare: only after a damaged tail.
        std::vector<QByteArrayView> all{QByteArrayView(lineEnd)};
        all.insert(all.end(), pieces.begin(), pieces.end());
        written = writeFully(fd.get(), all);
    }
    if (!written) {
        // Half a record would glue itself to the next one: cut back to the old end. Should
        // even that fail, the next append still starts on a line of its own.
        int rc;
        do
            rc = ::ftruncate(fd.get(), before);
        while (rc != 0 && errno == EINTR);
        platform::throwCannotWrite(path);
    }
    if (!fd.close())
        platform::throwCannotWrite(path);
    return lineEnd;
}

void truncateExisting(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        platform::throwCannotOpen(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate))
        platform::throwCannotWrite(path);
}

} // namespace platform
