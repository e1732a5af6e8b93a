// The attachment encoder's Quoted-Printable rule as plainly as it can be written, one byte at a
// time: the byte itself when it lies in "!".."~" and is not "=", otherwise "=" and two upper-case
// hexadecimal digits; after each byte, a soft break when the line is past 70. `length` is
// QpLineLength, carried in and out. The tests and the fuzz target hold the fast encoder to it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

inline QByteArray referenceQp(QByteArrayView bytes, int& length)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 33 && b <= 126 && b != '=') {
            out += c;
            length += 1;
        } else {
            out += '=';
            out += hex[b >> 4];
            out += hex[b & 15];
            length += 3;
        }
        if (length > 70) {
            out += "=\r\n";
            length = 0;
        }
    }
    return out;
}
