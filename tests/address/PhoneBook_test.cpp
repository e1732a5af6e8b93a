/*
 * Checks the phone book from a single stored line up to the whole list kept in the settings file.
 * An entry is one line of name, address, pin and type joined by commas; the list holds such lines
 * sorted, loads them from the numbered keys of the [TEL] section as far as the How count reaches,
 * and saves them back there. The storage tests plant raw bytes through the temporary home, load or
 * save through the profile, then compare lines or file bytes. The order is checked at the end
 * against a slow, plain comparison over generated lines.
 */
#include "address/PhoneBook.h"
#include "platform/Failure.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using address::EntryCheck;
using address::PhoneBookEntry;

struct SplitCase {
    const char* name;
    QByteArray line;
    PhoneBookEntry entry;
};

class SplitLineTable : public ::testing::TestWithParam<SplitCase>
{
};

// A field is filled only when the comma that closes it is present, and the type takes the rest of
// the line only after a third comma. With fewer commas the type gets the whole line, not the
// remainder: "a,b,c" has two, so name is a, address is b, pin is empty and type is "a,b,c".
TEST_P(SplitLineTable, CutsAtTheFirstThreeCommas)
{
    const PhoneBookEntry got = address::splitLine(GetParam().line);
    EXPECT_EQ(got.Name, GetParam().entry.Name);
    EXPECT_EQ(got.Address, GetParam().entry.Address);
    EXPECT_EQ(got.Pin, GetParam().entry.Pin);
    EXPECT_EQ(got.PhoneType, GetParam().entry.PhoneType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLineTable,
    ::testing::Values(SplitCase{"full",
                                "Taro,09012345678@jp-t.ne.jp,1234,J-PHONE",
                                {"Taro", "09012345678@jp-t.ne.jp", "1234", "J-PHONE"}},
                      SplitCase{"emptyPinAndType", "Taro,a@b,,", {"Taro", "a@b", "", ""}},
                      SplitCase{
                          "typeHoldsCommas", "Taro,a@b,1,DP-154,EX,2", {"Taro", "a@b", "1", "DP-154,EX,2"}},
                      SplitCase{"noCommaGoesWholeIntoType", "justtext", {"", "", "", "justtext"}},
                      SplitCase{"twoCommasGoWholeIntoType", "a,b,c", {"a", "b", "", "a,b,c"}},
                      SplitCase{"oneComma", "a,b", {"a", "", "", "a,b"}},
                      SplitCase{"emptyLine", "", {"", "", "", ""}},
                      SplitCase{"emptyNameAndAddress", ",,1,t", {"", "", "1", "t"}},
                      SplitCase{"onlyCommas", ",,,", {"", "", "", ""}}),
    support::caseName);

TEST(PhoneBookEntry, StoredLineRoundTripsThroughSplit)
{
    const PhoneBookEntry e{"\x93\x63\x92\x86", "09011112222@jp-k.ne.jp", "", "J-SH01/J-SH01II"};
    EXPECT_EQ(address::storedLine(e), QByteArray("\x93\x63\x92\x86,09011112222@jp-k.ne.jp,,J-SH01/J-SH01II"));
    EXPECT_EQ(address::splitLine(address::storedLine(e)), e);
    EXPECT_EQ(address::storedLine(PhoneBookEntry{"n", "a", "", ""}), QByteArray("n,a,,"));
}

// A comma in name, address or pin is refused because the split would cut there: name n with
// address "a,b" would be stored as "n,a,b,," and come back as address a, pin b and type ",". The
// type comes after the last cut, so its commas survive.
TEST(PhoneBookEntry, AddChecksInOrder)
{
    struct {
        PhoneBookEntry entry;
        EntryCheck expected;
    } cases[] = {
        {{"n", "a", "1", "t"}, EntryCheck::Ok},
        {{"n", "a", "", ""}, EntryCheck::Ok},
        {{"", "a", "", ""}, EntryCheck::NameOrAddressMissing},
        {{"n", "", "", ""}, EntryCheck::NameOrAddressMissing},
        {{"n,x", "", "1,", ""}, EntryCheck::NameOrAddressMissing}, // emptiness is checked first
        {{"n,x", "a", "", ""}, EntryCheck::CommaInField},
        {{"n", "a,b", "", ""}, EntryCheck::CommaInField},
        {{"n", "a", "1,2", ""}, EntryCheck::CommaInField},
        {{"n", "a", "", "DP-154,EX"}, EntryCheck::Ok}, // the type may hold commas
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(address::storedLine(c.entry).constData());
        EXPECT_EQ(address::checkNewEntry(c.entry), c.expected);
    }
}

TEST(PhoneBookList, KeepsAscendingOrderWithoutRegardToCase)
{
    address::PhoneBookList book;
    for (const char* line : {"bob,b,,", "Alice,a,,", "alice,c,,", "Carol,c,,", "", "bob,b,,"})
        book.add(line);
    EXPECT_EQ(book.lines(),
              (QByteArrayList{"", "Alice,a,,", "alice,c,,", "bob,b,,", "bob,b,,", "Carol,c,,"}));
    // Double-byte names sort by code after every single-byte letter; a trail byte that
    // looks like a capital letter is not folded.
    address::PhoneBookList wide;
    const QByteArray ka("\x83\x4a", 2);    // カ, trail byte "J"
    const QByteArray ga("\x83\x4b", 2);    // ガ, trail byte "K"
    const QByteArray small("\x83\x6a", 2); // ニ, trail byte "j"
    wide.add(small);
    wide.add(ga);
    wide.add("zed");
    wide.add(ka);
    // The pair ga and small tells the two rules apart: with its trail byte 0x4B folded to 0x6B, ga
    // would sort after small, whose trail byte is 0x6A. Left alone, 0x4B stays below 0x6A.
    EXPECT_EQ(wide.lines(), (QByteArrayList{"zed", ka, ga, small}));
    EXPECT_EQ(wide.add(QByteArray("\x83\x4a", 2) + "x"), 2); // returns the insert position
    wide.removeAt(0);
    EXPECT_EQ(wide.lines().first(), ka);
}

class PhoneBookStorage : public ::testing::Test
{
protected:
    // Must be declared before the profile, whose initializer asks it for a path; members are
    // initialized in declaration order.
    TempHome home;
    platform::PrivateProfile file{home.path(QStringLiteral("Quillpod.Ini"))};
};

// How is 4, so keys 0 to 3 are read: key 1 is absent and yields an empty line, and key 4 lies past
// the count and is ignored. The lower-case section and key names and the blanks around the equals
// sign must not matter.
TEST_F(PhoneBookStorage, LoadsHowEntriesSortedAndMissingKeysAsEmptyLines)
{
    home.write(
        QStringLiteral("Quillpod.Ini"),
        "[Configuration]\r\nMyAddress=me@example.org\r\n[tel]\r\nhow = 4\r\n0=Zed,z@x,,\r\n2=Amy,a@x,12,\r\n"
        "3=bob,b@x,,\r\n4=Left,over,,\r\n");
    address::PhoneBookList book;
    book.load(file);
    EXPECT_EQ(book.lines(), (QByteArrayList{"", "Amy,a@x,12,", "bob,b@x,,", "Zed,z@x,,"}));
}

// Loading must agree with reading each key singly through the profile. The table therefore states
// no expected lines; the profile's own answers are collected and sorted for each content.
TEST_F(PhoneBookStorage, LoadReadsEveryKeyAsThePrivateProfileDoes)
{
    const QByteArray contents[] = {
        "[TEL]\r\nHow=4\r\n0 = \"quoted, value\" \r\n1='single'\r\n2=\"unbalanced\r\n3=''\r\n",
        "[tel]\r\nHOW=2\r\n0=first\r\n0=second\r\n[TEL]\r\n1=later section\r\n",
        "[Other]\r\n0=no\r\n[ TEL ]\r\nHow=\t2\t\r\n\t1\t=\ttabbed\t\r\n",
        "How=1\r\n0=outside\r\n[TEL]\r\n0=inside\r\n",
        "[TEL\r\nHow=1\r\n0=unclosed header\r\n",
        "[TEL]\nHow=2\n0=lf only\n1=" + QByteArray(3000, 'x') + "\n",
        "[TEL]\r\nHow=$2\r\n0=hex count\r\n1=b\r\n",
        "[TEL]\r\nHow=2\r\n0=a=b=c\r\n1==\r\n",
        "[TEL]\r\nHow=2\r\n; 0=comment\r\n1 =\r\n0\r\n",
    };
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.left(60).constData());
        home.write(QStringLiteral("Quillpod.Ini"), content);
        QByteArrayList expected;
        for (int i = 0; i < file.readInteger("TEL", "How", 0); ++i)
            expected.append(file.readString("TEL", QByteArray::number(i)));
        std::stable_sort(expected.begin(), expected.end(), address::lineLess);
        address::PhoneBookList book;
        book.load(file);
        EXPECT_EQ(book.lines(), expected);
    }
}

