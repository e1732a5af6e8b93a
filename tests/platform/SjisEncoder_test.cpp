// The table-driven encoder against the conversion it stands in for: platform::toSjis (ICU's code
// page 932 with the JIS twins) after QStringDecoder's UTF-8 and normalizeLineBreaks. Every byte
// and every character reported missing must be the same, in context, at the encoder's and
// toSjis's block boundaries, for malformed UTF-8 and for half surrogate pairs.
#include "platform/Codec.h"
#include "platform/SjisEncoder.h"
#include "text/Budget.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace
{

using platform::SjisEncoder;
using Breaks = SjisEncoder::Breaks;

struct Encoded {
    QByteArray bytes;
    QString missing;
    bool operator==(const Encoded&) const = default;
};

void PrintTo(const Encoded& e, std::ostream* os)
{
    *os << e.bytes.size() << " bytes " << e.bytes.left(64).toHex(' ').constData() << ", missing "
        << e.missing.toUtf8().toHex(' ').constData();
}

Encoded reference(const QString& text, Breaks breaks)
{
    Encoded e;
    e.bytes =
        platform::toSjis(breaks == Breaks::CrLf ? platform::normalizeLineBreaks(text) : text, &e.missing);
    return e;
}

// What the encoder says of its own output, as the budget and the log take it on its word:
// the count of width changes, and under CrLf CR LF line breaks only.
void checkItsWord(const SjisEncoder& encoder, const QByteArray& bytes, Breaks breaks)
{
    ASSERT_TRUE(encoder.regular());
    EXPECT_EQ(encoder.modeSwitches(), text::CountModeSwitches(bytes));
    if (breaks == Breaks::CrLf) {
        EXPECT_EQ(platform::normalizeLineBreaks(bytes), bytes);
    }
}

Encoded fast(const QString& text, Breaks breaks)
{
    SjisEncoder encoder(breaks);
    Encoded e;
    encoder.encode(text, e.bytes);
    e.missing = encoder.unmappable();
    checkItsWord(encoder, e.bytes, breaks);
    return e;
}

std::optional<Encoded> referenceUtf8(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    if (decoder.hasError())
        return std::nullopt;
    return reference(text, Breaks::CrLf);
}

std::optional<Encoded> fastUtf8(QByteArrayView utf8)
{
    SjisEncoder encoder(Breaks::CrLf);
    Encoded e;
    if (!encoder.encodeUtf8(utf8, e.bytes))
        return std::nullopt;
    e.missing = encoder.unmappable();
    checkItsWord(encoder, e.bytes, Breaks::CrLf);
    return e;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (const int v : values)
        b += char(v);
    return b;
}

// Appends one code point (QString::fromUcs4 would drop a U+FEFF at the start).
void appendPoint(QString& s, char32_t cp)
{
    if (cp < 0x10000) {
        s.append(QChar(char16_t(cp)));
    } else {
        s.append(QChar(QChar::highSurrogate(cp)));
        s.append(QChar(QChar::lowSurrogate(cp)));
    }
}

QString everyBmpPoint()
{
    QString s;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF)
            appendPoint(s, cp);
    }
    return s;
}

// Beyond the Basic Multilingual Plane: a sample through every plane and the edges.
QList<char32_t> supplementarySample()
{
    QList<char32_t> points = {0x10000, 0x1F600, 0x1F4A9, 0x20000, 0x20B9F,
                              0x2A6D6, 0xE0001, 0xFFFFD, 0x10FFFF};
    for (char32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x1FF)
        points.append(cp);
    return points;
}

