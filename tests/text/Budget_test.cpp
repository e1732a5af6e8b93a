#include "text/Budget.h"

#include <gtest/gtest.h>

#include <climits>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

struct SwitchCase {
    const char* name;
    QByteArray text;
    int switches;
};

const QByteArray A("\x82\xa0", 2); // あ
const QByteArray I("\x82\xa2", 2); // い
const QByteArray U("\x82\xa4", 2); // う

class CountModeSwitchesTable : public ::testing::TestWithParam<SwitchCase>
{
};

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
    support::caseName);

// The widths as the rule states them, a character at a time: what the counter must agree with.
qint64 switchesOneByOne(const QByteArray& text)
{
    qint64 switches = 0;
    int previous = 0;
    for (qsizetype i = 0; i < text.size();) {
        const int width = text::isLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
        if (previous != 0 && width != previous)
            ++switches;
        previous = width;
        i += width;
    }
    return switches;
}

TEST(CountModeSwitches, AgreesWithTheRuleOnRandomAndLongTexts)
{
    // Bytes from every class: ASCII, CR and LF, lead bytes at the edges of both ranges, bytes
    // that are single when they start a character and trail bytes after a lead (0x40, 0x7F,
    // 0x80, 0xA0, 0xDF, 0xFD), so that runs of lead bytes of every length and parity cross
    // the places where the counter's blocks of 64 bytes meet.
    const char palette[] = {'a',    '\r',   '\n',   '\x81', '\x82', '\x9F', '\xE0', '\xFC',
                            '\x40', '\x7F', '\x80', '\xA0', '\xDF', '\xFD', '\x00'};
    quint32 x = 99;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int round = 0; round < 3000; ++round) {
        const qsizetype length = round < 2000 ? qsizetype(next() % 300) : qsizetype(next() % 5000);
        const bool leadHeavy = round % 3 == 0; // long runs of lead bytes
        QByteArray text;
        while (text.size() < length) {
            const unsigned pick = (next() >> 16) % (leadHeavy ? 24 : std::size(palette));
            text += pick < std::size(palette) ? palette[pick] : char(0x81 + pick % 31);
        }
        ASSERT_EQ(text::CountModeSwitches(text), switchesOneByOne(text)) << text.toHex().constData();
        // The same text in pieces of every size: the count does not see where they meet.
        text::ModeSwitchCounter counter;
        for (qsizetype from = 0; from < text.size();) {
            const qsizetype n = std::min<qsizetype>(text.size() - from, qsizetype(next() % 150));
            counter.add(QByteArrayView(text).sliced(from, n));
            from += n;
        }
        ASSERT_EQ(counter.switches(), switchesOneByOne(text)) << text.toHex().constData();
    }
    // A run of lead bytes of each length from 1 to 130, starting at each offset of a block.
    for (int offset = 0; offset < 70; ++offset) {
        for (int run = 1; run <= 130; ++run) {
            const QByteArray text = QByteArray(offset, 'a') + QByteArray(run, '\x88') + "ab";
            ASSERT_EQ(text::CountModeSwitches(text), switchesOneByOne(text)) << offset << " " << run;
            const QByteArray bare = QByteArray(offset, 'a') + QByteArray(run, '\x88'); // the text ends in it
            ASSERT_EQ(text::CountModeSwitches(bare), switchesOneByOne(bare)) << offset << " " << run;
        }
    }
}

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

// A body of `blocks` copies of one block of `pattern`, in virtual memory only: every copy maps
// the same few pages, so a body of hundreds of megabytes costs under a megabyte.
class RepeatedBody
{
public:
    RepeatedBody(const QByteArray& pattern, qsizetype blocks)
    {
        const qsizetype page = ::sysconf(_SC_PAGESIZE);
        m_block = pattern.size() * page * 64; // whole pages and whole patterns
        m_size = m_block * blocks;
        m_fd = ::memfd_create("body", MFD_CLOEXEC);
        if (m_fd < 0 || ::ftruncate(m_fd, m_block) != 0)
            return;
        void* one = ::mmap(nullptr, size_t(m_block), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (one == MAP_FAILED)
            return;
        for (qsizetype i = 0; i < m_block; ++i)
            static_cast<char*>(one)[i] = pattern[i % pattern.size()];
        ::munmap(one, size_t(m_block));
        void* region =
            ::mmap(nullptr, size_t(m_size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED)
            return;
        m_data = static_cast<char*>(region);
        for (qsizetype b = 0; b < blocks; ++b) {
            if (::mmap(m_data + b * m_block, size_t(m_block), PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0) ==
                MAP_FAILED) {
                ::munmap(m_data, size_t(m_size));
                m_data = nullptr;
                return;
            }
        }
    }
    ~RepeatedBody()
    {
        if (m_data)
            ::munmap(m_data, size_t(m_size));
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RepeatedBody(const RepeatedBody&) = delete;
    RepeatedBody& operator=(const RepeatedBody&) = delete;

    bool valid() const { return m_data != nullptr; }
    // The bytes as a QByteArray that does not own them (no copy).
    QByteArray bytes() const { return QByteArray::fromRawData(m_data, m_size); }

private:
    int m_fd = -1;
    char* m_data = nullptr;
    qsizetype m_block = 0;
    qsizetype m_size = 0;
};

// "aあ" over 750 MB: 3 bytes and 2 width changes each, so the budget passes 2^31 (about 2.25
// billion) and must neither wrap around nor come out within budget.
TEST(ChrCount, CountsAHugeBodyIn64Bits)
{
    const RepeatedBody body("a" + A, 954);
    ASSERT_TRUE(body.valid()) << "cannot map the body";
    const qint64 n = body.bytes().size();
    ASSERT_GT(3 * n, qint64(INT_MAX));
    const qint64 switches = 2 * (n / 3) - 1;
    const qint64 count = text::ChrCount(QByteArray(60, 's'), body.bytes());
    EXPECT_EQ(count, 7 + 55 + n + 3 * switches);
    EXPECT_TRUE(text::overBudget(count));
}

} // namespace
