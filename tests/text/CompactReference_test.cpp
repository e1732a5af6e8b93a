// CompactText and compactBody against a plain reference that follows the passes word for word (deleting
// empty lines in place, one at a time), on bodies chosen to trip a faster version: empty
// lines at the start, at the end and in runs, blank-only lines, control bytes, full-width
// blanks and double-byte characters whose trail bytes look like blanks' neighbours.
#include "platform/Codec.h"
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

// The compaction window compacts the body's text: for every text Shift_JIS holds, the text form
// gives exactly the text of the byte form's result, through the one pass and through the lines.
TEST(CompactText, TextFormAgreesWithTheByteFormOnShiftJisBodies)
{
    const QList<QByteArray> pieces = {" ",    " ",  "\t", "\x01",     "a",    "bc",  "\r\n",        "\r\n",
                                      "\r\n", "\n", "\r", kWideBlank, kKanji, kKana, "\r\n\r\n\r\n"};
    std::mt19937 random(16);
    for (int round = 0; round < 400; ++round) {
        QByteArray body;
        const int length = int(random() % 60);
        for (int k = 0; k < length; ++k)
            body += pieces[qsizetype(random() % pieces.size())];
        const CompactOptions o = optionsFromBits(int(random() % 32));
        SCOPED_TRACE(body.toHex(' ').constData());
        const QString text = platform::fromSjis(body);
        const QString expected = platform::fromSjis(text::compactBody(body, o));
        EXPECT_EQ(text::compactBody(text, o), expected);
        EXPECT_EQ(text::joinBodyLines(text::CompactText(text::bodyLines(text), o)), expected);
    }
}

// Characters beyond Shift_JIS (emoji with their surrogate pairs, skin tones, joiners, variation
// selectors, flags, Hangul, a no-break space, the line separator) are compacted as any other
// character that is not a blank: the result is the one a kanji in each one's place gives, with
// each of them back where the kanji stands.
TEST(CompactText, CharactersBeyondShiftJisStayWhereTheyAre)
{
    const QStringList others = {
        QStringLiteral("😀"),      QStringLiteral("👍🏽"), QStringLiteral("👨‍👩‍👧"),
        QStringLiteral("❤️"), QStringLiteral("🇯🇵"),       QStringLiteral("한"),
        QStringLiteral("\u00a0"), QStringLiteral("\u2028"),   QStringLiteral("e\u0301")};
    const QStringList pieces = {QStringLiteral(" "),  QStringLiteral("  "),     QStringLiteral("\t"),
                                QStringLiteral("a"),  QStringLiteral("\r\n"),   QStringLiteral("\n"),
                                QStringLiteral("\r"), QStringLiteral("\u3000"), QStringLiteral("\r\n\r\n")};
    const QString standIn = QStringLiteral("漢");
    std::mt19937 random(17);
    for (int round = 0; round < 400; ++round) {
        QString text;
        QString withStandIns;
        QStringList used;
        const int length = int(random() % 40);
        for (int k = 0; k < length; ++k) {
            if (random() % 3 == 0) {
                const QString& other = others[qsizetype(random() % others.size())];
                text += other;
                withStandIns += standIn;
                used << other;
            } else {
                const QString& piece = pieces[qsizetype(random() % pieces.size())];
                text += piece;
                withStandIns += piece;
            }
        }
        const CompactOptions o = optionsFromBits(int(random() % 32));
        SCOPED_TRACE(text.toUtf8().toHex(' ').constData());
        const QString compacted = text::compactBody(text, o);
        // Put the characters back in place of the stand-ins, in order.
        QString expected;
        qsizetype next = 0;
        for (const QChar c : text::compactBody(withStandIns, o)) {
            if (c == standIn.front())
                expected += used[next++];
            else
                expected += c;
        }
        EXPECT_EQ(next, used.size()); // no stand-in, so no such character, was taken out
        EXPECT_EQ(compacted, expected);
    }
}

} // namespace
