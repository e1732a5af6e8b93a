#include "mail/MimeText.h"

#include "mail/MimeBodyUtf8.h"
#include "platform/Iso2022Jp.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>

namespace mail
{

namespace
{

// An encoded word is at most 75 characters (RFC 2047 2).
constexpr qsizetype kMaxWord = 75;

bool switchesCharsets(char16_t c)
{
    return c == 0x1B || c == 0x0E || c == 0x0F;
}

// Every line break (CR LF, lone CR, lone LF) as CR LF.
QString withCrLf(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray encodeIn(QStringView text, Charset charset)
{
    switch (charset) {
    case Charset::UsAscii:
        return text.toLatin1();
    case Charset::Iso2022Jp:
        return platform::toIso2022Jp(text);
    case Charset::Utf8:
        break;
    }
    return text.toUtf8();
}

// Where the character starting at `i` ends: a surrogate pair stays together.
qsizetype characterEnd(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return i + 2;
    return i + 1;
}

QByteArray word(QByteArrayView prefix, QByteArrayView bytes)
{
    return prefix.toByteArray() + bytes.toByteArray().toBase64() + "?=";
}

// Printable ASCII only: such a text needs no encoding.
bool isPlain(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

// A plain value with a fold (CR LF) before a blank wherever the line would grow past the fold
// width. A fold only goes before a blank that is followed by more than blanks, so that no line
// is made of blanks alone; a run without blanks longer than a line stays whole.
QByteArray foldedAtBlanks(QByteArrayView text, qsizetype used)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 32);
    qsizetype column = used;
    bool lineHasText = false;
    qsizetype i = 0;
    while (i < text.size()) {
        // A token: a blank (except at the start) and everything up to the next blank.
        qsizetype end = i + 1;
        while (end < text.size() && text[end] != ' ')
            ++end;
        const QByteArrayView token = text.sliced(i, end - i);
        const bool foldable = token.size() > 1 && token[0] == ' ';
        if (foldable && lineHasText && column + token.size() > kFoldWidth) {
            out += "\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
        lineHasText = lineHasText || token.size() > 1 || token[0] != ' ';
        i = end;
    }
    return out;
}

// A quoted string's content: quote and backslash escaped.
QByteArray quotedText(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out;
}

// RFC 2231 (and RFC 5987's attr-char): letters, digits and !#$&+-.^_`|~ stand as they are.
QByteArray percentEncoded(QByteArrayView bytes)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray value;
    value.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const uchar b = uchar(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            QByteArrayView("!#$&+-.^_`|~").contains(char(b))) {
            value += char(b);
        } else {
            value += '%';
            value += kHex[b >> 4];
            value += kHex[b & 15];
        }
    }
    return value;
}

// A text as encoded words: the first at most `firstRoom` characters long, the others at most
// 75. The first holds one character however little room there is: a fold before it would
// give the value a leading blank in the reader's eyes, so the line grows past the fold width.
QByteArrayList wordsOf(QStringView text, qsizetype firstRoom)
{
    const Charset charset = narrowestCharset(text) == Charset::Iso2022Jp ? Charset::Iso2022Jp : Charset::Utf8;
    const QByteArray prefix = "=?" + charsetName(charset) + "?B?";
    // Base64 of n bytes takes 4 * ceil(n / 3) characters.
    const auto wordLength = [&](qsizetype bytes) { return prefix.size() + (bytes + 2) / 3 * 4 + 2; };

    QByteArrayList out;
    qsizetype room = qMin(firstRoom, kMaxWord);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = characterEnd(text, start);
        QByteArray taken = encodeIn(text.sliced(start, end - start), charset);
        while (end < text.size()) {
            const qsizetype next = characterEnd(text, end);
            QByteArray longer = encodeIn(text.sliced(start, next - start), charset);
            if (wordLength(longer.size()) > room)
                break;
            taken = std::move(longer);
            end = next;
        }
        out.append(word(prefix, taken));
        room = kMaxWord;
        start = end;
    }
    return out;
}

} // namespace

QByteArray charsetName(Charset charset)
{
    switch (charset) {
    case Charset::UsAscii:
        return QByteArrayLiteral("us-ascii");
    case Charset::Iso2022Jp:
        return QByteArrayLiteral("iso-2022-jp");
    case Charset::Utf8:
        break;
    }
    return QByteArrayLiteral("utf-8");
}

Charset narrowestCharset(QStringView text)
{
    Charset narrowest = Charset::UsAscii;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            if (switchesCharsets(c))
                return Charset::Utf8;
            continue;
        }
        if (!platform::inJisX0208(c))
            return Charset::Utf8;
        narrowest = Charset::Iso2022Jp;
    }
    return narrowest;
}

MimeBody mimeBody(QStringView text)
{
    const QString lines = withCrLf(text);
    const Charset charset = narrowestCharset(lines);
    return mimeBodyOfEncoded(encodeIn(lines, charset), charset);
}

