/*
 * Pins down how INI text is read and changed, first on plain bytes in memory and then through
 * profile objects on files in a temporary home. The tables of cases feed one test body each, so a
 * new rule usually needs only a new row. Two faster or broader routes, the numbered write and the
 * whole-section read, are held to the results of the general write and the single-key read. The
 * last part changes a file between two reads of the same profile object and demands the new value
 * each time.
 */
#include "platform/Failure.h"
#include "platform/PrivateProfile.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace
{

// One lookup in INI text held in memory: the file field is the content itself, not a path.
struct ReadCase {
    const char* name;
    QByteArray file;
    QByteArray section;
    QByteArray key;
    QByteArray expected; // "<missing>" when the default must come back
};

class IniRead : public ::testing::TestWithParam<ReadCase>
{
};

// The found flag is what tells a missing key from an empty one: "K=" must give found with an empty
// value, while a key that is not there must leave found false.
TEST_P(IniRead, FollowsTheWindowsRules)
{
    const ReadCase& c = GetParam();
    bool found = false;
    const QByteArray v = platform::lookup(c.file, c.section, c.key, &found);
    if (c.expected == "<missing>") {
        EXPECT_FALSE(found);
    } else {
        // Checked apart from the value, because in the emptyValue row a key wrongly reported as
        // missing could still compare equal to the expected empty bytes.
        EXPECT_TRUE(found);
        EXPECT_EQ(v, c.expected);
    }
}

// Blanks around a value go first, then one matching pair of quotes, so the blanks inside "  x y "
// survive. The search stops at the first section of the name: in firstSectionWins the K=2 under
// the second [C] is not seen, and the key counts as missing. A value of 3000 bytes comes back as
// its first 2047. Names must be unique and hold only letters, digits or underscores, as GoogleTest
// requires of parameterized tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(ReadCase{"plain", "[Configuration]\r\nMyAddress=a@b.jp\r\n", "Configuration",
                               "MyAddress", "a@b.jp"},
                      ReadCase{"blanksDropped", "[Configuration]\r\n  MyAddress \t=  a@b.jp  \r\n",
                               "Configuration", "MyAddress", "a@b.jp"},
                      ReadCase{"doubleQuotesDropped", "[C]\r\nK=\"  x y \"\r\n", "C", "K", "  x y "},
                      ReadCase{"singleQuotesDropped", "[C]\r\nK='x'\r\n", "C", "K", "x"},
                      ReadCase{"unbalancedQuoteKept", "[C]\r\nK=\"x\r\n", "C", "K", "\"x"},
                      ReadCase{"caseInsensitiveNames", "[configuration]\r\nmyaddress=x\r\n", "Configuration",
                               "MyAddress", "x"},
                      ReadCase{"firstKeyWins", "[C]\r\nK=1\r\nK=2\r\n", "C", "K", "1"},
                      ReadCase{"firstSectionWins", "[C]\r\nA=1\r\n[C]\r\nK=2\r\n", "C", "K", "<missing>"},
                      ReadCase{"otherSectionIgnored", "[D]\r\nK=1\r\n[C]\r\nJ=2\r\n", "C", "K", "<missing>"},
                      ReadCase{"lfOnlyLines", "[C]\nK=v\n", "C", "K", "v"},
                      ReadCase{"emptyValue", "[C]\r\nK=\r\n", "C", "K", ""},
                      ReadCase{"shiftJisBytesKept", "[TEL]\r\n0=\x93\x63\x92\x86,a@b\r\n", "TEL", "0",
                               "\x93\x63\x92\x86,a@b"},
                      ReadCase{"valueCutAt2047", "[C]\r\nK=" + QByteArray(3000, 'v') + "\r\n", "C", "K",
                               QByteArray(2047, 'v')},
                      ReadCase{"missingFile", QByteArray(), "C", "K", "<missing>"}),
    support::caseName);

