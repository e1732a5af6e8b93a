#include "platform/SjisEncoder.h"

#include "platform/Codec.h"

#include <QHash>
#include <QtEndian>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>

namespace platform
{

namespace
{

// What toSjis gives for one code point alone, in 16 bits whose low byte comes first, so that
// a double-byte answer is stored as it stands: lead | trail << 8 for a lead from 2 up; 1 | b << 8
// the single byte b; 0 not asked yet; kMissing "?" and the character reported; kOther any
// other answer (none today), asked again each time it is met.
enum : quint16 { kUnknown = 0, kSingleMark = 1, kMissing = 0x100, kOther = 0x200 };

constexpr quint16 single(unsigned b)
{
    return quint16(kSingleMark | b << 8);
}
constexpr bool isDouble(quint16 e)
{
    return (e & 0xFF) >= 2;
}
constexpr bool isSingle(quint16 e)
{
    return (e & 0xFF) == kSingleMark;
}
// Writes the two bytes of a double-byte answer.
inline void store(char* o, quint16 e)
{
    qToLittleEndian<quint16>(e, o);
}

// The Basic Multilingual Plane, shared by every encoder; entries are written once with the
// value toSjis gives, so two threads filling the same one write the same value. The entries of
// the surrogates are never asked for and stay kUnknown (encodeUtf8 relies on that).
std::atomic<quint16> g_bmp[0x10000];

// Code points beyond it are rare in a message (and Shift_JIS holds none of them today).
std::mutex g_supplementaryMutex;
QHash<char32_t, quint16> g_supplementary;

constexpr bool isHighSurrogate(char16_t c)
{
    return (c & 0xFC00) == 0xD800;
}
constexpr bool isLowSurrogate(char16_t c)
{
    return (c & 0xFC00) == 0xDC00;
}
constexpr bool isSurrogate(char16_t c)
{
    return (c & 0xF800) == 0xD800;
}

QString onePoint(char32_t cp)
{
    // Not QString::fromUcs4 or fromUtf16: they drop a leading U+FEFF as a byte-order mark.
    QString s;
    if (cp < 0x10000) {
        s.append(QChar(char16_t(cp)));
    } else {
        s.append(QChar(QChar::highSurrogate(cp)));
        s.append(QChar(QChar::lowSurrogate(cp)));
    }
    return s;
}

quint16 askCodec(char32_t cp, QByteArray* bytes = nullptr)
{
    QString missing;
    const QByteArray b = toSjis(onePoint(cp), &missing);
    if (!missing.isEmpty())
        return kMissing;
    if (b.size() == 1)
        return single(static_cast<unsigned char>(b[0]));
    if (b.size() == 2 && static_cast<unsigned char>(b[0]) >= 2)
        return quint16(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8);
    if (bytes)
        *bytes = b;
    return kOther;
}

constexpr bool isLead(unsigned b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Set once an answer of toSjis is not a well-formed Shift_JIS character of its own (none is,
// today): a single byte in a lead byte's range, two bytes that do not start with one, a CR or
// LF byte for another character, or any other number of bytes. Until then what an encoder
// writes falls into characters exactly as it wrote them (SjisEncoder::regular()).
std::atomic<bool> g_irregular{false};

quint16 answerOf(char32_t cp)
{
    const quint16 e = askCodec(cp);
    bool regular = true;
    if (e == kOther) {
        regular = false;
    } else if (isSingle(e)) {
        const unsigned b = e >> 8;
        regular = !isLead(b) && ((b != '\r' && b != '\n') || b == cp);
    } else if (isDouble(e)) {
        const unsigned trail = e >> 8;
        regular = isLead(e & 0xFF) && trail != '\r' && trail != '\n';
    }
    if (!regular)
        g_irregular.store(true, std::memory_order_relaxed);
    return e;
}

quint16 entryOf(char32_t cp)
{
    if (cp < 0x10000) {
        quint16 e = g_bmp[cp].load(std::memory_order_relaxed);
        if (e == kUnknown) {
            e = answerOf(cp);
            g_bmp[cp].store(e, std::memory_order_relaxed);
        }
        return e;
    }
    {
        const std::lock_guard<std::mutex> lock(g_supplementaryMutex);
        const auto it = g_supplementary.constFind(cp);
        if (it != g_supplementary.constEnd())
            return *it;
    }
    const quint16 e = answerOf(cp);
    const std::lock_guard<std::mutex> lock(g_supplementaryMutex);
    g_supplementary.insert(cp, e);
    return e;
}

// The ASCII bytes that toSjis gives back unchanged (not all are: code page 932 as the system's
// table has it swaps 0x1A, 0x1C and 0x7F); a run of them is copied as it stands.
struct Ascii {
    bool asIs[0x80];
    int mostBytes; // the longest answer for an ASCII character
    int crLfBytes; // the bytes of CR and LF together
};

const Ascii& ascii()
{
    static const Ascii table = [] {
        Ascii t{};
        t.mostBytes = 1;
        QByteArray bytes;
        auto length = [&bytes](quint16 e, char32_t cp) -> int {
            if (e == kMissing || isSingle(e))
                return 1;
            if (e == kOther) {
                askCodec(cp, &bytes);
                return int(bytes.size());
            }
            return 2;
        };
        for (char32_t c = 0; c < 0x80; ++c) {
            const quint16 e = entryOf(c);
            t.asIs[c] = e == single(c);
            t.mostBytes = std::max(t.mostBytes, length(e, c));
        }
        t.crLfBytes = length(entryOf(U'\r'), U'\r') + length(entryOf(U'\n'), U'\n');
        return t;
    }();
    return table;
}

// The bytes among the eight (in memory order, little-endian) that do not lie in 0x20..0x7E, a
// high bit each: exact up to and including the first such byte, which is all a caller reads
// (the carries and borrows that blur the bytes beyond it start there).
inline quint64 notPrintableAscii(quint64 w)
{
    constexpr quint64 kOnes = 0x0101010101010101ull;
    constexpr quint64 kHigh = 0x8080808080808080ull;
    return (w | (w + kOnes) | ((w - 0x20 * kOnes) & ~w)) & kHigh;
}

// toSjis feeds its encoder in blocks of this many UTF-16 units (a pair is never cut: a block
// that would end between a high half and what follows takes one unit more). Half a pair is
// matched with its other half only inside a block, which decides what a high half followed by
// a high half at a block's end gives; the blocks are kept here for that alone.
constexpr qsizetype kToSjisBlock = 4096;

} // namespace

SjisEncoder::SjisEncoder(Breaks breaks) : m_breaks(breaks)
{
    const Ascii& a = ascii();
    m_maxBytesPerUnit = std::max({2, a.mostBytes, breaks == Breaks::CrLf ? a.crLfBytes : 0});
    m_printableAsIs = true;
    for (int c = 0; c < 0x80; ++c) {
        m_copy[c] = a.asIs[c] && !(breaks == Breaks::CrLf && (c == '\r' || c == '\n'));
        if (c >= 0x20 && c < 0x7F)
            m_printableAsIs = m_printableAsIs && m_copy[c];
    }
    // A line break's bytes, when CR and LF map as any character does (always, today).
    for (const char32_t c : {U'\r', U'\n'}) {
        const quint16 e = entryOf(c);
        if (isDouble(e)) {
            m_breakBytes += char(e & 0xFF);
            m_breakBytes += char(e >> 8);
        } else if (isSingle(e)) {
            m_breakBytes += char(e >> 8);
        } else {
            m_breakBytes.clear();
            break;
        }
    }
    // Under CrLf the widths and breaks are known only while a line break is CR LF.
    m_irregular = breaks == Breaks::CrLf && m_breakBytes != QByteArrayView("\r\n");
}

bool SjisEncoder::regular() const
{
    return !m_irregular && !g_irregular.load(std::memory_order_relaxed);
}

char* SjisEncoder::reserveFor(QByteArray& out, char* o, qsizetype units) const
{
    const qsizetype used = o - out.data();
    const qsizetype need = used + units * m_maxBytesPerUnit + 16;
    if (out.size() < need)
        out.resize(std::max(need, out.size() + out.size() / 2));
    return out.data() + used;
}

void SjisEncoder::report(char32_t cp, QStringView original)
{
    if (!m_halves) {
        if (m_missing.contains(cp))
            return;
        m_missing.insert(cp);
        m_unmappable.append(original);
        return;
    }
    // Once half a pair stands in the list, "already there" is a search of the text, as in
    // toSjis: two halves next to each other in the list match the pair they spell.
    if (!m_unmappable.contains(original))
        m_unmappable.append(original);
}

char* SjisEncoder::emitSlow(char32_t cp, QStringView original, char* o, QByteArray& out)
{
    m_irregular = true;
    QByteArray bytes;
    if (askCodec(cp, &bytes) != kOther) {
        // toSjis answered otherwise this time: take its new answer.
        QString missing;
        bytes = toSjis(onePoint(cp), &missing);
        if (!missing.isEmpty()) {
            report(cp, original);
            bytes = QByteArrayLiteral("?");
        }
    }
    // Room for these bytes on top of what the rest of the input was promised.
    const qsizetype used = o - out.data();
    out.resize(out.size() + bytes.size());
    o = out.data() + used;
    std::copy(bytes.cbegin(), bytes.cend(), o);
    return o + bytes.size();
}

char* SjisEncoder::put(char32_t cp, QStringView original, char* o, QByteArray& out, int& width)
{
    const quint16 e = entryOf(cp);
    width = 1;
    if (isDouble(e)) {
        store(o, e);
        width = 2;
        return o + 2;
    }
    if (isSingle(e)) {
        *o = char(e >> 8);
        return o + 1;
    }
    if (e == kMissing) {
        *o = '?';
        report(cp, original);
        return o + 1;
    }
    return emitSlow(cp, original, o, out);
}

SjisEncoder::BreakPair SjisEncoder::breakPair() const
{
    const bool two = m_breakBytes.size() == 2;
    return {two, two ? m_breakBytes[0] : '\0', two ? m_breakBytes[1] : '\0'};
}

template <typename Unit>
Q_ALWAYS_INLINE qsizetype SjisEncoder::crLfBreak(const Unit* at, const Unit* end, BreakPair breaks, char*& o,
                                                 QByteArray& out)
{
    if (breaks.two) {
        o[0] = breaks.first;
        o[1] = breaks.second;
        o += 2;
    } else {
        o = lineBreak(o, out);
    }
    const Unit partner = *at == Unit('\r') ? Unit('\n') : Unit('\r');
    if (at + 1 < end && at[1] == partner)
        return 2;
    if (at + 1 == end)
        m_skip = char16_t(partner);
    return 1;
}

char* SjisEncoder::lineBreak(char* o, QByteArray& out)
{
    if (m_breakBytes.size() == 2) {
        o[0] = m_breakBytes[0];
        o[1] = m_breakBytes[1];
        return o + 2;
    }
    if (!m_breakBytes.isEmpty()) {
        std::copy(m_breakBytes.cbegin(), m_breakBytes.cend(), o);
        return o + m_breakBytes.size();
    }
    // Not CR LF: regular() then vouches for nothing, so the widths do not matter.
    const char16_t cr = u'\r';
    const char16_t lf = u'\n';
    int width = 0;
    o = put(U'\r', QStringView(&cr, 1), o, out, width);
    return put(U'\n', QStringView(&lf, 1), o, out, width);
}

void SjisEncoder::encode(QStringView text, QByteArray& out)
{
    const char16_t* const s = text.utf16();
    const qsizetype n = text.size();
    if (n == 0)
        return;
    const bool crLf = m_breaks == Breaks::CrLf;
    qsizetype k = 0;
    if (m_skip != 0 && s[0] == m_skip)
        ++k;
    m_skip = 0;
    const qsizetype first = k;
    // Positions in the text as toSjis sees it, its line breaks made CR LF: `grown` is what the
    // breaks added before the unit at k, whose position is then k - first + grown.
    qsizetype grown = 0;
    qsizetype blockStart = 0;
    qsizetype blockEnd = kToSjisBlock;
    const BreakPair breaks = breakPair();
    // The width of the last character written, and the changes of width so far.
    int width = m_width;
    qint64 switches = m_switches;
    const auto widthIs = [&width, &switches](int w) {
        switches += (width ^ w) == 3; // 1 after 2, or 2 after 1
        width = w;
    };

    char* o = out.data() + out.size();
    while (k < n) {
        const qsizetype stop = std::min(n, k + (qsizetype(1) << 16));
        o = reserveFor(out, o, stop - k);
        while (k < stop) {
            const char16_t u = s[k];
            if (u < 0x80) {
                if (m_copy[u]) {
                    *o++ = char(u);
                    widthIs(1);
                    ++k;
                    continue;
                }
                if (crLf && (u == u'\r' || u == u'\n')) {
                    const qsizetype taken = crLfBreak(s + k, s + n, breaks, o, out);
                    widthIs(1);
                    grown += taken == 1;
                    k += taken;
                    continue;
                }
                int written = 1;
                o = put(char32_t(u), QStringView(s + k, 1), o, out, written);
                widthIs(written);
                ++k;
                continue;
            }
            if (!isSurrogate(u)) {
                int written = 1;
                o = put(char32_t(u), QStringView(s + k, 1), o, out, written);
                widthIs(written);
                ++k;
                continue;
            }
            // Where toSjis's blocks stand at this unit.
            const qsizetype at = k - first + grown;
            while (at >= blockEnd) {
                blockStart = blockEnd;
                blockEnd = blockStart + kToSjisBlock;
            }
            if (isHighSurrogate(u) && at == blockEnd - 1 && blockEnd - blockStart == kToSjisBlock &&
                k + 1 < n)
                ++blockEnd; // toSjis keeps the unit after a high half in the same block
            if (isHighSurrogate(u) && k + 1 < n && isLowSurrogate(s[k + 1]) && at + 1 < blockEnd) {
                int written = 1;
                o = put(QChar::surrogateToUcs4(u, s[k + 1]), QStringView(s + k, 2), o, out, written);
                widthIs(written);
                k += 2;
                continue;
            }
            // Half a pair is no character.
            *o++ = '?';
            widthIs(1);
            m_halves = true;
            report(char32_t(u), QStringView(s + k, 1));
            ++k;
        }
    }
    out.resize(o - out.data());
    m_width = width;
    m_switches = switches;
}

bool SjisEncoder::encodeUtf8(QByteArrayView utf8, QByteArray& out, bool textStart)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    if (textStart && utf8.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    if (p == end)
        return true;
    const bool crLf = m_breaks == Breaks::CrLf;
    if (m_skip != 0 && *p == m_skip)
        ++p;
    m_skip = 0;

    // Locals, so that the writes through `o` (which may alias anything) leave them in registers.
    bool copy[0x80];
    std::copy(std::begin(m_copy), std::end(m_copy), copy);
    const bool printable = m_printableAsIs;
    const BreakPair breaks = breakPair();
    const bool crLfAsIs = crLf && breaks.two && breaks.first == '\r' && breaks.second == '\n';
    int width = m_width;
    qint64 switches = m_switches;
    const auto widthIs = [&width, &switches](int w) {
        switches += (width ^ w) == 3;
        width = w;
    };

    const qsizetype used = out.size();
    if (out.capacity() - used < end - p) // UTF-8 never grows but by its line breaks
        out.reserve(std::max(used + (end - p) + (end - p) / 16 + 64, out.capacity() + out.capacity() / 2));
    char* o = out.data() + used;
    while (p < end) {
        // No character starts beyond `stop`, and none is longer than four bytes.
        const unsigned char* const stop = std::min(end, p + (qsizetype(1) << 16));
        const unsigned char* const fastEnd =
            end - p >= 4 ? std::min(stop, end - 3) : p; // four bytes readable
        const unsigned char* const pairEnd = end - p >= 8 ? std::min(stop, end - 7) : p; // eight
        o = reserveFor(out, o, stop - p + 4);
        while (p < stop) {
            if (*p < 0x80) {
                const unsigned b = *p;
                if (copy[b]) {
                    *o++ = char(b);
                    widthIs(1);
                    ++p;
                    // Then printable ASCII sixteen or eight bytes at a time, as it stands: each
                    // block is stored whole (the room reserved covers it) and the first byte that
                    // is not printable ASCII ends the run there, so that the end of a line costs
                    // one look, not one per byte.
                    bool ended = false;
#if defined(__SSE2__)
                    while (printable && stop - p >= 16) {
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                        // 0x20..0x7E, compared as signed bytes: those from 0x80 up are below 0x20.
                        const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                                         _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                        const unsigned other = ~unsigned(_mm_movemask_epi8(in)) & 0xFFFFu;
                        const int taken = other != 0 ? std::countr_zero(other) : 16;
                        p += taken;
                        o += taken;
                        if (taken == 16)
                            continue;
                        // A CR LF that goes out as it came, between ASCII lines, keeps the run.
                        if (!crLfAsIs || p[0] != '\r' || end - p < 2 || p[1] != '\n') {
                            ended = true;
                            break;
                        }
                        o[0] = '\r';
                        o[1] = '\n';
                        p += 2;
                        o += 2;
                    }
#endif
                    while (!ended && printable && stop - p >= 8) {
                        std::memcpy(o, p, 8);
                        const quint64 other = notPrintableAscii(qFromLittleEndian<quint64>(p));
                        const int taken = other != 0 ? std::countr_zero(other) / 8 : 8;
                        p += taken;
                        o += taken;
                        if (taken != 8)
                            break;
                    }
                    continue;
                }
                if (crLf && (b == '\r' || b == '\n')) {
                    p += crLfBreak(p, end, breaks, o, out);
                    widthIs(1);
                    continue;
                }
                const char16_t unit = char16_t(b);
                int written = 1;
                o = put(char32_t(b), QStringView(&unit, 1), o, out, written);
                widthIs(written);
                ++p;
                continue;
            }
            // A run of three-byte characters (kana, kanji, full-width forms) that the table
            // knows as double-byte ones, the bulk of a Japanese text, in a loop of its own that
            // reads four bytes at a time; anything else it leaves to the general path below,
            // which judges it. A surrogate gets there too: the table never holds one.
            const unsigned char* const run = p;
            // Two at a time while eight bytes can be read.
            while (p < pairEnd) {
                const quint64 w = qFromLittleEndian<quint64>(p);
                if ((w & 0xC0C0F0C0C0F0ull) != 0x8080E08080E0ull || (w & 0x200F) == 0 ||
                    (w & 0x200F000000ull) == 0)
                    break; // not two three-byte characters, or an overlong one
                const char32_t c1 = char32_t((w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F));
                const char32_t c2 = char32_t((w >> 12 & 0xF000) | (w >> 26 & 0xFC0) | (w >> 40 & 0x3F));
                const quint16 e1 = g_bmp[c1].load(std::memory_order_relaxed);
                const quint16 e2 = g_bmp[c2].load(std::memory_order_relaxed);
                if (!isDouble(e1) || !isDouble(e2))
                    break;
                qToLittleEndian<quint32>(quint32(e1) | quint32(e2) << 16, o);
                o += 4;
                p += 6;
            }
            while (p < fastEnd) {
                const quint32 w = qFromLittleEndian<quint32>(p);
                if ((w & 0xC0C0F0) != 0x8080E0)
                    break;
                const char32_t c3 = (w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F);
                if (c3 < 0x800)
                    break; // overlong
                const quint16 e = g_bmp[c3].load(std::memory_order_relaxed);
                if (!isDouble(e))
                    break;
                store(o, e);
                o += 2;
                p += 3;
            }
            if (p != run)
                widthIs(2);
            if (p == stop || *p < 0x80)
                continue;
            const unsigned b = *p;
            char32_t cp;
            qsizetype length;
            if (b < 0xC2) {
                return false; // a continuation byte, or an overlong two-byte form
            } else if (b < 0xE0) {
                if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                    return false;
                cp = char32_t(b & 0x1F) << 6 | char32_t(p[1] & 0x3F);
                length = 2;
            } else if (b < 0xF0) {
                if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                    return false;
                cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F);
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                    return false; // overlong, or a surrogate
                length = 3;
            } else if (b < 0xF5) {
                if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
                    return false;
                cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                     char32_t(p[3] & 0x3F);
                if (cp < 0x10000 || cp > 0x10FFFF)
                    return false; // overlong, or beyond Unicode
                length = 4;
            } else {
                return false;
            }
            p += length;
            if (cp < 0x10000) {
                const quint16 e = g_bmp[cp].load(std::memory_order_relaxed);
                if (isDouble(e)) { // the common case: a double-byte character met before
                    store(o, e);
                    o += 2;
                    widthIs(2);
                    continue;
                }
                const char16_t unit = char16_t(cp);
                int written = 1;
                o = put(cp, QStringView(&unit, 1), o, out, written);
                widthIs(written);
            } else {
                const char16_t pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
                int written = 1;
                o = put(cp, QStringView(pair, 2), o, out, written);
                widthIs(written);
            }
        }
    }
    out.resize(o - out.data());
    m_width = width;
    m_switches = switches;
    return true;
}

} // namespace platform
