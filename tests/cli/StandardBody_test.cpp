// A standard message's body read in one pass must be what reading it as text gives: the text
// decoded and its line breaks made CR LF, its budget image counted, its UTF-8 made MIME through
// the text path. And the compose window, which hands SendMail the UTF-8 of its editor's text,
// must put the same bytes on the wire for the same text.
#include "cli/BodyInput.h"
#include "mail/MimeBodyUtf8.h"
#include "platform/Codec.h"
#include "text/Budget.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Expected {
    QString text; // as the compose window would hold it
    QByteArray utf8;
    mail::MimeBody mime;
    qint64 budgetBytes = 0;
    qint64 switches = 0;
};

// Today's path through the text: the file decoded, its breaks made CR LF, the budget image
// counted, the MIME body made from the text its UTF-8 reads back as (SendMail's contract: a
// U+FEFF that begins the text reads back as a byte-order mark and is dropped on the wire).
Expected throughTheText(const QByteArray& raw)
{
    Expected e;
    e.text = platform::normalizeLineBreaks(platform::decodeTextFile(raw));
    const QByteArray image = platform::budgetImage(e.text);
    e.budgetBytes = image.size();
    e.switches = text::CountModeSwitches(image);
    e.utf8 = e.text.toUtf8();
    e.mime = mail::mimeBody(QString::fromUtf8(e.utf8));
    return e;
}

class BodyFile
{
public:
    explicit BodyFile(const QByteArray& raw)
    {
        QFile f(path());
        if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size())
            ADD_FAILURE() << "cannot write " << path().toStdString();
    }
    QString path() const { return m_dir.filePath(QStringLiteral("body.txt")); }

private:
    QTemporaryDir m_dir;
};

void expectSameBody(const QByteArray& raw, const std::string& what)
{
    const Expected expected = throughTheText(raw);
    const BodyFile file(raw);
    const cli::StandardBody got = cli::readStandardBody(file.path());
    ASSERT_TRUE(got.refusal.isEmpty()) << what;
    // Read in pieces of every length around a character's and a look's: the same in every way.
    // (A long body in longer ones only, so that a piece stays more than a few bytes of its reads.)
    const std::vector<qsizetype> small{1, 2, 3, 5, 7, 9, 16, 61};
    const std::vector<qsizetype> large{61, 4099};
    for (const qsizetype piece : raw.size() <= 20000 ? small : large) {
        const cli::StandardBody pieces = cli::readStandardBody(file.path(), piece);
        EXPECT_EQ(pieces.text, got.text) << what << ", pieces of " << piece;
        EXPECT_EQ(pieces.budgetBytes, got.budgetBytes) << what << ", pieces of " << piece;
        EXPECT_EQ(pieces.switches, got.switches) << what << ", pieces of " << piece;
        EXPECT_EQ(pieces.mime.lines, got.mime.lines) << what << ", pieces of " << piece;
        EXPECT_EQ(int(pieces.mime.charset), int(got.mime.charset)) << what << ", pieces of " << piece;
    }
    EXPECT_EQ(got.text, expected.utf8) << what;
    EXPECT_EQ(got.budgetBytes, expected.budgetBytes) << what;
    EXPECT_EQ(got.switches, expected.switches) << what;
    EXPECT_EQ(int(got.mime.charset), int(expected.mime.charset)) << what;
    EXPECT_EQ(got.mime.transferEncoding, expected.mime.transferEncoding) << what;
    EXPECT_EQ(got.mime.lines, expected.mime.lines) << what;
    // The split works on the text: it must be the one the window would hold.
    EXPECT_EQ(got.unicodeText(), expected.text) << what;

    // The window sends the UTF-8 of its text; SendMail makes the MIME body of that.
    const mail::MimeBody window = mail::mimeBodyOfUtf8({expected.text.toUtf8()});
    EXPECT_EQ(int(window.charset), int(expected.mime.charset)) << what;
    EXPECT_EQ(window.transferEncoding, expected.mime.transferEncoding) << what;
    EXPECT_EQ(window.lines, expected.mime.lines) << what;
}

struct BodyCase {
    std::string name;
    QByteArray raw;
};

class StandardBodyInOnePass : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(StandardBodyInOnePass, GivesWhatTheTextGives)
{
    expectSameBody(GetParam().raw, GetParam().name);
}