struct WriteCase {
    const char* name;
    QByteArray before;
    QByteArray after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase>
{
};

// The whole resulting text is compared, so a lost comment, a moved line or a changed neighbour
// fails the row as surely as a wrong value.
TEST_P(IniWrite, ChangesOnlyTheKey)
{
    EXPECT_EQ(platform::withValues(GetParam().before, "Application", {{"Ver", "1.41"}}), GetParam().after);
}

// A replaced line takes the caller's spelling, so "ver = 1.30" becomes "Ver=1.41", while the
// header [application] keeps its own. A new key goes after the section's last line that is not
// blank, ahead of the gap before [TEL]. In newSectionAtEnd the text has a bare line feed and no
// final break, and comes out with CRLF on every line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"emptyFile", "", "[Application]\r\nVer=1.41\r\n"},
        WriteCase{"replaceInPlace", "; note\r\n[application]\r\nX=1\r\nver = 1.30\r\nY=2\r\n",
                  "; note\r\n[application]\r\nX=1\r\nVer=1.41\r\nY=2\r\n"},
        WriteCase{"appendToSectionBeforeBlankLines", "[Application]\r\nX=1\r\n\r\n[TEL]\r\nHow=0\r\n",
                  "[Application]\r\nX=1\r\nVer=1.41\r\n\r\n[TEL]\r\nHow=0\r\n"},
        WriteCase{"newSectionAtEnd", "[TEL]\nHow=0", "[TEL]\r\nHow=0\r\n[Application]\r\nVer=1.41\r\n"}),
    support::caseName);

// The numbered write must give the very bytes of the general write with the entries How, "0",
// "1", …: it stands in for it on every close of the phone book.
struct NumberedCase {
    const char* name;
    QByteArray before;
};

class NumberedWrite : public ::testing::TestWithParam<NumberedCase>
{
};

// The expected bytes come from withValues on the same input, not from a literal, so a change to
// the general write's layout must be made in the numbered write as well.
TEST_P(NumberedWrite, GivesTheBytesOfTheGeneralWrite)
{
    // The third line holds a CR and an LF, which the entries below turn into blanks: "a b,c d,,".
    // The numbered write gets the raw line and has to make the same replacement itself.
    const QByteArrayList lines{"b,b@x,,", "", "a\rb,c\nd,,", "z,z@x,1,t,u"};
    // Count 0 writes How=0 and no numbered key; 3 is the first count that takes in the line with
    // breaks.
    for (qsizetype count : {0, 1, 3, 4}) {
        platform::PrivateProfile::Entries entries{{"How", QByteArray::number(count)}};
        for (qsizetype i = 0; i < count; ++i) {
            QByteArray value = lines[i];
            entries.append({QByteArray::number(i), value.replace('\r', ' ').replace('\n', ' ')});
        }
        // The callback returns a view into lines, which outlives the call, so no temporary is left
        // dangling.
        const QByteArray numbered =
            platform::withNumberedValues(GetParam().before, "TEL", "How", count,
                                         [&lines](qsizetype i) { return QByteArrayView(lines[i]); });
        EXPECT_EQ(numbered, platform::withValues(GetParam().before, "TEL", entries)) << count << " entries";
    }
}

