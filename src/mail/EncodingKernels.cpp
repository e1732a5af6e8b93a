#include "mail/EncodingKernels.h"

#include <bit>

namespace mail
{

namespace
{

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two base64 characters for every 12 bits: two lookups per three bytes instead of four.
struct Base64Pairs {
    char pairs[4096][2];
};
constexpr Base64Pairs makeBase64Pairs()
{
    Base64Pairs t{};
    for (int i = 0; i < 4096; ++i) {
        t.pairs[i][0] = kBase64Alphabet[i >> 6];
        t.pairs[i][1] = kBase64Alphabet[i & 63];
    }
    return t;
}
constexpr Base64Pairs kBase64Pairs = makeBase64Pairs();

// Quoted-Printable of one byte as this encoder writes it: the byte itself, or "=" and two
// hexadecimal digits; `size` says which. Four bytes, so one copy writes any entry.
struct QpCode {
    char text[3];
    quint8 size;
};
struct QpTable {
    QpCode codes[256];
};
constexpr bool qpLiteral(unsigned b)
{
    return b >= 33 && b <= 126 && b != 61;
}
constexpr QpTable makeQpTable()
{
    QpTable t{};
    for (int b = 0; b < 256; ++b) {
        if (qpLiteral(unsigned(b)))
            t.codes[b] = QpCode{{char(b), 0, 0}, 1};
        else
            t.codes[b] = QpCode{{'=', kHexDigits[b >> 4], kHexDigits[b & 15]}, 3};
    }
    return t;
}
constexpr QpTable kQpTable = makeQpTable();
static_assert(sizeof(QpCode) == 4);

// A line reaches its soft break with the byte that takes it past this many characters.
constexpr int kQpBreakAfter = 70;

// Eight input bytes at a time, each byte of a word standing for the input byte at the same
// place in memory order (byte k of the word, counted from its low end, is in[k]).
constexpr quint64 k01 = 0x0101010101010101ull;
constexpr quint64 k7F = 0x7F * k01;
constexpr quint64 k80 = 0x80 * k01;

inline quint64 loadWord(const unsigned char* in)
{
    quint64 w;
    std::memcpy(&w, in, 8);
    if constexpr (std::endian::native == std::endian::big) {
        quint64 r = 0;
        for (int k = 0; k < 8; ++k)
            r |= ((w >> (8 * (7 - k))) & 0xFF) << (8 * k);
        w = r;
    }
    return w;
}

// The high bit of each byte of the result is set when that byte of `w` needs an escape (below
// 33, "=", 127, or 128 and above). Each test works on the low seven bits, where adding a
// constant below 0x80 cannot carry into the next byte.
constexpr quint64 qpEscapes(quint64 w)
{
    const quint64 low = w & k7F;
    const quint64 atLeast33 = low + (0x80 - 33) * k01;  // high bit: low >= 33
    const quint64 is127 = low + k01;                    // high bit: low == 127
    const quint64 notEquals = (low ^ (61 * k01)) + k7F; // high bit: low != "="
    return (w | ~atLeast33 | is127 | ~notEquals) & k80;
}
static_assert(qpEscapes(0x7E7E7E7E7E7E2121ull) == 0);
static_assert(qpEscapes(0x7E3C3E7E7E7E2221ull) == 0);
static_assert(qpEscapes(0x0000000000003D00ull) == 0x8080808080808080ull);
static_assert(qpEscapes(0x7F8020FF21214141ull) == 0x8080808000000000ull);

// For the escape mask of a word, byte k of the result is the number of characters that bytes
// 0..k make (1 for a literal, 3 for an escape): the sizes, summed by one multiplication. No
// sum passes 24, so no byte carries into the next.
constexpr quint64 qpRunningSizes(quint64 escapes)
{
    return (k01 + (escapes >> 6)) * k01;
}
static_assert(qpRunningSizes(0) == 0x0807060504030201ull);
static_assert(qpRunningSizes(0x0000000000008000ull) == 0x0A09080706050401ull);
static_assert(qpRunningSizes(0x8080808080808080ull) == 0x1815120F0C090603ull);

// The first byte (from the low end) whose high bit is set, of a nonzero mask.
inline int firstMarked(quint64 mask)
{
    return std::countr_zero(mask) >> 3;
}

// Writes bytes [from, to) of `in`, each as itself or its escape, one table entry apiece.
inline char* writeQp(const unsigned char* in, int from, int to, char* out)
{
    for (int k = from; k < to; ++k) {
        const QpCode& code = kQpTable.codes[in[k]];
        std::memcpy(out, &code, 4); // the byte or its escape, and a byte the next one overwrites
        out += code.size;
    }
    return out;
}

// One block of Quoted-Printable. The rule is per byte: write the byte or its escape, then
// break when the line is past 70. The block runs eight bytes at a time: which bytes of a word
// need an escape, and the running count of the characters they make, come out of a few word
// operations. A word that leaves the line within 70 is written whole (a plain copy when it
// holds no escape); in the one word per line that takes it past 70, the running count says
// after which byte the break goes, and the rest of the word (at most 21 characters) starts the
// next line. The text is the byte rule's, to the byte; the last bytes go by the byte rule.
class QpBlock
{
public:
    QpBlock(const unsigned char* in, qsizetype count, char* out, QpLine& line)
        : m_in(in), m_count(count), m_out(out), m_line(line), m_length(line.length)
    {
    }

