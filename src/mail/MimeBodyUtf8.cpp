#include "mail/MimeBodyUtf8.h"

#include "mail/EncodingKernels.h"
#include "platform/Codec.h"
#include "platform/Iso2022Jp.h"
#include "platform/LargeBuffer.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QP_BASE64_AVX2 1
#endif

namespace mail
{

namespace
{

// SMTP carries lines of at most 998 bytes besides their CR LF (RFC 5321 4.5.3.1.6).
constexpr qsizetype kMaxLineBytes = 998;

const char kToJis[] = "\x1b$B";
const char kToAscii[] = "\x1b(B";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool hasLongLine(QByteArrayView bytes)
{
    if (bytes.isEmpty()) // may have no buffer at all, and memchr takes none
        return false;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (;;) {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        if (!lf) // the last line gets its CR LF on the way out
            return end - p > kMaxLineBytes;
        const char* const lineEnd = static_cast<const char*>(lf);
        if (lineEnd - p > kMaxLineBytes + 1) // the CR before the LF is not the line's
            return true;
        p = lineEnd + 1;
    }
}

QByteArray base64LinesOf(QByteArrayView bytes)
{
    QByteArray out(base64OutCap(bytes.size()) + 16, Qt::Uninitialized);
    const char* const end =
        base64LinesInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    out.truncate(end - out.constData());
    return out;
}

MimeBody encodedBody(QByteArray bytes, Charset charset, bool longLine)
{
    MimeBody body;
    body.charset = charset;
    if (charset != Charset::Utf8 && !longLine) {
        body.transferEncoding = QByteArrayLiteral("7bit");
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += "\r\n";
        body.lines = std::move(bytes);
    } else {
        body.transferEncoding = QByteArrayLiteral("base64");
        body.lines = base64LinesOf(bytes);
    }
    return body;
}

#if QP_BASE64_AVX2
// Three bytes to four sextets in a 32-bit lane, first sextet in the lowest byte: the bytes
// spread as [b a c b], then the sextets cut out by two multiplications.
__attribute__((target("avx2"))) inline __m128i sextets128(__m128i in)
{
    const __m128i spread =
        _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low =
        _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

// Sextets to their characters: A-Z from 0, a-z from 26, 0-9 from 52, then + and /, by the
// offset each range adds.
__attribute__((target("avx2"))) inline __m128i letters128(__m128i s)
{
    const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    const __m128i range =
        _mm_sub_epi8(_mm_subs_epu8(s, _mm_set1_epi8(51)), _mm_cmpgt_epi8(s, _mm_set1_epi8(25)));
    return _mm_add_epi8(s, _mm_shuffle_epi8(offsets, range));
}

__attribute__((target("avx2"))) inline __m256i letters256(__m256i s)
{
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(s, _mm256_set1_epi8(51)),
                                          _mm256_cmpgt_epi8(s, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(s, _mm256_shuffle_epi8(offsets, range));
}

// 24 bytes (reading 28) to 32 characters.
__attribute__((target("avx2"))) inline void block24(const unsigned char* in, char* out)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1),
                            _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4,
                                             3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), letters256(_mm256_or_si256(high, low)));
}

// Whole lines while a line's last block may read 7 bytes past it, the rest as the portable code
// writes it. Each line: two blocks of 24 bytes, then 12 of which its last 9 are the line's (the
// 4 characters of the other 3 and the 2 after the CR LF are overwritten by the next line).
__attribute__((target("avx2"))) char* base64LinesAvx2(const unsigned char* in, qsizetype count, char* out)
{
    for (; count >= 64; count -= kBase64LineInput, in += kBase64LineInput, out += 78) {
        block24(in, out);
        block24(in + 24, out + 32);
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), letters128(sextets128(tail)));
        out[76] = '\r';
        out[77] = '\n';
    }
    return encodeBase64Lines(in, count, out);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The text's line breaks made CR LF as far as it has been read: its bytes shared while every
