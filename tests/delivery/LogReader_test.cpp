#include "delivery/LogReader.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace
{

const QString kLog = QStringLiteral("Quillpod.log");

// What a line split gives, done the plain way: starts and texts of every line.
struct Split {
    std::vector<qint64> starts;
    QByteArrayList texts;
};

Split splitPlainly(const QByteArray& bytes)
{
    Split out;
    qint64 start = 0;
    while (start < bytes.size()) {
        qint64 lf = bytes.indexOf('\n', start);
        const qint64 end = lf < 0 ? bytes.size() : lf;
        QByteArray text = bytes.mid(start, end - start);
        if (lf >= 0 && text.endsWith('\r'))
            text.chop(1);
        out.starts.push_back(start);
        out.texts << text;
        start = lf < 0 ? bytes.size() : lf + 1;
    }
    return out;
}

// Every way of walking the reader's lines must give the plain split: forward from the
// first line, backward from the last, and lineStart of every byte.
void expectSameLines(delivery::LogReader& reader, const QByteArray& bytes)
{
    const Split plain = splitPlainly(bytes);
    ASSERT_EQ(reader.size(), bytes.size());
    std::vector<qint64> forward;
    QByteArrayList texts;
    for (qint64 s = bytes.isEmpty() ? -1 : 0; s >= 0; s = reader.nextLineStart(s)) {
        forward.push_back(s);
        texts << reader.lineText(s);
        ASSERT_LT(forward.size(), plain.starts.size() + 2) << "runaway forward walk";
    }
    EXPECT_EQ(forward, plain.starts);
    EXPECT_EQ(texts, plain.texts);

    std::vector<qint64> backward;
    for (qint64 s = bytes.isEmpty() ? -1 : reader.lastLineStart(); s >= 0; s = reader.previousLineStart(s)) {
        backward.insert(backward.begin(), s);
        ASSERT_LT(backward.size(), plain.starts.size() + 2) << "runaway backward walk";
    }
    EXPECT_EQ(backward, plain.starts);

    // Every byte next to a line start, and a spread of the others.
    std::size_t line = 0;
    for (qint64 pos = 0; pos < bytes.size(); ++pos) {
        while (line + 1 < plain.starts.size() && plain.starts[line + 1] <= pos)
            ++line;
        const bool nearStart = pos - plain.starts[line] < 3 ||
                               (line + 1 < plain.starts.size() && plain.starts[line + 1] - pos < 3);
        if (nearStart || pos % 97 == 0) {
            ASSERT_EQ(reader.lineStart(pos), plain.starts[line]) << "at byte " << pos;
        }
    }
    EXPECT_EQ(reader.lineStart(bytes.size() + 10), plain.starts.empty() ? 0 : plain.starts.back());
}

class LogReaderTest : public ::testing::Test
{
protected:
    delivery::LogReader open(const QByteArray& bytes)
    {
        home.write(kLog, bytes);
        delivery::LogReader reader(home.path(kLog));
        reader.refresh();
        return reader;
    }
    TempHome home;
};

TEST_F(LogReaderTest, LinesAreCutAfterEveryLineFeedAndLoseTheirCarriageReturn)
{
    const QByteArray cases[] = {
        "",
        "\r\n",
        "one\r\ntwo\r\n",
        "one\r\ntwo",              // a last line without its line end
        "one\r\n\r\n\r\nfour\r\n", // empty lines keep their places
        "lone\nfeeds\n",
        "cr\rinside\r\n", // only the CR before the LF goes
        "ends in cr\r",
        "\n\n",
        "\x82\xa0\x82\xa2\r\n\x88\x9f\r\n", // Shift_JIS text is bytes like any other
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        delivery::LogReader reader = open(bytes);
        expectSameLines(reader, bytes);
    }
}

TEST_F(LogReaderTest, LinesAcrossBlockBoundariesAndOneLongerThanABlock)
{
    std::mt19937 random(15);
    QByteArray bytes;
    while (bytes.size() < 3 * delivery::LogReader::kBlockSize) {
        const int length = std::uniform_int_distribution<int>(0, 300)(random);
        bytes += QByteArray(length, char('a' + length % 26)) + (length % 5 ? "\r\n" : "\n");
    }
    bytes += QByteArray(delivery::LogReader::kBlockSize + 123, 'L') + "\r\n"; // spans two boundaries
    bytes += "after the long one\r\n";
    delivery::LogReader reader = open(bytes);
    expectSameLines(reader, bytes);
    // A line exactly at a block's edge: its LF is the block's last byte.
    QByteArray edge(delivery::LogReader::kBlockSize - 2, 'e');
    edge += "\r\nnext\r\n";
    delivery::LogReader edgeReader = open(edge);
    expectSameLines(edgeReader, edge);
}

TEST_F(LogReaderTest, TextCanBeCutShortAndReadAnywhere)
{
    delivery::LogReader reader = open("first line\r\nsecond\r\n");
    EXPECT_EQ(reader.lineText(0, 5), QByteArray("first"));
    EXPECT_EQ(reader.lineText(0, 100), QByteArray("first line"));
    EXPECT_EQ(reader.lineEnd(0), 11);
    EXPECT_EQ(reader.read(6, 10), QByteArray("line\r\nseco"));
    EXPECT_EQ(reader.read(18, 100), QByteArray("\r\n")); // as far as the file goes
    EXPECT_TRUE(reader.read(40, 5).isEmpty());
}

TEST_F(LogReaderTest, CharacterStartFindsTheLeadByteOfEveryDoubleByteCharacter)
{
    // Kanji whose both bytes lie in the lead range (亜 0x88 0x9F, 院 0x89 0x40 has a plain
    // trail), half-width katakana (single bytes above 0x80), ASCII, and a trailing lone lead.
    const QByteArray line = "a\x88\x9f\x88\x9f\xb1\x89\x40z\x82\xa0\x81\x81\x81\x81\x88";
    delivery::LogReader reader = open(line + "\r\n");
    std::vector<qint64> starts; // parsed from the front, the way the text is defined
    for (qint64 i = 0; i < line.size(); i += text::isLeadByte(line.at(i)) ? 2 : 1)
        starts.push_back(i);
    for (qint64 pos = 0; pos <= line.size(); ++pos) {
        const auto at = std::upper_bound(starts.begin(), starts.end(), pos);
        const qint64 expected = pos == line.size() ? pos : *(at - 1);
        EXPECT_EQ(reader.characterStart(0, pos), expected) << "at byte " << pos;
    }
}

TEST_F(LogReaderTest, RefreshNoticesEveryChangeAndForgetsWhatItRead)
{
    delivery::LogReader reader = open("old line\r\n");
    EXPECT_EQ(reader.lineText(0), QByteArray("old line"));
    EXPECT_FALSE(reader.refresh()); // nothing happened

    // Rewritten with other bytes of another length: what was kept must not be shown.
    home.write(kLog, "a new first line\r\nand a second\r\n");
    EXPECT_TRUE(reader.refresh());
    expectSameLines(reader, "a new first line\r\nand a second\r\n");

    QFile::remove(home.path(kLog));
    EXPECT_TRUE(reader.refresh());
    EXPECT_EQ(reader.size(), 0);
    EXPECT_EQ(reader.lastLineStart(), 0);
    EXPECT_EQ(reader.nextLineStart(0), -1);
    EXPECT_TRUE(reader.lineText(0).isEmpty());
}

TEST_F(LogReaderTest, AFileCutShortBeforeTheNextLookEndsWhereItNowEnds)
{
    delivery::LogReader reader = open(QByteArray(3 * delivery::LogReader::kBlockSize, 'x') + "\r\n");
    home.write(kLog, "short\r\n"); // not looked at again yet
    // Whatever comes back, the walks end and stay inside what was known.
    const qint64 end = reader.lineEnd(0);
    EXPECT_LE(end, reader.size());
    EXPECT_EQ(reader.nextLineStart(0), end + 1 < reader.size() ? end + 1 : -1);
    EXPECT_GE(reader.lineStart(reader.size()), 0);
    EXPECT_TRUE(reader.refresh());
    expectSameLines(reader, "short\r\n");
}

} // namespace
