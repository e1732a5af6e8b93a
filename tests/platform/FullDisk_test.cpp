// Writes on a full disk: a settings file is replaced whole or not at all, and an append leaves
// the file as it was; both report "%s に書き込めません". Each case runs on a filled 64 KiB tmpfs
// (as root, as in CI) and under a file-size limit (any user).
#include "address/PhoneBook.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/PrivateProfile.h"
#include "platform/SpoolFile.h"
#include "support/FullDisk.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Tmpfs needs a mount and is skipped when that fails; SizeLimit works in an ordinary temporary
// home, so the same checks still run there.
enum class Full { Tmpfs, SizeLimit };

std::string fullName(Full f)
{
    return f == Full::Tmpfs ? "FilledTmpfs" : "FileSizeLimit";
}
void PrintTo(Full f, std::ostream* os)
{
    *os << fullName(f);
}

// A directory whose writes fail once `arm` has run: a filled tmpfs, or a file-size limit of
// `limit` bytes for this process.
class FullPlace
{
public:
    explicit FullPlace(Full how)
    {
        if (how == Full::Tmpfs)
            m_tmpfs = std::make_unique<SmallTmpfs>();
        else
            m_home = std::make_unique<TempHome>();
    }
    bool usable(std::string* why) const
    {
        if (m_tmpfs && !m_tmpfs->mounted()) {
            *why = m_tmpfs->error().toStdString();
            return false;
        }
        return true;
    }
    QString path(const QString& name) const { return m_tmpfs ? m_tmpfs->path(name) : m_home->path(name); }
    QString dir() const { return m_tmpfs ? m_tmpfs->dir() : m_home->dir(); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        if (m_tmpfs)
            m_tmpfs->write(name, bytes);
        else
            m_home->write(name, bytes);
    }
    QByteArray read(const QString& name) const { return m_tmpfs ? m_tmpfs->read(name) : m_home->read(name); }
    void arm(qint64 limit)
    {
        if (m_tmpfs)
            m_tmpfs->fill();
        else
            m_limit = std::make_unique<FileSizeLimit>(limit);
    }
    void disarm()
    {
        m_limit.reset();
        if (m_tmpfs)
            QFile::remove(m_tmpfs->path(QStringLiteral("filler")));
    }
    // Names in the directory besides the filler: a left-over temporary file shows here.
    QStringList names() const
    {
        QStringList out = QDir(dir()).entryList(QDir::Files | QDir::Hidden);
        out.removeAll(QStringLiteral("filler"));
        return out;
    }

private:
    std::unique_ptr<SmallTmpfs> m_tmpfs;
    std::unique_ptr<TempHome> m_home;
    // Declared last so that it is destroyed first: the limit is lifted before the temporary home
    // is taken down, even when a test ends early.
    std::unique_ptr<FileSizeLimit> m_limit;
};

// Holds a section for each of the three settings writers. The [Configuration] part alone is 17 +
// 26 + 25 = 68 bytes, so a new copy of the file passes a 64-byte limit even when just one digit of
// Ver changes.
const QByteArray kOldIni =
    "[Configuration]\r\nMyAddress=me@example.org\r\nServer=mail.example.org\r\n"
    "[Application]\r\nVer=1.40\r\n[TEL]\r\nHow=1\r\n0=Taro,09012345678@jp-t.ne.jp,1234,\r\n";

// The writers of the settings file: the settings window's OK, the version at start-up, the
// phone book's close; and the compose window's body save.
enum class Writer { Settings, Version, PhoneBook, BodySave };

std::string writerName(Writer w)
{
    switch (w) {
    case Writer::Settings:
        return "SettingsOk";
    case Writer::Version:
        return "VersionAtStart";
    case Writer::PhoneBook:
        return "PhoneBookClose";
    case Writer::BodySave:
        return "BodySave";
    }
    // Reached only by a value outside the enum. With no default label above, a compiler can warn
    // when a new Writer is left out.
    return "?";
}

void PrintTo(Writer w, std::ostream* os)
{
    *os << writerName(w);
}