TEST_F(PhoneBookStorage, MissingFileSectionOrBadCountGivesEmptyList)
{
    address::PhoneBookList book;
    book.load(file);
    EXPECT_EQ(book.size(), 0);
    for (const char* content : {"[Configuration]\r\nServer=x\r\n", "[TEL]\r\nHow=-3\r\n0=a,b,,\r\n",
                                "[TEL]\r\nHow=many\r\n0=a,b,,\r\n"}) {
        home.write(QStringLiteral("Quillpod.Ini"), content);
        book.load(file);
        EXPECT_EQ(book.size(), 0) << content;
    }
}

TEST_F(PhoneBookStorage, HugeCountCannotExhaustMemory)
{
    home.write(QStringLiteral("Quillpod.Ini"), "[TEL]\r\nHow=2000000000\r\n0=a,b,,\r\n");
    address::PhoneBookList book;
    book.load(file);
    // Absent keys below the count normally become empty lines, which here would mean nearly two
    // billion of them. The exact size is left open; it must stay tiny while the one real entry
    // survives.
    EXPECT_LE(book.size(), 4);
    EXPECT_TRUE(book.lines().contains("a,b,,"));
}

TEST_F(PhoneBookStorage, SaveWritesCountAndLinesAndKeepsEverythingElse)
{
    home.write(
        QStringLiteral("Quillpod.Ini"),
        "; mine\r\n[Configuration]\r\nMyAddress=me@example.org\r\n[TEL]\r\nHow=4\r\n0=old0\r\n1=old1\r\n"
        "2=old2\r\n3=old3\r\n[Application]\r\nVer=1.41\r\n");
    address::PhoneBookList book;
    book.add("b,b@x,,");
    book.add("a,a@x,9,t");
    book.save(file);
    // Only How and the keys 0 and 1 change, in place. The old keys 2 and 3 stay although the count
    // no longer reaches them, and the comment and the other sections are untouched. The line of a
    // goes to key 0 although b was added first, since lines are written in list order.
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")),
              QByteArray(
                  "; mine\r\n[Configuration]\r\nMyAddress=me@example.org\r\n[TEL]\r\nHow=2\r\n0=a,a@x,9,t\r\n"
                  "1=b,b@x,,\r\n2=old2\r\n3=old3\r\n[Application]\r\nVer=1.41\r\n"));
    address::PhoneBookList again;
    again.load(file);
    EXPECT_EQ(again.lines(), book.lines());

    address::PhoneBookList empty;
    empty.save(file);
    // This object still holds two lines from the load above, so a size of 0 also shows that a load
    // replaces the earlier content.
    again.load(file);
    EXPECT_EQ(again.size(), 0);
    EXPECT_EQ(file.readString("TEL", "0"), QByteArray("a,a@x,9,t")); // stays, is not read
}

