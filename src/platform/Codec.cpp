#include "platform/Codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace codec {

namespace {

// ICU's code page 932 table refuses these JIS X 0208 code points; Windows maps
// the same keyboard characters to the listed twins.
char16_t cp932Twin(char16_t c)
{
    switch (c) {
    case 0x301C: return 0xFF5E; // WAVE DASH -> FULLWIDTH TILDE (0x8160)
    case 0x2016: return 0x2225; // DOUBLE VERTICAL LINE -> PARALLEL TO (0x8161)
    case 0x2212: return 0xFF0D; // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS (0x817C)
    case 0x2014: return 0x2015; // EM DASH -> HORIZONTAL BAR (0x815C)
    case 0x00A2: return 0xFFE0; // CENT SIGN (0x8191)
    case 0x00A3: return 0xFFE1; // POUND SIGN (0x8192)
    case 0x00AC: return 0xFFE2; // NOT SIGN (0x81CA)
    case 0x00A5: return 0x005C; // YEN SIGN -> 0x5C
    case 0x203E: return 0x007E; // OVERLINE -> 0x7E
    default: return c;
    }
}

QString withTwins(const QString& text)
{
    QString out = text;
    for (QChar& ch : out)
        ch = QChar(cp932Twin(ch.unicode()));
    return out;
}

} // namespace

QByteArray toSjis(const QString& text, QString* unmappable)
{
    const QString mapped = withTwins(text);
    QStringEncoder whole("Shift_JIS");
    QByteArray bytes = whole.encode(mapped);
    if (!whole.hasError())
        return bytes;

    // Rare path: find the characters the table lacks, one code point at a time.
    bytes.clear();
    bytes.reserve(mapped.size() * 2);
    for (qsizetype i = 0; i < mapped.size();) {
        qsizetype n = (mapped.at(i).isHighSurrogate() && i + 1 < mapped.size()) ? 2 : 1;
        const QStringView one = QStringView(mapped).mid(i, n);
        QStringEncoder enc("Shift_JIS");
        const QByteArray b = enc.encode(one);
        if (enc.hasError()) {
            bytes.append('?');
            if (unmappable) {
                const QString original = text.mid(i, n);
                if (!unmappable->contains(original))
                    unmappable->append(original);
            }
        } else {
            bytes.append(b);
        }
        i += n;
    }
    return bytes;
}

QString unmappableMessage(Refused what, const QString& characters)
{
    switch (what) {
    case Refused::Send: return QStringLiteral("Shift_JISで表せない文字が含まれているため送信できません：") + characters;
    case Refused::Save: return QStringLiteral("Shift_JISで表せない文字が含まれているため保存できません：") + characters;
    case Refused::Compact:
        return QStringLiteral("Shift_JISで表せない文字が含まれているためダイエットできません：") + characters;
    }
    return characters;
}

QString fromSjis(const QByteArray& bytes)
{
    QStringDecoder dec("Shift_JIS");
    return dec.decode(bytes);
}

QString decodeTextFile(const QByteArray& raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(raw); // drops a leading byte-order mark
    if (!utf8.hasError())
        return asUtf8;
    return fromSjis(raw);
}

template <class S, class C> static S normalize(const S& in, C cr, C lf)
{
    S out;
    out.reserve(in.size() + in.size() / 16 + 2);
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        const C c = in.at(i);
        if (c == cr) {
            out.append(cr).append(lf);
            if (i + 1 < n && in.at(i + 1) == lf)
                ++i;
        } else if (c == lf) {
            out.append(cr).append(lf);
            if (i + 1 < n && in.at(i + 1) == cr)
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray normalizeLineBreaks(const QByteArray& bytes) { return normalize<QByteArray, char>(bytes, '\r', '\n'); }

QString normalizeLineBreaks(const QString& text)
{
    return normalize<QString, QChar>(text, QChar(u'\r'), QChar(u'\n'));
}

} // namespace codec
