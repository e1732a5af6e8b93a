#include "text/Budget.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text
{

QString bodyTooLargeMessage()
{
    return QStringLiteral("メッセージが大きすぎます（最大 %1 バイト）。").arg(kMaxBodyBytes);
}

namespace
{

// The byte classes a bit per byte, 64 bytes at a time: bit i of a mask stands for byte i of
// the block. Character boundaries in Shift_JIS depend on everything before them, but only
// through runs of lead bytes: the byte after any other byte starts a character. So the widths
// of a whole block follow from its lead bytes and one bit carried from the block before.

constexpr quint64 kEvenBits = 0x5555555555555555ull;
constexpr quint64 kOddBits = ~kEvenBits;

struct LeadTable {
    bool lead[256];
    constexpr LeadTable() : lead()
    {
        for (int b = 0; b < 256; ++b)
            lead[b] = isLeadByte(static_cast<unsigned char>(b));
    }
};
constexpr LeadTable kLeads;

// The lead bytes among the `count` bytes at p (count <= 64).
[[gnu::always_inline]] inline quint64 leadMaskOf(const unsigned char* p, int count)
{
    quint64 m = 0;
    for (int i = 0; i < count; ++i)
        m |= quint64(kLeads.lead[p[i]]) << i;
    return m;
}

// The same for a whole block of 64.
[[gnu::always_inline]] inline quint64 leadMask64(const unsigned char* p)
{
#if defined(__SSE2__)
    // 0x81-0x9F and 0xE0-0xFC, compared as signed bytes once 0x80 is flipped: 0x01-0x1F, 0x60-0x7C.
    const __m128i flip = _mm_set1_epi8(char(0x80));
    quint64 m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), flip);
        const __m128i low =
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x00)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
        const __m128i high =
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x5F)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x7D)));
        m |= quint64(unsigned(_mm_movemask_epi8(_mm_or_si128(low, high)))) << (16 * k);
    }
    return m;
#else
    return leadMaskOf(p, 64);
#endif
}

// Set bits, without the library call that std::popcount becomes for the baseline x86-64.
inline int bitCount(quint64 x)
{
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((x * 0x0101010101010101ull) >> 56);
}

} // namespace

[[gnu::always_inline]] inline void ModeSwitchCounter::block(const unsigned char* p, int count, bool last)
{
    const quint64 valid = count == 64 ? ~quint64(0) : (quint64(1) << count) - 1;
    // Lead bytes that start a character: a run of them pairs up from its first byte on.
    const quint64 leads = (count == 64 ? leadMask64(p) : leadMaskOf(p, count)) & ~m_trailIn;
    const quint64 runStarts = leads & ~(leads << 1);
    // Adding 1 at the start of each run that starts on an even bit clears that run.
    const quint64 evenRuns = leads & ~(leads + (runStarts & kEvenBits));
    quint64 doubles = (evenRuns & kEvenBits) | (leads & ~evenRuns & kOddBits);
    if (last)
        doubles &= ~(quint64(1) << (count - 1)); // a lead byte that ends the text is single width
    const quint64 trails = (doubles << 1 | m_trailIn) & valid;
    const quint64 singles = valid & ~(trails | doubles);
    // A single-width character followed by a double-width one, and the other way round.
    const quint64 up = (singles << 1 | m_singleIn) & doubles;
    const quint64 down = (doubles << 2 | m_doubleIn) & singles;
    if ((up | down) != 0)
        m_switches += bitCount(up | down); // apart: one marks double-width characters, the other single
    m_trailIn = doubles >> 63;
    m_singleIn = singles >> 63;
    m_doubleIn = doubles >> 62;
}

void ModeSwitchCounter::add(QByteArrayView piece)
{
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    qsizetype n = piece.size();
    // A block is counted once a byte after it is known: the last one follows its own rule.
    if (m_pending > 0 || n <= 64) {
        const qsizetype take = std::min<qsizetype>(64 - m_pending, n);
        std::copy(p, p + take, m_bytes + m_pending);
        m_pending += int(take);
        p += take;
        n -= take;
        if (n == 0)
            return;
        block(m_bytes, 64, false);
        m_pending = 0;
    }
    for (; n > 64; p += 64, n -= 64)
        block(p, 64, false);
    std::copy(p, p + n, m_bytes);
    m_pending = int(n);
}

qint64 ModeSwitchCounter::switches() const
{
    if (m_pending == 0)
        return m_switches;
    ModeSwitchCounter end = *this;
    end.block(m_bytes, m_pending, true);
    return end.m_switches;
}

qint64 CountModeSwitches(QByteArrayView text)
{
    ModeSwitchCounter counter;
    counter.add(text);
    return counter.switches();
}

qint64 ChrCount(QByteArrayView senderAddress, QByteArrayView body)
{
    return ChrCount(senderAddress, body.size(), CountModeSwitches(body));
}

qint64 ChrCount(QByteArrayView senderAddress, qint64 bodyBytes, qint64 switches)
{
    return 7 + qint64(std::min(senderAddress.size(), kSenderAddressCap)) + bodyBytes + 3 * switches;
}

} // namespace text
