#include "platform/Iso2022Jp.h"

#include "platform/Codec.h"

#include <array>
#include <memory>

namespace platform
{

namespace
{

// Code page 932 reads these JIS X 0208 codes as other characters than the standard does.
struct Reading {
    quint16 jis;
    char16_t standard;
};
constexpr Reading kStandardReadings[] = {
    {0x2141, u'\u301C'}, // WAVE DASH (code page 932: FULLWIDTH TILDE)
    {0x2142, u'\u2016'}, // DOUBLE VERTICAL LINE (PARALLEL TO)
    {0x215D, u'\u2212'}, // MINUS SIGN (FULLWIDTH HYPHEN-MINUS)
    {0x2171, u'\u00A2'}, // CENT SIGN (FULLWIDTH CENT SIGN)
    {0x2172, u'\u00A3'}, // POUND SIGN (FULLWIDTH POUND SIGN)
    {0x224C, u'\u00AC'}, // NOT SIGN (FULLWIDTH NOT SIGN)
};

using Table = std::array<quint16, 0x10000>;

// JIS X 0208 rows 1 to 84 read through the code page 932 decoder, whose rows are the same codes
// in Shift_JIS form, without row 13 (NEC's symbols) and with the standard's readings above.
std::unique_ptr<Table> buildTable()
{
    auto table = std::make_unique<Table>();
    table->fill(0);
    for (int row = 1; row <= 84; ++row) {
        if (row == 13)
            continue;
        const int lead = row <= 62 ? (row + 1) / 2 + 0x80 : (row + 1) / 2 + 0xC0;
        for (int cell = 1; cell <= 94; ++cell) {
            int trail;
            if (row % 2 == 1)
                trail = cell + 0x3F + (cell + 0x3F >= 0x7F ? 1 : 0);
            else
                trail = cell + 0x9E;
            const char pair[2] = {char(lead), char(trail)};
            const QString c = fromSjis(QByteArray(pair, 2));
            if (c.size() != 1)
                continue;
            const char16_t u = c.at(0).unicode();
            if (u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF) || u < 0x80)
                continue;
            const quint16 jis = quint16((row + 0x20) << 8 | (cell + 0x20));
            if ((*table)[u] == 0)
                (*table)[u] = jis;
        }
    }
    for (const Reading& r : kStandardReadings) {
        for (auto& code : *table)
            if (code == r.jis)
                code = 0;
        (*table)[r.standard] = r.jis;
    }
    return table;
}

const Table& table()
{
    static const std::unique_ptr<Table> t = buildTable();
    return *t;
}

constexpr char kToJis[] = "\x1b$B";
constexpr char kToAscii[] = "\x1b(B";

} // namespace

quint16 jisX0208Code(char16_t c)
{
    return table()[c];
}

const quint16* jisX0208Table()
{
    return table().data();
}

QByteArray toIso2022Jp(QStringView text)
{
    const Table& t = table();
    QByteArray out;
    out.reserve(text.size() * 2 + 16);
    bool jis = false;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            if (jis) {
                out += kToAscii;
                jis = false;
            }
            out += char(c);
            continue;
        }
        quint16 code = t[c];
        if (code == 0)
            code = 0x222E; // 〓
        if (!jis) {
            out += kToJis;
            jis = true;
        }
        out += char(code >> 8);
        out += char(code & 0xFF);
    }
    if (jis)
        out += kToAscii;
    return out;
}

} // namespace platform