TEST_F(PhoneBookStorage, TheBookIsTheFileAsItWasWhenLoaded)
{
    // The list reads its entries out of the file's bytes only when first asked; a change of the
    // file in between must not show, nor must the write of the book itself.
    home.write(QStringLiteral("Quillpod.Ini"), "[TEL]\r\nHow=2\r\n0=b,b@x,,\r\n1=a,a@x,,\r\n");
    address::PhoneBookList book;
    book.load(file);
    // The file changes before the book is first asked for its lines; asking earlier would let the
    // check pass even if nothing had been kept from the load.
    home.write(QStringLiteral("Quillpod.Ini"), "[TEL]\r\nHow=1\r\n0=other,o@x,,\r\n");
    EXPECT_EQ(book.lines(), (QByteArrayList{"a,a@x,,", "b,b@x,,"}));

    address::PhoneBookList saved;
    saved.load(file);
    address::PhoneBookList replaced;
    replaced.add("new,n@x,,");
    replaced.save(file);
    EXPECT_EQ(saved.lines(), QByteArrayList{"other,o@x,,"});
}

TEST_F(PhoneBookStorage, LinesOfTheFileAndLinesAddedKeepTheirBytesThroughChangesAndSaves)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=me@x\r\n[TEL]\r\nHow=4\r\n0=d,d@x,,\r\n1= \"b,b@x,,\" \r\n"
               "3=f,f@x,1,\r\n4=unread,u@x,,\r\n");
    address::PhoneBookList book;
    book.load(file);
    const QByteArray longType(5000, 't'); // longer than the file's reads give, as a typed one may be
    book.add("a,a@x,," + longType);
    book.add("e,e@x,,");
    book.add("c,c@x,,");
    // The insertion point lies behind lines equal to the one given, so one less is the line
    // itself: the list is "", a, b, c, d, e, f, the point is 5 and d sits at 4.
    book.removeAt(book.insertionPoint("d,d@x,,") - 1); // the file's d
    const QByteArrayList expected{"", "a,a@x,," + longType, "b,b@x,,", "c,c@x,,", "e,e@x,,", "f,f@x,1,"};
    EXPECT_EQ(book.lines(), expected);
    for (qsizetype i = 0; i < book.size(); ++i)
        EXPECT_EQ(book.line(i), expected[i]) << i;

    book.save(file);
    EXPECT_EQ(file.readString("TEL", "How"), QByteArray("6"));
    EXPECT_EQ(file.readString("TEL", "5"), QByteArray("f,f@x,1,"));
    address::PhoneBookList again;
    again.load(file);
    EXPECT_EQ(again.size(), 6);
    // The start "a,a@x,," takes 7 of the 2047 bytes, which leaves 2040 of the 5000 t characters.
    // The cut shows only in the reloaded list; the saved book keeps the full line.
    EXPECT_EQ(again.line(1), "a,a@x,," + longType.left(2047 - 7)); // reads cut a value at 2047 bytes
    EXPECT_EQ(again.line(5), "f,f@x,1,");
    EXPECT_EQ(book.lines(), expected); // the book still reads the bytes it was loaded from
}

