// The byte-level encoders under the attachment parts: base64, Quoted-Printable and uuencode
// lines written into memory the caller provides, and the counts that choose between them. They
// know nothing of files, sinks or reports (mail/Encoders.h builds the parts from them), so each
// can be tested and measured on its own bytes.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace mail
{

inline constexpr qsizetype kBase64LineInput = 57; // 76 characters out
inline constexpr qsizetype kUuLineInput = 45;     // "M" + 60 characters out

// Base64 of up to one line of input, with "=" padding; returns the end of the written characters.
char* encodeBase64(const unsigned char* in, qsizetype count, char* out);

// Base64 lines of 76 characters, each followed by CR LF, for `count` bytes (the last line
// shorter when count is not a multiple of 57); returns the end.
char* encodeBase64Lines(const unsigned char* in, qsizetype count, char* out);

// One uuencoded line of 1 to 45 bytes, CR LF included; returns the end.
char* encodeUuLine(const unsigned char* in, qsizetype count, char* out);

// The Quoted-Printable line being written: its length so far, and whether a line that one of
// the soft breaks began starts with "." (a line the wire must then see with its dot doubled).
struct QpLine {
    int length = 0;
    bool dotAfterBreak = false;
};

// Quoted-Printable of `count` bytes, every byte data (blanks, tabs, CR and LF escaped like any
// byte outside "!".."~"), a soft break "=" CR LF after the byte that takes a line past 70
// characters; continues `line` and leaves it as the text ends. A length outside 0..70 is
// brought back into it by the first bytes. Returns the end; `out` needs qpOutCap(count).
char* encodeQuotedPrintable(const unsigned char* in, qsizetype count, char* out, QpLine& line);

// Largest output of one call for `count` bytes: for Quoted-Printable three characters a byte
// and a soft break for every 24 escapes (3.125), with room for the table entries copied four
// bytes at a time and the literal runs eight at a time.
constexpr qsizetype qpOutCap(qsizetype count)
{
    return count * 4 + 8;
}
constexpr qsizetype uuOutCap(qsizetype count)
{
    return (count / kUuLineInput + 1) * (1 + 60 + 2);
}
constexpr qsizetype base64OutCap(qsizetype count)
{
    return (count / kBase64LineInput + 1) * (76 + 2);
}

// Bytes below 33, "=" and bytes of 127 and above: what Quoted-Printable escapes.
struct BlockCounts {
    qint64 escaped = 0;
    qint64 high = 0;
};
BlockCounts countBlock(const unsigned char* bytes, qsizetype n);

// The longest run between line ends (CR or LF) in a block, carrying the open line over; the
// runs are measured between the line ends the searches find, not byte by byte.
void measureLines(const unsigned char* bytes, qsizetype n, qint64& line, qint64& longest);

// The next CR or LF in [p, end), or end. Each of the two searches is remembered until it is
// passed, so a block without one of the bytes is searched for it once, not once per line.
struct LineEnds {
    const char* end;
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;

    static const char* find(const char* p, const char* end, char c)
    {
        if (p == end) // an empty text may have no buffer at all, and memchr takes none
            return end;
        const void* hit = std::memchr(p, c, size_t(end - p));
        return hit ? static_cast<const char*>(hit) : end;
    }
    const char* operator()(const char* p)
    {
        if (nextCr < p)
            nextCr = find(p, end, '\r');
        if (nextLf < p)
            nextLf = find(p, end, '\n');
        return std::min(nextCr, nextLf);
    }
};

} // namespace mail
