#include "text/Budget.h"

#include <gtest/gtest.h>

namespace {

struct SwitchCase {
    const char* name;
    QByteArray text;
    int switches;
};

const QByteArray A("\x82\xa0", 2);  // あ
const QByteArray I("\x82\xa2", 2);  // い
const QByteArray U("\x82\xa4", 2);  // う

class CountModeSwitchesTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CountModeSwitchesTable, CountsWidthChanges)
{
    EXPECT_EQ(text::CountModeSwitches(GetParam().text), GetParam().switches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountModeSwitchesTable,
    ::testing::Values(SwitchCase{"empty", QByteArray(), 0}, SwitchCase{"oneChar", QByteArray("a"), 0},
                      SwitchCase{"ascii", QByteArray("abc"), 0}, SwitchCase{"kana", A + I + U, 0},
                      SwitchCase{"singleThenDouble", "a" + A, 1}, SwitchCase{"doubleThenSingle", A + "a", 1},
                      SwitchCase{"sandwich", "a" + A + "b", 2},
                      SwitchCase{"lineBreaksAreSingle", "ab\r\n" + A + I + "\r\n", 2},
                      // A lead byte that ends the text has no trail byte and counts as single width.
                      SwitchCase{"trailingLoneLead", A + QByteArray("\x82", 1), 1},
                      SwitchCase{"loneLeadAfterAscii", QByteArray("ab\x82", 3), 0},
                      // A trail byte in the lead range is still a trail byte.
                      SwitchCase{"trailInLeadRange", QByteArray("\x88\x9f", 2) + "x", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChrCount, AddsSenderCapBodyAndSwitchPenalty)
{
    const QByteArray sender20(20, 'x');
    EXPECT_EQ(text::ChrCount(sender20, "a" + A + "b"), 37);
    EXPECT_EQ(text::ChrCount(sender20, QByteArray()), 27);
    EXPECT_EQ(text::ChrCount(QByteArray(60, 'x'), QByteArray()), 7 + 55);
    EXPECT_EQ(text::ChrCount(QByteArray(55, 'x'), QByteArray()), 7 + 55);
    EXPECT_EQ(text::ChrCount(QByteArray(), A + A), 7 + 4);
    EXPECT_EQ(text::ChrCount(QByteArray(), "\r\n"), 9);
}

TEST(ChrCount, OverBudgetIsStrictlyAbove384)
{
    EXPECT_FALSE(text::overBudget(text::ChrCount(QByteArray(), QByteArray(377, 'a'))));
    EXPECT_TRUE(text::overBudget(text::ChrCount(QByteArray(), QByteArray(378, 'a'))));
}

} // namespace
