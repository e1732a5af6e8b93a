// CompactText and compactBody against a plain reference that follows the passes word for word (deleting
// empty lines in place, one at a time), on bodies chosen to trip a faster version: empty
// lines at the start, at the end and in runs, blank-only lines, control bytes, full-width
// blanks and double-byte characters whose trail bytes look like blanks' neighbours.
#include "text/CompactText.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using text::CompactOptions;

bool blank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

QByteArrayList referenceCompact(QByteArrayList lines, const CompactOptions& o)
{
    if (o.TrimLeading)
        for (QByteArray& l : lines)
            while (!l.isEmpty() && blank(l.front()))
                l.remove(0, 1);
    if (o.TrimTrailing)
        for (QByteArray& l : lines)
            while (!l.isEmpty() && blank(l.back()))
                l.chop(1);
    if (o.RemoveInnerSpaces)
        for (QByteArray& l : lines)
            l.replace(" ", "");
    if (o.RemoveBlankLines) {
        qsizetype i = 0;
        while (i < lines.size() - 1) {
            if (lines[i].isEmpty())
                lines.removeAt(i);
            else
                ++i;
        }
    }
    if (o.JoinLines && lines.size() > 1) {
        QByteArray all;
        for (const QByteArray& l : lines)
            all += l;
        lines = {all};
    }
    return lines;
}

CompactOptions optionsFromBits(int bits)
{
    return CompactOptions{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                          (bits & 16) != 0};
}

const QByteArray kWideBlank("\x81\x40", 2);
const QByteArray kKanji("\x95\x5c", 2); // 表: trail byte 0x5C
const QByteArray kKana("\x83\x40", 2);  // ァ: trail byte 0x40, the full-width blank's

const QList<QByteArrayList> kTricky = {
    {},
    {""},
    {"", ""},
    {"", "", ""},
    {"a"},
    {" "},
    {"", "a"},
    {"a", ""},
    {"a", "", ""},
    {"", "", "a", "", "", "b", "", ""},
    {"   ", "\t", " \x01 ", "x"},
    {"x", "   ", "\t"},
    {" a b ", "  ", "", " c", ""},
    {kWideBlank, " " + kWideBlank + " ", "", kWideBlank + "  "},
    {kKanji + " " + kKana, "\t" + kKanji + "\x1f", kKana + kWideBlank},
    {"\r", "\n", "\x7f", "\x80 \xff"},
    {QByteArray(3, ' '), QByteArray(), QByteArray("a\0b", 3), QByteArray(1, '\0')},
};

TEST(CompactReference, TrickyBodiesUnderEverySwitchSet)
{
    for (int bits = 0; bits < 32; ++bits) {
        const CompactOptions o = optionsFromBits(bits);
        for (const QByteArrayList& lines : kTricky) {
            SCOPED_TRACE(testing::Message()
                         << "switches " << bits << ", body " << lines.join('|').toHex(' ').constData());
            EXPECT_EQ(text::CompactText(lines, o), referenceCompact(lines, o));
        }
    }
}

// Random bodies made of the bytes that matter, through bodyLines and back, so that line
// breaks of all three kinds and long runs of empty lines meet every switch set.
TEST(CompactReference, RandomBodiesAgreeByteForByte)
{
    const QList<QByteArray> pieces = {" ",    " ",  "\t", "\x01",     "a",    "bc",  "\r\n",        "\r\n",
                                      "\r\n", "\n", "\r", kWideBlank, kKanji, kKana, "\r\n\r\n\r\n"};
    std::mt19937 random(15);
    for (int round = 0; round < 400; ++round) {
        QByteArray body;
        const int length = int(random() % 60);
        for (int k = 0; k < length; ++k)
            body += pieces[qsizetype(random() % pieces.size())];
        const QByteArrayList lines = text::bodyLines(body);
        const CompactOptions o = optionsFromBits(int(random() % 32));
        SCOPED_TRACE(body.toHex(' ').constData());
        const QByteArray expected = text::joinBodyLines(referenceCompact(lines, o));
        EXPECT_EQ(text::joinBodyLines(text::CompactText(lines, o)), expected);
        EXPECT_EQ(text::compactBody(body, o), expected);
    }
}

// The one-pass form on the tricky bodies, written out with every kind of line break.
TEST(CompactReference, OnePassAgreesOnTrickyBodies)
{
    for (int bits = 0; bits < 32; ++bits) {
        const CompactOptions o = optionsFromBits(bits);
        for (const QByteArrayList& lines : kTricky) {
            for (const char* br : {"\r\n", "\n", "\r"}) {
                const QByteArray body = lines.join(br);
                SCOPED_TRACE(testing::Message()
                             << "switches " << bits << ", body " << body.toHex(' ').constData());
                EXPECT_EQ(text::compactBody(body, o),
                          text::joinBodyLines(referenceCompact(text::bodyLines(body), o)));
            }
        }
    }
}

// The list handed in may share its lines with the caller's copy: compaction must not write
// through to it.
TEST(CompactReference, CallersListStaysAsItWas)
{
    const QByteArrayList original{"  a  ", "", "   ", "b ", ""};
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the shared copy is the case
    const QByteArrayList copy = original;
    const QByteArrayList out = text::CompactText(copy, CompactOptions{true, true, true, true, false});
    EXPECT_EQ(copy, original);
    EXPECT_EQ(out, (QByteArrayList{"a", "b", ""}));
}

} // namespace
