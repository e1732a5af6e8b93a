#include "delivery/Outbox.h"

#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace delivery
{

namespace
{

constexpr char kMagic[] = "Quillpod-Outbox 1";
// A standard message: fields an older version would leave out and so send it wrongly.
constexpr char kMagicStandard[] = "Quillpod-Outbox 2";
const QString kStagePrefix = QStringLiteral(".stage-");
const QString kTempPrefix = QStringLiteral(".tmp-");
const QString kSuffix = QStringLiteral(".msg");

Outbox::WriteHook& writeHook()
{
    static Outbox::WriteHook hook;
    return hook;
}

QByteArray pct(const QByteArray& bytes)
{
    return bytes.toPercentEncoding();
}
QByteArray unpct(const QByteArray& text)
{
    return QByteArray::fromPercentEncoding(text);
}

QByteArray timeText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs).toLatin1() : QByteArrayLiteral("-");
}

QDateTime parseTime(const QByteArray& text)
{
    if (text == "-")
        return {};
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QString partFileName(int part)
{
    return QString::asprintf("%02d", part) + kSuffix;
}

QByteArray pathBytes(const QString& path)
{
    return QFile::encodeName(path);
}

// A chain id that sorts by the time it was queued; the random tail keeps two processes
// queueing in the same millisecond apart.
QByteArray newChainId(const QDateTime& now)
{
    return now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")).toLatin1() + '-' +
           QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
}

using platform::FileDescriptor;

bool writeAllTo(const FileDescriptor& fd, const QByteArray& bytes, bool durable = true)
{
    return fd.writeAll(bytes) && (!durable || fd.sync());
}

bool hookAllows(const QString& path, const QByteArray& bytes)
{
    const Outbox::WriteHook& hook = writeHook();
    if (hook && !hook(path, bytes)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// The whole file, or nothing with the reason: a file larger than a message can make is not
// read at all, whatever it holds.
std::optional<QByteArray> readFd(const FileDescriptor& fd, Damage* why)
{
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = Damage::Unreadable;
        return std::nullopt;
    }
    if (st.st_size > kMaxMessageFileBytes) {
        *why = Damage::TooLarge;
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buffer[16384];
    off_t at = 0;
    for (;;) {
        const ssize_t n = fd.readAt(buffer, sizeof buffer, at);
        if (n < 0) {
            *why = Damage::Unreadable;
            return std::nullopt;
        }
        if (n == 0)
            break;
        // Grown past the limit since the size was taken: refused all the same.
        if (at + n > kMaxMessageFileBytes) {
            *why = Damage::TooLarge;
            return std::nullopt;
        }
        out.append(buffer, n);
        at += n;
    }
    return out;
}

// Reads and parses the file at `path` (opened here), with the reason when it is no message.
std::optional<Message> readMessageFile(const QString& path, Damage* why, bool* gone)
{
    *gone = false;
    const FileDescriptor fd = platform::openFile(path, O_RDONLY | O_NOFOLLOW);
    if (!fd.valid()) {
        *gone = errno == ENOENT;
        *why = Damage::Unreadable;
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = readFd(fd, why);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes, why);
}

bool sameFile(const FileDescriptor& fd, const QString& path, bool* gone)
{
    struct stat held {
    };
    struct stat named {
    };
    *gone = false;
    if (::fstat(fd.get(), &held) != 0)
        return false;
    if (::stat(pathBytes(path).constData(), &named) != 0) {
        *gone = errno == ENOENT;
        return false;
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A directory's entry names (without "." and ".."), read with one pass of readdir: the outbox
// is walked often, and a large one holds thousands of chains, so no per-entry stat and no
// sorting unless asked. Empty when the directory cannot be read.
struct DirEntry {
    QString name;
    bool directory = false; // known to be a directory (DT_DIR, or DT_UNKNOWN resolved by stat)
};
QList<DirEntry> readDirectory(const QString& path)
{
    QList<DirEntry> out;
    const QByteArray native = pathBytes(path);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {
            };
            isDir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.append({QFile::decodeName(name), isDir});
    }
    ::closedir(dir);
    return out;
}

// The chains' names: visible directories (staging directories begin with a dot).
QStringList chainNames(const QString& root, bool sorted)
{
    QStringList out;
    for (const DirEntry& e : readDirectory(root)) {
        if (e.directory && !e.name.startsWith(u'.'))
            out.append(e.name);
    }
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

// A chain's message files, by name in part order (temporary files begin with a dot).
QStringList messageFileNames(const QString& chainDir)
{
    QStringList out;
    for (const DirEntry& e : readDirectory(chainDir)) {
        if (!e.directory && !e.name.startsWith(u'.') && e.name.endsWith(kSuffix))
            out.append(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool validId(const QString& id)
{
    const qsizetype slash = id.indexOf(u'/');
    return slash > 0 && id.indexOf(u'/', slash + 1) < 0 && !id.contains(QStringLiteral("..")) &&
           !id.startsWith(u'.');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Message

QString Message::id() const
{
    return QString::fromLatin1(chain) + u'/' + QString::asprintf("%02d", part);
}

QByteArray Message::firstLine() const
{
    const qsizetype end = body.indexOf('\r');
    const qsizetype lf = body.indexOf('\n');
    qsizetype cut = end < 0 ? lf : (lf < 0 ? end : qMin(end, lf));
    return cut < 0 ? body : body.left(cut);
}

QByteArray serialize(const Message& m)
{
    QByteArray out;
    out.reserve(512 + m.body.size() * 3);
    auto line = [&out](const char* key, const QByteArray& value) {
        out += key;
        out += ' ';
        out += value;
        out += '\n';
    };
    out += m.standard ? kMagicStandard : kMagic;
    out += '\n';
    line("chain", m.chain);
    line("part", QByteArray::number(m.part) + ' ' + QByteArray::number(m.parts));
    line("to", pct(m.to));
    line("pin", pct(m.pin));
    line("from", pct(m.from));
    line("subject", pct(m.subject));
    for (const QByteArray& h : m.headers)
        line("header", pct(h));
    line("body", pct(m.body));
    for (const Attachment& a : m.attachments)
        line("attachment", pct(a.fileName) + ' ' + (a.withOptions ? "1" : "0") + ' ' + pct(a.name) + ' ' +
                               QByteArray::number(a.encoding) + ' ' + pct(a.contentType) + ' ' +
                               pct(a.disposition) + ' ' + pct(a.description) + ' ' + a.bytes.toBase64());
    line("queued", timeText(m.firstQueued));
    line("last-attempt", timeText(m.lastAttempt));
    line("next", timeText(m.nextAttempt));
    line("attempts", QByteArray::number(m.attempts));
    line("code", QByteArray::number(m.lastCode));
    line("reply", pct(m.lastReply));
    line("failed", m.failed ? "1" : "0");
    if (m.standard) {
        line("format", "standard");
        line("message-id", pct(m.messageId));
        line("in-reply-to", pct(m.inReplyTo));
        line("date", pct(m.date));
    }
    // Written only when set, so a file without them reads the same in an older version.
    if (m.inFlightSince.isValid())
        line("in-flight", timeText(m.inFlightSince));
    if (m.maybeDeliveredSince.isValid())
        line("maybe-delivered", timeText(m.maybeDeliveredSince));
    if (m.acceptedAt.isValid())
        line("accepted", timeText(m.acceptedAt));
    out += "end\n";
    return out;
}

QString damageText(Damage damage)
{
    switch (damage) {
    case Damage::None:
        return {};
    case Damage::NotOutboxFile:
        return QStringLiteral("not an outbox file");
    case Damage::Truncated:
        return QStringLiteral("truncated");
    case Damage::Malformed:
        return QStringLiteral("malformed field");
    case Damage::WrongName:
        return QStringLiteral("file name does not match its content");
    case Damage::Unreadable:
        return QStringLiteral("unreadable");
    case Damage::TooLarge:
        return QStringLiteral("too large");
    }
    return {};
}

std::optional<Message> parse(const QByteArray& bytes, Damage* why)
{
    Damage ignored = Damage::None;
    Damage& damage = why ? *why : ignored;
    damage = Damage::None;
    const qsizetype magicSize = qsizetype(sizeof kMagic - 1);
    static_assert(sizeof kMagic == sizeof kMagicStandard);
    const QByteArrayView classicLine(kMagic, magicSize);
    const QByteArrayView standardLine(kMagicStandard, magicSize);
    const bool classicFile = bytes.startsWith(classicLine);
    if ((!classicFile && !bytes.startsWith(standardLine)) ||
        (bytes.size() > magicSize && bytes[magicSize] != '\n')) {
        // A prefix of the first line is a file cut short before its first line ended.
        damage = classicLine.startsWith(bytes) || standardLine.startsWith(bytes) ? Damage::Truncated
                                                                                 : Damage::NotOutboxFile;
        return std::nullopt;
    }
    const QByteArrayList lines = bytes.split('\n');
    // The last element is what follows the final line break: empty for a whole file.
    if (lines.size() < 3 || !lines.last().isEmpty() || lines[lines.size() - 2] != "end") {
        damage = Damage::Truncated;
        return std::nullopt;
    }
    damage = Damage::Malformed;
    Message m;
    bool sawChain = false, sawBody = false, sawQueued = false, sawNext = false;
    for (qsizetype i = 1; i + 2 < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const qsizetype space = l.indexOf(' ');
        if (space < 0)
            return std::nullopt;
        const QByteArray key = l.left(space);
        const QByteArray value = l.mid(space + 1);
        bool ok = true;
        if (key == "chain") {
            m.chain = value;
            sawChain = !value.isEmpty();
        } else if (key == "part") {
            const QByteArrayList kn = value.split(' ');
            bool ok2 = false;
            if (kn.size() != 2)
                return std::nullopt;
            m.part = kn[0].toInt(&ok);
            m.parts = kn[1].toInt(&ok2);
            ok = ok && ok2 && m.part >= 1 && m.part <= m.parts;
        } else if (key == "to") {
            m.to = unpct(value);
        } else if (key == "pin") {
            m.pin = unpct(value);
        } else if (key == "from") {
            m.from = unpct(value);
        } else if (key == "subject") {
            m.subject = unpct(value);
        } else if (key == "header") {
            m.headers.append(unpct(value));
        } else if (key == "body") {
            m.body = unpct(value);
            sawBody = true;
        } else if (key == "attachment") {
            const QByteArrayList f = value.split(' ');
            if (f.size() != 8)
                return std::nullopt;
            Attachment a;
            a.fileName = unpct(f[0]);
            a.withOptions = f[1] == "1";
            a.name = unpct(f[2]);
            const int encoding = f[3].toInt(&ok);
            a.encoding = quint8(encoding);
            ok = ok && encoding >= 0 && encoding <= 255 && !a.fileName.isEmpty() &&
                 !a.fileName.contains('/') && a.fileName != "." && a.fileName != "..";
            a.contentType = unpct(f[4]);
            a.disposition = unpct(f[5]);
            a.description = unpct(f[6]);
            a.bytes = QByteArray::fromBase64(f[7]);
            m.attachments.append(a);
        } else if (key == "queued") {
            m.firstQueued = parseTime(value);
            sawQueued = m.firstQueued.isValid();
        } else if (key == "last-attempt") {
            m.lastAttempt = parseTime(value);
        } else if (key == "next") {
            m.nextAttempt = parseTime(value);
            sawNext = m.nextAttempt.isValid();
        } else if (key == "attempts") {
            m.attempts = value.toInt(&ok);
        } else if (key == "code") {
            m.lastCode = value.toInt(&ok);
        } else if (key == "reply") {
            m.lastReply = unpct(value);
        } else if (key == "failed") {
            m.failed = value == "1";
        } else if (key == "in-flight") {
            m.inFlightSince = parseTime(value);
        } else if (key == "maybe-delivered") {
            m.maybeDeliveredSince = parseTime(value);
        } else if (key == "accepted") {
            m.acceptedAt = parseTime(value);
        } else if (key == "format") {
            m.standard = value == "standard";
            ok = m.standard || value == "classic";
        } else if (!classicFile && key == "message-id") {
            m.messageId = unpct(value);
        } else if (!classicFile && key == "in-reply-to") {
            m.inReplyTo = unpct(value);
        } else if (!classicFile && key == "date") {
            m.date = unpct(value);
        } // a key a later version added (or a standard message's field in a classic file):
          // kept out, the message still goes as the file's version says
        if (!ok)
            return std::nullopt;
    }
    // The version line and the format field say the same, or the file is not one we wrote.
    if (!sawChain || !sawBody || !sawQueued || !sawNext || m.standard == classicFile)
        return std::nullopt;
    damage = Damage::None;
    return m;
}

// ---------------------------------------------------------------------------------------------
// Claim

Claim::Claim(FileDescriptor fd, QString path, QString chainDir, Message message)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_chainDir(std::move(chainDir)),
      m_message(std::move(message))
{
}

Claim::~Claim() = default; // the lock goes with the descriptor

void Claim::update(const Message& message, bool durable)
{
    if (!m_fd.valid())
        platform::throwCannotWrite(m_path);
    QByteArray tmpl = pathBytes(m_chainDir + kTempPrefix) + "XXXXXX";
    FileDescriptor fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        platform::throwCannotWrite(m_path);
    // Locked before it takes the message's name, so no other process can claim it between.
    const QByteArray text = serialize(message);
    const bool ok = hookAllows(m_path, text) && writeAllTo(fd, text, durable) &&
                    ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
                    ::rename(tmpl.constData(), pathBytes(m_path).constData()) == 0;
    if (!ok) {
        fd.reset();
        ::unlink(tmpl.constData());
        platform::throwCannotWrite(m_path);
    }
    if (durable)
        platform::syncDirectory(m_chainDir);
    retire(std::exchange(m_fd, std::move(fd)));
    m_message = message;
}

void Claim::retire(FileDescriptor fd)
{
    // The old file's lock means nothing any more (the claim holds the file the name names, or
    // none): only the close is left, and it may be passed on.
    if (m_retire && fd.valid())
        m_retire(std::move(fd));
}

QString Claim::remove(bool durable)
{
    if (!m_fd.valid())
        return {};
    if (::unlink(pathBytes(m_path).constData()) != 0 && errno != ENOENT)
        platform::throwCannotWrite(m_path);
    // Fails while other parts (or a rewrite in progress) are still there; that is fine. A
    // chain directory gone from the outbox on the disk takes its entries with it, so then only
    // the outbox directory needs the flush.
    const bool chainGone = ::rmdir(pathBytes(m_chainDir).constData()) == 0;
    const QString changed = chainGone ? QFileInfo(m_chainDir.chopped(1)).absolutePath() : m_chainDir;
    if (durable)
        platform::syncDirectory(changed);
    retire(std::move(m_fd));
    m_fd.reset();
    return durable ? QString() : changed;
}

// ---------------------------------------------------------------------------------------------
// Outbox

Outbox::Outbox(QString directory) : m_dir(std::move(directory))
{
    if (!m_dir.endsWith(u'/'))
        m_dir += u'/';
}

QString Outbox::homeDirectory()
{
    return platform::filePath(kDirName) + u'/';
}

void Outbox::setWriteHook(WriteHook hook)
{
    writeHook() = std::move(hook);
}

QString Outbox::chainDirectory(const QByteArray& chain) const
{
    return m_dir + QString::fromLatin1(chain) + u'/';
}

QByteArray Outbox::enqueue(QList<Message> messages, const QDateTime& now)
{
    if (!QDir().mkpath(m_dir))
        platform::throwCannotWrite(m_dir);
    const QByteArray chain = newChainId(now);
    QByteArray stage = pathBytes(m_dir + kStagePrefix) + "XXXXXX";
    if (!::mkdtemp(stage.data()))
        platform::throwCannotWrite(m_dir);
    const QString stageDir = QFile::decodeName(stage) + u'/';
    QStringList written;
    auto abandon = [&](const QString& failedPath) {
        for (const QString& f : written)
            ::unlink(pathBytes(f).constData());
        ::rmdir(stage.constData());
        platform::throwCannotWrite(failedPath);
    };
    for (Message& m : messages) {
        m.chain = chain;
        const QString file = stageDir + partFileName(m.part);
        const QString finalPath = chainDirectory(chain) + partFileName(m.part);
        FileDescriptor fd = platform::openFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd.valid())
            abandon(finalPath);
        written.append(file);
        const QByteArray text = serialize(m);
        const bool ok = hookAllows(finalPath, text) && writeAllTo(fd, text) && fd.close();
        if (!ok)
            abandon(finalPath);
    }
    platform::syncDirectory(stageDir);
    if (::rename(stage.constData(), pathBytes(chainDirectory(chain).chopped(1)).constData()) != 0)
        abandon(chainDirectory(chain));
    platform::syncDirectory(m_dir);
    return chain;
}

QStringList Outbox::chains() const
{
    return chainNames(m_dir, true);
}

QList<Outbox::Entry> Outbox::chainEntries(const QString& chain, int limit) const
{
    QList<Entry> out;
    const QString dir = m_dir + chain + u'/';
    for (const QString& file : messageFileNames(dir)) {
        if (limit >= 0 && out.size() >= limit)
            break;
        Entry e;
        e.id = chain + u'/' + file.chopped(kSuffix.size());
        Damage why = Damage::None;
        bool gone = false;
        std::optional<Message> m = readMessageFile(dir + file, &why, &gone);
        if (gone)
            continue; // removed meanwhile
        if (m && m->id() != e.id) {
            m.reset();
            why = Damage::WrongName;
        }
        if (m) {
            e.message = std::move(*m);
        } else {
            e.damaged = true;
            e.damage = why;
            e.message.chain = chain.toLatin1();
            e.message.part = file.chopped(kSuffix.size()).toInt();
        }
        out.append(std::move(e));
    }
    return out;
}

QList<Outbox::Entry> Outbox::list() const
{
    QList<Entry> out;
    for (const QString& chain : chains())
        out.append(chainEntries(chain));
    return out;
}

int Outbox::count() const
{
    // A chain's directory changes its modification time with every file added, renamed in or
    // removed, so its count is read again only when that time moved. A time within the last
    // moments is not trusted: two changes within one tick of the file system's clock leave one
    // time, so such a directory is read every time until its time is old enough.
    struct timespec now {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    QHash<QString, CountedChain> fresh;
    int n = 0;
    for (const QString& chain : chainNames(m_dir, false)) {
        struct stat st {
        };
        if (::stat(pathBytes(m_dir + chain).constData(), &st) != 0)
            continue;
        const auto known = m_counted.constFind(chain);
        const bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2;
        CountedChain c;
        if (known != m_counted.constEnd() && settled && known->seconds == st.st_mtim.tv_sec &&
            known->nanoseconds == st.st_mtim.tv_nsec && known->inode == st.st_ino) {
            c = *known;
        } else {
            c = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino,
                 int(messageFileNames(m_dir + chain + u'/').size())};
        }
        n += c.files;
        fresh.insert(chain, c);
    }
    m_counted = std::move(fresh);
    return n;
}

std::unique_ptr<Claim> Outbox::claim(const QString& id, ClaimResult* result) const
{
    ClaimResult ignored;
    ClaimResult& r = result ? *result : ignored;
    r = ClaimResult::Gone;
    if (!validId(id))
        return nullptr;
    const QString path = m_dir + id + kSuffix;
    const QString chainDir = m_dir + id.left(id.indexOf(u'/')) + u'/';
    // A rewrite by the holder replaces the file under the name; a claim on the old file is
    // worth nothing, so look again (a few times: each replacement needs a claim we lacked).
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A link is no file this outbox wrote: never followed to whatever it names.
        FileDescriptor fd = platform::openFile(path, O_RDONLY | O_NOFOLLOW);
        if (!fd.valid()) {
            r = errno == ELOOP ? ClaimResult::Damaged : ClaimResult::Gone;
            return nullptr;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            r = ClaimResult::Busy;
            return nullptr;
        }
        bool gone = false;
        if (!sameFile(fd, path, &gone)) {
            if (gone) {
                r = ClaimResult::Gone;
                return nullptr;
            }
            continue;
        }
        Damage why = Damage::None;
        std::optional<QByteArray> bytes = readFd(fd, &why);
        std::optional<Message> m = bytes ? parse(*bytes, &why) : std::nullopt;
        if (!m || m->id() != id) {
            r = ClaimResult::Damaged;
            return nullptr;
        }
        r = ClaimResult::Claimed;
        return std::unique_ptr<Claim>(new Claim(std::move(fd), path, chainDir, std::move(*m)));
    }
    r = ClaimResult::Busy;
    return nullptr;
}

Outbox::ClaimResult Outbox::remove(const QString& id) const
{
    if (!validId(id))
        return ClaimResult::Gone;
    const QString path = m_dir + id + kSuffix;
    const QString chainDir = m_dir + id.left(id.indexOf(u'/')) + u'/';
    for (int attempt = 0; attempt < 4; ++attempt) {
        FileDescriptor fd = platform::openFile(path, O_RDONLY);
        if (!fd.valid())
            return ClaimResult::Gone;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return ClaimResult::Busy;
        bool gone = false;
        if (!sameFile(fd, path, &gone)) {
            if (gone)
                return ClaimResult::Gone;
            continue;
        }
        // Held, whatever its content: the claim's own removal applies.
        Claim(std::move(fd), path, chainDir, Message()).remove();
        return ClaimResult::Claimed;
    }
    return ClaimResult::Busy;
}

void Outbox::sweep(const QDateTime& now, qint64 ageSeconds) const
{
    auto old = [&](const QString& path) { return QFileInfo(path).lastModified().secsTo(now) > ageSeconds; };
    const QList<DirEntry> top = readDirectory(m_dir);
    for (const DirEntry& e : top) {
        if (e.directory && e.name.startsWith(kStagePrefix) && old(m_dir + e.name))
            QDir(m_dir + e.name).removeRecursively();
    }
    for (const DirEntry& chain : top) {
        if (!chain.directory || chain.name.startsWith(u'.'))
            continue;
        const QString dir = m_dir + chain.name + u'/';
        const QList<DirEntry> files = readDirectory(dir);
        qsizetype left = files.size();
        for (const DirEntry& f : files) {
            if (!f.directory && f.name.startsWith(kTempPrefix) && old(dir + f.name) &&
                ::unlink(pathBytes(dir + f.name).constData()) == 0)
                --left;
        }
        if (left == 0)
            ::rmdir(pathBytes(dir).constData());
    }
}

} // namespace delivery