QByteArray encodedWords(QStringView text, qsizetype used)
{
    if (isPlain(text))
        return foldedAtBlanks(text.toLatin1(), used);
    return wordsOf(text, kFoldWidth - used).join("\r\n ");
}

qsizetype lastLineLength(QByteArrayView folded, qsizetype used)
{
    const qsizetype lf = folded.lastIndexOf('\n');
    return lf < 0 ? used + folded.size() : folded.size() - lf - 1;
}

QByteArray rfc5322Date(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const QLocale c = QLocale::c();
    const int offset = local.offsetFromUtc() / 60;
    const int absolute = offset < 0 ? -offset : offset;
    QString text = c.toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss "));
    text += offset < 0 ? u'-' : u'+';
    text +=
        QStringLiteral("%1%2").arg(absolute / 60, 2, 10, QChar(u'0')).arg(absolute % 60, 2, 10, QChar(u'0'));
    return text.toLatin1();
}

QByteArray newMessageId(QByteArrayView senderAddress)
{
    static QAtomicInteger<quint32> counter;
    const qsizetype at = senderAddress.lastIndexOf('@');
    QByteArray domain = at < 0 ? QByteArray() : senderAddress.sliced(at + 1).toByteArray();
    // Only what a dot-atom holds, so that the id parses whatever the address held.
    QByteArray clean;
    for (char ch : std::as_const(domain))
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.')
            clean += ch;
    while (clean.startsWith('.'))
        clean.remove(0, 1);
    while (clean.endsWith('.'))
        clean.chop(1);
    if (clean.isEmpty() || clean.contains(".."))
        clean = QByteArrayLiteral("localhost");

    const quint64 random = QRandomGenerator::system()->generate64();
    QByteArray id = "<" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' +
                    QByteArray::number(QCoreApplication::applicationPid(), 36) + '.' +
                    QByteArray::number(counter.fetchAndAddRelaxed(1), 36) + '.' +
                    QByteArray::number(random, 36) + '@' + clean + '>';
    return id;
}

QByteArray nameParameter(const QString& name, qsizetype used)
{
    if (isPlain(name)) {
        const QByteArray parameter = "name=\"" + quotedText(name.toLatin1()) + '"';
        if (used + 2 + parameter.size() <= kFoldWidth)
            return "; " + parameter;
        if (1 + parameter.size() <= kFoldWidth)
            return ";\r\n " + parameter;
        // Too long for a line of its own: as encoded words, which fold.
    }
    // Room for the closing quote after the last word.
    constexpr qsizetype kOpen = 8; // `; name="`
    const QByteArrayList sameLine = wordsOf(name, kFoldWidth - used - kOpen - 1);
    if (sameLine.size() == 1 && used + kOpen + sameLine.constFirst().size() + 1 <= kFoldWidth)
        return "; name=\"" + sameLine.constFirst() + '"';
    constexpr qsizetype kOwnLineOpen = 7; // ` name="`
    return ";\r\n name=\"" + wordsOf(name, kFoldWidth - kOwnLineOpen - 1).join("\r\n ") + '"';
}

QByteArray filenameParameter(const QString& name, qsizetype used)
{
    if (isPlain(name) && !name.contains(u'"') && !name.contains(u'\\')) {
        const QByteArray parameter = "filename=\"" + name.toLatin1() + '"';
        if (used + 2 + parameter.size() <= kFoldWidth)
            return "; " + parameter;
        if (1 + parameter.size() <= kFoldWidth)
            return ";\r\n " + parameter;
    }
    // RFC 2231, and its continuations (filename*0*=, filename*1*= ...) when one line cannot hold
    // the value. A piece never ends inside a character's bytes, so that each piece is text.
    const QByteArray utf8 = name.toUtf8();
    const QByteArray whole = "filename*=utf-8''" + percentEncoded(utf8);
    if (used + 2 + whole.size() <= kFoldWidth)
        return "; " + whole;
    if (1 + whole.size() <= kFoldWidth)
        return ";\r\n " + whole;
    QByteArray out;
    QByteArray piece = "utf-8''";
    int index = 0;
    const auto pieceOpen = [&index] { return "filename*" + QByteArray::number(index) + "*="; };
    for (qsizetype i = 0; i < utf8.size();) {
        qsizetype end = i + 1;
        while (end < utf8.size() && (uchar(utf8[end]) & 0xC0) == 0x80)
            ++end;
        const QByteArray character = percentEncoded(QByteArrayView(utf8).sliced(i, end - i));
        // ` filename*N*=` + piece + `;`
        if (piece.size() > (index == 0 ? 7 : 0) &&
            1 + pieceOpen().size() + piece.size() + character.size() + 1 > kFoldWidth) {
            out += ";\r\n " + pieceOpen() + piece;
            piece.clear();
            ++index;
        }
        piece += character;
        i = end;
    }
    out += ";\r\n " + pieceOpen() + piece;
    return out;
}

} // namespace mail