// The files put the keys where a shortcut that expects How, 0, 1 in order would go wrong:
// shuffled, repeated, in other letter case, or past the largest count, as 7 is when at most 0 to 3
// are written. Keys such as 01, +1 and 0x1 could pass for the number 1 if parsed, yet the result
// must still match the general write.
INSTANTIATE_TEST_SUITE_P(
    Files, NumberedWrite,
    ::testing::Values(
        NumberedCase{"emptyFile", ""}, NumberedCase{"noSection", "[Configuration]\r\nMyAddress=me@x\r\n"},
        NumberedCase{"sectionInOrder", "[TEL]\r\nHow=2\r\n0=old0\r\n1=old1\r\n[Application]\r\nVer=1.41\r\n"},
        NumberedCase{"keysOutOfOrderBeyondHowAndRepeated",
                     "[tel]\r\n3=old3\r\nhow = 9\r\n1=old1\r\n1=again\r\n7=old7\r\nHOW=8\r\n"},
        NumberedCase{"keysThatOnlyLookNumbered", "[TEL]\r\n01=a\r\n 2 = b \r\n+1=c\r\n0x1=d\r\n-0=e\r\n"},
        NumberedCase{"blankLinesAndCommentsAtTheEnd",
                     "[TEL]\r\n0=old\r\n; note\r\n\r\n\r\n[Next]\r\nK=V\r\n"},
        NumberedCase{"secondSectionOfTheName", "[TEL]\r\nHow=1\r\n[Other]\r\n0=x\r\n[TEL]\r\n0=late\r\n"},
        NumberedCase{"lineFeedsOnlyAndNoFinalBreak", "[TEL]\nHow=1\n0=old\n[X]\nY=1"},
        NumberedCase{"sectionLastWithoutBreak", "[A]\r\nB=1\r\n[TEL]"}),
    support::caseName);

TEST(PrivateProfile, SectionReadAgreesWithKeyReads)
{
    const QByteArray file =
        "[tel]\r\nHOW = 3 \r\n0=\"a,b\"\r\n0=second\r\n1='x'\r\n[Other]\r\n2=no\r\n[TEL]\r\n2=late\r\n";
    const QHash<QByteArray, QByteArray> values = platform::sectionValues(file, "TEL");
    // Three are left, how, 0 and 1: the repeated 0 adds nothing, and neither [Other] nor the
    // second [TEL] contributes its key 2.
    EXPECT_EQ(values.size(), 3);
    // Key 2 exists only outside the first [TEL], so both ways of reading must agree that it is
    // missing.
    for (const QByteArray& key : {QByteArray("How"), QByteArray("0"), QByteArray("1"), QByteArray("2")}) {
        bool found = false;
        const QByteArray one = platform::lookup(file, "TEL", key, &found);
        // The map's keys are in lower case, so a caller has to lower the name before asking; the
        // single-key read ignores case by itself.
        EXPECT_EQ(values.contains(key.toLower()), found) << key.constData();
        EXPECT_EQ(values.value(key.toLower()), one) << key.constData();
    }
}

// Each default differs from the number in the file, so falling back by mistake would show. Text
// must be a number as a whole, apart from blanks around it: 12x gives the default 7, not 12. A
// leading $ means hexadecimal, so $1F is 16 + 15 = 31.
TEST(PrivateProfile, IntegersThatDoNotReadGiveTheDefault)
{
    TempHome home;
    home.write(QStringLiteral("q.ini"), "[TEL]\r\nHow= 12 \r\nBad=12x\r\nHex=$1F\r\nNeg=-3\r\nEmpty=\r\n");
    platform::PrivateProfile p(home.path(QStringLiteral("q.ini")));
    EXPECT_EQ(p.readInteger("TEL", "How", 0), 12);
    EXPECT_EQ(p.readInteger("TEL", "Bad", 7), 7);
    EXPECT_EQ(p.readInteger("TEL", "Hex", 0), 31);
    EXPECT_EQ(p.readInteger("TEL", "Neg", 0), -3);
    EXPECT_EQ(p.readInteger("TEL", "Empty", 5), 5);
    EXPECT_EQ(p.readInteger("TEL", "Missing", 4), 4);
    int v = 0;
    // Larger than a 32-bit int can hold: it must be refused, not wrapped round to some other
    // number.
    EXPECT_FALSE(platform::parseInteger("99999999999", &v));
}