// break was CR LF, else copied run by run from the first that was not.
class Normalised
{
public:
    Normalised(const QByteArray& bytes, const unsigned char* start)
        : m_bytes(bytes), m_begin(reinterpret_cast<const unsigned char*>(bytes.constData())), m_run(start)
    {
        if (start != m_begin)
            beginCopy(); // the byte-order mark is not the text's
    }
    // The break of `taken` bytes at p goes out as CR LF, though it is not one.
    void replaceBreak(const unsigned char* p, qsizetype taken)
    {
        if (!m_copied)
            beginCopy();
        m_text.append(reinterpret_cast<const char*>(m_run), p - m_run);
        m_text.append("\r\n", 2);
        m_run = p + taken;
    }
    // The text up to p, whole in one place.
    QByteArrayView upTo(const unsigned char* p)
    {
        if (!m_copied)
            return {m_begin, p - m_begin};
        m_text.append(reinterpret_cast<const char*>(m_run), p - m_run);
        m_run = p;
        return m_text;
    }
    QByteArray take(const unsigned char* end)
    {
        if (!m_copied)
            return m_bytes;
        upTo(end);
        return std::move(m_text);
    }

private:
    // From here on the text is copied, starting with the run not copied yet.
    void beginCopy()
    {
        m_copied = true;
        m_text.reserve(m_bytes.size() + m_bytes.size() / 16 + 16);
    }

    const QByteArray& m_bytes;
    const unsigned char* const m_begin;
    const unsigned char* m_run; // the first byte not yet copied
    QByteArray m_text;
    bool m_copied = false;
};

// Whether sixteen bytes are printable ASCII (0x20..0x7E), a bit each.
#if defined(__SSE2__)
inline unsigned printable16(const unsigned char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes: those from 0x80 up are below 0x20.
    const __m128i in =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    return unsigned(_mm_movemask_epi8(in));
}
#endif

// Two three-byte characters in the eight bytes of w (neither overlong): their code points.
inline bool twoThreeByte(quint64 w, char32_t& c1, char32_t& c2)
{
    if ((w & 0xC0C0F0C0C0F0ull) != 0x8080E08080E0ull || (w & 0x200F) == 0 || (w & 0x200F000000ull) == 0)
        return false;
    c1 = char32_t((w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F));
    c2 = char32_t((w >> 12 & 0xF000) | (w >> 26 & 0xFC0) | (w >> 40 & 0x3F));
    return (c1 & 0xF800) != 0xD800 && (c2 & 0xF800) != 0xD800; // no surrogates
}

// The valid UTF-8 character at p (before end): its code point and length; 0 when invalid.
inline int decode(const unsigned char* p, const unsigned char* end, char32_t& cp)
{
    const unsigned b = *p;
    if (b < 0xC2)
        return 0; // a continuation byte, or an overlong two-byte form
    if (b < 0xE0) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(b & 0x1F) << 6 | char32_t(p[1] & 0x3F);
        return 2;
    }
    if (b < 0xF0) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F);
        return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 3;
    }
    if (b < 0xF5) {
        if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             char32_t(p[3] & 0x3F);
        return cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
    }
    return 0;
}

// Per unit of the Basic Multilingual Plane, what the scan asks of a character in one look: its
// budget width (bits 0-1: 1 or 2), whether it is double and in JIS X 0208 (bit 2), and its JIS X
// 0208 code (bits 16-31, 0 when it has none); 0 before the unit is first met. Each entry is
// written once with the value both tables give, so threads filling one write the same. A scan
// that counts nothing (SendMail's, on whatever thread it runs) keeps to the second table, which
// leaves the budget's own table alone and takes every unit as double.
using UnitTable = std::atomic<quint32>[0x10000];
UnitTable g_counted;
UnitTable g_uncounted;
constexpr quint32 kWidthBits = 3;
constexpr quint32 kJisDouble = 4;