TEST(SjisEncoder, EveryBmpCodePointInContext)
{
    const QString all = everyBmpPoint();
    for (const Breaks breaks : {Breaks::Keep, Breaks::CrLf}) {
        EXPECT_EQ(fast(all, breaks), reference(all, breaks));
        // The same code points reversed and shuffled: nothing may depend on a neighbour.
        QString reversed = all;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(fast(reversed, breaks), reference(reversed, breaks));
        QString shuffled = all;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12));
        EXPECT_EQ(fast(shuffled, breaks), reference(shuffled, breaks));
    }
    EXPECT_EQ(fastUtf8(all.toUtf8()), referenceUtf8(all.toUtf8()));
    // And each alone, where a character at the start of an encoder might be treated otherwise.
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        QString one;
        appendPoint(one, cp);
        ASSERT_EQ(fast(one, Breaks::Keep), reference(one, Breaks::Keep)) << std::hex << unsigned(cp);
    }
}

TEST(SjisEncoder, SupplementaryCodePoints)
{
    QString text;
    for (const char32_t cp : supplementarySample()) {
        appendPoint(text, cp);
        appendPoint(text, U'\u3042');
        QString one;
        appendPoint(one, cp);
        EXPECT_EQ(fast(one, Breaks::Keep), reference(one, Breaks::Keep)) << std::hex << unsigned(cp);
        EXPECT_EQ(fastUtf8(one.toUtf8()), referenceUtf8(one.toUtf8())) << std::hex << unsigned(cp);
    }
    text += text; // each one met a second time: named once
    EXPECT_EQ(fast(text, Breaks::Keep), reference(text, Breaks::Keep));
    EXPECT_EQ(fastUtf8(text.toUtf8()), referenceUtf8(text.toUtf8()));
}

TEST(SjisEncoder, KnownBytes)
{
    // What toSjis gives today and what the encoder must keep: the control bytes of the
    // system's table (0x1A, 0x1C and 0x7F trade places), backslash and tilde as they stand,
    // the JIS twins, half-width katakana as single bytes, "?" for what is missing.
    const struct {
        const char* utf8;
        QByteArray sjis;
        const char16_t* missing;
    } cases[] = {
        {"\x1A\x1C\x7F", "\x7F\x1A\x1C", u""},
        {"\\~", "\\~", u""},
        {"\xC2\xA5\xE2\x80\xBE", "\x5C\x7E", u""},
        {"\xE3\x80\x9C\xE2\x88\x92", "\x81\x60\x81\x7C", u""},
        {"\xEF\xBD\xB1", "\xB1", u""},
        {"a\rb\nc\r\nd\n\re", "a\r\nb\r\nc\r\nd\r\ne", u""},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "?x", u"\uFEFF"},      // only the first mark is dropped
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "??", u"\uFFFE\uFFFF"}, // noncharacters are UTF-8
        {"\xED\x95\x9C\xF0\x9F\x98\x80\xED\x95\x9C", "???", u"\uD55C\U0001F600"},
        {"", "", u""},
    };
    for (const auto& c : cases) {
        const auto got = fastUtf8(QByteArrayView(c.utf8));
        ASSERT_TRUE(got) << c.utf8;
        EXPECT_EQ(got->bytes, c.sjis) << QByteArray(c.utf8).toHex(' ').constData();
        EXPECT_EQ(got->missing, QString(reinterpret_cast<const QChar*>(c.missing),
                                        std::char_traits<char16_t>::length(c.missing)))
            << QByteArray(c.utf8).toHex(' ').constData();
        EXPECT_EQ(got, referenceUtf8(QByteArrayView(c.utf8)));
    }
}

