#include "platform/PrivateProfile.h"

#include "platform/Failure.h"
#include "platform/FileIO.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

namespace platform
{

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

struct Line {
    QByteArrayView text; // without its line end
    bool isSection = false;
    QByteArrayView name;  // section name or key, trimmed
    QByteArrayView value; // key's value, trimmed
    bool isKey = false;
};

// The lines of a file one after another, without building a list: a read of one key looks at
// the lines of one section only, and nothing is allocated per line.
class LineCursor
{
public:
    LineCursor(QByteArrayView content, qsizetype from = 0, qsizetype to = -1)
        : m_content(content), m_pos(from), m_end(to < 0 ? content.size() : to)
    {
    }

    qsizetype position() const { return m_pos; }

    bool next(Line& line)
    {
        if (m_pos >= m_end)
            return false;
        const qsizetype lf = m_content.sliced(m_pos, m_end - m_pos).indexOf('\n');
        const qsizetype end = lf < 0 ? m_end : m_pos + lf;
        qsizetype textEnd = end;
        if (textEnd > m_pos && m_content[textEnd - 1] == '\r')
            --textEnd;
        line = Line{};
        line.text = m_content.sliced(m_pos, textEnd - m_pos);
        const QByteArrayView t = trimmed(line.text);
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            line.isSection = true;
            line.name = trimmed(close < 0 ? t.sliced(1) : t.sliced(1, close - 1));
        } else if (const qsizetype eq = t.indexOf('='); eq >= 0) {
            line.isKey = true;
            line.name = trimmed(t.first(eq));
            line.value = trimmed(t.sliced(eq + 1));
        }
        m_pos = lf < 0 ? m_end : end + 1;
        return true;
    }

private:
    QByteArrayView m_content;
    qsizetype m_pos;
    qsizetype m_end;
};

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArrayView cleanView(QByteArrayView v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v.first(std::min(v.size(), kMaxValueBytes));
}

QByteArray cleanValue(QByteArrayView v)
{
    return cleanView(v).toByteArray();
}

// One read of a file: its bytes and where each section's lines are, so that a key read looks
// at the lines of its own section only. Built in one pass over the file.
class Snapshot
{
public:
    explicit Snapshot(QByteArray content) : m_content(std::move(content))
    {
        // Only the header lines matter here: a line is looked at no further than its first
        // byte that is not a blank.
        const char* const data = m_content.constData();
        const qsizetype size = m_content.size();
        QByteArray open; // lower-case name of the section being read, when `reading`
        bool reading = false;
        qsizetype begin = 0;
        for (qsizetype pos = 0;;) {
            qsizetype lineStart = pos;
            qsizetype next = size;
            bool header = false;
            while (pos < size) {
                const void* lf = std::memchr(data + pos, '\n', size_t(size - pos));
                next = lf ? static_cast<const char*>(lf) - data + 1 : size;
                qsizetype q = pos;
                while (q < next && isBlank(data[q]))
                    ++q;
                if (q < next && data[q] == '[') {
                    header = true;
                    lineStart = pos;
                    break;
                }
                pos = next;
            }
            if (!header)
                lineStart = size;
            if (reading) {
                m_sections.insert(open, {begin, lineStart});
                reading = false;
            }
            if (!header)
                break;
            LineCursor cursor(m_content, lineStart, next);
            Line line;
            cursor.next(line);
            QByteArray name = line.name.toByteArray().toLower();
            if (!m_sections.contains(name)) { // only the first section of a name counts
                open = std::move(name);
                reading = true;
                begin = next;
            }
            pos = next;
        }
    }

    const QByteArray& content() const { return m_content; }

    QByteArray lookup(QByteArrayView section, QByteArrayView key, bool* found) const
    {
        *found = false;
        const auto range = m_sections.constFind(section.toByteArray().toLower());
        if (range == m_sections.cend())
            return {};
        LineCursor cursor(m_content, range->first, range->second);
        for (Line line; cursor.next(line);) {
            if (line.isKey && sameName(line.name, key)) {
                *found = true;
                return cleanValue(line.value);
            }
        }
        return {};
    }

    // Every key line of the section in file order, repeated keys included.
    PrivateProfile::Entries entries(QByteArrayView section) const
    {
        PrivateProfile::Entries out;
        const auto range = m_sections.constFind(section.toByteArray().toLower());
        if (range == m_sections.cend())
            return out;
        LineCursor cursor(m_content, range->first, range->second);
        for (Line line; cursor.next(line);) {
            if (line.isKey)
                out.append({line.name.toByteArray(), cleanValue(line.value)});
        }
        return out;
    }

