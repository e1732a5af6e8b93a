// The outbox's store: the file text, chains written all or nothing (a full disk on a small
// tmpfs, and the write seam), claims that one holder at a time gets, removal and clean-up.
#include "delivery/Outbox.h"

#include "platform/Failure.h"
#include "support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using delivery::Message;
using delivery::Outbox;

namespace
{

const QDateTime kT0(QDate(2026, 3, 1), QTime(10, 0, 0), QTimeZone::utc());

Message sample(int part = 1, int parts = 1, QByteArray body = "hello")
{
    Message m;
    m.part = part;
    m.parts = parts;
    m.to = "09012345678@jp-t.ne.jp";
    m.pin = "1234";
    m.from = "me@example.org";
    m.subject = "#1234";
    m.headers = {"X-Mailer: Quillpod Version1.41", "X-Priority:5"};
    m.body = std::move(body);
    m.firstQueued = kT0;
    m.nextAttempt = kT0.addSecs(60);
    m.attempts = 1;
    m.lastCode = 12;
    return m;
}

// Every name under dir, hidden ones too, with each file's bytes: the whole state on disk.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        out.insert(QDir(dir).relativeFilePath(path),
                   f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>"));
    }
    return out;
}

TEST(OutboxFile, EveryByteComesBackAndNoPrefixOfAFileReads)
{
    // Shift_JIS, line breaks, NUL, blanks, percent signs, a lone lead byte at the end; an
    // attachment of every byte value.
    Message m = sample(2, 3, QByteArray("[2/3]\x82\xb1\x82\xf1\r\n. dot\r\n%41 \0tail\x82", 27));
    m.subject = "#\x82\xa0 %";
    m.pin = "";
    m.lastReply = "451 4.7.1 try again later";
    m.lastAttempt = kT0.addMSecs(1234);
    m.failed = true;
    m.chain = "20260301T100000000-0000abcd";
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    m.attachments = {
        delivery::Attachment{"a b%.bin", true, "\x83\x65\x83\x58\x83\x67", 1, "x/y", "inline", "d", every},
        delivery::Attachment{"second", false, {}, 0, {}, {}, {}, {}}};

    const QByteArray text = delivery::serialize(m);
    const std::optional<Message> back = delivery::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    EXPECT_EQ(back->id(), QStringLiteral("20260301T100000000-0000abcd/02"));
    EXPECT_EQ(back->firstLine(), QByteArray("[2/3]\x82\xb1\x82\xf1"));

    // A file cut anywhere (a torn write on a file system that allowed one) is refused,
    // never taken for a shorter message.
    for (qsizetype cut = 0; cut < text.size(); ++cut)
        ASSERT_FALSE(delivery::parse(text.left(cut))) << "cut at " << cut;
}

TEST(OutboxFile, RefusesFilesItDidNotWrite)
{
    Message m = sample();
    m.chain = "20260301T100000000-0000abcd";
    const QByteArray good = delivery::serialize(m);
    ASSERT_TRUE(delivery::parse(good));
    for (const QByteArray& bad :
         {QByteArray("garbage\nend\n"), QByteArray(good).replace("part 1 1", "part 2 1"),
          QByteArray(good).replace("part 1 1", "part x 1"),
          QByteArray(good).replace("queued ", "queued nonsense"),
          QByteArray(good).replace("Quillpod-Outbox 1", "Quillpod-Outbox 9")})
        EXPECT_FALSE(delivery::parse(bad)) << bad.constData();
    // A key a later version adds is passed over.
    EXPECT_TRUE(delivery::parse(QByteArray(good).replace("failed 0\n", "failed 0\nfuture-key x\n")));
}

class OutboxStore : public ::testing::Test
{
protected:
    TempHome home;
    Outbox box{home.path(QStringLiteral("outbox"))};
};

