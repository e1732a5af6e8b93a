// The data phase's transparency written out byte by byte, for the tests and the fuzz target of
// DataTransparency: a "." that begins a line (at the start of the data and after every line
// end, across pieces) gets another "." in front, every bare CR and bare LF becomes CR LF, and
// the last line is closed.
#pragma once

#include <QByteArray>

#include <vector>

namespace mailtest
{

inline QByteArray dotTransparentReference(const std::vector<QByteArray>& pieces)
{
    QByteArray out;
    bool lineStart = true;
    bool afterCR = false;
    for (const QByteArray& piece : pieces) {
        for (const char c : piece) {
            if (afterCR) {
                afterCR = false;
                out += '\n';
                lineStart = true;
                if (c == '\n')
                    continue;
            }
            if (lineStart) {
                lineStart = false;
                if (c == '.')
                    out += '.';
            }
            if (c == '\r') {
                out += '\r';
                afterCR = true;
            } else if (c == '\n') {
                out += "\r\n";
                lineStart = true;
            } else {
                out += c;
            }
        }
    }
    if (afterCR)
        out += '\n';
    else if (!lineStart)
        out += "\r\n";
    return out;
}

} // namespace mailtest
