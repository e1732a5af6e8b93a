/*
 * Escapes server text byte by byte, keeping no state between bytes; the limits count input, not
 * escaped output.
 */
#include "mail/ServerText.h"

namespace mail
{

namespace
{

void appendVisible(QByteArray& out, unsigned char c)
{
    // No return here: 0x9B adds "M-", becomes 0x1B, then gives "^[".
    if (c >= 0x80) {
        out += "M-";
        c &= 0x7F;
    }
    if (c < 0x20) {
        out += '^';
        out += char(c + 0x40);
    } else if (c == 0x7F) {
        out += "^?";
    } else {
        out += char(c);
    }
}

} // namespace

QByteArray safeServerText(QByteArrayView text)
{
    const qsizetype shown = qMin(text.size(), kMaxServerTextBytes);
    QByteArray out;
    // Only a starting size, since one byte can grow to four (0x80 gives "M-^@").
    out.reserve(shown + 8);
    for (qsizetype i = 0; i < shown; ++i)
        appendVisible(out, static_cast<unsigned char>(text[i]));
    if (text.size() > shown)
        out += "...";
    return out;
}

QByteArrayList safeServerLines(const QByteArrayList& lines)
{
    QByteArrayList out;
    for (qsizetype i = 0; i < lines.size() && i < kMaxServerTextLines; ++i)
        out.append(safeServerText(lines[i]));
    // The marker comes on top of the limit: nine lines in, nine entries out.
    if (lines.size() > kMaxServerTextLines)
        out.append(QByteArrayLiteral("..."));
    return out;
}

} // namespace mail