TEST_F(OutboxStore, ChainsListOldestFirstWithTheirPartsInOrder)
{
    EXPECT_TRUE(box.list().isEmpty());
    EXPECT_EQ(box.count(), 0);
    const QByteArray later = box.enqueue({sample(1, 1, "later")}, kT0.addSecs(5));
    const QByteArray earlier =
        box.enqueue({sample(2, 4, "[2/4]b"), sample(3, 4, "[3/4]c"), sample(4, 4, "[4/4]d")}, kT0);
    ASSERT_NE(later, earlier);

    const QList<Outbox::Entry> entries = box.list();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(box.count(), 4);
    QStringList ids;
    QByteArrayList bodies;
    for (const auto& e : entries) {
        EXPECT_FALSE(e.damaged);
        EXPECT_EQ(e.id, e.message.id());
        ids << e.id;
        bodies << e.message.body;
    }
    EXPECT_EQ(bodies, (QByteArrayList{"[2/4]b", "[3/4]c", "[4/4]d", "later"}));
    EXPECT_EQ(ids[0], QString::fromLatin1(earlier) + QStringLiteral("/02"));
    EXPECT_EQ(entries[0].message.parts, 4);
    // What was queued is what is read back, field for field.
    Message expected = sample(2, 4, "[2/4]b");
    expected.chain = earlier;
    EXPECT_EQ(entries[0].message, expected);
    // Messages are private to the user.
    EXPECT_EQ(QFile(box.directory() + ids[0] + QStringLiteral(".msg")).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST_F(OutboxStore, OneHolderAtATimeAndTheHoldSurvivesARewrite)
{
    box.enqueue({sample(1, 2, "[1/2]a"), sample(2, 2, "[2/2]b")}, kT0);
    const QString id = box.list().first().id;

    Outbox::ClaimResult r;
    std::unique_ptr<delivery::Claim> first = box.claim(id, &r);
    ASSERT_TRUE(first);
    EXPECT_EQ(r, Outbox::ClaimResult::Claimed);
    // A second holder (another process or this one: each claim is its own open file) is
    // refused at once.
    EXPECT_FALSE(box.claim(id, &r));
    EXPECT_EQ(r, Outbox::ClaimResult::Busy);

    Message changed = first->message();
    changed.attempts = 2;
    changed.lastReply = "421 busy";
    first->update(changed);
    EXPECT_FALSE(box.claim(id, &r)) << "the rewritten file must be held from the moment it has the name";
    EXPECT_EQ(r, Outbox::ClaimResult::Busy);
    EXPECT_EQ(box.list().first().message, changed);

    first.reset();
    std::unique_ptr<delivery::Claim> second = box.claim(id, &r);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), changed);

    // Removing one part keeps the chain's directory for the other; removing the last
    // removes it.
    const QString chainDir = box.directory() + id.section(u'/', 0, 0);
    second->remove();
    EXPECT_FALSE(box.claim(id, &r));
    EXPECT_EQ(r, Outbox::ClaimResult::Gone);
    EXPECT_TRUE(QFileInfo(chainDir).isDir());
    const QString other = box.list().first().id;
    box.claim(other)->remove();
    EXPECT_FALSE(QFileInfo::exists(chainDir));
    EXPECT_EQ(box.count(), 0);
    EXPECT_TRUE(QDir(box.directory()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A claim told where to retire its descriptors hands over the old file's after a rewrite and
// the removed file's at the end, still open, instead of closing them; the claim holds on.
TEST_F(OutboxStore, ARetiredDescriptorIsTheReplacedOrRemovedFileStillOpen)
{
    box.enqueue({sample()}, kT0);
    const QString id = box.list().first().id;
    std::unique_ptr<delivery::Claim> claim = box.claim(id);
    ASSERT_TRUE(claim);
    std::vector<platform::FileDescriptor> retired;
    claim->retireDescriptorsTo([&](platform::FileDescriptor fd) { retired.push_back(std::move(fd)); });
    const auto links = [](const platform::FileDescriptor& fd) {
        struct stat st {
        };
        return ::fstat(fd.get(), &st) == 0 ? int(st.st_nlink) : -1;
    };

    Message changed = claim->message();
    changed.attempts = 5;
    claim->update(changed, false);
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(links(retired[0]), 0) << "the file the rewrite replaced";
    Outbox::ClaimResult r;
    EXPECT_FALSE(box.claim(id, &r));
    EXPECT_EQ(r, Outbox::ClaimResult::Busy) << "the claim holds the new file";

    claim->remove(false);
    ASSERT_EQ(retired.size(), 2u);
    EXPECT_EQ(links(retired[1]), 0) << "the removed file";
    EXPECT_EQ(box.count(), 0);
}

TEST_F(OutboxStore, AnUnreadableFileIsShownButNeverClaimed)
{
    box.enqueue({sample()}, kT0);
    const QString id = box.list().first().id;
    QFile f(box.directory() + id + QStringLiteral(".msg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("Quillpod-Outbox 1\nchain x\n");
    f.close();
    const QList<Outbox::Entry> entries = box.list();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].damaged);
    EXPECT_EQ(entries[0].id, id);
    Outbox::ClaimResult r;
    EXPECT_FALSE(box.claim(id, &r));
    EXPECT_EQ(r, Outbox::ClaimResult::Damaged);
    // Ids that would leave the outbox are refused outright.
    for (const QString& bad : {QStringLiteral("../x/01"), QStringLiteral("a"), QStringLiteral("a/b/c")}) {
        EXPECT_FALSE(box.claim(bad, &r));
        EXPECT_EQ(r, Outbox::ClaimResult::Gone);
    }
}

TEST(OutboxFile, TheInFlightMarkAndTheNoteComeBackAndAreAbsentWhenUnset)
{
    Message m = sample();
    m.chain = "20260301T100000000-0000abcd";
    const QByteArray plain = delivery::serialize(m);
    EXPECT_FALSE(plain.contains("in-flight")) << "a file without a mark reads as before in an older version";
    EXPECT_FALSE(plain.contains("maybe-delivered"));
    m.inFlightSince = kT0.addMSecs(1500);
    m.maybeDeliveredSince = kT0.addSecs(-60);
    const std::optional<Message> back = delivery::parse(delivery::serialize(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inFlightSince, m.inFlightSince);
    EXPECT_EQ(back->maybeDeliveredSince, m.maybeDeliveredSince);
}

// A standard message keeps its format and identity; a classic one's file is as an older
// version wrote it (so every file an older version wrote reads as a classic message), and a
// standard one's begins with a line an older version takes for no message at all, rather than
// send it in the classic format.
TEST(OutboxFile, AStandardMessageKeepsItsIdentityUnderAVersionLineOlderReadersRefuse)
{
    Message classic = sample();
    classic.chain = "20260301T100000000-0000abcd";
    const QByteArray classicText = delivery::serialize(classic);
    EXPECT_TRUE(classicText.startsWith("Quillpod-Outbox 1\n"));
    for (const char* key : {"\nformat ", "\nmessage-id ", "\nin-reply-to ", "\ndate "})
        EXPECT_FALSE(classicText.contains(key)) << key;
    const std::optional<Message> classicBack = delivery::parse(classicText);
    ASSERT_TRUE(classicBack);
    EXPECT_FALSE(classicBack->standard);

    Message standard = classic;
    standard.standard = true;
    standard.to = "friend@example.com";
    standard.body = QStringLiteral("[2/3]今日は😀").toUtf8();
    standard.messageId = "<abc.1@example.org>";
    standard.inReplyTo = "<first.0@example.org>";
    standard.date = "Sun, 01 Mar 2026 19:00:00 +0900";
    const QByteArray standardText = delivery::serialize(standard);
    EXPECT_TRUE(standardText.startsWith("Quillpod-Outbox 2\n"));
    const std::optional<Message> back = delivery::parse(standardText);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, standard);

    // The version line and the format field disagree: not a file this program wrote.
    delivery::Damage why = delivery::Damage::None;
    QByteArray mixed = standardText;
    mixed.replace(0, 17, "Quillpod-Outbox 1");
    EXPECT_FALSE(delivery::parse(mixed, &why));
    EXPECT_EQ(why, delivery::Damage::Malformed);
    QByteArray formatless = standardText;
    formatless.replace("format standard\n", "");
    EXPECT_FALSE(delivery::parse(formatless, &why));
    EXPECT_EQ(why, delivery::Damage::Malformed);
    // Cut within its first line, a standard file is a truncated one too.
    EXPECT_FALSE(delivery::parse("Quillpod-Outbox 2", &why));
    EXPECT_EQ(why, delivery::Damage::Truncated);

    // A standard message's identity lines in a classic file are not its own: the classic
    // message reads without them, as it is written again.
    QByteArray classicWithIdentity = classicText;
    classicWithIdentity.replace("\nend\n",
                                "\nmessage-id %3Cx%40example.org%3E\ndate x\nin-reply-to y\nend\n");
    const std::optional<Message> stray = delivery::parse(classicWithIdentity);
    ASSERT_TRUE(stray);
    EXPECT_EQ(*stray, classic);
    EXPECT_EQ(delivery::serialize(*stray), classicText);
}

// count() lists a chain again only when its directory changed: a change made through another
// Outbox (another process) is seen whether the directory's time is fresh or long settled.
TEST(OutboxCount, FollowsChangesMadeElsewhere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Outbox counter(dir.path() + QStringLiteral("/outbox"));
    Outbox other(counter.directory());
    const QByteArray a = other.enqueue({sample(1, 2), sample(2, 2)}, kT0);
    const QByteArray b = other.enqueue({sample()}, kT0.addMSecs(1));
    // Directory times long past: the counter may take its own earlier look for them.
    auto settle = [&] {
        for (const QByteArray& chain : {a, b}) {
            const QByteArray path = QFile::encodeName(counter.directory() + QString::fromLatin1(chain));
            const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimes(path.constData(), old);
        }
    };
    settle();
    EXPECT_EQ(counter.count(), 3);
    EXPECT_EQ(counter.count(), 3);
    ASSERT_EQ(other.remove(QString::fromLatin1(a) + QStringLiteral("/02")), Outbox::ClaimResult::Claimed);
    EXPECT_EQ(counter.count(), 2) << "a removal in a counted chain";
    settle();
    EXPECT_EQ(counter.count(), 2);
    ASSERT_EQ(other.remove(QString::fromLatin1(b) + QStringLiteral("/01")), Outbox::ClaimResult::Claimed);
    EXPECT_EQ(counter.count(), 1) << "a chain gone";
    other.enqueue({sample()}, kT0.addMSecs(2));
    EXPECT_EQ(counter.count(), 2) << "a chain added";
}

struct DamagedCase {
    const char* name;
    // Makes the damaged file at `path` from a good message file's text.
    std::function<void(const QString& path, const QByteArray& good)> make;
    delivery::Damage damage;
};
void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class OutboxDamaged : public ::testing::TestWithParam<DamagedCase>
{
protected:
    TempHome home;
    Outbox box{home.path(QStringLiteral("outbox"))};
};

// A damaged entry says why, is never claimed, and the chains beside it read and claim as
// before.
TEST_P(OutboxDamaged, SaysWhyAndLeavesTheOthersAlone)
{
    const QByteArray damagedChain = box.enqueue({sample(1, 2, "[1/2]x"), sample(2, 2, "[2/2]y")}, kT0);
    const QByteArray healthy = box.enqueue({sample(1, 1, "healthy")}, kT0.addSecs(1));
    const QString id = QString::fromLatin1(damagedChain) + QStringLiteral("/01");
    const QString path = box.directory() + id + QStringLiteral(".msg");
    QByteArray good;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        good = f.readAll();
    }
    ASSERT_TRUE(QFile::remove(path));
    GetParam().make(path, good);

    const QList<Outbox::Entry> entries = box.list();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].id, id);
    EXPECT_TRUE(entries[0].damaged);
    EXPECT_EQ(entries[0].damage, GetParam().damage) << delivery::damageText(entries[0].damage).toStdString();
    EXPECT_FALSE(delivery::damageText(entries[0].damage).isEmpty());
    EXPECT_FALSE(entries[1].damaged);
    EXPECT_FALSE(entries[2].damaged);
    EXPECT_EQ(entries[2].message.body, "healthy");
    Outbox::ClaimResult r;
    EXPECT_FALSE(box.claim(id, &r));
    EXPECT_EQ(r, Outbox::ClaimResult::Damaged);
    EXPECT_TRUE(box.claim(QString::fromLatin1(healthy) + QStringLiteral("/01")));
    // The user can always delete it.
    EXPECT_EQ(box.remove(id), Outbox::ClaimResult::Claimed);
}

