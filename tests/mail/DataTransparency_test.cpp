// The data phase on the wire: dot transparency at every line start across calls, every bare CR
// and bare LF sent as CR LF, and a last line always closed before the final ".".
#include "DotReference.h"
#include "mail/DataTransparency.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace mail;

namespace
{

struct Case {
    const char* name;
    std::vector<QByteArray> pieces; // one encode() call each
    QByteArray wire;                // after finish()
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DataTransparencyTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(DataTransparencyTest, Wire)
{
    DataTransparency t;
    t.begin();
    QByteArray out;
    for (const QByteArray& p : GetParam().pieces)
        t.encode(p, out);
    t.finish(out);
    EXPECT_EQ(out, GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTransparencyTest,
    ::testing::Values(Case{"plain_lines_unchanged", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
                      Case{"dot_at_data_start", {".x\r\n"}, "..x\r\n"},
                      Case{"single_and_triple_dot_lines", {"a\r\n.\r\n...b\r\n"}, "a\r\n..\r\n....b\r\n"},
                      Case{"dot_inside_line_kept", {"a.b\r\n x.\r\n"}, "a.b\r\n x.\r\n"},
                      Case{"line_start_across_calls", {"a\r\n", ".b\r\n"}, "a\r\n..b\r\n"},
                      Case{"crlf_split_across_calls", {"a\r", "\n.b\r\n"}, "a\r\n..b\r\n"},
                      Case{"bare_lf_smuggling", {"a\n.\nMAIL FROM:<x>\r\n"}, "a\r\n..\r\nMAIL FROM:<x>\r\n"},
                      Case{"bare_cr_smuggling", {"a\r.\rb\r\n"}, "a\r\n..\r\nb\r\n"},
                      Case{"cr_cr_lf", {"a\r\r\n"}, "a\r\n\r\n"}, Case{"lone_lf", {"\n"}, "\r\n"},
                      Case{"bare_cr_at_end_of_call_then_dot", {"a\r", ".b\r\n"}, "a\r\n..b\r\n"},
                      Case{"trailing_bare_cr_closed", {"abc\r"}, "abc\r\n"},
                      Case{"open_last_line_closed", {"abc"}, "abc\r\n"}, Case{"empty_data", {}, ""},
                      Case{"empty_lines", {"\r\n\r\n"}, "\r\n\r\n"}),
    support::caseName);

TEST(DataTransparencyRestart, BeginStartsANewLine)
{
    DataTransparency t;
    QByteArray out;
    t.begin();
    t.encode("abc", out);
    t.begin();
    t.encode(".x\r\n", out);
    EXPECT_EQ(out, QByteArray("abc..x\r\n"));
}

// appendText takes Quoted-Printable-like text on trust, but whatever comes before it and
// however it begins and ends, the wire is what encode() makes of the same pieces. Each
// sequence mixes the two: "E:" pieces go through encode(), "T:" pieces through appendText().
struct MixedCase {
    const char* name;
    std::vector<QByteArray> pieces;
};

TEST(DataTransparencyText, SameWireAsEncodeWhateverComesBefore)
{
    const MixedCase cases[] = {
        {"softBreaksInside", {"T:abc=\r\ndef=\r\nghi"}},
        {"continuesAnOpenLine", {"E:head", "T:.still the same line=\r\nx"}},
        {"dotAtDataStart", {"T:.first"}},
        {"dotAfterALineEndedByEncode", {"E:line\r\n", "T:.dot=\r\nx"}},
        {"dotAfterALineEndedByText", {"T:abc=\r\n", "T:.next"}},
        {"afterABareCr", {"E:a\r", "T:b=\r\nc"}},
        {"afterABareCrThenDot", {"E:a\r", "T:.b"}},
        {"afterCrWhoseLfComesInTheText", {"E:a\r", "T:\nb"}},
        {"textEndingWithCr", {"T:abc=\r", "T:\n.d"}},
        {"textThenEncodeAtLineStart", {"T:abc=\r\n", "E:.e\r\n"}},
        {"textLeavesLineOpenThenDot", {"T:abc", "E:.not a line start\r\n"}},
        {"emptyPieces", {"T:", "E:", "T:x"}},
    };
    for (const MixedCase& c : cases) {
        DataTransparency mixed, plain;
        QByteArray viaText, viaEncode;
        mixed.begin();
        plain.begin();
        for (const QByteArray& piece : c.pieces) {
            const QByteArray bytes = piece.mid(2);
            if (piece.startsWith("T:"))
                mixed.appendText(bytes, viaText);
            else
                mixed.encode(bytes, viaText);
            plain.encode(bytes, viaEncode);
        }
        mixed.finish(viaText);
        plain.finish(viaEncode);
        EXPECT_EQ(viaText, viaEncode) << c.name;
    }
}

// Long data is mostly whole CR LF lines; what needs work (a leading dot, a bare CR or LF) may
// stand anywhere in it, at any distance from a 64-byte boundary and from where a piece ends.
// Against the rule byte by byte.
QByteArray encodeInPieces(const std::vector<QByteArray>& pieces)
{
    DataTransparency t;
    t.begin();
    QByteArray out;
    for (const QByteArray& piece : pieces)
        t.encode(piece, out);
    t.finish(out);
    return out;
}

TEST(DataTransparencyLong, WorkAtEveryDistanceFromABlockEdge)
{
    const QByteArray works[] = {".", "\n", "\r", "\rx", "\r\r\n", "\n\r", ".\r\n", "\r\n."};
    for (const qsizetype before : {0, 1, 2, 61, 62, 63, 64, 65, 66, 126, 127, 128, 129, 190, 191, 192, 193}) {
        for (const QByteArray& work : works) {
            // Clean lines of 7 bytes up to `before`, the last one cut to fit (so that it may end
            // in the middle of its CR LF), then the work, then clean lines again.
            QByteArray data;
            while (data.size() < before)
                data += "abcde\r\n";
            data.truncate(before);
            data += work;
            for (int i = 0; i < 30; ++i)
                data += "line " + QByteArray::number(i) + "\r\n";
            const std::vector<QByteArray> whole{data};
            EXPECT_EQ(encodeInPieces(whole), mailtest::dotTransparentReference(whole))
                << before << " bytes, then " << work.toPercentEncoding().constData();
            for (const qsizetype cut : {before - 1, before, before + 1}) {
                if (cut <= 0 || cut >= data.size())
                    continue;
                const std::vector<QByteArray> two{data.first(cut), data.sliced(cut)};
                EXPECT_EQ(encodeInPieces(two), mailtest::dotTransparentReference(two))
                    << before << " bytes, then " << work.toPercentEncoding().constData() << ", cut at "
                    << cut;
            }
        }
    }
}

TEST(DataTransparencyLong, RandomLinesInRandomPieces)
{
    std::mt19937 random(20261220);
    const QByteArray works[] = {".", "\n", "\r", "..", "\r\r", "\n\n", "\r."};
    for (int round = 0; round < 200; ++round) {
        QByteArray data;
        const int lines = std::uniform_int_distribution<int>(1, 400)(random);
        for (int i = 0; i < lines; ++i) {
            if (std::uniform_int_distribution<int>(0, 30)(random) == 0)
                data += works[std::uniform_int_distribution<int>(0, std::size(works) - 1)(random)];
            const int length = std::uniform_int_distribution<int>(0, 140)(random);
            for (int k = 0; k < length; ++k)
                data += char('a' + k % 26);
            if (std::uniform_int_distribution<int>(0, 10)(random) == 0)
                data += '.'; // inside a line: stays as it is
            data += "\r\n";
        }
        if (round % 3 == 0)
            data.chop(std::uniform_int_distribution<int>(0, 3)(random)); // an open or half-ended last line
        std::vector<QByteArray> pieces;
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype n =
                std::min<qsizetype>(data.size() - at, std::uniform_int_distribution<int>(1, 3000)(random));
            pieces.push_back(data.sliced(at, n));
            at += n;
        }
        ASSERT_EQ(encodeInPieces(pieces), mailtest::dotTransparentReference(pieces)) << "round " << round;
    }
}

} // namespace
