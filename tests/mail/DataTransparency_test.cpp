// The data phase on the wire: dot transparency at every line start across calls, every bare CR
// and bare LF sent as CR LF, and a last line always closed before the final ".".
#include "mail/DataTransparency.h"

#include <gtest/gtest.h>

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
    [](const auto& info) { return std::string(info.param.name); });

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

} // namespace