quint32 unitEntry(UnitTable& table, char32_t cp, bool count)
{
    quint32 e = table[cp].load(std::memory_order_relaxed);
    if (e == 0) {
        const quint32 width = count ? quint32(platform::budgetWidth(char16_t(cp))) : 2;
        const quint32 jis = platform::jisX0208Table()[cp];
        e = width | (width == 2 && jis != 0 ? kJisDouble : 0) | jis << 16;
        table[cp].store(e, std::memory_order_relaxed);
    }
    return e;
}

} // namespace

// The scan. It starts in US-ASCII, writing nothing but the breaks it must change; at the first
// character beyond ASCII it goes on in ISO-2022-JP (the ASCII so far copied over), writing the
// ISO-2022-JP as it reads; at the first character ISO-2022-JP lacks it drops that and goes on in
// UTF-8, writing base64 of the text from its start, a stretch at a time while the stretch is
// still in the cache.
class Utf8BodyScan::Scan
{
public:
    Scan(const QByteArray& bytes, LfCr lfCr, bool count, bool fileStart)
        : m_bytes(bytes), m_begin(reinterpret_cast<const unsigned char*>(bytes.constData())),
          m_end(m_begin + bytes.size()), m_start(start(fileStart)), m_lfCrOne(lfCr == LfCr::OneBreak),
          m_count(count), m_text(bytes, m_start), m_lineStart(m_start), m_p(m_start)
    {
        // A text that begins with one: the text path decides what it is.
        m_failed = m_end - m_start >= 3 && std::memcmp(m_start, kByteOrderMark, 3) == 0;
    }

    // The bytes up to `available` are there; the text ends there when `last`. False once they
    // prove not to be what this scan takes.
    bool advance(qsizetype available, bool last)
    {
        if (m_failed)
            return false;
        if (last)
            m_end = m_begin + available;
        else if (available - (m_p - m_begin) <= 8)
            return true;
        // Short of the end, a character or line break that starts before `until` ends before
        // `available`, and every look ahead from there (eight bytes at most) stays within it.
        const unsigned char* const until = last ? m_end : m_begin + available - 8;
        m_failed = !scan(until);
        return !m_failed;
    }

    Utf8Body finish()
    {
        Utf8Body body;
        if (m_failed)
            return body;
        if (m_phase == Charset::Utf8)
            flushBase64(m_end, true);
        body.text = m_text.take(m_end);
        switch (m_phase) {
        case Charset::UsAscii:
            body.mime =
                encodedBody(body.text, Charset::UsAscii, m_long || m_end - m_lineStart > kMaxLineBytes);
            break;
        case Charset::Iso2022Jp: {
            char* o = m_o;
            if (m_inJis)
                o = put(o, kToAscii);
            const bool longLine = m_long || (o - m_jis.constData()) - m_lineStartOut > kMaxLineBytes;
            m_jis.truncate(o - m_jis.constData());
            body.mime = encodedBody(std::move(m_jis), Charset::Iso2022Jp, longLine);
            break;
        }
        case Charset::Utf8:
            m_base64.truncate(m_base64Used);
            body.mime.charset = Charset::Utf8;
            body.mime.transferEncoding = QByteArrayLiteral("base64");
            body.mime.lines = std::move(m_base64);
            break;
        }
        body.budgetBytes = body.text.size() + m_delta;
        body.switches = m_switches;
        body.taken = !m_count || platform::budgetWidthsRegular();
        return body;
    }

private:
    static constexpr qsizetype kStretch = qsizetype(1) << 16;
    // The most ISO-2022-JP bytes one byte of UTF-8 makes (a lone line break after JIS X 0208:
    // ESC ( B CR LF), and room beyond for a character or a block of sixteen that starts last.
    static constexpr qsizetype kMostOut = 5;
    static constexpr qsizetype kSlack = 64;

    const unsigned char* start(bool fileStart) const
    {
        if (fileStart && m_end - m_begin >= 3 && std::memcmp(m_begin, kByteOrderMark, 3) == 0)
            return m_begin + 3;
        return m_begin;
    }