TEST(SjisEncoder, AsciiRunsWithEveryByteAtEveryPlace)
{
    // Plain ASCII goes sixteen and eight bytes at a time; any byte that is not printable ASCII,
    // wherever it stands in those, must leave that path.
    for (int v = 0; v < 0x100; ++v) {
        for (int at = 0; at < 40; ++at) {
            QByteArray text(44, 'x');
            text[at] = char(v);
            if (v >= 0xC2 && v < 0xE0)
                text[at + 1] = char(0xA5); // make it a whole character
            EXPECT_EQ(fastUtf8(text), referenceUtf8(text)) << v << " at " << at;
        }
    }
    // A CR LF inside a run is carried through with it; every other line break, and a CR LF cut
    // by the end of the text or followed by a character that is not ASCII, is not.
    const QByteArray breaks[] = {"\r\n",   "\n\r",     "\r\r",         "\n\n",
                                 "\r\r\n", "\r\n\r\n", "\r\n\xC2\xA5", "\r\n\xE3\x81\x82",
                                 "\r\n\t", "\r\n\x7F"};
    for (const QByteArray& lineEnd : breaks) {
        for (int at = 0; at < 40; ++at) {
            for (const int length : {at + int(lineEnd.size()), 44}) {
                QByteArray text(44, 'x');
                text.replace(at, lineEnd.size(), lineEnd);
                text.truncate(length);
                EXPECT_EQ(fastUtf8(text), referenceUtf8(text)) << lineEnd.toHex().constData() << " at " << at;
            }
        }
    }
}

TEST(SjisEncoder, MalformedUtf8IsRefusedExactlyWhereTheDecoderRefusesIt)
{
    const QByteArray malformed[] = {
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xC2",
        "\xC2\x41",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xE3\x81",
        "\xE3\x41\x82",
        "\xE3\x81\xC0",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x9F\x98",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xEF\xBB",
        "a\xE3\x81\r\n",
        "\xE3\x81\x82\x82",
    };
    for (const QByteArray& bad : malformed) {
        ASSERT_FALSE(referenceUtf8(bad)) << bad.toHex(' ').constData(); // the cases are malformed
        EXPECT_FALSE(fastUtf8(bad)) << bad.toHex(' ').constData();
        // At the start, in the middle and at the end of a longer valid text.
        const QByteArray longer = QByteArray(70000, 'a') + bad + "\xE3\x81\x82";
        EXPECT_FALSE(fastUtf8(longer)) << bad.toHex(' ').constData();
    }
    // Every sequence of two bytes, and of three and four bytes with the later bytes drawn from
    // the edges of the continuation range: accepted exactly when the decoder accepts them, and
    // then with the same bytes.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    QByteArray acceptedTogether;
    auto check = [&acceptedTogether](const QByteArray& seq) {
        const auto want = referenceUtf8(seq);
        const auto got = fastUtf8(seq);
        ASSERT_EQ(bool(got), bool(want)) << seq.toHex(' ').constData();
        if (want) {
            acceptedTogether += seq;
            acceptedTogether += '|';
        }
    };
    for (int a = 0; a < 0x100; ++a) {
        for (int b = 0; b < 0x100; ++b) {
            check(bytes({a, b}));
            if (a >= 0xE0) {
                for (const unsigned char c : edges) {
                    check(bytes({a, b, c}));
                    if (a >= 0xF0 && a <= 0xF7) {
                        for (const unsigned char d : edges)
                            check(bytes({a, b, c, d}));
                    }
                }
            }
        }
    }
    EXPECT_EQ(fastUtf8(acceptedTogether), referenceUtf8(acceptedTogether));
}

// Units where conversions go wrong: line breaks, ASCII (the swapped controls too), kana and
// kanji, characters Shift_JIS lacks inside and outside the Basic Multilingual Plane, the JIS
// twins, U+FEFF, and halves of surrogate pairs standing alone.
QString randomText(std::mt19937& rng, qsizetype units, bool wholePointsOnly)
{
    const char32_t points[] = {U'a',      U'\r',         U'\n',         U' ',      U'\x1A',
                               U'\x7F',   U'\\',         U'~',          U'\u3042', U'\u6F22',
                               U'\uFF71', U'\u301C',     U'\u00A5',     U'\uD55C', U'\uFEFF',
                               U'\uFFFF', U'\U0001F600', U'\U00020B9F', U'\u00E9'};
    QString s;
    while (s.size() < units) {
        const unsigned pick = rng() % (std::size(points) + (wholePointsOnly ? 0 : 3));
        if (pick < std::size(points))
            appendPoint(s, points[pick]);
        else if (pick == std::size(points))
            s.append(QChar(char16_t(0xD83D))); // a high half alone (unless a low one follows)
        else if (pick == std::size(points) + 1)
            s.append(QChar(char16_t(0xDE00))); // a low half alone
        else
            s.append(QString(int(rng() % 40), QChar(u'x'))); // a run of plain ASCII
    }
    return s;
}

