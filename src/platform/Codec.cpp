#include "platform/Codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform
{

namespace
{

// ICU's code page 932 table refuses these JIS X 0208 code points; Windows maps
// the same keyboard characters to the listed twins.
char16_t cp932Twin(char16_t c)
{
    switch (c) {
    case 0x301C:
        return 0xFF5E; // WAVE DASH -> FULLWIDTH TILDE (0x8160)
    case 0x2016:
        return 0x2225; // DOUBLE VERTICAL LINE -> PARALLEL TO (0x8161)
    case 0x2212:
        return 0xFF0D; // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS (0x817C)
    case 0x2014:
        return 0x2015; // EM DASH -> HORIZONTAL BAR (0x815C)
    case 0x00A2:
        return 0xFFE0; // CENT SIGN (0x8191)
    case 0x00A3:
        return 0xFFE1; // POUND SIGN (0x8192)
    case 0x00AC:
        return 0xFFE2; // NOT SIGN (0x81CA)
    case 0x00A5:
        return 0x005C; // YEN SIGN -> 0x5C
    case 0x203E:
        return 0x007E; // OVERLINE -> 0x7E
    default:
        return c;
    }
}

// The encoder keeps a count of the characters it could not map, but only shows whether it
// is zero, and for the system's converters a reset does not clear it. Reading the count
// before and after a call tells whether that call met one.
class CountingEncoder : public QStringEncoder
{
public:
    explicit CountingEncoder(const char* name) : QStringEncoder(name) {}
    qsizetype unmapped() const { return state.invalidChars; }
};

// Text goes to the encoder in blocks of this many UTF-16 units, copied with their twins.
constexpr qsizetype kBlock = 4096;

constexpr bool isSurrogate(char16_t c)
{
    return (c & 0xF800) == 0xD800;
}
constexpr bool isHighSurrogate(char16_t c)
{
    return (c & 0xFC00) == 0xD800;
}
constexpr bool isLowSurrogate(char16_t c)
{
    return (c & 0xFC00) == 0xDC00;
}

} // namespace

namespace
{

// Converts one stretch of a block; a stretch the table cannot take whole is halved until
// each character it lacks stands alone and becomes "?". `lacking` hears of each of them,
// left to right, by its offset in the stretch and its length in UTF-16 units.
template <class Lacking>
char* encodeStretch(CountingEncoder& enc, const char16_t* units, qsizetype length, char* out,
                    Lacking&& lacking, qsizetype offset = 0)
{
    if (length == 0)
        return out;
    const qsizetype before = enc.unmapped();
    char* const end = enc.appendToBuffer(out, QStringView(units, length));
    if (enc.unmapped() == before)
        return end;
    const bool onePoint =
        length == 1 || (length == 2 && isHighSurrogate(units[0]) && isLowSurrogate(units[1]));
    if (onePoint) {
        *out = '?';
        lacking(offset, length);
        return out + 1;
    }
    qsizetype half = length / 2;
    if (isHighSurrogate(units[half - 1]) && isLowSurrogate(units[half]))
        ++half; // never between the halves of a pair
    out = encodeStretch(enc, units, half, out, lacking, offset);
    return encodeStretch(enc, units + half, length - half, out, lacking, offset + half);
}

} // namespace

QByteArray toSjis(const QString& text, QString* unmappable)
{
    // One encoder for the whole text, fed in blocks. A clean block costs one call; a block
    // holding characters the table lacks is halved down to them, so a few such characters
    // cost a few short calls more, not a converter each.
    const qsizetype n = text.size();
    if (n == 0)
        return QByteArray();
    CountingEncoder enc("Shift_JIS");
    Q_ASSERT(enc.isValid());
    const qsizetype slack = enc.requiredSpace(kBlock + 1);
    // Every unit gives at most two bytes, so the slack always covers the next block.
    QByteArray bytes(2 * n + slack, Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    char16_t block[kBlock + 1];

    for (qsizetype i = 0; i < n;) {
        qsizetype len = std::min(kBlock, n - i);
        if (isHighSurrogate(src[i + len - 1]) && i + len < n)
            ++len; // keep a pair in one block
        for (qsizetype k = 0; k < len; ++k)
            block[k] = cp932Twin(src[i + k]);
        Q_ASSERT(bytes.size() - (out - bytes.constData()) >= enc.requiredSpace(len));
        const auto lacking = [&](qsizetype at, qsizetype units) {
            if (!unmappable)
                return;
            const QString original = text.mid(i + at, units);
            if (!unmappable->contains(original))
                unmappable->append(original);
        };
        // Half a pair is no character: the encoder would hold a high half back for the next
        // call, so it never gets one; it becomes "?" here.
        qsizetype from = 0;
        for (qsizetype k = 0; k < len; ++k) {
            if (!isSurrogate(block[k]))
                continue;
            if (isHighSurrogate(block[k]) && k + 1 < len && isLowSurrogate(block[k + 1])) {
                ++k;
                continue;
            }
            out = encodeStretch(enc, block + from, k - from, out, lacking, from);
            *out++ = '?';
            lacking(k, 1);
            from = k + 1;
        }
        if (from < len)
            out = encodeStretch(enc, block + from, len - from, out, lacking, from);
        i += len;
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

QString unmappableMessage(Refused what, const QString& characters)
{
    switch (what) {
    case Refused::Send:
        return QStringLiteral("Shift_JISで表せない文字が含まれているため送信できません：") + characters;
    case Refused::Save:
        return QStringLiteral("Shift_JISで表せない文字が含まれているため保存できません：") + characters;
    case Refused::Compact:
        return QStringLiteral("Shift_JISで表せない文字が含まれているためダイエットできません：") + characters;
    }
    return characters;
}

QString fromSjis(const QByteArray& bytes)
{
    QStringDecoder dec("Shift_JIS");
    return dec.decode(bytes);
}

QString decodeTextFile(const QByteArray& raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(raw); // drops a leading byte-order mark
    if (!utf8.hasError())
        return asUtf8;
    return fromSjis(raw);
}

namespace
{

// The next CR or LF in [p, end), or end: sixteen bytes or eight UTF-16 units at a time where
// the machine has the instructions, so that the text between line breaks costs one look per
// block instead of two tests per character.
template <class C> const C* nextBreak(const C* p, const C* end)
{
#if defined(__SSE2__)
    constexpr qsizetype kLanes = 16 / qsizetype(sizeof(C));
    while (end - p >= kLanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit;
        if constexpr (sizeof(C) == 1)
            hit =
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        else
            hit = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\r')),
                               _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask != 0)
            return p + std::countr_zero(mask) / qsizetype(sizeof(C));
        p += kLanes;
    }
#endif
    while (p < end && *p != C('\r') && *p != C('\n'))
        ++p;
    return p;
}

// The first line break that is not a CR LF pair, or end.
template <class C> const C* firstOtherBreak(const C* p, const C* end)
{
    for (p = nextBreak(p, end); p < end; p = nextBreak(p + 2, end)) {
        if (*p != C('\r') || p + 1 == end || p[1] != C('\n'))
            return p;
    }
    return end;
}

// A text whose every line break is CR LF already comes back as it is, shared; otherwise the
// runs between line breaks are copied whole.
template <class S, class C> S normalize(const S& in)
{
    const C* const begin = reinterpret_cast<const C*>(in.constData());
    const C* const end = begin + in.size();
    const C* p = firstOtherBreak(begin, end);
    if (p == end)
        return in;
    using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(in.constData())>>; // char or QChar
    static const Unit kCrLf[2] = {Unit(C('\r')), Unit(C('\n'))};
    S out;
    out.reserve(in.size() + in.size() / 16 + 2);
    out.append(in.constData(), p - begin);
    while (p < end) {
        const C* const q = nextBreak(p, end);
        out.append(in.constData() + (p - begin), q - p);
        if (q == end)
            break;
        out.append(kCrLf, 2);
        const C partner = *q == C('\r') ? C('\n') : C('\r');
        p = (q + 1 < end && q[1] == partner) ? q + 2 : q + 1;
    }
    return out;
}

} // namespace

QByteArray normalizeLineBreaks(const QByteArray& bytes)
{
    return normalize<QByteArray, char>(bytes);
}

QString normalizeLineBreaks(const QString& text)
{
    return normalize<QString, char16_t>(text);
}

namespace
{

// Per UTF-16 unit: 0 not looked up yet, else 1 + the image's code (single byte, or the pair
// with its lead byte high), filled the first time a unit is met.
struct ImageTable {
    std::array<quint16, 0x10000> code{};
    std::array<quint8, 0x10000> size{};
};

ImageTable& imageTable()
{
    static ImageTable t;
    return t;
}

// The double-byte character that stands for a unit Shift_JIS lacks (□, 0x81A0).
constexpr quint16 kBeyondShiftJis = 0x81A0;

constexpr bool isLeadByte(unsigned b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Set once a unit's image would not read back as that one unit (none does with the system's table).
std::atomic<bool> g_imageIrregular{false};

void lookUp(ImageTable& t, char16_t unit)
{
    quint16 code = kBeyondShiftJis;
    quint8 size = 2;
    if (!QChar::isSurrogate(unit)) {
        QString missing;
        const QByteArray sjis = toSjis(QString(QChar(unit)), &missing);
        if (missing.isEmpty() && sjis.size() == 1) {
            code = quint8(sjis[0]);
            size = 1;
        } else if (missing.isEmpty() && sjis.size() == 2) {
            code = quint16(quint8(sjis[0]) << 8 | quint8(sjis[1]));
        }
    }
    if (size == 1 ? isLeadByte(code) : !isLeadByte(code >> 8))
        g_imageIrregular.store(true, std::memory_order_relaxed);
    t.code[unit] = code;
    t.size[unit] = size;
}

} // namespace

QByteArray budgetImage(QStringView text)
{
    ImageTable& t = imageTable();
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char* o = out.data();
    for (const QChar qc : text) {
        const char16_t u = qc.unicode();
        if (t.size[u] == 0)
            lookUp(t, u);
        if (t.size[u] == 1) {
            *o++ = char(t.code[u]);
        } else {
            *o++ = char(t.code[u] >> 8);
            *o++ = char(t.code[u] & 0xFF);
        }
    }
    out.truncate(o - out.constData());
    return out;
}

int budgetWidth(char16_t unit)
{
    ImageTable& t = imageTable();
    if (t.size[unit] == 0)
        lookUp(t, unit);
    return t.size[unit];
}

bool budgetWidthsRegular()
{
    return !g_imageIrregular.load(std::memory_order_relaxed);
}

bool budgetDoubleWidth(char16_t unit)
{
    ImageTable& t = imageTable();
    if (t.size[unit] == 0)
        lookUp(t, unit);
    return t.size[unit] == 2;
}

} // namespace platform