const QByteArray kJis = "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF"; // 今日は
const QByteArray kEmoji = "\xF0\x9F\x98\x80";                   // 😀
const QByteArray kThumbsMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const QByteArray kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const QByteArray kHalfWidthKana = "\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBD\xB1"; // ｶﾞｱ
const QByteArray kVendor = "\xE2\x91\xA0\xE3\x88\xB1\xEF\xBD\x9E";        // ①㈱～
const QByteArray kBom = "\xEF\xBB\xBF";
const QByteArray kJisLine = "\xE9\xA7\x85\xE5\x89\x8D\xE3\x81\xA7 meet \xE3\x80\x82\r\n"; // 駅前で meet 。

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardBodyInOnePass,
    ::testing::Values(
        BodyCase{"empty", ""}, BodyCase{"ascii", "See you at 7.\r\nBring the tickets.\r\n"},
        BodyCase{"asciiWithoutLastBreak", "See you at 7."},
        BodyCase{"jisX0208", kJis + "\r\n" + kJis + " ok\r\n"}, BodyCase{"jisWithoutLastBreak", "ok " + kJis},
        BodyCase{"emoji", kJis + kEmoji + "\r\n"},
        BodyCase{"zwjAndSkinTones", kThumbsMedium + " " + kFamily + "\n"},
        BodyCase{"halfWidthKana", kHalfWidthKana + "\r\n"}, BodyCase{"vendorSymbols", kVendor + "\r\n"},
        BodyCase{"yenAndOverline", "\xC2\xA5"
                                   "100 \xE2\x80\xBE " +
                                       kJis},
        BodyCase{"dotLines", ".\r\n..\r\n.hidden\r\n" + kJis + "\r\n.\r\n"},
        BodyCase{"crOnly", "one\rtwo\r" + kJis + "\r"}, BodyCase{"lfOnly", "one\ntwo\n" + kJis + "\n"},
        BodyCase{"crLf", "one\r\ntwo\r\n"}, BodyCase{"lfCr", "one\n\rtwo\n\r\n\r\r\n"},
        BodyCase{"breaksAtTheEdges", "\n\r\nmiddle\r"}, BodyCase{"breaksOnly", "\r\r\n\n\n\r"},
        BodyCase{"controls", QByteArray("a\tb\0c\x7F\x1A", 8) + "\r\n"},
        BodyCase{"escapeSendsToUtf8", "a\x1b(Bb\r\n"}, BodyCase{"shiftOutIn", kJis + "\x0e\x0f"},
        BodyCase{"byteOrderMark", kBom + kJis + "\r\n"}, BodyCase{"twoByteOrderMarks", kBom + kBom + "x\r\n"},
        BodyCase{"byteOrderMarkInside", "a" + kBom + "b"},
        BodyCase{"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        BodyCase{"greekAndCyrillic", "\xCE\xB1\xD0\xB6 abc\r\n"},
        BodyCase{"hangul", "\xED\x95\x9C\xEA\xB5\xAD\r\n"},
        BodyCase{"shiftJisBytes", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n"},
        BodyCase{"cutCharacterAtTheEnd", kJis + "\xE3\x81"},
        BodyCase{"strayContinuation", "a\x80"
                                      "b"},
        BodyCase{"overlong", "\xC0\xAF"
                             "x"},
        BodyCase{"overlongThreeBytes", "\xE0\x80\xAF"},
        BodyCase{"encodedSurrogate", "\xED\xA0\x80\xED\xB0\x80"},
        BodyCase{"beyondUnicode", "\xF4\x90\x80\x80"},
        BodyCase{"asciiLine998", QByteArray(998, 'a') + "\r\n"},
        BodyCase{"asciiLine999", QByteArray(999, 'a') + "\r\nb"},
        BodyCase{"asciiLastLine998", "x\r\n" + QByteArray(998, 'a')},
        BodyCase{"asciiLastLine999", "x\r\n" + QByteArray(999, 'a')},
        BodyCase{"jisLineGrowsPast998", kJis.repeated(166) + "\n"},
        BodyCase{"jisLineJustFits", "ab" + kJis.repeated(165) + "\r\n"},
        BodyCase{"jisLastLinePast998", "a\n" + kJis.repeated(166)},
        BodyCase{"longAscii", QByteArray("Order 4711: 3 boxes, shipped.\r\n").repeated(20000)},
        BodyCase{"longJis", kJisLine.repeated(30000)},
        BodyCase{"longJisLoneBreaks", QByteArray("\xE9\xA7\x85 a\n").repeated(40000)},
        BodyCase{"longUtf8", (kJisLine + kVendor + "\r\n").repeated(20000)},
        BodyCase{"emojiLateInLongJis", kJisLine.repeated(30000) + kEmoji + kJisLine.repeated(100)},
        BodyCase{"loneBreakLateInLongUtf8", kEmoji + kJisLine.repeated(30000) + "\n" + kJisLine},
        BodyCase{"invalidLateInLongUtf8", kEmoji + kJisLine.repeated(30000) + "\xFF"},
        BodyCase{"longLineLateInLongJis", kJisLine.repeated(30000) + kJis.repeated(200)}),
    support::caseName);

TEST(StandardBodyInOnePassRandom, MixedTextsGiveWhatTheTextGives)
{
    // Every kind of piece the count, the choice and the conversion look at, in random bodies long
    // enough to cross the sixteen- and eight-byte looks and the base64 groups. Fixed seed.
    const QByteArray pieces[] = {"a",
                                 "z ",
                                 "\r",
                                 "\n",
                                 "\r\n",
                                 "\n\r",
                                 kJis,
                                 "\t",
                                 "~",
                                 ".",
                                 "\xC2\xA5",
                                 "\xE3\x80\x9C",
                                 kEmoji,
                                 kVendor,
                                 "\x1b",
                                 kBom,
                                 QByteArray(1, '\0'),
                                 kFamily,
                                 "\xCE\xB1",
                                 kHalfWidthKana,
                                 "\xFF"};
    QRandomGenerator gen(7);
    for (int round = 0; round < 200; ++round) {
        // Most rounds keep to ASCII and JIS X 0208, so that every charset comes out; some take in
        // everything, invalid UTF-8 too.
        const int kinds = round % 4 == 0   ? int(std::size(pieces))
                          : round % 4 == 1 ? int(std::size(pieces)) - 1
                                           : 10;
        QByteArray raw;
        const int count = gen.bounded(0, 4000);
        for (int i = 0; i < count; ++i)
            raw += pieces[gen.bounded(kinds)];
        expectSameBody(raw, "round " + std::to_string(round));
    }
}

TEST(StandardBodyInOnePass, RefusesWhatTheReaderRefuses)
{
    QTemporaryDir dir;
    const cli::StandardBody body = cli::readStandardBody(dir.path());
    EXPECT_FALSE(body.refusal.isEmpty());
    EXPECT_TRUE(body.text.isEmpty());
}

} // namespace