TEST(PrivateProfile, WritesCreateTheFileAndKeepOtherLines)
{
    TempHome home;
    platform::PrivateProfile p(home.path(QStringLiteral("q.ini")));
    p.writeString("Configuration", "MyAddress", "me@example.org");
    p.writeString("Configuration", "Server", "smtp.example.org");
    p.writeStrings("TEL", {{"How", "2"}, {"0", "a"}, {"1", "b"}});
    // An empty value keeps the key, as "MyAddress=" in its old place; it does not delete the line.
    p.writeString("Configuration", "MyAddress", "");
    EXPECT_EQ(home.read(QStringLiteral("q.ini")),
              QByteArray("[Configuration]\r\nMyAddress=\r\nServer=smtp.example.org\r\n"
                         "[TEL]\r\nHow=2\r\n0=a\r\n1=b\r\n"));
    // A line break in a value would forge a key of its own.
    p.writeString("Configuration", "Server", "x\r\nMyAddress=evil");
    EXPECT_EQ(p.readString("Configuration", "MyAddress"), QByteArray());
}

TEST(PrivateProfile, LargeFileIsReadWhole)
{
    // Files of several megabytes take a reading path of their own: every byte must still come
    // in, up to the key on the last line, with no final line break and sizes that fall on no
    // page boundary.
    TempHome home;
    // With pages of 4096 bytes the first size fills exactly 2304 of them, and the second ends
    // three bytes short of a page's end.
    for (const qsizetype size : {qsizetype(9) << 20, (qsizetype(9) << 20) + 4093}) {
        QByteArray ini = "[Configuration]\r\nMyAddress=me@example.org\r\n[TEL]\r\n";
        // Stops within 100 bytes of the target. A line here is at most 25 bytes long, so the last
        // one cannot overshoot and there is room for the final section and a value that is not
        // empty.
        for (int i = 0; ini.size() < size - 100; ++i)
            ini += QByteArray::number(i) + "=Name" + QByteArray::number(i) + ",a@x,,\r\n";
        ini += "[Last]\r\nKey=";
        ini += QByteArray(size - ini.size(), 'v');
        ASSERT_EQ(ini.size(), size);
        home.write(QStringLiteral("big.ini"), ini);
        const platform::PrivateProfile p(home.path(QStringLiteral("big.ini")));
        EXPECT_EQ(p.bytes(), ini);
        EXPECT_EQ(p.readString("Configuration", "MyAddress"), QByteArray("me@example.org"));
        // The last "=" in the text is the one after Key, since the value is all v; the cut to
        // kMaxValueBytes applies the same limit as the reader.
        EXPECT_EQ(p.readString("Last", "Key"),
                  ini.mid(ini.lastIndexOf('=') + 1).left(platform::kMaxValueBytes));
    }
}

TEST(PrivateProfile, UnwritableFileRaisesThePlatformText)
{
    // A regular file where the directory should be: no one, not even root, can create the INI.
    TempHome home;
    home.write(QStringLiteral("blocker"), "x");
    const QString path = home.path(QStringLiteral("blocker/q.ini"));
    platform::PrivateProfile p(path);
    try {
        p.writeString("C", "K", "new");
        ADD_FAILURE() << "no error raised";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), path + QStringLiteral(" に書き込めません"));
    }
    // The failed write must not have replaced or emptied the file that stood in its way.
    EXPECT_EQ(home.read(QStringLiteral("blocker")), QByteArray("x"));
}

} // namespace