// A PlatformError passes through to the caller. BodySave makes no use of the profile: it replaces
// the whole file with 5000 bytes, so its result is no INI text.
void runWriter(Writer w, const QString& path)
{
    const platform::PrivateProfile file(path);
    switch (w) {
    case Writer::Settings:
        file.writeStrings("Configuration",
                          {{"MyAddress", QByteArray(300, 'a')}, {"Server", "smtp.example.org"}});
        break;
    case Writer::Version:
        file.writeString("Application", "Ver", "1.41");
        break;
    case Writer::PhoneBook: {
        address::PhoneBookList book;
        book.load(file);
        // Taking i % 10 keeps the number at 11 digits: i = 12 gives
        // "Name12,09012345672@jp-t.ne.jp,,". Names stay distinct while addresses repeat after ten,
        // and the last two fields are empty.
        for (int i = 0; i < 20; ++i)
            book.add("Name" + QByteArray::number(i) + ",0901234567" + QByteArray::number(i % 10) +
                     "@jp-t.ne.jp,,");
        book.save(file);
        break;
    }
    case Writer::BodySave:
        platform::replace(path, QByteArray(5000, 'b'));
        break;
    }
}

class ReplaceOnAFullDisk : public ::testing::TestWithParam<std::tuple<Full, Writer>>
{
};

TEST_P(ReplaceOnAFullDisk, KeepsTheOldFileAndRaisesCannotWrite)
{
    const auto [how, writer] = GetParam();
    FullPlace place(how);
    std::string why;
    if (!place.usable(&why))
        GTEST_SKIP() << why << " (the FileSizeLimit case covers this)";
    const QString path = place.path(QStringLiteral("Quillpod.Ini"));
    place.write(QStringLiteral("Quillpod.Ini"), kOldIni);
    place.arm(64); // the new file fails after its first 64 bytes
    // Only PlatformError is caught. An exception of another type leaves the test body, and
    // GoogleTest counts that as a failure too.
    try {
        runWriter(writer, path);
        ADD_FAILURE() << "the write reported success";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), path + QStringLiteral(" に書き込めません"));
    }
    // Room must be back before the second runWriter below, which is expected to succeed.
    place.disarm();
    EXPECT_EQ(place.read(QStringLiteral("Quillpod.Ini")), kOldIni);
    EXPECT_EQ(place.names(), QStringList{QStringLiteral("Quillpod.Ini")}) << "no temporary file stays";

    // With room again the same write goes through.
    EXPECT_NO_THROW(runWriter(writer, path));
    // Shows that the second write did change the file and did not merely return without an error.
    // For Version the difference is a single digit, 1.40 to 1.41.
    EXPECT_NE(place.read(QStringLiteral("Quillpod.Ini")), kOldIni);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceOnAFullDisk,
                         ::testing::Combine(::testing::Values(Full::Tmpfs, Full::SizeLimit),
                                            ::testing::Values(Writer::Settings, Writer::Version,
                                                              Writer::PhoneBook, Writer::BodySave)),
                         [](const auto& test) {
                             return fullName(std::get<0>(test.param)) + "_" +
                                    writerName(std::get<1>(test.param));
                         });

class AppendOnAFullDisk : public ::testing::TestWithParam<Full>
{
};

TEST_P(AppendOnAFullDisk, CutsTheHalfRecordBackAndRaisesCannotWrite)
{
    FullPlace place(GetParam());
    std::string why;
    if (!place.usable(&why))
        GTEST_SKIP() << why << " (the FileSizeLimit case covers this)";
    const QString path = place.path(QStringLiteral("Quillpod.log"));
    const QByteArray old = "an old record\r\n";
    place.write(QStringLiteral("Quillpod.log"), old);
    // Larger than what is left of the file's last page on the tmpfs: part of it gets written.
    const QByteArray record = QByteArray(6000, 'r') + "\r\n";
    place.arm(old.size() + 100);
    try {
        platform::append(path, record);
        ADD_FAILURE() << "the append reported success";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), path + QStringLiteral(" に書き込めません"));
    }
    EXPECT_EQ(place.read(QStringLiteral("Quillpod.log")), old) << "no half record stays";
    EXPECT_EQ(place.names(), QStringList{QStringLiteral("Quillpod.log")}) << "no note of the append stays";
    place.disarm();
    EXPECT_EQ(platform::append(path, record), QByteArray());
    EXPECT_EQ(place.read(QStringLiteral("Quillpod.log")), old + record);
}