TEST_F(PhoneBookStorage, AfterASaveTheBookKeepsEveryLineEvenThoseAReadWouldChange)
{
    // Once written, the lines are taken from the bytes written where a read gives them back
    // unchanged; a line with blanks around it, in quotes, with a line break inside, empty or
    // longer than a read gives must stay the line it was all the same.
    const QByteArray original = "[TEL]\r\nHow=3\r\n0=b,b@x,,\r\n2=a,a@x,1,\r\n";
    home.write(QStringLiteral("Quillpod.Ini"), original);
    address::PhoneBookList book;
    book.load(file);
    const QByteArrayList odd{" c,c@x,, ", "\"d,d@x,,\"", "e,e@x,,\rf", "g,g@x,," + QByteArray(3000, 'g'),
                             "h,h@x,,"};
    for (const QByteArray& line : odd)
        book.add(line);
    const QByteArrayList before = book.lines();
    ASSERT_EQ(before.size(), 8);
    book.save(file);
    const QByteArray written = home.read(QStringLiteral("Quillpod.Ini"));
    EXPECT_EQ(book.lines(), before);

    home.write(QStringLiteral("Quillpod.Ini"), "[TEL]\r\nHow=1\r\n0=other,o@x,,\r\n");
    EXPECT_EQ(book.lines(), before);
    book.removeAt(book.size() - 1);
    book.add("z,z@x,,");
    book.save(file);
    address::PhoneBookList again;
    again.load(file);
    EXPECT_EQ(again.size(), 8);
    EXPECT_EQ(again.line(7), "z,z@x,,");
    // A save keeps the rest of the file, so its result depends on what is there beforehand. Both
    // the starting bytes and the list, with z swapped for h again, must be restored before the two
    // results can be compared.
    home.write(QStringLiteral("Quillpod.Ini"), original);
    book.removeAt(book.size() - 1);
    book.add(before.last());
    book.save(file);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")), written); // the same lines, the same bytes
}

TEST_F(PhoneBookStorage, SaveCreatesFileAndSection)
{
    address::PhoneBookList book;
    book.add("n,a,,");
    book.save(file);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")), QByteArray("[TEL]\r\nHow=1\r\n0=n,a,,\r\n"));
}

TEST_F(PhoneBookStorage, UnwritableFileRaisesCannotWrite)
{
    const platform::PrivateProfile blocked(home.dir()); // a directory cannot be replaced by a file
    address::PhoneBookList book;
    book.add("n,a,,");
    try {
        book.save(blocked);
        FAIL() << "no error raised";
    } catch (const platform::PlatformError& e) {
        EXPECT_TRUE(e.text().endsWith(QStringLiteral(" に書き込めません"))) << e.text().toStdString();
    }
}