    void visit(QByteArrayView section, const PrivateProfile::EntryVisitor& visitor) const
    {
        const auto range = m_sections.constFind(section.toByteArray().toLower());
        if (range == m_sections.cend())
            return;
        LineCursor cursor(m_content, range->first, range->second);
        for (Line line; cursor.next(line);) {
            if (line.isKey)
                visitor(line.name, cleanView(line.value));
        }
    }

    QHash<QByteArray, QByteArray> section(QByteArrayView section) const
    {
        QHash<QByteArray, QByteArray> values;
        const auto range = m_sections.constFind(section.toByteArray().toLower());
        if (range == m_sections.cend())
            return values;
        LineCursor cursor(m_content, range->first, range->second);
        for (Line line; cursor.next(line);) {
            if (!line.isKey)
                continue;
            const QByteArray key = line.name.toByteArray().toLower();
            if (!values.contains(key))
                values.insert(key, cleanValue(line.value));
        }
        return values;
    }

private:
    QByteArray m_content;
    // Lower-case section name -> the byte range of its lines (after its header line).
    QHash<QByteArray, std::pair<qsizetype, qsizetype>> m_sections;
};

// What identifies one state of a file on disk.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    qint64 modified = 0; // ns
    qint64 changed = 0;  // ns
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stampOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

qint64 nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The last file read, so that the reads of several keys (the settings window's creation, the
// phone book after it) parse a file once rather than once per key. A stamp can vouch for the
// content only when the file was last changed well before it was read: file times move in
// ticks, and a change in the same tick as our read would leave the stamp as it was (as git's
// "racy" entries). Otherwise the file is read again and compared with the kept bytes.
struct Cache {
    QMutex mutex;
    QString path;
    Stamp stamp;
    bool stampVouches = false;
    std::shared_ptr<const Snapshot> snapshot;
};

Cache& cache()
{
    static Cache c;
    return c;
}

constexpr qint64 kRacyNs = 2'000'000'000;

std::shared_ptr<const Snapshot> emptySnapshot()
{
    static const auto empty = std::make_shared<const Snapshot>(QByteArray());
    return empty;
}

// Where the kernel may back a buffer with 2 MB pages: the whole pages inside it.
void adviseHugePages(char* data, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto first = std::uintptr_t(data);
    const std::uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (first + std::uintptr_t(size)) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(data + (begin - first), size_t(end - begin), MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// The whole file. A settings file with a large phone book is tens of megabytes, which taken
// into fresh memory one 4 KB page at a time costs more than the copy itself (a fault and a page
// cleared for each): such a file is read into memory the kernel may back with huge pages.
QByteArray readWhole(QFile& f, qint64 expected)
{
    constexpr qint64 kLarge = qint64(8) << 20;
    if (expected < kLarge)
        return f.readAll();
    QByteArray content(expected, Qt::Uninitialized);
    adviseHugePages(content.data(), content.size());
    qint64 got = 0;
    while (got < expected) {
        const qint64 n = f.read(content.data() + got, expected - got);
        if (n <= 0)
            break;
        got += n;
    }
    content.truncate(got);
    if (got == expected)
        content += f.readAll(); // grown while it was read
    return content;
}

// The file as it is now; a missing or unreadable file reads as empty.
std::shared_ptr<const Snapshot> snapshotOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return emptySnapshot();
    Cache& c = cache();
    {
        QMutexLocker lock(&c.mutex);
        if (c.snapshot && c.path == path && c.stampVouches && c.stamp == stampOf(st))
            return c.snapshot;
    }

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return emptySnapshot();
    struct stat before {
    };
    struct stat after {
    };
    const qint64 readAt = nowNs();
    const bool statBefore = ::fstat(f.handle(), &before) == 0;
    QByteArray content = readWhole(f, statBefore ? qint64(before.st_size) : 0);
    const bool statAfter = ::fstat(f.handle(), &after) == 0;
    if (f.error() != QFileDevice::NoError)
        return emptySnapshot();
    const Stamp stamp = stampOf(after);
    const bool settled = statBefore && statAfter && stampOf(before) == stamp &&
                         std::max(stamp.modified, stamp.changed) + kRacyNs < readAt;

    QMutexLocker lock(&c.mutex);
    if (!(c.snapshot && c.path == path && c.snapshot->content() == content)) {
        lock.unlock();
        auto fresh = std::make_shared<const Snapshot>(std::move(content));
        lock.relock();
        c.snapshot = std::move(fresh);
        c.path = path;
    }
    c.stamp = stamp;
    c.stampVouches = settled;
    return c.snapshot;
}

void forget(const QString& path)
{
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    if (c.path == path) {
        c.snapshot.reset();
        c.path.clear();
        c.stampVouches = false;
    }
}

// After a write of `content`: the kept copy becomes what was written, which the next read
// compares with the file (the stamp of a file just written cannot vouch for it) and keeps
// when they agree, so that one copy of a large file stays in memory rather than two.
void adopt(const QString& path, const QByteArray& content)
{
    auto written = std::make_shared<const Snapshot>(content);
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    c.snapshot = std::move(written);
    c.path = path;
    c.stampVouches = false;
}

} // namespace

QByteArray lookup(const QByteArray& content, const QByteArray& section, const QByteArray& key, bool* found)
{
    return Snapshot(content).lookup(section, key, found);
}

QHash<QByteArray, QByteArray> sectionValues(const QByteArray& content, const QByteArray& section)
{
    return Snapshot(content).section(section);
}

namespace
{

// The walk of a write through the file: every line kept as it is but the key lines of the
// section's first occurrence that `pending` claims, which it writes in their place; what it
// still holds goes after the section's last line that is not blank, or in a new section at the
// end. `Pending` gives claim(key) -> bool (it wrote that key's new line) and rest() (the
// lines it has not written yet, in their order).
template <typename Pending>
void rewritten(const QByteArray& content, const QByteArray& section, Pending& pending, QByteArray& out)
{
    auto appendLine = [&out](QByteArrayView text) { out.append(text).append("\r\n"); };

    bool inSection = false;
    bool sectionDone = false;
    qsizetype lastContent = -1; // index in `out` just after the section's last non-blank line
    auto insertRest = [&] {
        const QByteArray tail = out.mid(lastContent);
        out.truncate(lastContent);
        pending.rest();
        out.append(tail);
    };
    LineCursor cursor(content);
    for (Line line; cursor.next(line);) {
        if (line.isSection) {
            if (inSection) {
                insertRest();
                inSection = false;
                sectionDone = true;
            } else if (!sectionDone && sameName(line.name, section)) {
                inSection = true;
                appendLine(line.text);
                lastContent = out.size();
                continue;
            }
        } else if (inSection && line.isKey && pending.claim(line.name)) {
            lastContent = out.size();
            continue;
        }
        appendLine(line.text);
        if (inSection && !trimmed(line.text).isEmpty())
            lastContent = out.size();
    }
    if (inSection) {
        insertRest();
    } else if (!sectionDone) {
        appendLine('[' + section + ']');
        pending.rest();
    }
}

// A value or key as one line: a line break inside would forge further keys.
void appendOneLine(QByteArray& out, QByteArrayView text)
{
    if (!text.contains('\r') && !text.contains('\n')) {
        out.append(text);
        return;
    }
    QByteArray line = text.toByteArray();
    out.append(line.replace('\r', ' ').replace('\n', ' '));
}

void appendNumber(QByteArray& out, qsizetype n)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, written.ptr - digits);
}

} // namespace

