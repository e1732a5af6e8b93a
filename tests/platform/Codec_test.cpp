#include "platform/Codec.h"

#include <gtest/gtest.h>

TEST(Codec, JisFormsBecomeTheirCodePage932Twins)
{
    const QString jis = QString::fromUtf8("\u301C\u2016\u2212\u2014\u00A2\u00A3\u00AC\u00A5\u203E");
    EXPECT_EQ(codec::toSjis(jis).toHex(' '), QByteArray("81 60 81 61 81 7c 81 5c 81 91 81 92 81 ca 5c 7e"));
    EXPECT_EQ(codec::fromSjis(QByteArray("\x81\x60", 2)), QString(QChar(0xFF5E)));
}

TEST(Codec, UnmappableCharactersBecomeOneByteAndAreNamedOnce)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // outside every JIS table
    QString unmappable;
    const QByteArray bytes = codec::toSjis(QStringLiteral("a") + emoji + QStringLiteral("あ") + emoji, &unmappable);
    EXPECT_EQ(bytes, QByteArray("a?\x82\xa0?"));
    EXPECT_EQ(unmappable, emoji);
    unmappable.clear();
    codec::toSjis(QStringLiteral("普通の文"), &unmappable);
    EXPECT_TRUE(unmappable.isEmpty());
}

TEST(Codec, BodyFilesAreUtf8WhenValidElseShiftJis)
{
    const QByteArray sjis("\x82\xa0\x82\xa2", 4);
    EXPECT_EQ(codec::decodeTextFile(sjis), QStringLiteral("あい"));
    EXPECT_EQ(codec::decodeTextFile(QByteArray("\xEF\xBB\xBF\xE3\x81\x82")), QStringLiteral("あ"));
    EXPECT_EQ(codec::decodeTextFile(QByteArray("\xE3\x81\x82")), QStringLiteral("あ"));
    EXPECT_EQ(codec::decodeTextFile(QByteArray("plain")), QStringLiteral("plain"));
}

TEST(Codec, LineBreaksBecomeCrLf)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"a\rb", "a\r\nb"},       {"a\nb", "a\r\nb"},         {"a\n\rb", "a\r\nb"},   {"a\r\nb", "a\r\nb"},
        {"a\r\n\r\nb", "a\r\n\r\nb"}, {"a\n\nb", "a\r\n\r\nb"}, {"\r", "\r\n"},         {"end\n", "end\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::normalizeLineBreaks(c.in), c.out) << c.in.toHex().constData();
        EXPECT_EQ(codec::normalizeLineBreaks(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
    }
}