// The list's order stated the plain way: the key is the line with single-byte capitals
// folded (trail bytes of double-byte characters left alone), ties broken by the bytes.
bool referenceLess(const QByteArray& a, const QByteArray& b)
{
    auto key = [](QByteArray k) {
        for (qsizetype i = 0; i < k.size(); ++i) {
            // Steps over the trail byte together with the loop's own increment. A lead byte at the
            // very end moves the index past the size, which ends the loop without a read.
            if (text::isLeadByte(k[i])) {
                ++i;
                continue;
            }
            // Folding goes down to small letters, which matters for [ and _: they lie between Z
            // and a in ASCII, so they sort before the single-byte letters here and would sort
            // after them if letters were folded up.
            if (k[i] >= 'A' && k[i] <= 'Z')
                k[i] = char(k[i] - 'A' + 'a');
        }
        return k;
    };
    const QByteArray ka = key(a), kb = key(b);
    // For "A" and "a" the keys are equal and the bytes decide: 0x41 is less than 0x61, so "A"
    // comes first. Only identical lines are then equivalent, which leaves a single possible sorted
    // order.
    return ka != kb ? ka < kb : a < b;
}

// Lines built to disagree late: shared long prefixes, case variants, double-byte characters
// whose trail bytes look like letters, lead bytes at the end, embedded zeros.
QByteArrayList trickyLines(int count, quint32 seed)
{
    const QByteArray pieces[] = {"a",
                                 "A",
                                 "z",
                                 "Z",
                                 "[",
                                 "_",
                                 "\x83\x4a",
                                 "\x83\x6a",
                                 "\x81",
                                 "\xe0",
                                 QByteArray(1, '\0'),
                                 "NameNameNameName",
                                 "0",
                                 "9",
                                 ","};
    QByteArrayList lines;
    quint32 x = seed;
    // A linear congruential generator that wraps at 32 bits; with a fixed seed each run gets the
    // same lines. The uses below take its high bits because the low ones repeat after short
    // cycles.
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int i = 0; i < count; ++i) {
        QByteArray line;
        const int n = int(next() >> 28);
        for (int k = 0; k < n; ++k)
            line += pieces[(next() >> 16) % std::size(pieces)];
        lines.append(line);
    }
    return lines;
}

TEST(PhoneBookOrder, ComparisonAndSortAgreeWithTheKeyTheyStandFor)
{
    const QByteArrayList lines = trickyLines(3000, 7);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        for (const auto& [a, b] : {std::pair{lines[i], lines[i + 1]}, std::pair{lines[i], lines[i]},
                                   std::pair{lines[i], lines[(i * 7919) % lines.size()]}}) {
            ASSERT_EQ(address::lineLess(a, b), referenceLess(a, b))
                << QByteArray(a).toHex().constData() << " " << QByteArray(b).toHex().constData();
        }
    }
    QByteArrayList expected = lines;
    std::stable_sort(expected.begin(), expected.end(), referenceLess);
    QByteArrayList sorted = lines;
    address::sortLines(sorted);
    EXPECT_EQ(sorted, expected);

    // A book loaded from the settings file comes out in the same order.
    TempHome home;
    QByteArray ini = "[TEL]\r\nHow=" + QByteArray::number(lines.size()) + "\r\n";
    // Zero bytes become x in the file, on a copy of each line, so the sorted list from above
    // cannot serve as the expectation; it is built again from what the profile reads.
    for (qsizetype i = 0; i < lines.size(); ++i)
        ini += QByteArray::number(i) + "=" + QByteArray(lines[i]).replace('\0', 'x') + "\r\n";
    home.write(QStringLiteral("Quillpod.Ini"), ini);
    address::PhoneBookList book;
    // The profile is a temporary and is gone before the lines are asked for, so the book must not
    // depend on that object after loading.
    book.load(platform::PrivateProfile(home.path(QStringLiteral("Quillpod.Ini"))));
    QByteArrayList fromFile;
    for (qsizetype i = 0; i < lines.size(); ++i)
        fromFile.append(platform::PrivateProfile(home.path(QStringLiteral("Quillpod.Ini")))
                            .readString("TEL", QByteArray::number(i)));
    std::stable_sort(fromFile.begin(), fromFile.end(), referenceLess);
    EXPECT_EQ(book.lines(), fromFile);
}

} // namespace
