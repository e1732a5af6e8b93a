// The pieces of the standard message, checked against Python's codecs and email package where a
// reader's view decides (ISO-2022-JP, encoded words, file names).
#include "mail/MimeText.h"
#include "platform/Iso2022Jp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace
{

using mail::Charset;

// Runs a Python snippet with `input` on its standard input and returns its standard output.
QByteArray python(const QString& code, const QByteArray& input, const QStringList& arguments = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + arguments);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

struct CharsetCase {
    const char* name;
    const char* text;
    Charset charset;
};
void PrintTo(const CharsetCase& c, std::ostream* os)
{
    *os << c.name;
}

class NarrowestCharsetTest : public ::testing::TestWithParam<CharsetCase>
{
};

TEST_P(NarrowestCharsetTest, IsTheNarrowestThatHoldsEveryCharacter)
{
    EXPECT_EQ(mail::narrowestCharset(QString::fromUtf8(GetParam().text)), GetParam().charset);
}

INSTANTIATE_TEST_SUITE_P(Texts, NarrowestCharsetTest,
                         ::testing::Values(CharsetCase{"Empty", "", Charset::UsAscii},
                                           CharsetCase{"Ascii", "abc\r\n~", Charset::UsAscii},
                                           CharsetCase{"Kanji", "漢字かなカナ", Charset::Iso2022Jp},
                                           CharsetCase{"JisWaveDash", "〜", Charset::Iso2022Jp},
                                           CharsetCase{"FullwidthTilde", "～", Charset::Utf8},
                                           CharsetCase{"CircledDigit", "①", Charset::Utf8},
                                           CharsetCase{"Kabushiki", "㈱", Charset::Utf8},
                                           CharsetCase{"HalfWidthKana", "ｱ", Charset::Utf8},
                                           CharsetCase{"IbmKanji", "髙", Charset::Utf8},
                                           CharsetCase{"Emoji", "😀", Charset::Utf8},
                                           CharsetCase{"Hangul", "한", Charset::Utf8},
                                           CharsetCase{"Escape", "\x1b", Charset::Utf8},
                                           CharsetCase{"ShiftOut", "\x0e", Charset::Utf8}),
                         support::caseName);

// Every character taken as JIS X 0208 decodes back to itself in Python's iso-2022-jp codec, and
// the bytes are the ones that codec writes.
TEST(Iso2022JpTest, EveryJisCharacterRoundTripsThroughPythonsCodec)
{
    QString all;
    for (char32_t c = 0x80; c < 0x10000; ++c)
        if (platform::inJisX0208(char16_t(c)))
            all += QChar(char16_t(c));
    ASSERT_GT(all.size(), 6800); // the 6879 characters of JIS X 0208
    QString lines;
    for (qsizetype i = 0; i < all.size(); i += 40)
        lines += all.mid(i, 40) + QStringLiteral("\r\n");
    const QByteArray ours = platform::toIso2022Jp(lines);
    const QByteArray out =
        python(QStringLiteral("import sys\n"
                              "data = sys.stdin.buffer.read()\n"
                              "text, ours = data.split(b'\\0')\n"
                              "text = text.decode('utf-8')\n"
                              "assert ours.decode('iso2022_jp') == text, 'decodes differently'\n"
                              "assert text.encode('iso2022_jp') == ours, 'other bytes'\n"
                              "print('ok')\n"),
               lines.toUtf8() + '\0' + ours);
    EXPECT_EQ(out, "ok\n");
}

TEST(Iso2022JpTest, ReturnsToAsciiBeforeEveryLineEndAndAtTheEnd)
{
    EXPECT_EQ(platform::toIso2022Jp(u"あ\r\nい"), QByteArray("\x1b$B$\"\x1b(B\r\n\x1b$B$$\x1b(B"));
    EXPECT_EQ(platform::toIso2022Jp(u"aあb"), QByteArray("a\x1b$B$\"\x1b(Bb"));
    EXPECT_EQ(platform::toIso2022Jp(u"abc"), QByteArray("abc"));
}

TEST(MimeBodyTest, SevenBitUnlessUtf8OrALineTooLongForSmtp)
{
    const mail::MimeBody jis = mail::mimeBody(u"一行\n二行");
    EXPECT_EQ(jis.charset, Charset::Iso2022Jp);
    EXPECT_EQ(jis.transferEncoding, "7bit");
    EXPECT_TRUE(jis.lines.endsWith("\r\n"));

    const mail::MimeBody longAscii = mail::mimeBody(QString(1200, u'a'));
    EXPECT_EQ(longAscii.charset, Charset::UsAscii);
    EXPECT_EQ(longAscii.transferEncoding, "base64");

    const mail::MimeBody emoji = mail::mimeBody(QString::fromUtf8("😀").repeated(100));
    EXPECT_EQ(emoji.transferEncoding, "base64");
    for (const QByteArray& line : emoji.lines.split('\n')) {
        EXPECT_LE(line.size(), 77); // 76 and the CR
        for (char c : line)
            EXPECT_LT(uchar(c), 128);
    }
    EXPECT_EQ(QByteArray::fromBase64(emoji.lines), QString::fromUtf8("😀").repeated(100).toUtf8());
}

// Every line of a header field within 78 characters, and 7-bit.
void expectFoldedWithin78(const QByteArray& field)
{
    for (const QByteArray& line : field.split('\n')) {
        const QByteArray bare = line.endsWith('\r') ? line.chopped(1) : line;
        EXPECT_LE(bare.size(), 78) << field.toStdString();
        EXPECT_FALSE(bare.trimmed().isEmpty()) << "a line of blanks alone: " << field.toStdString();
        for (char c : bare)
            EXPECT_LT(uchar(c), 128);
    }
    EXPECT_FALSE(field.contains('\r') && field.contains("\r\n\r\n"));
}

// What Python's email package (policy.default) reads from a field with `name`.
QString readField(const QByteArray& name, const QByteArray& field)
{
    return QString::fromUtf8(python(QStringLiteral("import sys, email, email.policy\n"
                                                   "name = sys.argv[1]\n"
                                                   "m = email.message_from_bytes(sys.stdin.buffer.read() + "
                                                   "b'\\r\\n\\r\\n', policy=email.policy.default)\n"
                                                   "assert not m.defects, m.defects\n"
                                                   "sys.stdout.buffer.write(str(m[name]).encode('utf-8'))\n"),
                                    field, {QString::fromLatin1(name)}));
}

struct FoldCase {
    const char* name;
    const char* text;
};
void PrintTo(const FoldCase& c, std::ostream* os)
{
    *os << c.name;
}

const FoldCase kFoldTexts[] = {
    {"PlainShort", "plain subject"},
    {"PlainLongWithBlanks",
     "a plain ASCII subject that is much longer than a line of a header may be, with blanks to fold at "
     "and  double  blanks  too"},
    {"PlainWithoutBlanks",
     "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123"},
    {"JapaneseLong", "日本語の件名がとても長い場合でも正しく折り返されることを確かめる件名です"},
    {"EmojiAndVendorSymbols", "絵文字😀👨‍👩‍👧と①㈱を含む"
                              "長い件名、長い件名、長い件名、"
                              "長い件名、長い件名"},
    {"Hangul", "안녕하세요 반갑습니다 오늘은 날씨가 좋네요 안녕하세요 반갑습니다"},
    {"OneCharacter", "😀"},
};

class HeaderFoldTest : public ::testing::TestWithParam<FoldCase>
{
};

// Subject after its name, and a field whose name leaves little room: each line within 78 and the
// reader gets the text back.
TEST_P(HeaderFoldTest, EveryLineWithin78AndTheReaderGetsTheTextBack)
{
    const QString text = QString::fromUtf8(GetParam().text);
    const bool unbreakable = QByteArrayView(GetParam().name) == "PlainWithoutBlanks";
    for (const QByteArray& name :
         {QByteArray("Subject"), QByteArray("X-A-Field-With-A-Long-Name-For-Folding")}) {
        const QByteArray field = name + ": " + mail::encodedWords(text, name.size() + 2);
        if (!unbreakable)
            expectFoldedWithin78(field);
        EXPECT_EQ(readField(name, field), text) << field.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, HeaderFoldTest, ::testing::ValuesIn(kFoldTexts), support::caseName);

TEST(EncodedWordsTest, WordsStayWithinTheirLengthAndHoldWholeCharacters)
{
    const QString text = QString::fromUtf8("絵文字😀👨‍👩‍👧と①㈱を含む") +
                         QString::fromUtf8("長い件名、").repeated(5);
    const QByteArray words = mail::encodedWords(text);
    for (const QByteArray& line : words.split('\n')) {
        const QByteArray word = line.trimmed();
        ASSERT_TRUE(word.startsWith("=?utf-8?B?") && word.endsWith("?=")) << word.toStdString();
        EXPECT_LE(word.size(), 75) << word.toStdString();
        // Each word on its own decodes as UTF-8: no character is cut between two words.
        const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
        EXPECT_FALSE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));
    }
}