INSTANTIATE_TEST_SUITE_P(
    Outbox, OutboxDamaged,
    ::testing::Values(DamagedCase{"NotAnOutboxFile",
                                  [](const QString& p, const QByteArray&) { writeFile(p, "hello\nend\n"); },
                                  delivery::Damage::NotOutboxFile},
                      DamagedCase{"Truncated",
                                  [](const QString& p, const QByteArray& good) {
                                      writeFile(p, good.left(good.size() / 2));
                                  },
                                  delivery::Damage::Truncated},
                      DamagedCase{"Empty", [](const QString& p, const QByteArray&) { writeFile(p, {}); },
                                  delivery::Damage::Truncated},
                      DamagedCase{"MalformedField",
                                  [](const QString& p, const QByteArray& good) {
                                      writeFile(p, QByteArray(good).replace("part 1 2", "part x 2"));
                                  },
                                  delivery::Damage::Malformed},
                      DamagedCase{"AnotherMessagesFile",
                                  [](const QString& p, const QByteArray& good) {
                                      writeFile(p, QByteArray(good).replace("part 1 2", "part 2 2"));
                                  },
                                  delivery::Damage::WrongName},
                      DamagedCase{"ASymbolicLink",
                                  [](const QString& p, const QByteArray& good) {
                                      writeFile(p + QStringLiteral(".real"), good);
                                      ASSERT_TRUE(QFile::link(p + QStringLiteral(".real"), p));
                                  },
                                  delivery::Damage::Unreadable},
                      // Sparse: a gigabyte of nothing that would be read whole (and found truncated) if the
                      // size were not looked at first.
                      DamagedCase{"LargerThanAnyMessage",
                                  [](const QString& p, const QByteArray& good) {
                                      writeFile(p, good.left(40));
                                      ASSERT_EQ(::truncate(QFile::encodeName(p).constData(),
                                                           off_t(delivery::kMaxMessageFileBytes + 1)),
                                                0);
                                  },
                                  delivery::Damage::TooLarge}),
    support::caseName);

