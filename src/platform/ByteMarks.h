// CR, LF and "." among up to 64 bytes, a bit per byte (bit i for p[i]): what the scans for
// line breaks of the send log and of the DATA phase look at, sixteen bytes per comparison.
#pragma once

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform
{

struct ByteMarks {
    quint64 cr = 0;
    quint64 lf = 0;
    quint64 dot = 0;
};

inline ByteMarks byteMarks(const char* p, int count)
{
    ByteMarks m;
#if defined(__SSE2__)
    if (count == 64) {
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto bits = [v](char c) {
                return quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))));
            };
            m.cr |= bits('\r') << (16 * k);
            m.lf |= bits('\n') << (16 * k);
            m.dot |= bits('.') << (16 * k);
        }
        return m;
    }
#endif
    for (int i = 0; i < count; ++i) {
        m.cr |= quint64(p[i] == '\r') << i;
        m.lf |= quint64(p[i] == '\n') << i;
        m.dot |= quint64(p[i] == '.') << i;
    }
    return m;
}

} // namespace platform
