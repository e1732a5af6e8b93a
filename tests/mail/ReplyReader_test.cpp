// Reply lines: CR LF alone ends a line, lines survive any split between reads, and a server that
// never ends its line cannot make the buffer grow.
#include "mail/ReplyReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mail;

namespace
{

std::vector<QByteArray> feed(ReplyReader& r, const std::vector<QByteArray>& chunks)
{
    std::vector<QByteArray> lines;
    for (const QByteArray& c : chunks) {
        r.append(c);
        QByteArray line;
        while (r.next(line) == ReplyReader::Result::Line)
            lines.push_back(line);
    }
    return lines;
}

TEST(ReplyReaderTest, SplitsOnCrLfOnlyAcrossAnyChunking)
{
    const QByteArray stream("220-first\r\n220 a\nb\rc\r\n\r\n250 ok\r\n");
    const std::vector<QByteArray> expected{"220-first", "220 a\nb\rc", "", "250 ok"};
    // Every way of cutting the stream into two reads gives the same lines, each once.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        ReplyReader r;
        EXPECT_EQ(feed(r, {stream.left(cut), stream.mid(cut)}), expected) << "cut at " << cut;
        EXPECT_TRUE(r.pending().isEmpty());
    }
}

TEST(ReplyReaderTest, KeepsTheIncompleteTail)
{
    ReplyReader r;
    EXPECT_EQ(feed(r, {"250 done\r\n22"}), std::vector<QByteArray>{"250 done"});
    EXPECT_EQ(r.pending(), QByteArrayView("22"));
    EXPECT_EQ(feed(r, {"1 next\r\n"}), std::vector<QByteArray>{"221 next"});
}

TEST(ReplyReaderTest, ChunkEndsAtItsFirstZeroByte)
{
    ReplyReader r;
    EXPECT_EQ(feed(r, {QByteArray("250 a\0junk\r\n", 12), "bc\r\n"}), std::vector<QByteArray>{"250 abc"});
}

TEST(ReplyReaderTest, LineOf4096BytesIsTakenLongerIsOverlong)
{
    {
        ReplyReader r;
        const QByteArray line(4096, 'a');
        r.append(line + '\r'); // CR of the line end still on its way: not over the limit
        QByteArray out;
        EXPECT_EQ(r.next(out), ReplyReader::Result::NeedMore);
        r.append("\n");
        ASSERT_EQ(r.next(out), ReplyReader::Result::Line);
        EXPECT_EQ(out, line);
    }
    {
        ReplyReader r;
        QByteArray line = "550 " + QByteArray(4093, 'b');
        r.append(line + "\r\n");
        QByteArray out;
        ASSERT_EQ(r.next(out), ReplyReader::Result::Overlong);
        EXPECT_EQ(out, line.left(512));
        EXPECT_TRUE(r.pending().isEmpty());
    }
}

TEST(ReplyReaderTest, FloodWithoutLineEndStopsAtTheLimit)
{
    ReplyReader r;
    QByteArray out;
    const QByteArray chunk(2048, 'z');
    int chunks = 0;
    ReplyReader::Result result = ReplyReader::Result::NeedMore;
    while (result == ReplyReader::Result::NeedMore && chunks < 1000) {
        r.append(chunk);
        ++chunks;
        result = r.next(out);
        EXPECT_LE(r.pending().size(), 4096 + 2048);
    }
    EXPECT_EQ(result, ReplyReader::Result::Overlong);
    EXPECT_EQ(chunks, 3); // 6144 bytes: the first read past 4096
    EXPECT_EQ(out, QByteArray(512, 'z'));
}

// --- the bounds of one reply ---------------------------------------------------------------

struct BoundsRow {
    const char* name;
    int lines;            // continuation lines sent before the final one
    qsizetype lineLength; // bytes of each, CR LF not counted
    int failsAt;          // 1-based line the verdict turns on; 0: the whole reply is within
    ReplyBounds::Verdict verdict;
};

