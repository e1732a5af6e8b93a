#include "text/CompactText.h"

#include <gtest/gtest.h>

namespace
{

using text::CompactOptions;

CompactOptions only(bool CompactOptions::*which)
{
    CompactOptions o{false, false, false, false, false};
    o.*which = true;
    return o;
}

const QByteArray kWideBlank("\x81\x40", 2); // full-width blank
const QByteArray kA("\x82\xa0", 2);         // あ

struct CompactCase {
    const char* name;
    QByteArrayList lines;
    CompactOptions options;
    QByteArrayList expected;
};

class CompactTextTable : public ::testing::TestWithParam<CompactCase>
{
};

TEST_P(CompactTextTable, RunsThePassesInOrder)
{
    EXPECT_EQ(text::CompactText(GetParam().lines, GetParam().options), GetParam().expected);
}

const CompactOptions kDefaults;
const CompactOptions kAll{true, true, true, true, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactTextTable,
    ::testing::Values(
        CompactCase{"trimLeadingTakesControlBytes",
                    {" \t\x01"
                     "ab  ",
                     "cd"},
                    only(&CompactOptions::TrimLeading),
                    {"ab  ", "cd"}},
        CompactCase{
            "trimTrailing", {"  ab \t", "cd\x1f"}, only(&CompactOptions::TrimTrailing), {"  ab", "cd"}},
        CompactCase{"innerJoinsWordsAndKeepsTab",
                    {"ab    cd", "x\ty z"},
                    only(&CompactOptions::RemoveInnerSpaces),
                    {"abcd", "x\tyz"}},
        CompactCase{
            "tabAtEndGoesWithTrimTrailing", {"x\ty\t"}, only(&CompactOptions::TrimTrailing), {"x\ty"}},
        CompactCase{"blankLinesOnlyEmptyOnes",
                    {"a", "", "   ", "", "b"},
                    only(&CompactOptions::RemoveBlankLines),
                    {"a", "   ", "b"}},
        CompactCase{"blankLinesRunOfEmptiesAtStart",
                    {"", "", "", "a"},
                    only(&CompactOptions::RemoveBlankLines),
                    {"a"}},
        CompactCase{
            "emptyLastLineSurvives", {"a", "", ""}, only(&CompactOptions::RemoveBlankLines), {"a", ""}},
        CompactCase{"joinLines", {"ab", "cd"}, only(&CompactOptions::JoinLines), {"abcd"}},
        CompactCase{"joinKeepsBlanksInside", {"a ", " b"}, only(&CompactOptions::JoinLines), {"a  b"}},
        CompactCase{"defaultsDropBlankOnlyMiddleLine", {"one", "   ", "three"}, kDefaults, {"one", "three"}},
        CompactCase{"defaultsOnBlankOnlyBody", {"  ", " ", "   "}, kDefaults, {""}},
        CompactCase{"innerThenBlankLines",
                    {"a", "   ", "b"},
                    CompactOptions{false, false, true, true, false},
                    {"a", "b"}},
        CompactCase{"everythingOn", {"  a b  ", "", " c "}, kAll, {"abc"}},
        CompactCase{
            "nothingOn", {" a ", ""}, CompactOptions{false, false, false, false, false}, {" a ", ""}}),
    support::caseName);

TEST(CompactText, FullWidthBlankSurvivesEverySwitch)
{
    const QByteArrayList lines{kWideBlank + kA + kWideBlank, kWideBlank, " " + kWideBlank + " " + kA + " "};
    const QByteArrayList out = text::CompactText(lines, kAll);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], kWideBlank + kA + kWideBlank + kWideBlank + kWideBlank + kA);
    for (auto which : {&CompactOptions::TrimLeading, &CompactOptions::TrimTrailing,
                       &CompactOptions::RemoveInnerSpaces, &CompactOptions::RemoveBlankLines}) {
        const QByteArrayList one = text::CompactText(lines, only(which));
        EXPECT_EQ(one.join().count(kWideBlank), 4);
    }
}

TEST(CompactText, DoubleByteTextIsUntouched)
{
    // Trail bytes in the control or blank range do not exist; 0x40 and 0x5C trail bytes
    // must not be taken for anything.
    const QByteArray sjis = QByteArray("\x83\x40\x95\x5c\x88\x9f", 6);
    EXPECT_EQ(text::CompactText(QByteArrayList{sjis}, kAll), QByteArrayList{sjis});
}

TEST(BodyLines, RoundTripsCrLfBodies)
{
    for (const QByteArray& body :
         {QByteArray(), QByteArray("a"), QByteArray("a\r\nb"), QByteArray("a\r\n"), QByteArray("\r\n\r\n")}) {
        SCOPED_TRACE(body.constData());
        EXPECT_EQ(text::joinBodyLines(text::bodyLines(body)), body);
    }
    EXPECT_EQ(text::bodyLines("a\r\n"), (QByteArrayList{"a", ""}));
    EXPECT_EQ(text::bodyLines("a\nb\rc"), (QByteArrayList{"a", "b", "c"}));
}

} // namespace