    static char* put(char* o, const char (&escape)[4])
    {
        std::memcpy(o, escape, 3);
        return o + 3;
    }

    void widthIs(int w)
    {
        m_switches += (m_width ^ w) == 3; // 1 after 2, or 2 after 1
        m_width = w;
    }

    // Room for a stretch of `bytes` more input in the ISO-2022-JP.
    void reserveJis(qsizetype bytes)
    {
        const qsizetype used = m_o - m_jis.data();
        const qsizetype need = used + bytes * kMostOut + kSlack;
        if (m_jis.size() < need) {
            QByteArray more = platform::largeBuffer(std::max(need, m_jis.size() + m_jis.size() / 2));
            if (used > 0)
                std::memcpy(more.data(), m_jis.constData(), size_t(used));
            m_jis = std::move(more);
        }
        m_o = m_jis.data() + used;
    }

    void toIso2022Jp(const unsigned char* p, const unsigned char* stop)
    {
        const QByteArrayView so = m_text.upTo(p);
        m_phase = Charset::Iso2022Jp;
        // Room for what Japanese text makes of the rest (two bytes for three, an escape now and
        // then), and for the stretch's worst; more only when the text needs it.
        const qsizetype rest = m_end - p;
        m_jis = platform::largeBuffer(
            std::max(so.size() + rest + rest / 4, so.size() + (stop - p + 4) * kMostOut) + kSlack);
        if (!so.isEmpty())
            std::memcpy(m_jis.data(), so.data(), size_t(so.size()));
        m_o = m_jis.data() + so.size();
        m_lineStartOut = so.size() - (p - m_lineStart); // the line so far is ASCII, as read
    }

    void toUtf8()
    {
        m_phase = Charset::Utf8;
        m_jis = QByteArray();
        m_o = nullptr;
    }

    // Base64 of the text from where it stopped up to p: whole lines, or everything at the end.
    void flushBase64(const unsigned char* p, bool last)
    {
        const QByteArrayView text = m_text.upTo(p);
        const qsizetype rest = text.size() - m_encoded;
        const qsizetype take = last ? rest : rest / kBase64LineInput * kBase64LineInput;
        if (take == 0)
            return;
        const qsizetype need = m_base64Used + base64OutCap(take) + 16;
        if (m_base64.size() < need) {
            QByteArray more =
                platform::largeBuffer(std::max({need, m_base64.size() + m_base64.size() / 2,
                                                base64OutCap(m_bytes.size() + m_bytes.size() / 32) + 16}));
            if (m_base64Used > 0)
                std::memcpy(more.data(), m_base64.constData(), size_t(m_base64Used));
            m_base64 = std::move(more);
        }
        const char* const end =
            base64LinesInto(reinterpret_cast<const unsigned char*>(text.data()) + m_encoded, take,
                            m_base64.data() + m_base64Used);
        m_base64Used = end - m_base64.constData();
        m_encoded += take;
    }

    // A CR or LF at p: how many bytes its line break takes, the break written as CR LF.
    void lineBreak(const unsigned char*& p)
    {
        qsizetype taken = 1;
        bool asIs = false;
        if (*p == '\r') {
            if (p + 1 < m_end && p[1] == '\n') {
                taken = 2;
                asIs = true;
            }
        } else if (m_lfCrOne && p + 1 < m_end && p[1] == '\r') {
            taken = 2;
        }
        if (!asIs)
            m_text.replaceBreak(p, taken);
        if (m_phase == Charset::UsAscii) {
            m_long = m_long || p - m_lineStart > kMaxLineBytes;
        } else if (m_phase == Charset::Iso2022Jp) {
            char* o = m_o;
            if (m_inJis) {
                o = put(o, kToAscii);
                m_inJis = false;
            }
            m_long = m_long || (o - m_jis.constData()) - m_lineStartOut > kMaxLineBytes;
            o[0] = '\r';
            o[1] = '\n';
            m_o = o + 2;
            m_lineStartOut = m_o - m_jis.constData();
        }
        widthIs(1);
        p += taken;
        m_lineStart = p;
    }

