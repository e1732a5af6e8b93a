// The one place where text crosses between widgets (QString) and the program's logic,
// which works on Shift_JIS (code page 932) byte strings throughout.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace platform
{

// Encodes to code page 932. The JIS forms that Linux input methods produce (WAVE DASH
// and friends) are sent as the bytes of their code-page-932 twins. A character that
// code page 932 cannot hold becomes one "?" byte, so it still counts as one byte; when
// `unmappable` is given, each such character is appended to it once, in order of appearance.
QByteArray toSjis(const QString& text, QString* unmappable = nullptr);

// What cannot be done with a text holding characters toSjis could not map, and the
// message that refuses it, naming those characters.
enum class Refused { Send, Save, Compact };
QString unmappableMessage(Refused what, const QString& characters);

// The text as the budget counts it: the Shift_JIS bytes of every character Shift_JIS holds (as
// toSjis gives them), and for every UTF-16 unit of a character beyond it (an emoji has two) one
// double-byte character. So such a character counts 2 per unit and as double width, and every
// text Shift_JIS holds gives exactly its Shift_JIS bytes. Each unit gives 1 or 2 bytes, in order,
// so a position in the image maps back to one in the text.
QByteArray budgetImage(QStringView text);
// Whether the unit's image is two bytes (a double-byte character or a unit beyond Shift_JIS).
bool budgetDoubleWidth(char16_t unit);
// The same width (1 or 2), for loops that count a text straight from its UTF-8, without its
// image. The answers are the image's as long as budgetWidthsRegular(): every image code of one
// byte is no Shift_JIS lead byte and every code of two starts with one, so that the image reads
// back unit by unit.
int budgetWidth(char16_t unit);
bool budgetWidthsRegular();

// Decodes code page 932 bytes; 0x8160 gives U+FF5E, as on Windows.
QString fromSjis(const QByteArray& bytes);

// A body file as read from disk: valid UTF-8 (with or without byte-order mark) is read
// as UTF-8, anything else as code page 932.
QString decodeTextFile(const QByteArray& raw);

// Line breaks as the body holds them: a lone CR, a lone LF and an LF CR pair each
// become CR LF; CR LF stays.
QByteArray normalizeLineBreaks(const QByteArray& bytes);
QString normalizeLineBreaks(const QString& text);

} // namespace platform