QByteArray withValues(const QByteArray& content, const QByteArray& section,
                      const PrivateProfile::Entries& entries)
{
    struct Pending {
        const PrivateProfile::Entries& entries;
        QByteArray& out;
        QHash<QByteArray, qsizetype> keys; // lower-case key -> index into entries, until written

        void write(qsizetype i) { out.append(entries[i].first + '=' + entries[i].second).append("\r\n"); }
        bool claim(QByteArrayView key)
        {
            const auto it = keys.find(key.toByteArray().toLower());
            if (it == keys.end())
                return false;
            write(it.value());
            keys.erase(it);
            return true;
        }
        void rest()
        {
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (keys.contains(entries[i].first.toLower()))
                    write(i);
            keys.clear();
        }
    };
    QByteArray out;
    out.reserve(content.size() + 64 * entries.size() + 64);
    Pending pending{entries, out, {}};
    for (qsizetype i = 0; i < entries.size(); ++i)
        pending.keys.insert(entries[i].first.toLower(), i);
    rewritten(content, section, pending, out);
    return out;
}

QByteArray withNumberedValues(const QByteArray& content, const QByteArray& section,
                              const QByteArray& countKey, qsizetype count,
                              const PrivateProfile::ValueAt& valueAt)
{
    // What writeStrings does with the entries countKey = count, "0" = valueAt(0), …, with a
    // bit for each key still to write in place of a hash of a million names.
    struct Pending {
        const QByteArray& countKey;
        qsizetype count;
        const PrivateProfile::ValueAt& valueAt;
        QByteArray& out;
        bool countDone = false;
        std::vector<bool> done;

        void writeCount()
        {
            appendOneLine(out, countKey);
            out.append('=');
            appendNumber(out, count);
            out.append("\r\n");
            countDone = true;
        }
        void write(qsizetype i)
        {
            appendNumber(out, i);
            out.append('=');
            appendOneLine(out, valueAt(i));
            out.append("\r\n");
            done[size_t(i)] = true;
        }
        bool claim(QByteArrayView key)
        {
            if (!countDone && sameName(key, countKey)) {
                writeCount();
                return true;
            }
            const qsizetype i = numberedKey(key);
            if (i < 0 || i >= count || done[size_t(i)])
                return false;
            write(i);
            return true;
        }
        void rest()
        {
            if (!countDone)
                writeCount();
            for (qsizetype i = 0; i < count; ++i)
                if (!done[size_t(i)])
                    write(i);
        }
    };
    qsizetype added = 64;
    for (qsizetype i = 0; i < count; ++i)
        added += valueAt(i).size() + 12;
    QByteArray out;
    out.reserve(content.size() + added);
    Pending pending{countKey, std::max<qsizetype>(count, 0), valueAt, out, false, {}};
    pending.done.assign(size_t(pending.count), false);
    rewritten(content, section, pending, out);
    return out;
}