    char* run()
    {
        while (m_i < m_count && (m_length < 0 || m_length > kQpBreakAfter))
            byteRule();
        for (; m_count - m_i >= 8; m_i += 8)
            word(qpEscapes(loadWord(m_in + m_i)));
        while (m_i < m_count)
            byteRule();
        m_line.length = m_length;
        return m_out;
    }

private:
    void softBreak(qsizetype next)
    {
        std::memcpy(m_out, "=\r\n", 3);
        m_out += 3;
        m_line.dotAfterBreak |= next < m_count && m_in[next] == '.';
    }

    void byteRule()
    {
        const QpCode& code = kQpTable.codes[m_in[m_i++]];
        std::memcpy(m_out, &code, 4); // the byte or its escape, and a byte the next one overwrites
        m_out += code.size;
        m_length += code.size;
        if (m_length > kQpBreakAfter) {
            m_length = 0;
            softBreak(m_i);
        }
    }

    void word(quint64 escapes)
    {
        if (escapes == 0 && m_length + 8 <= kQpBreakAfter) {
            std::memcpy(m_out, m_in + m_i, 8);
            m_out += 8;
            m_length += 8;
            return;
        }
        const quint64 running = qpRunningSizes(escapes);
        const int total = int(running >> 56);
        if (m_length + total <= kQpBreakAfter) {
            m_out = writeQp(m_in + m_i, 0, 8, m_out);
            m_length += total;
            return;
        }
        // The first byte whose running count passes the room left: the break follows it.
        const unsigned left = unsigned(kQpBreakAfter - m_length); // 0..70
        const int last = firstMarked((running + (0x7F - left) * k01) & k80);
        m_out = writeQp(m_in + m_i, 0, last + 1, m_out);
        softBreak(m_i + last + 1);
        m_length = total - int((running >> (8 * last)) & 0xFF);
        m_out = writeQp(m_in + m_i, last + 1, 8, m_out);
    }

    const unsigned char* const m_in;
    const qsizetype m_count;
    char* m_out;
    QpLine& m_line;
    int m_length;
    qsizetype m_i = 0;
};

// The uuencode alphabet from blank (0) to "_" (63); no backquote.
inline char uuChar(unsigned v)
{
    return char(32 + (v & 63));
}

} // namespace

char* encodeBase64(const unsigned char* in, qsizetype count, char* out)
{
    for (; count >= 3; count -= 3, in += 3) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | unsigned(in[2]);
        std::memcpy(out, kBase64Pairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kBase64Pairs.pairs[v & 4095], 2);
        out += 4;
    }
    if (count == 2) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8);
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = '=';
    } else if (count == 1) {
        const unsigned v = unsigned(in[0]) << 16;
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    }
    return out;
}

char* encodeBase64Lines(const unsigned char* in, qsizetype count, char* out)
{
    for (; count >= kBase64LineInput; count -= kBase64LineInput, in += kBase64LineInput) {
        out = encodeBase64(in, kBase64LineInput, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    if (count > 0) {
        out = encodeBase64(in, count, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return out;
}

char* encodeUuLine(const unsigned char* in, qsizetype count, char* out)
{
    *out++ = uuChar(unsigned(count));
    for (qsizetype i = 0; i < count; i += 3) {
        // A short last group is completed with blanks, as uuencode writers do.
        const unsigned a = in[i];
        const unsigned b = i + 1 < count ? in[i + 1] : 32u;
        const unsigned c = i + 2 < count ? in[i + 2] : 32u;
        *out++ = uuChar(a >> 2);
        *out++ = uuChar(((a & 3) << 4) | (b >> 4));
        *out++ = uuChar(((b & 15) << 2) | (c >> 6));
        *out++ = uuChar(c);
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

char* encodeQuotedPrintable(const unsigned char* in, qsizetype count, char* out, QpLine& line)
{
    return QpBlock(in, count, out, line).run();
}

// Counted without branches so that the compiler can run the loop on many bytes at once.
BlockCounts countBlock(const unsigned char* bytes, qsizetype n)
{
    BlockCounts c;
    // Byte-wide counters over runs of a fixed 240 bytes (they cannot pass 255), summed into the
    // wide ones: the compiler then counts 16 or 32 bytes per instruction.
    constexpr qsizetype kRun = 240;
    qsizetype pos = 0;
    for (; n - pos >= kRun; pos += kRun) {
        quint8 escaped = 0, high = 0;
        for (qsizetype i = 0; i < kRun; ++i) {
            const unsigned char b = bytes[pos + i];
            escaped += quint8(quint8(b - 33) > 93) | quint8(b == 61);
            high += quint8(b >= 127);
        }
        c.escaped += escaped;
        c.high += high;
    }
    for (; pos < n; ++pos) {
        const unsigned char b = bytes[pos];
        c.escaped += (quint8(b - 33) > 93) || b == 61;
        c.high += b >= 127;
    }
    return c;
}

void measureLines(const unsigned char* bytes, qsizetype n, qint64& line, qint64& longest)
{
    const char* p = reinterpret_cast<const char*>(bytes);
    const char* const end = p + n;
    LineEnds lineEnd{end};
    while (p < end) {
        const char* const q = lineEnd(p);
        line += q - p;
        if (q == end)
            break;
        longest = std::max(longest, line);
        line = 0;
        p = q + 1;
    }
    longest = std::max(longest, line);
}

} // namespace mail
