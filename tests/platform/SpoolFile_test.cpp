// A text held in an unnamed file and read through its mapping: the bytes come back as written,
// ended by a NUL whatever their length; pages given back are read again from the file; a range
// goes from the file into another at an offset; and where no file can be made or written, the
// spool says so instead of holding half a text.
#include "platform/FileIO.h"
#include "platform/SpoolFile.h"
#include "support/FullDisk.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{

QByteArray pattern(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

// Resident kilobytes of the mapping that starts at `begin`, from /proc/self/smaps; -1 when the
// mapping is not listed.
long residentKb(const void* begin)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(begin));
    bool inside = false;
    // The file's size reads as 0: it is read to its end instead of up to a size.
    const QByteArray all = smaps.readAll();
    for (const QByteArray& line : all.split('\n')) {
        // A mapping's own line: "begin-end perms offset ..."; its fields' lines: "Name: value".
        const QByteArray first = line.left(line.indexOf(' '));
        if (!first.endsWith(':'))
            inside = first.startsWith(start);
        else if (inside && first == "Rss:")
            return line.mid(4).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct SizeCase {
    const char* name;
    qsizetype size;
    qsizetype piece; // the appends' size
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpoolRoundTrip : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(SpoolRoundTrip, GivesTheBytesBackEndedByANulAndLeavesNoName)
{
    const SizeCase c = GetParam();
    TempHome home;
    const QByteArray bytes = pattern(c.size, quint32(c.size));
    platform::SpoolFile spool(home.dir());
    ASSERT_TRUE(spool.valid());
    for (qsizetype at = 0; at < bytes.size(); at += c.piece)
        ASSERT_TRUE(spool.append(QByteArrayView(bytes).sliced(at, std::min(c.piece, bytes.size() - at))));
    EXPECT_EQ(spool.size(), bytes.size());
    const QByteArray mapped = spool.map();
    ASSERT_EQ(mapped.size(), bytes.size());
    EXPECT_TRUE(mapped == bytes);
    EXPECT_EQ(mapped.constData()[mapped.size()], '\0') << "a C string's end after the text";
    EXPECT_TRUE(platform::isMapped(mapped));
    EXPECT_EQ(spool.map().constData(), mapped.constData()) << "mapped once";
    EXPECT_FALSE(spool.append("more")) << "nothing goes in after the mapping";
    EXPECT_EQ(QDir(home.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList())
        << "the file has no name in the directory";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpoolRoundTrip,
                         ::testing::Values(SizeCase{"oneByte", 1, 1}, SizeCase{"pageLessOne", 4095, 1000},
                                           SizeCase{"exactlyAPage", 4096, 4096},
                                           SizeCase{"threePagesExactly", 3 * 4096, 5000},
                                           SizeCase{"pageAndOne", 4097, 4097},
                                           SizeCase{"megabytesOddPieces", (qsizetype(3) << 20) + 7, 65537}),
                         support::caseName);

TEST(SpoolFile, EmptyGivesAnEmptyText)
{
    TempHome home;
    platform::SpoolFile spool(home.dir());
    ASSERT_TRUE(spool.valid());
    EXPECT_TRUE(spool.map().isEmpty());
}

TEST(SpoolFile, NoneWhereNoFileCanBeMade)
{
    TempHome home;
    for (const QString& dir : {QString(), home.path(QStringLiteral("missing/"))}) {
        platform::SpoolFile spool(dir);
        EXPECT_FALSE(spool.valid()) << dir.toStdString();
        EXPECT_FALSE(spool.append("text")) << dir.toStdString();
        EXPECT_TRUE(spool.map().isEmpty()) << dir.toStdString();
    }
}

// The pages a reader has passed leave the process, and come back as they were when read again;
// the same call on memory outside every spool changes nothing (on ordinary memory the kernel's
// release would zero it).
TEST(SpoolFile, ReleasedPagesLeaveTheProcessAndReadAgainAsWritten)
{
    TempHome home;
    const qsizetype size = qsizetype(8) << 20;
    const QByteArray bytes = pattern(size, 7);
    platform::SpoolFile spool(home.dir());
    ASSERT_TRUE(spool.append(bytes));
    const QByteArray mapped = spool.map();
    ASSERT_EQ(mapped.size(), size);
    EXPECT_TRUE(mapped == bytes); // every page read once
    const long touched = residentKb(mapped.constData());
    ASSERT_GE(touched, (size >> 10) - 64) << "the whole text is mapped in after a read";

    platform::releaseMapped(mapped.constData() + 100, size - 200);
    const long released = residentKb(mapped.constData());
    EXPECT_LE(released, 8) << "only the two partly released pages stay";
    EXPECT_TRUE(mapped == bytes) << "read again from the file";

    const QByteArray heap = bytes.first(1 << 20);
    platform::releaseMapped(heap.constData(), heap.size());
    EXPECT_TRUE(heap == bytes.first(1 << 20));
}

// A range of the mapping goes into another file at the offset asked for, from the file itself,
// whatever the piece size; a range outside every spool is not written at all.
TEST(SpoolFile, CopiesAMappedRangeIntoAFileAtAnOffset)
{
    TempHome home;
    const QByteArray bytes = pattern(300000, 3);
    platform::SpoolFile spool(home.dir());
    ASSERT_TRUE(spool.append(bytes));
    const QByteArray mapped = spool.map();
    for (const qsizetype piece : {qsizetype(1) << 20, qsizetype(4096), qsizetype(7)}) {
        const QString path = home.path(QStringLiteral("target"));
        home.write(QStringLiteral("target"), "head:");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const qsizetype n = bytes.size() - 1234;
        EXPECT_EQ(platform::copyMappedTo(fd, 5, mapped.constData() + 1000, n, piece), n) << piece;
        EXPECT_EQ(platform::copyMappedTo(fd, 5 + n, "not mapped", 10, piece), -1);
        ::close(fd);
        EXPECT_TRUE(home.read(QStringLiteral("target")) == "head:" + bytes.sliced(1000, n)) << piece;
    }
}

// An append whose pieces lie partly in spools: the log gets the same bytes as from memory, in
// order, after a damaged tail's line end, and stays open for appending (the next record goes
// after this one, not over it).
TEST(SpoolFile, AnAppendTakesSpooledPiecesInOrder)
{
    TempHome home;
    const QByteArray first = pattern((qsizetype(2) << 20) + 5, 11);
    const QByteArray second = pattern(3000, 12);
    platform::SpoolFile a(home.dir());
    platform::SpoolFile b(home.dir());
    ASSERT_TRUE(a.append(first));
    ASSERT_TRUE(b.append(second));
    const QByteArray mappedA = a.map();
    const QByteArray mappedB = b.map();
    const QString log = home.path(QStringLiteral("Quillpod.log"));
    home.write(QStringLiteral("Quillpod.log"), "cut in the mid");
    const QByteArrayView a0 = QByteArrayView(mappedA).first(1000); // views into the mapping, not copies
    const QByteArrayView a1 = QByteArrayView(mappedA).sliced(1000);
    const QByteArrayView pieces[] = {"head\r\n", a0, "\r\n", a1, mappedB, "tail\r\n"};
    EXPECT_EQ(platform::append(log, pieces), "\r\n");
    EXPECT_EQ(platform::append(log, "next\r\n"), QByteArray());
    EXPECT_TRUE(home.read(QStringLiteral("Quillpod.log")) ==
                "cut in the mid\r\nhead\r\n" + first.first(1000) + "\r\n" + first.sliced(1000) + second +
                    "tail\r\nnext\r\n");
}

// A full disk while the text goes in: the spool stops taking it and offers no text to map, but
// gives back what it took, so that the caller can make the text in memory instead.
TEST(SpoolFile, AFullDiskLeavesNoTextToMap)
{
    SmallTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.error().toStdString();
    platform::SpoolFile spool(tmpfs.dir());
    ASSERT_TRUE(spool.valid());
    QByteArray taken;
    bool refused = false;
    for (int i = 0; i < 16 && !refused; ++i) {
        const QByteArray piece = pattern(16 * 1024 + 100, quint32(i));
        refused = !spool.append(piece);
        if (!refused)
            taken += piece;
    }
    EXPECT_TRUE(refused) << "64 KiB of room take no 256 KiB";
    EXPECT_FALSE(spool.append("x")) << "no more after a failed write";
    EXPECT_EQ(spool.size(), taken.size());
    EXPECT_TRUE(spool.readBack() == taken) << "the pieces taken, nothing of the refused one";
    EXPECT_TRUE(spool.map().isEmpty());
}

} // namespace