class ReplyBoundsTable : public ::testing::TestWithParam<BoundsRow>
{
};

TEST_P(ReplyBoundsTable, TurnsOnTheLineThatGoesPastTheBound)
{
    const BoundsRow& row = GetParam();
    ReplyBounds bounds;
    const QByteArray line = "250-" + QByteArray(row.lineLength - 4, 'x');
    int failedAt = 0;
    ReplyBounds::Verdict verdict = ReplyBounds::Verdict::Within;
    for (int i = 1; i <= row.lines + 1 && failedAt == 0; ++i) {
        const bool final = i == row.lines + 1;
        verdict = bounds.take(final ? "250 " + line.mid(4) : line, final);
        if (verdict != ReplyBounds::Verdict::Within)
            failedAt = i;
    }
    EXPECT_EQ(failedAt, row.failsAt);
    EXPECT_EQ(verdict, row.verdict);
}

// 16 lines of 4096 bytes and CR LF are 65 568 bytes: past the byte bound on the sixteenth.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyBoundsTable,
    ::testing::Values(
        BoundsRow{"HundredLines", kMaxReplyLines - 1, 10, 0, ReplyBounds::Verdict::Within},
        BoundsRow{"HundredAndOne", kMaxReplyLines, 10, kMaxReplyLines + 1,
                  ReplyBounds::Verdict::TooManyLines},
        BoundsRow{"EndlessShortLines", 100000, 5, kMaxReplyLines + 1, ReplyBounds::Verdict::TooManyLines},
        BoundsRow{"LongLines", 99, ReplyReader::kMaxLine, 16, ReplyBounds::Verdict::TooLarge},
        BoundsRow{"JustUnderTheBytes", 14, ReplyReader::kMaxLine, 0, ReplyBounds::Verdict::Within}),
    support::caseName);

TEST(ReplyBoundsTest, EachFinalLineStartsTheCountAgain)
{
    ReplyBounds bounds;
    // Three replies of 100 lines in a row: each on its own is within.
    for (int reply = 0; reply < 3; ++reply) {
        for (int i = 1; i < kMaxReplyLines; ++i)
            ASSERT_EQ(bounds.take("250-x", false), ReplyBounds::Verdict::Within) << reply << ' ' << i;
        ASSERT_EQ(bounds.take("250 x", true), ReplyBounds::Verdict::Within) << reply;
    }
    EXPECT_EQ(bounds.take("250-x", false), ReplyBounds::Verdict::Within);
}

} // namespace

// How a reply line is read: its first character says failure ("-", "4", "5"), its fourth
// whether more lines of the reply follow; nothing else of it is looked at.
struct LineKindRow {
    const char* name;
    const char* line;
    bool failure;
    bool continuation;
};

class ReplyLineKind : public ::testing::TestWithParam<LineKindRow>
{
};

TEST_P(ReplyLineKind, FirstCharacterSaysFailureFourthSaysMoreFollows)
{
    const LineKindRow& row = GetParam();
    EXPECT_EQ(mail::isFailureReply(row.line), row.failure);
    EXPECT_EQ(mail::isContinuation(row.line), row.continuation);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyLineKind,
                         ::testing::Values(LineKindRow{"Accepted", "250 OK", false, false},
                                           LineKindRow{"AcceptedMoreFollow", "250-PIPELINING", false, true},
                                           LineKindRow{"GoAhead", "354 go ahead", false, false},
                                           LineKindRow{"Challenge", "334 ", false, false},
                                           LineKindRow{"Transient", "451 later", true, false},
                                           LineKindRow{"TransientMoreFollow", "421-closing", true, true},
                                           LineKindRow{"Permanent", "550 no such user", true, false},
                                           LineKindRow{"Dash", "-ERR", true, false},
                                           LineKindRow{"CodeOnly", "250", false, false},
                                           LineKindRow{"DashOnlyThird", "25-x", false, false},
                                           LineKindRow{"FailureOnlyLater", "2505xx", false, false}),
                         support::caseName);