TEST_F(OutboxStore, SweepRemovesWhatADeadWriterLeftAndSparesAYoungOne)
{
    box.enqueue({sample()}, kT0);
    const QString chain = box.list().first().id.section(u'/', 0, 0);
    QDir root(box.directory());
    ASSERT_TRUE(root.mkdir(QStringLiteral(".stage-old")));
    ASSERT_TRUE(root.mkdir(QStringLiteral(".stage-young")));
    QFile(box.directory() + QStringLiteral(".stage-old/01.msg")).open(QIODevice::WriteOnly);
    QFile(box.directory() + chain + QStringLiteral("/.tmp-old")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(root.mkdir(QStringLiteral("emptychain")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto age = [&](const QString& name, qint64 secs) {
        const struct timeval t[2] = {{time_t(now.toSecsSinceEpoch() - secs), 0},
                                     {time_t(now.toSecsSinceEpoch() - secs), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(box.directory() + name).constData(), t), 0);
    };
    age(QStringLiteral(".stage-old"), 3600);
    age(chain + QStringLiteral("/.tmp-old"), 3600);

    box.sweep(now);
    const QMap<QString, QByteArray> left = snapshot(box.directory());
    EXPECT_FALSE(left.contains(QStringLiteral(".stage-old")));
    EXPECT_FALSE(left.contains(chain + QStringLiteral("/.tmp-old")));
    EXPECT_FALSE(left.contains(QStringLiteral("emptychain")));
    EXPECT_TRUE(left.contains(QStringLiteral(".stage-young")));
    EXPECT_EQ(box.count(), 1);
}

// A full disk while queueing or rewriting keeps the old outbox, byte for byte, and leaves
// no staging directory or temporary file behind.
class FullDisk : public ::testing::Test
{
protected:
    void TearDown() override { Outbox::setWriteHook(nullptr); }

    static void expectOldStateKept(Outbox& box, const QMap<QString, QByteArray>& before)
    {
        EXPECT_EQ(snapshot(box.directory()), before);
        for (const auto& e : box.list())
            EXPECT_FALSE(e.damaged);
    }

    static void fillThenOverflow(Outbox& box, const std::function<QByteArray()>& bigBody)
    {
        box.enqueue({sample(1, 2, "[1/2]kept"), sample(2, 2, "[2/2]kept")}, kT0);
        const QMap<QString, QByteArray> before = snapshot(box.directory());
        ASSERT_EQ(before.size(), 3); // the chain's directory and its two files

        // A chain whose last part does not fit: the parts that did fit go too.
        EXPECT_THROW(
            box.enqueue({sample(1, 3, "[1/3]a"), sample(2, 3, "[2/3]b"), sample(3, 3, bigBody())}, kT0),
            platform::PlatformError);
        expectOldStateKept(box, before);

        // A new state that does not fit: the old one stays, and the claim holds on.
        std::unique_ptr<delivery::Claim> claim = box.claim(box.list().first().id);
        ASSERT_TRUE(claim);
        Message bigger = claim->message();
        bigger.body = bigBody();
        bigger.attempts = 7;
        EXPECT_THROW(claim->update(bigger), platform::PlatformError);
        expectOldStateKept(box, before);
        Outbox::ClaimResult r;
        EXPECT_FALSE(box.claim(claim->message().id(), &r));
        EXPECT_EQ(r, Outbox::ClaimResult::Busy);
        EXPECT_EQ(claim->message().attempts, 1);
        // And a state that fits still goes in afterwards.
        Message next = claim->message();
        next.attempts = 2;
        claim->update(next);
        EXPECT_EQ(box.list().first().message.attempts, 2);
    }
};

TEST_F(FullDisk, OnASmallTmpfs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; FullDisk.ThroughTheWriteSeam covers the same";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs mount refused: " << std::strerror(errno);
    struct Unmount {
        QByteArray where;
        ~Unmount() { ::umount(where.constData()); }
    } unmount{where};

    Outbox box(mountPoint.path() + QStringLiteral("/outbox"));
    // Percent-encoding triples each byte: 40 KB of body needs 120 KB on disk.
    fillThenOverflow(box, [] { return QByteArray(40 * 1024, '\x82'); });
}

TEST_F(FullDisk, ThroughTheWriteSeam)
{
    TempHome home;
    Outbox box(home.path(QStringLiteral("outbox")));
    // The seam fails every write of a message carrying the marker, as a full disk would.
    const QByteArray marker = "this message does not fit";
    Outbox::setWriteHook(
        [&](const QString&, const QByteArray& bytes) { return !bytes.contains(marker.toPercentEncoding()); });
    fillThenOverflow(box, [&] { return marker; });
}

} // namespace