struct NameCase {
    const char* name;
    const char* fileName;
};
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FilenameTest : public ::testing::TestWithParam<NameCase>
{
};

// The name as a reader gets it back (get_filename() reads filename, else name), 7-bit, every line
// of both fields within 78, with a short and a long content type before the parameter.
TEST_P(FilenameTest, ReaderGetsTheNameBackFromEveryLineWithin78)
{
    const QString name = QString::fromUtf8(GetParam().fileName);
    for (const QByteArray& type : {QByteArray("application/octet-stream"),
                                   QByteArray("application/vnd.oasis.opendocument.spreadsheet")}) {
        const QByteArray contentType = "Content-Type: " + type;
        const QByteArray disposition = "Content-Disposition: attachment";
        const QByteArray typeField = contentType + mail::nameParameter(name, contentType.size());
        const QByteArray dispositionField = disposition + mail::filenameParameter(name, disposition.size());
        expectFoldedWithin78(typeField);
        expectFoldedWithin78(dispositionField);
        const QByteArray got =
            python(QStringLiteral("import sys, email, email.policy\n"
                                  "m = email.message_from_bytes(sys.stdin.buffer.read(), "
                                  "policy=email.policy.default)\n"
                                  "assert not m.defects, m.defects\n"
                                  "assert not m['Content-Disposition'].defects\n"
                                  // Words in the quoted name are what older
                                  // readers take, though not the standard's.
                                  "assert all('encoded word' in str(d) or 'encoded-word' "
                                  "in str(d) for d in m['Content-Type'].defects)\n"
                                  "name = m['Content-Type'].params['name']\n"
                                  "sys.stdout.buffer.write(m.get_filename().encode('utf-8') "
                                  "+ b'\\0' + name.encode('utf-8'))\n"),
                   typeField + "\r\n" + dispositionField + "\r\n\r\nx\r\n");
        const QList<QByteArray> both = got.split('\0');
        ASSERT_EQ(both.size(), 2) << got.toStdString();
        EXPECT_EQ(QString::fromUtf8(both[0]), name) << dispositionField.toStdString();
        EXPECT_EQ(QString::fromUtf8(both[1]), name) << typeField.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FilenameTest,
    ::testing::Values(
        NameCase{"Plain", "report.txt"}, NameCase{"Japanese", "写真 メモ(1).txt"},
        NameCase{"QuoteAndBackslash", "quote\"and\\slash.bin"}, NameCase{"Emoji", "休暇の写真😀🎉.jpg"},
        NameCase{"Hangul", "회의록 2027년 1월.pdf"}, NameCase{"ZwjFamily", "👨‍👩‍👧 family.png"},
        NameCase{"LongJapanese",
                 "とても長い日本語のファイル名で一行には収まらないことを確かめるための名前です.txt"},
        NameCase{"LongPlain",
                 "a-very-long-plain-file-name-without-any-blanks-that-cannot-fit-on-one-line.tar.gz"},
        NameCase{"LongEmoji", "😀😃😄😁😆😅🤣😂🙂"
                              "🙃😉😊😇🥰😍🤩😘😗"
                              "😚😙😋😛😜🤪😝🤑.txt"}),
    support::caseName);

TEST(DateTest, Rfc5322FormWithTheLocalOffset)
{
    const QDateTime when(QDate(2027, 1, 2), QTime(15, 4, 5), QTimeZone(9 * 3600));
    const QByteArray date = mail::rfc5322Date(when);
    static const QRegularExpression form(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"));
    EXPECT_TRUE(form.match(QString::fromLatin1(date)).hasMatch()) << date.toStdString();
    // The same instant, whatever the local zone.
    const QByteArray back = python(QStringLiteral("import sys, email.utils\n"
                                                  "print(int(email.utils.parsedate_to_datetime("
                                                  "sys.stdin.read()).timestamp()))\n"),
                                   date);
    EXPECT_EQ(back.trimmed().toLongLong(), when.toSecsSinceEpoch());
}

TEST(MessageIdTest, WellFormedAndUniqueOverAThousand)
{
    QSet<QByteArray> ids;
    static const QRegularExpression form(QStringLiteral("^<[A-Za-z0-9.]+@example\\.org>$"));
    for (int i = 0; i < 1000; ++i) {
        const QByteArray id = mail::newMessageId("me@example.org");
        EXPECT_TRUE(form.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000);
    // An address without a usable domain still gives a well-formed id.
    EXPECT_TRUE(mail::newMessageId("nobody").endsWith("@localhost>"));
    EXPECT_TRUE(mail::newMessageId("x@bad..domain").endsWith("@localhost>"));
}

} // namespace
