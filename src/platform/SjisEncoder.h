// Shift_JIS encoding at the cost of a table lookup per character, for the large texts of the
// command line: the same bytes and the same characters reported missing as platform::toSjis,
// because the table is filled from toSjis itself, one code point at a time, the first time a
// code point is met. Reads UTF-8 straight from its bytes, without a QString between.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringView>

namespace platform
{

class SjisEncoder
{
public:
    // Keep: the text's line breaks stay as they are. CrLf: every line break becomes CR LF first,
    // as normalizeLineBreaks makes it (a lone CR, a lone LF and an LF CR pair each; CR LF stays),
    // carried from one call to the next: a CR that ends one text and an LF that starts the next
    // are one line break.
    enum class Breaks { Keep, CrLf };

    explicit SjisEncoder(Breaks breaks = Breaks::Keep);

    // Appends toSjis(text) to `out`. Each call stands alone for surrogates, as a call of toSjis
    // does: half a pair at the end of `text` becomes "?" even if its other half starts the next.
    void encode(QStringView text, QByteArray& out);

    // Appends the encoding of `utf8` read as QStringDecoder's UTF-8 decoder reads a text
    // (noncharacters taken; a byte-order mark dropped where the text starts, that is when
    // `textStart`). Returns false, having appended an unspecified part, when the bytes are not
    // valid UTF-8 (an overlong form, an encoded surrogate, a code point above U+10FFFF, a stray
    // or missing continuation byte). A text may come in pieces, each holding whole characters;
    // the line breaks carry over from one to the next as with encode().
    bool encodeUtf8(QByteArrayView utf8, QByteArray& out, bool textStart = true);

    // Whether everything written so far is whole Shift_JIS characters as it was written: each
    // single byte outside the lead bytes' ranges, each pair starting with a lead byte, and CR
    // and LF bytes only where CR and LF stand (true with the system's table; what toSjis would
    // answer otherwise is still written, but this says so). Then modeSwitches() is
    // text::CountModeSwitches of all that was written, one call's output after the other's,
    // and under CrLf every line break in it is CR LF.
    bool regular() const;
    qint64 modeSwitches() const { return m_switches; }

    // The characters met that Shift_JIS lacks, each once, in order of appearance, as toSjis
    // collects them in its `unmappable` over the same calls.
    const QString& unmappable() const { return m_unmappable; }

private:
    // Each writes at `o` and returns where it stopped; `out` holds room for at least
    // m_maxBytesPerUnit bytes per unit of input still to come (reserveFor). put() tells the
    // width of the character it wrote.
    char* put(char32_t cp, QStringView original, char* o, QByteArray& out, int& width);
    char* emitSlow(char32_t cp, QStringView original, char* o, QByteArray& out);
    char* lineBreak(char* o, QByteArray& out);
    // Under CrLf, the CR or LF at `at` in a text that ends at `end`, in units of either width:
    // writes its CR LF at `o` and answers how many units the line break takes (two for a CR LF
    // or LF CR pair). The other half of a pair that may start the next text is remembered.
    // `breaks`: the line break's two bytes, held by the caller's loop where they stay in registers.
    struct BreakPair {
        bool two;
        char first;
        char second;
    };
    BreakPair breakPair() const;
    template <typename Unit>
    qsizetype crLfBreak(const Unit* at, const Unit* end, BreakPair breaks, char*& o, QByteArray& out);
    void report(char32_t cp, QStringView original);
    char* reserveFor(QByteArray& out, char* o, qsizetype units) const;

    Breaks m_breaks;
    bool m_copy[0x80];               // ASCII that goes out as it stands (not a line break under CrLf)
    bool m_printableAsIs = false;    // and every byte from 0x20 to 0x7E among it
    QByteArray m_breakBytes;         // CR LF as toSjis gives it
    char16_t m_skip = 0;             // the second half of a CR LF or LF CR pair whose first half came last
    QString m_unmappable;            // as toSjis builds it
    QSet<char32_t> m_missing;        // the code points in m_unmappable, while it holds whole ones only
    bool m_halves = false;           // m_unmappable holds half a surrogate pair: match as toSjis does
    bool m_irregular = false;        // this encoder wrote what regular() cannot vouch for
    int m_width = 0;                 // of the last character written: 1 or 2 (0 before the first)
    qint64 m_switches = 0;           // changes of width between the characters written
    qsizetype m_maxBytesPerUnit = 2; // the most bytes one input unit can give (a CR gives CR LF)
};

} // namespace platform
