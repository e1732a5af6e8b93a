#include "platform/Codec.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

TEST(Codec, JisFormsBecomeTheirCodePage932Twins)
{
    const QString jis = QString::fromUtf8("\u301C\u2016\u2212\u2014\u00A2\u00A3\u00AC\u00A5\u203E");
    EXPECT_EQ(platform::toSjis(jis).toHex(' '),
              QByteArray("81 60 81 61 81 7c 81 5c 81 91 81 92 81 ca 5c 7e"));
    EXPECT_EQ(platform::fromSjis(QByteArray("\x81\x60", 2)), QString(QChar(0xFF5E)));
}

TEST(Codec, UnmappableCharactersBecomeOneByteAndAreNamedOnce)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // outside every JIS table
    QString unmappable;
    const QByteArray bytes =
        platform::toSjis(QStringLiteral("a") + emoji + QStringLiteral("あ") + emoji, &unmappable);
    EXPECT_EQ(bytes, QByteArray("a?\x82\xa0?"));
    EXPECT_EQ(unmappable, emoji);
    unmappable.clear();
    platform::toSjis(QStringLiteral("普通の文"), &unmappable);
    EXPECT_TRUE(unmappable.isEmpty());
}

TEST(Codec, BodyFilesAreUtf8WhenValidElseShiftJis)
{
    const QByteArray sjis("\x82\xa0\x82\xa2", 4);
    EXPECT_EQ(platform::decodeTextFile(sjis), QStringLiteral("あい"));
    EXPECT_EQ(platform::decodeTextFile(QByteArray("\xEF\xBB\xBF\xE3\x81\x82")), QStringLiteral("あ"));
    EXPECT_EQ(platform::decodeTextFile(QByteArray("\xE3\x81\x82")), QStringLiteral("あ"));
    EXPECT_EQ(platform::decodeTextFile(QByteArray("plain")), QStringLiteral("plain"));
}

TEST(Codec, LineBreaksBecomeCrLf)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"a\rb", "a\r\nb"},           {"a\nb", "a\r\nb"},       {"a\n\rb", "a\r\nb"}, {"a\r\nb", "a\r\nb"},
        {"a\r\n\r\nb", "a\r\n\r\nb"}, {"a\n\nb", "a\r\n\r\nb"}, {"\r", "\r\n"},       {"end\n", "end\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::normalizeLineBreaks(c.in), c.out) << c.in.toHex().constData();
        EXPECT_EQ(platform::normalizeLineBreaks(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
    }
}

namespace
{

// The rule one character at a time: a lone CR, a lone LF and an LF CR pair each become CR LF.
QByteArray lineBreaksByTheRule(const QByteArray& in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += "\r\n";
        const char partner = c == '\r' ? '\n' : '\r';
        if (i + 1 < in.size() && in[i + 1] == partner)
            ++i;
    }
    return out;
}

} // namespace

TEST(Codec, LineBreaksBecomeCrLfInLongTextsOfBothWidths)
{
    // Breaks of every kind at every place of the blocks the search takes at once (16 bytes, 8
    // UTF-16 units), runs longer than a block between them, and texts already in CR LF, which
    // come back as they are. Fixed seed, bounded.
    const QByteArray alphabets[] = {"\r\n", "ab\r", "abcdefghijklmnopqrstuvwxy\n", "a\r\n", "\n\r"};
    QRandomGenerator gen(3);
    for (int round = 0; round < 500; ++round) {
        const QByteArray& alphabet = alphabets[round % std::size(alphabets)];
        QByteArray in;
        const qsizetype size = gen.bounded(0, 120);
        for (qsizetype i = 0; i < size; ++i)
            in += alphabet[gen.bounded(int(alphabet.size()))];
        if (round % 7 == 0)
            in = lineBreaksByTheRule(in); // CR LF throughout
        const QByteArray expected = lineBreaksByTheRule(in);
        ASSERT_EQ(platform::normalizeLineBreaks(in), expected) << in.toHex().constData();
        ASSERT_EQ(platform::normalizeLineBreaks(QString::fromLatin1(in)), QString::fromLatin1(expected))
            << in.toHex().constData();
    }
}

namespace
{

// The conversion as first written: every code point on its own, through a fresh encoder,
// with the code-page-932 twins of the JIS forms.
QByteArray referenceToSjis(const QString& text, QString* unmappable)
{
    const auto twin = [](char16_t c) -> char16_t {
        switch (c) {
        case 0x301C:
            return 0xFF5E;
        case 0x2016:
            return 0x2225;
        case 0x2212:
            return 0xFF0D;
        case 0x2014:
            return 0x2015;
        case 0x00A2:
            return 0xFFE0;
        case 0x00A3:
            return 0xFFE1;
        case 0x00AC:
            return 0xFFE2;
        case 0x00A5:
            return 0x005C;
        case 0x203E:
            return 0x007E;
        default:
            return c;
        }
    };
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        QString one = text.mid(i, n);
        for (QChar& c : one)
            c = QChar(twin(c.unicode()));
        QStringEncoder enc("Shift_JIS");
        const QByteArray b = enc.encode(one);
        if (enc.hasError() || b.isEmpty()) {
            out += '?';
            if (!unmappable->contains(text.mid(i, n)))
                unmappable->append(text.mid(i, n));
        } else {
            out += b;
        }
        i += n;
    }
    return out;
}

