// Server text made safe: what a hostile server (or a peer in the middle before TLS) can put in a
// reply must reach no terminal, box or log as a control sequence, and no line is unbounded.
#include "mail/ServerText.h"

#include <gtest/gtest.h>

using namespace mail;

namespace
{

TEST(ServerText, ControlBytesInCaretNotation)
{
    const struct {
        QByteArray in;
        QByteArray out;
    } rows[] = {
        {"550 5.1.1 User unknown", "550 5.1.1 User unknown"},
        // OSC: set the window title; CSI: clear the screen; BEL ends the OSC.
        {"550 \x1b]0;owned\x07 user", "550 ^[]0;owned^G user"},
        {"550 \x1b[2J\x1b[H", "550 ^[[2J^[[H"},
        {QByteArray("5\x00"
                    "0",
                    3),
         "5^@0"},
        {"a\rb\nc\td\x7f", "a^Mb^Jc^Id^?"},
        // C1 controls (CSI as one byte 0x9B, or UTF-8 C2 9B) and other high bytes.
        {"x\x9b"
         "31m",
         "xM-^[31m"},
        {"\xc2\x9b", "M-BM-^["},
        {"\xe3\x81\x82", "M-cM-^AM-^B"},
    };
    for (const auto& r : rows) {
        const QByteArray shown = safeServerText(r.in);
        EXPECT_EQ(shown, r.out) << r.in.toHex().constData();
        for (const char c : shown)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << shown.toHex().constData();
    }
}

TEST(ServerText, BoundedLengthAndLines)
{
    const QByteArray longLine = "550 " + QByteArray(10000, '\x1b');
    const QByteArray shown = safeServerText(longLine);
    EXPECT_TRUE(shown.endsWith("...")) << shown.right(8).constData();
    EXPECT_EQ(shown.size(), 4 + 2 * (kMaxServerTextBytes - 4) + 3);
    EXPECT_EQ(safeServerText(QByteArray(kMaxServerTextBytes, 'a')), QByteArray(kMaxServerTextBytes, 'a'));

    QByteArrayList many;
    for (int i = 0; i < 50; ++i)
        many << "550-line " + QByteArray::number(i);
    const QByteArrayList lines = safeServerLines(many);
    ASSERT_EQ(lines.size(), kMaxServerTextLines + 1);
    EXPECT_EQ(lines.first(), "550-line 0");
    EXPECT_EQ(lines.last(), "...");
    EXPECT_EQ(safeServerLines({"550 a", "550 b"}), (QByteArrayList{"550 a", "550 b"}));
}

} // namespace