    // Printable ASCII from p on, sixteen bytes at a time, up to `stop` or the first other byte.
    const unsigned char* asciiRun(const unsigned char* p, const unsigned char* stop)
    {
#if defined(__SSE2__)
        const bool write = m_phase == Charset::Iso2022Jp;
        char* o = m_o;
        while (stop - p >= 16) {
            const unsigned other = ~printable16(p) & 0xFFFFu;
            const int taken = other != 0 ? std::countr_zero(other) : 16;
            if (write) {
                std::memcpy(o, p, 16); // the room reserved covers the block
                o += taken;
            }
            p += taken;
            if (taken != 16)
                break;
        }
        if (write)
            m_o = o;
#else
        Q_UNUSED(stop);
#endif
        return p;
    }

    // Three-byte characters two at a time while both count double and, in ISO-2022-JP, both are
    // JIS X 0208: the bulk of a Japanese text.
    const unsigned char* kanjiRun(const unsigned char* p, const unsigned char* stop)
    {
        if (m_end - p < 8)
            return p;
        const unsigned char* const pairEnd = std::min(stop, m_end - 7);
        const unsigned char* const runStart = p;
        UnitTable& units = m_units;
        const auto entry = [&units](char32_t c) { return units[c].load(std::memory_order_relaxed); };
        if (m_phase == Charset::Iso2022Jp) {
            char* o = m_o;
            while (p < pairEnd) {
                char32_t c1;
                char32_t c2;
                if (!twoThreeByte(qFromLittleEndian<quint64>(p), c1, c2))
                    break;
                const quint32 e1 = entry(c1);
                const quint32 e2 = entry(c2);
                if ((e1 & e2 & kJisDouble) == 0)
                    break;
                if (!m_inJis) {
                    o = put(o, kToJis);
                    m_inJis = true;
                }
                qToBigEndian<quint32>((e1 >> 16) << 16 | e2 >> 16, o);
                o += 4;
                p += 6;
            }
            m_o = o;
        } else {
            while (p < pairEnd) {
                char32_t c1;
                char32_t c2;
                if (!twoThreeByte(qFromLittleEndian<quint64>(p), c1, c2) ||
                    (entry(c1) & entry(c2) & kWidthBits) != 2)
                    break;
                p += 6;
            }
        }
        if (p != runStart) {
            m_delta -= (p - runStart) / 3; // two budget bytes for three of UTF-8
            widthIs(2);
        }
        return p;
    }

    // One character beyond ASCII at p; false when the bytes are no UTF-8.
    bool wide(const unsigned char*& p, const unsigned char* stop)
    {
        char32_t cp = 0;
        const int length = decode(p, m_end, cp);
        if (length == 0)
            return false;
        const quint32 e = cp < 0x10000 ? unitEntry(m_units, cp, m_count) : 0;
        if (m_count) {
            int w = 2; // a character beyond the plane: two units, each double, 4 bytes as 4
            if (cp < 0x10000) {
                w = int(e & kWidthBits);
                m_delta += w - length;
            }
            widthIs(w);
        }
        if (m_phase != Charset::Utf8) {
            const quint16 code = quint16(e >> 16);
            if (code == 0) {
                toUtf8();
            } else {
                if (m_phase == Charset::UsAscii)
                    toIso2022Jp(p, stop);
                char* o = m_o;
                if (!m_inJis) {
                    o = put(o, kToJis);
                    m_inJis = true;
                }
                o[0] = char(code >> 8);
                o[1] = char(code & 0xFF);
                m_o = o + 2;
            }
        }
        p += length;
        return true;
    }

