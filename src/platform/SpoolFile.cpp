#include "platform/SpoolFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform
{

namespace
{

struct Mapping {
    const char* begin;
    size_t length; // the bytes of the file, the NUL after them included
    int fd;
};

// The live mappings: a process holds one or two (a body, perhaps its parts' chain).
std::mutex& mappingsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Mapping>& mappings()
{
    static std::vector<Mapping> all;
    return all;
}

bool find(const char* p, qsizetype n, Mapping* found)
{
    const std::lock_guard<std::mutex> guard(mappingsLock());
    for (const Mapping& m : mappings()) {
        if (p >= m.begin && n <= m.begin + m.length - p) {
            *found = m;
            return true;
        }
    }
    return false;
}

size_t pageSize()
{
    static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

int openUnnamed(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory);
#ifdef O_TMPFILE
    int fd;
    do
        fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
#endif
    // A file system without unnamed files: a named one, unlinked at once.
    QByteArray name = dir + "/.quillpod-spool-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

} // namespace

SpoolFile::SpoolFile(const QString& directory) : m_fd(directory.isEmpty() ? -1 : openUnnamed(directory)) {}

SpoolFile::~SpoolFile()
{
    if (m_map != nullptr) {
        {
            const std::lock_guard<std::mutex> guard(mappingsLock());
            auto& all = mappings();
            all.erase(
                std::remove_if(all.begin(), all.end(), [this](const Mapping& m) { return m.begin == m_map; }),
                all.end());
        }
        ::munmap(m_map, m_mapLength);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SpoolFile::append(QByteArrayView bytes)
{
    if (m_fd < 0 || m_failed || m_map != nullptr)
        return false;
    const char* p = bytes.data();
    qint64 written = 0;
    for (qsizetype left = bytes.size(); left > 0;) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            // This append's first bytes are not part of the text: they go again.
            if (::ftruncate(m_fd, off_t(m_size)) != 0 || ::lseek(m_fd, off_t(m_size), SEEK_SET) < 0)
                m_size = -1; // the file cannot say what it holds: readBack gives nothing
            return false;
        }
        p += n;
        left -= n;
        written += n;
    }
    m_size += written;
    return true;
}

QByteArray SpoolFile::readBack() const
{
    if (m_fd < 0 || m_size <= 0)
        return {};
    QByteArray out(qsizetype(m_size), Qt::Uninitialized);
    for (qint64 at = 0; at < m_size;) {
        const ssize_t n = ::pread(m_fd, out.data() + at, size_t(m_size - at), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        at += n;
    }
    return out;
}

QByteArray SpoolFile::map()
{
    if (m_fd < 0 || m_failed || m_size == 0)
        return {};
    if (m_map == nullptr) {
        // The NUL goes into the file: a text that ends on a page's last byte has no page after
        // it that the mapping could give as zeros.
        const char nul = 0;
        if (!append(QByteArrayView(&nul, 1)))
            return {};
        --m_size;
        m_mapLength = size_t(m_size) + 1;
        void* at = ::mmap(nullptr, m_mapLength, PROT_READ, MAP_SHARED, m_fd, 0);
        if (at == MAP_FAILED) {
            m_failed = true;
            return {};
        }
        m_map = static_cast<char*>(at);
        ::madvise(m_map, m_mapLength, MADV_SEQUENTIAL);
        const std::lock_guard<std::mutex> guard(mappingsLock());
        mappings().push_back({m_map, m_mapLength, m_fd});
    }
    return QByteArray::fromRawData(m_map, qsizetype(m_size));
}

bool isMapped(QByteArrayView bytes)
{
    Mapping m{};
    return !bytes.isEmpty() && find(bytes.data(), bytes.size(), &m);
}

void releaseMapped(const char* p, qsizetype n)
{
    Mapping m{};
    if (n <= 0 || !find(p, n, &m))
        return;
    // Whole pages only: the first page partly before the range and the last partly after it
    // may still be read.
    const size_t page = pageSize();
    const size_t into = reinterpret_cast<size_t>(p) % page; // how far p lies into its page
    const size_t skip = into == 0 ? 0 : page - into;
    if (size_t(n) <= skip)
        return;
    const size_t length = (size_t(n) - skip) / page * page;
    if (length > 0)
        ::madvise(const_cast<char*>(p) + skip, length, MADV_DONTNEED);
}

qint64 copyMappedTo(int fd, off_t offset, const char* p, qsizetype n, qsizetype piece)
{
    Mapping m{};
    if (n <= 0 || !find(p, n, &m))
        return -1;
    off_t from = off_t(p - m.begin);
    qint64 done = 0;
    bool inKernel = true;
    std::vector<char> buffer; // only where the kernel cannot copy between the two files
    while (done < n) {
        const size_t want = size_t(std::min<qint64>(piece, n - done));
        ssize_t got;
        if (inKernel) {
            off_t in = from;
            off_t out = offset;
            got = ::copy_file_range(m.fd, &in, fd, &out, want, 0);
            if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(want);
            got = ::pread(m.fd, buffer.data(), std::min(want, buffer.size()), from);
            if (got > 0)
                got = ::pwrite(fd, buffer.data(), size_t(got), offset);
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        from += got;
        offset += got;
        done += got;
    }
    return done;
}

} // namespace platform