bool parseInteger(const QByteArray& text, int* value)
{
    QByteArrayView t = trimmed(text);
    bool negative = false;
    if (!t.isEmpty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t = t.sliced(1);
    }
    int base = 10;
    if (t.startsWith('$')) {
        base = 16;
        t = t.sliced(1);
    } else if (t.startsWith("0x") || t.startsWith("0X")) {
        base = 16;
        t = t.sliced(2);
    }
    if (t.isEmpty())
        return false;
    qint64 v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > qint64(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *value = int(v);
    return true;
}

QByteArray PrivateProfile::readString(const QByteArray& section, const QByteArray& key,
                                      const QByteArray& fallback) const
{
    bool found = false;
    QByteArray v = snapshotOf(m_path)->lookup(section, key, &found);
    return found ? v : cleanValue(trimmed(fallback));
}

int PrivateProfile::readInteger(const QByteArray& section, const QByteArray& key, int fallback) const
{
    int v = fallback;
    if (!parseInteger(readString(section, key), &v))
        return fallback;
    return v;
}

QHash<QByteArray, QByteArray> PrivateProfile::readSection(const QByteArray& section) const
{
    return snapshotOf(m_path)->section(section);
}

PrivateProfile::Entries PrivateProfile::readSectionEntries(const QByteArray& section) const
{
    return snapshotOf(m_path)->entries(section);
}

void PrivateProfile::visitSectionEntries(const QByteArray& section, const EntryVisitor& visitor) const
{
    const std::shared_ptr<const Snapshot> snapshot = snapshotOf(m_path); // held while visited
    snapshot->visit(section, visitor);
}

QByteArray PrivateProfile::bytes() const
{
    return snapshotOf(m_path)->content();
}

void visitSectionEntries(const QByteArray& content, const QByteArray& section,
                         const PrivateProfile::EntryVisitor& visitor)
{
    Snapshot(content).visit(section, visitor);
}

QByteArray PrivateProfile::writeNumbered(const QByteArray& section, const QByteArray& countKey,
                                         qsizetype count, const ValueAt& valueAt) const
{
    const QByteArray content =
        withNumberedValues(snapshotOf(m_path)->content(), section, countKey, count, valueAt);
    forget(m_path);
    platform::replace(m_path, content);
    adopt(m_path, content);
    return content;
}

void PrivateProfile::writeString(const QByteArray& section, const QByteArray& key,
                                 const QByteArray& value) const
{
    writeStrings(section, {{key, value}});
}

void PrivateProfile::writeStrings(const QByteArray& section, const Entries& entries) const
{
    // A value is one line: a line break inside would forge further keys.
    Entries clean = entries;
    for (auto& [k, v] : clean) {
        v.replace('\r', ' ').replace('\n', ' ');
        k.replace('\r', ' ').replace('\n', ' ');
    }
    const QByteArray content = withValues(snapshotOf(m_path)->content(), section, clean);
    forget(m_path);
    platform::replace(m_path, content);
}

qsizetype numberedKey(QByteArrayView key)
{
    if (key.isEmpty() || key.size() > 18 || (key.size() > 1 && key[0] == '0'))
        return -1;
    qsizetype v = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace platform