TEST(SjisEncoder, RandomTextsAcrossEveryBlockBoundary)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 48; ++round) {
        // Lengths about toSjis's 4096-unit blocks and the encoder's 64 Ki-unit stretches.
        const qsizetype lengths[] = {1, 7, 4095, 4097, 8200, 65535, 65537, 70000};
        const qsizetype units = lengths[round % std::size(lengths)] + qsizetype(rng() % 3);
        const bool whole = round % 3 == 0;
        const QString text = randomText(rng, units, whole);
        for (const Breaks breaks : {Breaks::Keep, Breaks::CrLf})
            ASSERT_EQ(fast(text, breaks), reference(text, breaks)) << "round " << round;
        if (whole) {
            ASSERT_EQ(fastUtf8(text.toUtf8()), referenceUtf8(text.toUtf8())) << "round " << round;
        }
    }
}

TEST(SjisEncoder, HalfPairsWhereToSjisBlocksEnd)
{
    // toSjis keeps the unit after a high half at a block's end in that block; a second high
    // half there then stands alone, although a low half follows it. Line breaks made CR LF
    // before it shift where the blocks end.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    for (qsizetype at = 4090; at <= 4100; ++at) {
        for (const qsizetype breaks : {0, 1, 3}) {
            QString text(at - breaks, QChar(u'a'));
            for (qsizetype b = 0; b < breaks; ++b)
                text.insert(b * 7, QChar(u'\n'));
            text += high;
            text += high;
            text += low;
            text += high;
            text += QStringLiteral("tail");
            for (const Breaks mode : {Breaks::Keep, Breaks::CrLf})
                ASSERT_EQ(fast(text, mode), reference(text, mode)) << at << " " << breaks;
        }
    }
    // Halves named in the list match as text: a lone high and a lone low met one after the
    // other spell the pair, which is then not named again.
    QString text;
    text += high;
    text += QChar(u'x');
    text += low;
    appendPoint(text, U'\U0001F600');
    EXPECT_EQ(fast(text, Breaks::Keep), reference(text, Breaks::Keep));
}

TEST(SjisEncoder, CallsFollowOneAnother)
{
    // Pieces of one text: a CR LF or LF CR pair cut between two calls is still one break, the
    // characters missing are named once over all calls, the bytes are the whole text's.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const QString text = randomText(rng, qsizetype(rng() % 300) + 1, true);
        SjisEncoder encoder(Breaks::CrLf);
        Encoded got;
        for (qsizetype from = 0; from < text.size();) {
            qsizetype n = qsizetype(rng() % 20) + 1;
            n = std::min(n, text.size() - from);
            if (text.at(from + n - 1).isHighSurrogate() && from + n < text.size())
                ++n; // never between the halves of a pair: each call stands alone for those
            encoder.encode(QStringView(text).sliced(from, n), got.bytes);
            from += n;
        }
        got.missing = encoder.unmappable();
        ASSERT_EQ(got, reference(text, Breaks::CrLf)) << "round " << round;
        checkItsWord(encoder, got.bytes, Breaks::CrLf);
    }
    // A UTF-8 text after a UTF-16 one: the LF that completes the CR is dropped.
    SjisEncoder encoder(Breaks::CrLf);
    QByteArray out;
    encoder.encode(u"a\r", out);
    ASSERT_TRUE(encoder.encodeUtf8("\nb", out));
    EXPECT_EQ(out, QByteArray("a\r\nb"));
}

} // namespace