namespace
{

// The file's access and modification times set to one fixed moment long ago: the reader then
// trusts a kept copy while the file's identity, size and times stay as they were.
void ageFile(const QString& path)
{
    struct timespec times[2];
    times[0].tv_sec = 1577836800; // 2020-01-01
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Setting these two times makes the system stamp the change time with the present moment, and
    // that one cannot be set back this way. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Rewrites the file in place (same inode), as an editor that does not rename does.
void rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    // Cuts off what would remain of a longer old text. The file is closed, and so flushed, when f
    // goes out of scope, so the next read sees the new bytes.
    ASSERT_TRUE(f.resize(bytes.size()));
}

struct ChangeCase {
    const char* name;
    bool aged; // the file was last changed long before the reads
    // Must leave K=bbbb in section [C] of the file at the given path; how it gets there is the
    // point of each case.
    std::function<void(TempHome&, const QString&)> change;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadsSeeEveryChange : public ::testing::TestWithParam<ChangeCase>
{
};

// Reading several keys parses the file once, but never at the price of a stale value.
TEST_P(ReadsSeeEveryChange, AfterTheFileChanged)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.Ini"));
    home.write(QStringLiteral("Quillpod.Ini"), "[C]\r\nK=aaaa\r\nL=1\r\n");
    if (GetParam().aged)
        ageFile(path);
    // The same object reads before and after the change, so a copy kept from the first reads has
    // its chance to be served stale.
    const platform::PrivateProfile p(path);
    EXPECT_EQ(p.readString("C", "K"), QByteArray("aaaa"));
    EXPECT_EQ(p.readString("C", "L"), QByteArray("1"));
    GetParam().change(home, path);
    EXPECT_EQ(p.readString("C", "K"), QByteArray("bbbb"));
    // A fresh object must see the change too, here through the section read, whose keys are in
    // lower case: "k", not "K".
    EXPECT_EQ(platform::PrivateProfile(path).readSection("C").value("k"), QByteArray("bbbb"));
}

// The old and new values are both four bytes long, so in the first four cases the size gives
// nothing away. In the first the file has only just been written, and the times may be too coarse
// to tell the two versions apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsSeeEveryChange,
    ::testing::Values(
        ChangeCase{"sameSizeInPlaceAtOnce", false,
                   [](TempHome&, const QString& path) { rewriteInPlace(path, "[C]\r\nK=bbbb\r\nL=1\r\n"); }},
        ChangeCase{"sameSizeInPlaceTimesSetBack", true,
                   [](TempHome&, const QString& path) {
                       rewriteInPlace(path, "[C]\r\nK=bbbb\r\nL=1\r\n");
                       ageFile(path); // only the change time tells now
                   }},
        ChangeCase{"replacedByRename", true,
                   [](TempHome& home, const QString& path) {
                       home.write(QStringLiteral("new.ini"), "[C]\r\nK=bbbb\r\nL=1\r\n");
                       // Gives the replacement the same size and times as the old file, so that
                       // its identity has to give the change away.
                       ageFile(home.path(QStringLiteral("new.ini")));
                       ASSERT_EQ(::rename(QFile::encodeName(home.path(QStringLiteral("new.ini"))).constData(),
                                          QFile::encodeName(path).constData()),
                                 0);
                   }},
        ChangeCase{"writtenThroughTheProfile", true,
                   [](TempHome&, const QString& path) {
                       platform::PrivateProfile(path).writeString("C", "K", "bbbb");
                   }},
        ChangeCase{"removedAndWrittenAgain", true,
                   [](TempHome& home, const QString& path) {
                       QFile::remove(path);
                       // A read while the file is gone must give the default, not the last known
                       // value. The file written next may even get the removed one's inode number.
                       EXPECT_EQ(platform::PrivateProfile(path).readString("C", "K", "gone"),
                                 QByteArray("gone"));
                       home.write(QStringLiteral("Quillpod.Ini"), "[C]\r\nK=bbbb\r\n");
                   }}),
    support::caseName);

// Unlike the map of a section, the list keeps repeats and the spelling of the keys: 1 appears
// twice, and How keeps its capital. The line before any header, the one without an equals sign and
// the second [TEL] are left out.
TEST(PrivateProfile, SectionEntriesComeInFileOrderWithRepeats)
{
    TempHome home;
    home.write(QStringLiteral("q.ini"), "K=outside\r\n[tel]\r\n How = 2 \r\n1=\"b\"\r\n0=a\r\n1=again\r\nno "
                                        "equals\r\n[x]\r\n2=c\r\n[TEL]\r\n3=d\r\n");
    const platform::PrivateProfile p(home.path(QStringLiteral("q.ini")));
    EXPECT_EQ(p.readSectionEntries("TEL"),
              (platform::PrivateProfile::Entries{{"How", "2"}, {"1", "b"}, {"0", "a"}, {"1", "again"}}));
    // A section that does not exist gives an empty list, not an error.
    EXPECT_TRUE(p.readSectionEntries("missing").isEmpty());
}

} // namespace
