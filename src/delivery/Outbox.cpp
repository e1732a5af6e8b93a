#include "delivery/Outbox.h"

#include "platform/Failure.h"
#include "platform/ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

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

bool writeAllTo(int fd, const QByteArray& bytes, bool durable = true)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return !durable || ::fsync(fd) == 0;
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

// A directory's entries reach the disk: a rename or unlink in it survives a crash.
void syncDirectory(const QString& dir)
{
    const int fd = ::open(pathBytes(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The whole file, or nothing with the reason: a file larger than a message can make is not
// read at all, whatever it holds.
std::optional<QByteArray> readFd(int fd, Damage* why)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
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
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *gone = errno == ENOENT;
        *why = Damage::Unreadable;
        return std::nullopt;
    }
    std::optional<QByteArray> bytes = readFd(fd, why);
    ::close(fd);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes, why);
}

bool sameFile(int fd, const QString& path, bool* gone)
{
    struct stat held {
    };
    struct stat named {
    };
    *gone = false;
    if (::fstat(fd, &held) != 0)
        return false;
    if (::stat(pathBytes(path).constData(), &named) != 0) {
        *gone = errno == ENOENT;
        return false;
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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
    out += kMagic;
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
    if (!bytes.startsWith(QByteArrayView(kMagic, magicSize)) ||
        (bytes.size() > magicSize && bytes[magicSize] != '\n')) {
        // A prefix of the first line is a file cut short before its first line ended.
        damage =
            QByteArrayView(kMagic, magicSize).startsWith(bytes) ? Damage::Truncated : Damage::NotOutboxFile;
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
        } // a key a later version added: kept out, the message still goes
        if (!ok)
            return std::nullopt;
    }
    if (!sawChain || !sawBody || !sawQueued || !sawNext)
        return std::nullopt;
    damage = Damage::None;
    return m;
}

// ---------------------------------------------------------------------------------------------
// Claim

Claim::Claim(int fd, QString path, QString chainDir, Message message)
    : m_fd(fd), m_path(std::move(path)), m_chainDir(std::move(chainDir)), m_message(std::move(message))
{
}

Claim::~Claim()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor
}

void Claim::update(const Message& message, bool durable)
{
    if (m_fd < 0)
        platform::throwCannotWrite(m_path);
    QByteArray tmpl = pathBytes(m_chainDir + kTempPrefix) + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        platform::throwCannotWrite(m_path);
    // Locked before it takes the message's name, so no other process can claim it between.
    const QByteArray text = serialize(message);
    const bool ok = hookAllows(m_path, text) && writeAllTo(fd, text, durable) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    ::rename(tmpl.constData(), pathBytes(m_path).constData()) == 0;
    if (!ok) {
        ::close(fd);
        ::unlink(tmpl.constData());
        platform::throwCannotWrite(m_path);
    }
    if (durable)
        syncDirectory(m_chainDir);
    ::close(m_fd);
    m_fd = fd;
    m_message = message;
}

void Claim::remove(bool durable)
{
    if (m_fd < 0)
        return;
    if (::unlink(pathBytes(m_path).constData()) != 0 && errno != ENOENT)
        platform::throwCannotWrite(m_path);
    if (durable)
        syncDirectory(m_chainDir);
    // Fails while other parts (or a rewrite in progress) are still there; that is fine.
    if (::rmdir(pathBytes(m_chainDir).constData()) == 0 && durable)
        syncDirectory(QFileInfo(m_chainDir.chopped(1)).absolutePath());
    ::close(m_fd);
    m_fd = -1;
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
        const int fd = ::open(pathBytes(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            abandon(finalPath);
        written.append(file);
        const QByteArray text = serialize(m);
        const bool ok = hookAllows(finalPath, text) && writeAllTo(fd, text);
        ::close(fd);
        if (!ok)
            abandon(finalPath);
    }
    syncDirectory(stageDir);
    if (::rename(stage.constData(), pathBytes(chainDirectory(chain).chopped(1)).constData()) != 0)
        abandon(chainDirectory(chain));
    syncDirectory(m_dir);
    return chain;
}

QStringList Outbox::chains() const
{
    // Hidden entries (staging directories, temporary files) are left out by QDir.
    return QDir(m_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QList<Outbox::Entry> Outbox::chainEntries(const QString& chain) const
{
    QList<Entry> out;
    const QDir dir(m_dir + chain);
    for (const QString& file : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
        Entry e;
        e.id = chain + u'/' + file.chopped(kSuffix.size());
        Damage why = Damage::None;
        bool gone = false;
        std::optional<Message> m = readMessageFile(dir.filePath(file), &why, &gone);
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
    int n = 0;
    const QDir root(m_dir);
    for (const QString& chain : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += int(QDir(m_dir + chain).entryList({QStringLiteral("*") + kSuffix}, QDir::Files).size());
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
        const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            r = errno == ELOOP ? ClaimResult::Damaged : ClaimResult::Gone;
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            r = ClaimResult::Busy;
            return nullptr;
        }
        bool gone = false;
        if (!sameFile(fd, path, &gone)) {
            ::close(fd);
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
            ::close(fd);
            r = ClaimResult::Damaged;
            return nullptr;
        }
        r = ClaimResult::Claimed;
        return std::unique_ptr<Claim>(new Claim(fd, path, chainDir, std::move(*m)));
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
        const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return ClaimResult::Gone;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return ClaimResult::Busy;
        }
        bool gone = false;
        if (!sameFile(fd, path, &gone)) {
            ::close(fd);
            if (gone)
                return ClaimResult::Gone;
            continue;
        }
        // Held, whatever its content: the claim's own removal applies.
        Claim(fd, path, chainDir, Message()).remove();
        return ClaimResult::Claimed;
    }
    return ClaimResult::Busy;
}

void Outbox::sweep(const QDateTime& now, qint64 ageSeconds) const
{
    const QDir root(m_dir);
    auto old = [&](const QFileInfo& info) { return info.lastModified().secsTo(now) > ageSeconds; };
    for (const QFileInfo& info : root.entryInfoList({kStagePrefix + u'*'}, QDir::Dirs | QDir::Hidden)) {
        if (old(info))
            QDir(info.absoluteFilePath()).removeRecursively();
    }
    for (const QString& chain : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(m_dir + chain);
        for (const QFileInfo& info : dir.entryInfoList({kTempPrefix + u'*'}, QDir::Files | QDir::Hidden)) {
            if (old(info))
                QFile::remove(info.absoluteFilePath());
        }
        if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            root.rmdir(chain);
    }
}

} // namespace delivery