// Characters placed around the encoder's block edges (every 4096 UTF-16 units), so that a
// fault in handing text over block by block shows as a byte out of place.
TEST(Codec, LongTextsAgreeWithCharacterByCharacterConversion)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // outside the BMP
    const QString hangul = QString::fromUtf8("\xED\x95\x9C");    // 한: in the BMP, not in the table
    const QString filler = QString::fromUtf8("日本語のテキスト abc ｶﾀｶﾅ\u301C\u00A5\r\n");
    const struct {
        const char* name;
        QList<qsizetype> at;
        QString odd;
    } cases[] = {
        {"clean", {}, {}},
        {"emojiAcrossTheFirstEdge", {4095}, emoji},
        {"emojiRightAfterAnEdge", {4096, 8192}, emoji},
        {"hangulEitherSideOfAnEdge", {4095, 4096, 12287}, hangul},
        {"hangulFirstAndLast", {0, -1}, hangul},
        {"emojiEverywhere", {1, 2, 3, 4094, 4095, 4096, 9000}, emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        while (text.size() < 3 * 4096 + 100)
            text += filler;
        QList<qsizetype> at = c.at;
        for (qsizetype& a : at)
            a = a < 0 ? text.size() : a;
        std::sort(at.rbegin(), at.rend()); // the last first, so none splits another
        for (qsizetype a : at)
            text.insert(a, c.odd);
        QString got, expected;
        const QByteArray bytes = platform::toSjis(text, &got);
        EXPECT_EQ(bytes, referenceToSjis(text, &expected));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got, c.odd);
        EXPECT_EQ(platform::toSjis(text), bytes); // no list asked for: the same bytes
    }
}

// Dense and scattered mixtures: many characters the table lacks in one block, pairs and
// half pairs among them.
TEST(Codec, MixturesAgreeWithCharacterByCharacterConversion)
{
    const QStringList pieces = {QStringLiteral("abc "),
                                QStringLiteral("日本語"),
                                QStringLiteral("ｶﾅ"),
                                QString::fromUtf8("\u301C\u2212\u00A5"),
                                QString::fromUtf8("\xED\x95\x9C"),
                                QString::fromUtf8("\xE2\x98\x83"),
                                QString::fromUtf8("\xF0\x9F\x98\x80"),
                                QString::fromUtf8("\xF0\xA0\xAE\xB7"),
                                QString(QChar(char16_t(0xD800))),
                                QString(QChar(char16_t(0xDC00))),
                                QStringLiteral("\r\n")};
    std::mt19937 random(932);
    for (int round = 0; round < 40; ++round) {
        QString text;
        const int length = int(random() % 3000) * (round % 3 == 0 ? 3 : 1);
        const int oddEvery = 1 + int(random() % 40);
        for (int k = 0; k < length; ++k)
            text += pieces[k % oddEvery == 0 ? qsizetype(random() % pieces.size()) : qsizetype(random() % 4)];
        QString got, expected;
        const QByteArray bytes = platform::toSjis(text, &got);
        ASSERT_EQ(bytes, referenceToSjis(text, &expected)) << "round " << round;
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

TEST(Codec, EveryUnmappableCharacterIsNamedOnceInOrder)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString hangul = QString::fromUtf8("\xED\x95\x9C");
    const QString snowman = QString::fromUtf8("\xE2\x98\x83"); // ☃
    QString text = hangul + QStringLiteral("あ") + emoji;
    text += QString(5000, QLatin1Char('x')) + snowman + hangul + emoji + snowman;
    QString unmappable;
    const QByteArray bytes = platform::toSjis(text, &unmappable);
    EXPECT_EQ(unmappable, hangul + emoji + snowman);
    EXPECT_EQ(bytes.count('?'), 6);
    EXPECT_EQ(bytes.size(), 6 + 2 + 5000);
}

// Half a surrogate pair is no character at all: it is refused like one the table lacks.
TEST(Codec, LoneSurrogatesAreUnmappable)
{
    const QChar high(char16_t(0xD83D)), low(char16_t(0xDE00));
    for (const QString& text : {QString(high), QString(low) + QStringLiteral("a"),
                                QStringLiteral("a") + high + QStringLiteral("b"), QString(low) + high}) {
        QString unmappable;
        const QByteArray bytes = platform::toSjis(text, &unmappable);
        EXPECT_EQ(bytes.count('?'), text.count(high) + text.count(low)) << bytes.constData();
        EXPECT_FALSE(unmappable.isEmpty());
    }
}

} // namespace
