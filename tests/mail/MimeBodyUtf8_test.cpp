// The standard body made from its UTF-8 bytes must be the one the text path makes, to the byte:
// charset, transfer encoding and lines.
#include "mail/EncodingKernels.h"
#include "mail/MimeBodyUtf8.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mail;

namespace
{

void expectSameBody(const QByteArrayList& entries, const std::string& what)
{
    const MimeBody expected = mimeBody(QString::fromUtf8(entries.join("\r\n")));
    const MimeBody got = mimeBodyOfUtf8(entries);
    ASSERT_EQ(int(got.charset), int(expected.charset)) << what;
    ASSERT_EQ(got.transferEncoding, expected.transferEncoding) << what;
    ASSERT_EQ(got.lines, expected.lines) << what;
}

struct Utf8Case {
    std::string name;
    QByteArrayList entries;
};

class MimeBodyOfUtf8 : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(MimeBodyOfUtf8, GivesWhatTheTextPathGives)
{
    expectSameBody(GetParam().entries, GetParam().name);
}

const QByteArray kJis = "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF"; // 今日は
const QByteArray kNotJis = "\xEF\xBC\x8D";                      // － (full-width hyphen): not JIS X 0208
const QByteArray kEmoji = "\xF0\x9F\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeBodyOfUtf8,
    ::testing::Values(Utf8Case{"empty", {""}}, Utf8Case{"noEntries", {}},
                      Utf8Case{"ascii", {"hello\r\nworld\r\n"}}, Utf8Case{"asciiWithoutLastBreak", {"hello"}},
                      Utf8Case{"loneBreaks", {"a\rb\nc\n\rd\r\r\n\n"}}, Utf8Case{"breakAtEnd", {"a\r"}},
                      Utf8Case{"escapeSendsToUtf8", {"a\x1b(Bb"}}, Utf8Case{"shiftInOut", {"a\x0e\x0f"}},
                      Utf8Case{"jis", {kJis + "\r\n" + kJis + " ok\r\n"}},
                      Utf8Case{"jisThenNotJis", {kJis + kNotJis}}, Utf8Case{"emoji", {"smile " + kEmoji}},
                      Utf8Case{"byteOrderMark", {"\xEF\xBB\xBF" + kJis}},
                      Utf8Case{"invalidUtf8", {"a\xFF\xC3(b"}}, Utf8Case{"twoEntries", {kJis, "second\n"}},
                      Utf8Case{"asciiLine998", {QByteArray(998, 'a') + "\r\n"}},
                      Utf8Case{"asciiLine999", {QByteArray(999, 'a') + "\r\nb"}},
                      Utf8Case{"jisLineGrowsPast998", {kJis.repeated(120) + "\n"}},
                      Utf8Case{"longJisText", {(kJis + "abc\r\n" + kJis + "\n").repeated(20000)}},
                      Utf8Case{"longUtf8Text", {("line " + kNotJis + "\r\n").repeated(30000)}}),
    support::caseName);

TEST(MimeBodyOfUtf8Random, MixedTextsGiveWhatTheTextPathGives)
{
    // Pieces of every kind the choice and the conversion look at, in random texts long enough to
    // cross the stretches and the eight-byte looks. Fixed seed, bounded.
    const QByteArray pieces[] = {"a",  "z ", "\r",       "\n",    "\r\n", "\n\r", kJis,
                                 "\t", "~",  "\xC2\xA5", kNotJis, kEmoji, "\x1b", QByteArray(1, '\0')};
    QRandomGenerator gen(11);
    for (int round = 0; round < 300; ++round) {
        // Most rounds keep to ASCII and JIS X 0208, so that every charset comes out.
        const int kinds = round % 3 == 0 ? int(std::size(pieces)) : 7;
        QByteArray text;
        const int count = gen.bounded(0, 3000);
        for (int i = 0; i < count; ++i)
            text += pieces[gen.bounded(kinds)];
        expectSameBody({text}, "round " + std::to_string(round));
    }
}

} // namespace

namespace
{

// Base64 in lines of 76 as a reader checks it: Qt's own base64, cut into lines.
QByteArray referenceLines(const QByteArray& bytes)
{
    const QByteArray all = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < all.size(); i += 76)
        out += all.mid(i, 76) + "\r\n";
    return out;
}

TEST(Base64LinesInto, EverySizeAndStartGivesQtsBase64InLines)
{
    // Sizes around the line (57), the block lengths and the look past a line's end, from every
    // start within a block, over bytes of every value; the room after the output must stay as
    // it was beyond the 16 bytes the call may use.
    QByteArray source(4096, Qt::Uninitialized);
    QRandomGenerator gen(3);
    for (char& c : source)
        c = char(gen.bounded(256));
    for (qsizetype size : {0, 1, 2, 3, 56, 57, 58, 63, 64, 65, 113, 114, 120, 121, 171, 1000, 4000}) {
        for (qsizetype start : {0, 1, 5, 13, 31}) {
            const QByteArray bytes = source.mid(start, size);
            QByteArray out(base64OutCap(size) + 16 + 32, '#');
            const char* end = base64LinesInto(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                              bytes.size(), out.data());
            const QByteArray expected = referenceLines(bytes);
            ASSERT_EQ(QByteArray(out.constData(), end - out.constData()), expected)
                << size << " at " << start;
            EXPECT_EQ(out.right(32), QByteArray(32, '#')) << size << " at " << start;
        }
    }
}

} // namespace

// A last line without its line end still gets a CR LF on the wire, so 999 bytes of it are one
// over the 998 a 7bit line may hold: such a body must leave in base64, by either path.
TEST(MimeBodyLastLine, A7bitLastLineStaysWithin998OnceItsLineEndIsAdded)
{
    const struct {
        QByteArray text;
        QByteArray encoding;
    } cases[] = {{QByteArray(998, 'a'), "7bit"},
                 {QByteArray(999, 'a'), "base64"},
                 {"x\r\n" + QByteArray(999, 'a'), "base64"},
                 {QByteArray(500, 'a') + "\xE4\xBB\x8A" + QByteArray(499, 'a'), "base64"}};
    for (const auto& c : cases) {
        const QString what = QStringLiteral("%1 bytes").arg(c.text.size());
        for (const mail::MimeBody& body :
             {mail::mimeBodyOfUtf8({c.text}), mail::mimeBody(QString::fromUtf8(c.text))}) {
            EXPECT_EQ(body.transferEncoding, c.encoding) << what.toStdString();
            for (const QByteArray& line : body.lines.split('\n'))
                EXPECT_LE(line.size(), 999) << what.toStdString(); // 998 and the CR
        }
    }
}