// The same with the record's body in a spool's mapping, copied from the spool's file into the
// log (the spool lies elsewhere, on a disk with room).
TEST_P(AppendOnAFullDisk, CutsAHalfRecordFromASpoolBack)
{
    FullPlace place(GetParam());
    std::string why;
    if (!place.usable(&why))
        GTEST_SKIP() << why << " (the FileSizeLimit case covers this)";
    const QString path = place.path(QStringLiteral("Quillpod.log"));
    const QByteArray old = "an old record\r\n";
    place.write(QStringLiteral("Quillpod.log"), old);
    TempHome elsewhere;
    platform::SpoolFile spool(elsewhere.dir());
    ASSERT_TRUE(spool.append(QByteArray(30 * 1024, 's'))); // room for it once the disk has room again
    const QByteArray body = spool.map();
    ASSERT_TRUE(platform::isMapped(body));
    const QByteArrayView pieces[] = {"head\r\n", body, "\r\ntail\r\n"};
    place.arm(old.size() + 100);
    try {
        platform::append(path, pieces);
        ADD_FAILURE() << "the append reported success";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), path + QStringLiteral(" に書き込めません"));
    }
    EXPECT_EQ(place.read(QStringLiteral("Quillpod.log")), old) << "no half record stays";
    EXPECT_EQ(place.names(), QStringList{QStringLiteral("Quillpod.log")}) << "no note of the append stays";
    place.disarm();
    EXPECT_EQ(platform::append(path, pieces), QByteArray());
    EXPECT_TRUE(place.read(QStringLiteral("Quillpod.log")) == old + "head\r\n" + body + "\r\ntail\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendOnAFullDisk, ::testing::Values(Full::Tmpfs, Full::SizeLimit),
                         [](const auto& test) { return fullName(test.param); });

// What a writer killed in the middle of a line left: the next append starts on a line of its own.
struct TailCase {
    const char* name;
    // A null array means that no file is made; an empty but non-null one makes an empty file.
    QByteArray before;
    QByteArray lineEnd; // what append writes first
};

void PrintTo(const TailCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppendAfterADamagedTail : public ::testing::TestWithParam<TailCase>
{
};

TEST_P(AppendAfterADamagedTail, StartsOnALineOfItsOwn)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    // isNull, not isEmpty: QByteArray() is null, while "" gives an empty array that is not, and
    // this keeps missingFile and emptyFile apart.
    if (!GetParam().before.isNull())
        home.write(QStringLiteral("Quillpod.log"), GetParam().before);
    EXPECT_EQ(platform::append(path, "next\r\n"), GetParam().lineEnd);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), GetParam().before + GetParam().lineEnd + "next\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendAfterADamagedTail,
    ::testing::Values(TailCase{"missingFile", QByteArray(), ""}, TailCase{"emptyFile", "", ""},
                      TailCase{"wholeRecord", "rec\r\n", ""}, TailCase{"lfOnly", "rec\n", ""},
                      TailCase{"cutInsideALine", "Quillpod Log=======2026/12/20==========\r\nResult: Suc",
                               "\r\n"},
                      TailCase{"cutBetweenCrAndLf", "Result: Succeed\r", "\n"}),
    support::caseName);

TEST(BoundedRead, RefusesWhatIsLargerThanTheBoundWithoutReadingIt)
{
    TempHome home;
    const QString sparse = home.path(QStringLiteral("huge.txt"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing the file by resize sets its length without writing data, so the case needs no
        // terabyte of disk where sparse files are supported.
        ASSERT_TRUE(f.resize((qint64(1) << 40))); // a terabyte of nothing
    }
    const qint64 bound = 1 << 20;
    // /dev/zero reports no size and never ends, so a check of the file size alone would not refuse
    // it. The third file is exactly as long as the bound, which makes the bound inclusive.
    struct {
        QString path;
        bool refused;
    } cases[] = {
        {sparse, true}, {QStringLiteral("/dev/zero"), true}, {home.path(QStringLiteral("ok.txt")), false}};
    home.write(QStringLiteral("ok.txt"), QByteArray(bound, 'k'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            const QByteArray data = platform::readAll(c.path, bound);
            EXPECT_FALSE(c.refused) << "read " << data.size() << " bytes";
            EXPECT_EQ(data, QByteArray(bound, 'k'));
        } catch (const platform::PlatformError& e) {
            EXPECT_TRUE(c.refused) << e.text().toStdString();
            // The text names the path and the bound in bytes: 1 << 20 is 1048576, so changing the
            // bound means changing this text as well.
            EXPECT_EQ(e.text(),
                      QStringLiteral("ファイル %1 は大きすぎます（最大 1048576 バイト）").arg(c.path));
        }
    }
    // A missing file is an error here and must not come back as empty data.
    EXPECT_THROW(platform::readAll(home.path(QStringLiteral("missing")), bound), platform::PlatformError);
}

} // namespace