    bool scan(const unsigned char* until)
    {
        const unsigned char* p = m_p;
        while (p < until) {
            const unsigned char* const stop = std::min(until, p + kStretch);
            if (m_phase == Charset::Iso2022Jp)
                reserveJis(stop - p + 4);
            while (p < stop) {
                const unsigned b = *p;
                if (b >= 0x80) {
                    if (m_phase != Charset::UsAscii) {
                        p = kanjiRun(p, stop);
                        if (p >= stop || *p < 0x80)
                            continue;
                    }
                    if (!wide(p, stop))
                        return false;
                    continue;
                }
                if (b == '\r' || b == '\n') {
                    lineBreak(p);
                    continue;
                }
                if (b == 0x1B || b == 0x0E || b == 0x0F) { // they switch charsets in ISO-2022-JP
                    if (m_phase != Charset::Utf8)
                        toUtf8();
                } else if (m_phase == Charset::Iso2022Jp) {
                    char* o = m_o;
                    if (m_inJis) {
                        o = put(o, kToAscii);
                        m_inJis = false;
                    }
                    *o++ = char(b);
                    m_o = o;
                }
                widthIs(1);
                p = asciiRun(p + 1, stop);
            }
            if (m_phase == Charset::Utf8)
                flushBase64(p, false);
        }
        m_p = p;
        return true;
    }

    const QByteArray& m_bytes;
    const unsigned char* const m_begin;
    const unsigned char* m_end;         // the buffer's end until the last piece says where the text ends
    const unsigned char* const m_start; // where the text begins (after a file's byte-order mark)
    const bool m_lfCrOne;
    const bool m_count;

    UnitTable& m_units = m_count ? g_counted : g_uncounted;

    Normalised m_text;
    Charset m_phase = Charset::UsAscii; // the narrowest charset of the text so far
    bool m_long = false;                // a line too long for 7bit
    const unsigned char* m_lineStart;   // where the line being read starts

    QByteArray m_jis; // ISO-2022-JP while it may be the charset; m_o where it goes on
    char* m_o = nullptr;
    bool m_inJis = false;         // ESC $ B is in force
    qsizetype m_lineStartOut = 0; // where the line being written starts in m_jis

    QByteArray m_base64; // once in UTF-8: the lines of the text's first m_encoded bytes
    qsizetype m_base64Used = 0;
    qsizetype m_encoded = 0;

    qint64 m_delta = 0; // the budget image's length less the text's
    int m_width = 0;    // of the last character counted: 1 or 2 (0 before the first)
    qint64 m_switches = 0;

    const unsigned char* m_p; // where the scan goes on
    bool m_failed = false;
};

char* base64LinesInto(const unsigned char* in, qsizetype count, char* out)
{
#if QP_BASE64_AVX2
    if (hasAvx2())
        return base64LinesAvx2(in, count, out);
#endif
    return encodeBase64Lines(in, count, out);
}

Utf8BodyScan::Utf8BodyScan(const QByteArray& bytes, LfCr lfCr, bool count, bool fileStart)
    : m_scan(std::make_unique<Scan>(bytes, lfCr, count, fileStart))
{
}

Utf8BodyScan::~Utf8BodyScan() = default;

bool Utf8BodyScan::advance(qsizetype available, bool last)
{
    return m_scan->advance(available, last);
}

Utf8Body Utf8BodyScan::finish()
{
    return m_scan->finish();
}

Utf8Body utf8Body(const QByteArray& bytes, LfCr lfCr, bool count, bool fileStart)
{
    Utf8BodyScan scan(bytes, lfCr, count, fileStart);
    scan.advance(bytes.size(), true);
    return scan.finish();
}

MimeBody mimeBodyOfUtf8(const QByteArrayList& entries)
{
    const QByteArray joined = entries.size() == 1 ? entries.first() : entries.join("\r\n");
    Utf8Body body = utf8Body(joined, LfCr::TwoBreaks, false);
    if (!body.taken)
        return mimeBody(QString::fromUtf8(joined));
    return std::move(body.mime);
}

MimeBody mimeBodyOfEncoded(QByteArray bytes, Charset charset)
{
    const bool longLine = charset != Charset::Utf8 && hasLongLine(bytes);
    return encodedBody(std::move(bytes), charset, longLine);
}

} // namespace mail
