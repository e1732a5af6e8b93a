// ISO-2022-JP (RFC 1468), the charset of Japanese mail: ASCII and JIS X 0208, switched by escape
// sequences. Only the characters a reader decodes back to themselves are taken as JIS X 0208.
#pragma once

#include <QByteArray>
#include <QStringView>

namespace platform
{

// The JIS X 0208 code (row and cell as two bytes 0x21-0x7E, first in the high byte) of a
// character, 0 when JIS X 0208 lacks it. The table is JIS X 0208's standard mapping: the vendor
// symbols code page 932 adds (①, ㈱, the NEC and IBM kanji) are not in it, and where code page
// 932 reads a code differently (～ U+FF5E, ∥, －, ￠, ￡, ￢) the JIS character (〜 U+301C, ‖, −,
// ¢, £, ¬) is the one that maps.
quint16 jisX0208Code(char16_t c);

// The same codes for every unit at once (0x10000 entries), for loops that look up each character.
const quint16* jisX0208Table();

inline bool inJisX0208(char16_t c)
{
    return jisX0208Code(c) != 0;
}

// The ISO-2022-JP bytes of a text whose characters are ASCII or JIS X 0208 (others become the
// JIS X 0208 geta mark 〓): each run of JIS X 0208 opens with ESC $ B, and ESC ( B returns to
// ASCII before every CR or LF and at the end of the text.
QByteArray toIso2022Jp(QStringView text);

} // namespace platform
