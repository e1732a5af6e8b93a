#include "mail/MimeBodyUtf8.h"

#include "mail/EncodingKernels.h"
#include "platform/Iso2022Jp.h"

#include <algorithm>
#include <cstring>

namespace mail
{

namespace
{

// SMTP carries lines of at most 998 bytes besides their CR LF (RFC 5321 4.5.3.1.6).
constexpr qsizetype kMaxLineBytes = 998;

// The code point of the valid UTF-8 character at p, and its length.
char32_t decodeAt(const unsigned char* p, int& length)
{
    if (p[0] < 0xE0) {
        length = 2;
        return char32_t(p[0] & 0x1F) << 6 | char32_t(p[1] & 0x3F);
    }
    if (p[0] < 0xF0) {
        length = 3;
        return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F);
    }
    length = 4;
    return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
           char32_t(p[3] & 0x3F);
}

// Whether eight bytes are ASCII without ESC, SO and SI, which switch charsets in ISO-2022-JP.
bool plainAscii8(const unsigned char* p)
{
    quint64 w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull)
        return false;
    for (int k = 0; k < 8; ++k) {
        const unsigned char c = p[k];
        if (c == 0x1B || c == 0x0E || c == 0x0F)
            return false;
    }
    return true;
}

// narrowestCharset of the text the valid UTF-8 bytes spell: a character beyond the Basic
// Multilingual Plane is two UTF-16 units, neither of them in JIS X 0208.
Charset narrowestOfUtf8(QByteArrayView utf8)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    Charset narrowest = Charset::UsAscii;
    while (p < end) {
        if (end - p >= 8 && plainAscii8(p)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            if (*p == 0x1B || *p == 0x0E || *p == 0x0F)
                return Charset::Utf8;
            ++p;
            continue;
        }
        int length = 1;
        const char32_t cp = decodeAt(p, length);
        if (cp > 0xFFFF || !platform::inJisX0208(char16_t(cp)))
            return Charset::Utf8;
        narrowest = Charset::Iso2022Jp;
        p += length;
    }
    return narrowest;
}

// Every line break as CR LF the way the standard body makes it: a CR and the LF after it are
// one break, any other CR or LF is one of its own (so LF CR is two). Bytes already so come
// back as they are, shared.
QByteArray withCrLf(const QByteArray& in)
{
    const char* const begin = in.constData();
    const char* const end = begin + in.size();
    LineEnds lineEnd{end};
    const auto lone = [&](const char* q) { return *q == '\n' || q + 1 == end || q[1] != '\n'; };
    const char* q = lineEnd(begin);
    while (q < end && !lone(q))
        q = lineEnd(q + 2);
    if (q == end)
        return in;
    QByteArray out;
    out.reserve(in.size() + in.size() / 16 + 2);
    const char* p = begin;
    while (q < end) {
        out.append(p, q - p);
        out.append("\r\n", 2);
        p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
        q = lineEnd(p);
    }
    out.append(p, end - p);
    return out;
}

bool hasLongLine(QByteArrayView bytes)
{
    if (bytes.isEmpty()) // may have no buffer at all, and memchr takes none
        return false;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (;;) {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        const char* const lineEnd = lf ? static_cast<const char*>(lf) : end;
        if (lineEnd - p > kMaxLineBytes + 1) // the CR before the LF is not the line's
            return true;
        if (!lf)
            return false;
        p = lineEnd + 1;
    }
}

// ISO-2022-JP of valid UTF-8 whose every character is ASCII or JIS X 0208 (narrowestOfUtf8
// said so), as platform::toIso2022Jp writes the same text: ESC $ B before each run of JIS X
// 0208, ESC ( B before the ASCII after it and at the end.
QByteArray iso2022JpOfUtf8(QByteArrayView utf8)
{
    // At most five bytes for one of UTF-8 (an ASCII byte after a JIS run: ESC ( B and the
    // byte); the room beyond what is written is never touched.
    QByteArray out(utf8.size() * 4 + 8, Qt::Uninitialized);
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    bool jis = false;
    while (p < end) {
        if (*p < 0x80) {
            if (jis) {
                std::memcpy(o, "\x1b(B", 3);
                o += 3;
                jis = false;
            }
            *o++ = char(*p++);
            continue;
        }
        int length = 1;
        const quint16 code = platform::jisX0208Code(char16_t(decodeAt(p, length)));
        p += length;
        if (!jis) {
            std::memcpy(o, "\x1b$B", 3);
            o += 3;
            jis = true;
        }
        *o++ = char(code >> 8);
        *o++ = char(code & 0xFF);
    }
    if (jis) {
        std::memcpy(o, "\x1b(B", 3);
        o += 3;
    }
    out.truncate(o - out.constData());
    return out;
}

QByteArray base64LinesOf(QByteArrayView bytes)
{
    QByteArray out(base64OutCap(bytes.size()), Qt::Uninitialized);
    const char* const end =
        encodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    out.truncate(end - out.constData());
    return out;
}

} // namespace

MimeBody mimeBodyOfUtf8(const QByteArrayList& entries)
{
    const QByteArray joined = entries.size() == 1 ? entries.first() : entries.join("\r\n");
    if (!QByteArrayView(joined).isValidUtf8() || joined.startsWith("\xEF\xBB\xBF"))
        return mimeBody(QString::fromUtf8(joined));
    QByteArray bytes = withCrLf(joined);
    const Charset charset = narrowestOfUtf8(bytes);
    if (charset == Charset::Iso2022Jp)
        bytes = iso2022JpOfUtf8(bytes);
    return mimeBodyOfEncoded(std::move(bytes), charset);
}

MimeBody mimeBodyOfEncoded(QByteArray bytes, Charset charset)
{
    MimeBody body;
    body.charset = charset;
    if (charset != Charset::Utf8 && !hasLongLine(bytes)) {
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

} // namespace mail
