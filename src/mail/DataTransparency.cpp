#include "mail/DataTransparency.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mail
{

namespace
{

// The next CR or LF in [p, end), or end. The two searches are remembered between calls of one
// encode() so that data without one of the two bytes is searched for it once, not per line.
struct LineEndFinder {
    const char* end;
    const char* nextCR = nullptr; // valid when not below the position asked for
    const char* nextLF = nullptr;

    static const char* find(const char* p, const char* end, char c)
    {
        const void* hit = std::memchr(p, c, size_t(end - p));
        return hit ? static_cast<const char*>(hit) : end;
    }
    const char* operator()(const char* p)
    {
        if (nextCR < p)
            nextCR = find(p, end, '\r');
        if (nextLF < p)
            nextLF = find(p, end, '\n');
        return nextCR < nextLF ? nextCR : nextLF;
    }
};

// How far the data from p can go out as it stands, which is what encode() makes of a run of
// whole CR LF lines none of which begins with ".": up to the first bare LF, the first CR not
// followed by its LF (the range's last byte included) or the first "." that begins a line
// (`lineStart`: p begins one). Never ends between a CR and its LF. 64 bytes a step, where the
// text of a long body goes in a few instructions instead of two searches per line.
const char* asItStands(const char* p, const char* const end, bool lineStart)
{
    quint64 crBefore = 0;                   // the byte before `at` is a CR
    quint64 lineBefore = lineStart ? 1 : 0; // `at` begins a line
    const char* at = p;
#if defined(__SSE2__)
    for (; end - at >= 64; at += 64) {
        quint64 cr = 0;
        quint64 lf = 0;
        quint64 dot = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
            cr |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))))) << (16 * k);
            lf |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) << (16 * k);
            dot |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))))) << (16 * k);
        }
        const quint64 afterCr = cr << 1 | crBefore; // bit i: byte i - 1 is a CR
        const quint64 bad = (lf ^ afterCr) | (dot & (lf << 1 | lineBefore));
        if (bad != 0) {
            const int i = std::countr_zero(bad);
            return at + i - int((afterCr >> i) & 1); // a CR without its LF stays out too
        }
        crBefore = cr >> 63;
        lineBefore = lf >> 63;
    }
#endif
    for (; at < end; ++at) {
        const char c = *at;
        if (crBefore != 0) {
            if (c != '\n')
                return at - 1;
            crBefore = 0;
            lineBefore = 1;
            continue;
        }
        if (c == '\n' || (c == '.' && lineBefore != 0))
            return at;
        lineBefore = 0;
        crBefore = c == '\r' ? 1 : 0;
    }
    return crBefore != 0 ? end - 1 : end;
}

// Debug builds check what appendLines() takes on trust.
[[maybe_unused]] bool keepsTheLinePromise(QByteArrayView lines)
{
    bool lineStart = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const char c = lines[i];
        if (lineStart && c == '.')
            return false;
        lineStart = false;
        if (c == '\r') {
            if (i + 1 >= lines.size() || lines[i + 1] != '\n')
                return false;
            ++i;
            lineStart = true;
        } else if (c == '\n') {
            return false;
        }
    }
    return lineStart;
}

// Debug builds check what appendText() takes on trust.
[[maybe_unused]] bool keepsTheTextPromise(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] != '\r')
            continue;
        if (i + 1 >= text.size() || text[i + 1] != '\n')
            return false;
        if (i + 2 < text.size() && text[i + 2] == '.')
            return false;
    }
    return true;
}

} // namespace

void DataTransparency::begin()
{
    m_lineStart = true;
    m_afterCR = false;
}

void DataTransparency::encode(QByteArrayView data, QByteArray& out)
{
    if (data.isEmpty())
        return;
    // At most two bytes out per byte in (a dot before a line, an LF after a bare CR), and one
    // for a CR of the last call whose LF is still owed. The room is taken once and the bytes
    // written through a pointer; the array is cut to what was written at the end.
    const qsizetype start = out.size();
    out.resize(start + 2 * data.size() + 1);
    char* o = out.data() + start;
    const char* p = data.data();
    const char* const end = p + data.size();
    LineEndFinder lineEnd{end};
    while (p < end) {
        if (!m_afterCR) {
            const char* q = asItStands(p, end, m_lineStart);
            if (q != p) {
                std::memcpy(o, p, size_t(q - p));
                o += q - p;
                m_lineStart = q[-1] == '\n';
                p = q;
                if (p == end)
                    break;
            }
        }
        if (m_afterCR) {
            m_afterCR = false;
            m_lineStart = true;
            *o++ = '\n'; // the CR's own LF, or the one that makes a bare CR a line end
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (m_lineStart) {
            m_lineStart = false;
            if (*p == '.')
                *o++ = '.';
        }
        const char* q = lineEnd(p);
        std::memcpy(o, p, size_t(q - p));
        o += q - p;
        if (q == end)
            break;
        if (*q == '\r') {
            *o++ = '\r';
            m_afterCR = true;
        } else {
            *o++ = '\r';
            *o++ = '\n';
            m_lineStart = true;
        }
        p = q + 1;
    }
    out.resize(o - out.constData());
}

void DataTransparency::appendLines(QByteArrayView lines, QByteArray& out)
{
    if (lines.isEmpty())
        return;
    if (m_afterCR || !m_lineStart || lines.front() == '.' || !lines.endsWith("\r\n")) {
        encode(lines, out);
        return;
    }
    Q_ASSERT(keepsTheLinePromise(lines));
    out.append(lines.data(), lines.size());
}

void DataTransparency::appendText(QByteArrayView text, QByteArray& out)
{
    if (acceptText(text))
        out.append(text.data(), text.size());
    else
        encode(text, out);
}

bool DataTransparency::acceptText(QByteArrayView text)
{
    if (text.isEmpty())
        return true;
    if (m_afterCR || (m_lineStart && text.front() == '.') || text.back() == '\r')
        return false;
    Q_ASSERT(keepsTheTextPromise(text));
    m_lineStart = text.back() == '\n';
    return true;
}

void DataTransparency::finish(QByteArray& out)
{
    if (m_afterCR)
        out += '\n';
    else if (!m_lineStart)
        out += "\r\n";
    begin();
}

} // namespace mail
