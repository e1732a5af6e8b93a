/*
 * Covers the table that maps the start of a telephone number to a region: cutting file bytes into
 * lines, finding a number's region code in those lines, and the domain and display text of each
 * region. The tests share no state; most build their input by hand, and one loads the example file
 * delivered with the sources.
 */
#include "address/PrefixTable.h"
#include "address/Regions.h"
#include "platform/Failure.h"

#include "QuillpodConfig.h"

#include <gtest/gtest.h>

namespace
{

// A # starts a comment only as the first byte, so " #kept" stays; the empty line stays too, since
// only comment lines are dropped.
TEST(PrefixTableLoad, SplitsEveryLineEndAndDropsCommentLines)
{
    const QByteArray file("# comment\r\n1234 0\r\n #kept\n123X 5\r# also a comment\r\n\r\n1111 2\n");
    EXPECT_EQ(address::parseTable(file), (QByteArrayList{"1234 0", " #kept", "123X 5", "", "1111 2"}));
    // A lone LF then CR are two line ends; nothing after the last line end adds a line.
    EXPECT_EQ(address::parseTable("a\n\rb"), (QByteArrayList{"a", "", "b"}));
    EXPECT_EQ(address::parseTable("#only\r\n"), QByteArrayList());
    EXPECT_EQ(address::parseTable(QByteArray()), QByteArrayList());
}

struct LookupCase {
    const char* name;
    QByteArrayList table;
    QByteArray number;
    int region;
};

class LookupRegionTable : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P(LookupRegionTable, FindsTheRegion)
{
    EXPECT_EQ(address::LookupRegion(GetParam().table, GetParam().number), GetParam().region);
}

// A line matches on its first four characters, or on three followed by a capital X; an exact match
// with a code beats a wildcard wherever it stands, and the last match of a kind wins. The fifth
// character is skipped and the sixth is the code: "1234,4tail" gives 4, and A and B give 10 and
// 11. A matching line too short for a code still replaces an earlier one's, so "1234 3" followed
// by "1234" gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupRegionTable,
    ::testing::Values(
        LookupCase{"exactBeatsLaterWildcard", {"1234 0", "123X 5"}, "12345678", 0},
        LookupCase{"exactBeatsEarlierWildcard", {"123X 5", "1234 0"}, "12345678", 0},
        LookupCase{"wildcardAlone", {"123X 5"}, "12345678", 5},
        LookupCase{"lastExactLineWins", {"1234 0", "9999 1", "1234 2", "123X 5"}, "12345678", 2},
        LookupCase{"lastWildcardLineWins", {"123X 5", "123X 7"}, "12399999", 7},
        LookupCase{"fourCharacterLineFallsToWildcard", {"1234", "123X 8"}, "12345678", 8},
        LookupCase{"fiveCharacterLineHasNoCode", {"1234 "}, "12345678", -1},
        LookupCase{"emptyCodeFromLaterLineClearsEarlierCode", {"1234 3", "1234"}, "12345678", -1},
        LookupCase{"sevenCharacters", {"1234 0"}, "1234567", -1},
        LookupCase{"nineCharacters", {"1234 0"}, "123456789", -1},
        LookupCase{"smallXIsNoWildcard", {"123x 5"}, "12345678", -1},
        LookupCase{"shortLinesNeverMatch", {"123", "12", ""}, "12345678", -1},
        LookupCase{"blankBeforeHashIsKeptButNeverMatches", {" #12 3"}, "12345678", -1},
        LookupCase{"separatorIsNotRead", {"1234,4tail"}, "12345678", 4},
        LookupCase{"codeA", {"5555 A"}, "55550000", 10}, LookupCase{"codeB", {"555X B"}, "55590000", 11},
        LookupCase{"codeNine", {"5555 9"}, "55550000", 9},
        LookupCase{"lettersAreCharacters", {"abcd 6"}, "abcdefgh", 6},
        LookupCase{"emptyTable", {}, "12345678", -1}),
    support::caseName);

TEST(LookupRegion, MalformedCodeRaisesNotAnInteger)
{
    // Both malformed codes stand in lines that match one of the numbers below, the first exactly
    // and the second by wildcard.
    const QByteArrayList table{"1234 Z", "555X a"};
    try {
        address::LookupRegion(table, "12345678");
        FAIL() << "no error raised";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("'Z' は整数ではありません"));
    }
    EXPECT_THROW(address::LookupRegion(table, "55590000"), platform::PlatformError); // small "a" is no code
    // A malformed line that does not match is never read.
    EXPECT_EQ(address::LookupRegion(table, "99999999"), -1);
}

TEST(Regions, TwelveDisplayTextsInOrder)
{
    const char* suffixes[address::kCount] = {
        " (J-PHONE東京)", " (J-PHONE東海)",         " (J-PHONE関西)",         " (J-PHONE北海道)",
        " (J-PHONE東北)", " (J-PHONE北陸)",         " (J-PHONE四国)",         " (J-PHONE中国)",
        " (J-PHONE九州)", "(ツーカーセルラー東京)", "(ツーカーセルラー東海)", "(ツーカーホン関西)"};
    for (int i = 0; i < address::kCount; ++i) {
        SCOPED_TRACE(i);
        const QByteArray domain = address::domain(i);
        EXPECT_EQ(domain, QByteArray(qpconfig::kRegionDomains[i]));
        EXPECT_TRUE(domain.startsWith('@'));
        EXPECT_EQ(address::displayText(i), QString::fromLatin1(domain) + QString::fromUtf8(suffixes[i]));
    }
    // Indexes out of range give empty text rather than an error, including -1, which the lookup
    // returns when nothing matches.
    EXPECT_TRUE(address::domain(-1).isEmpty());
    EXPECT_TRUE(address::domain(address::kCount).isEmpty());
    EXPECT_TRUE(address::displayText(address::kCount).isEmpty());
}

TEST(PrefixTableFile, MissingFileGivesEmptyTableAndShippedExampleHasNoDataLines)
{
    EXPECT_TRUE(address::loadTable(QStringLiteral("/nonexistent/telnum.dat")).isEmpty());
    const QByteArrayList shipped =
        address::loadTable(QStringLiteral(QP_TEST_SOURCE_DIR "/../data/telnum.dat"));
    // Parsing drops comment lines but keeps empty ones, so blank lines are allowed here and other
    // text is not.
    for (const QByteArray& line : shipped)
        EXPECT_TRUE(line.trimmed().isEmpty()) << line.constData();
    // A directory by that name exists but cannot be read as a file.
    EXPECT_THROW(address::loadTable(QStringLiteral(QP_TEST_SOURCE_DIR)), platform::PlatformError);
}

} // namespace
