// Small pieces the tool windows (destination builder, phone book, compaction) share.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>

#include <initializer_list>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QScreen;
class QToolButton;
class QWidget;

namespace gui
{

// Names a control for tests and for screen readers: object name, accessible name and,
// when given, the hint as tooltip.
void nameControl(QWidget* control, const char* objectName, const QString& accessibleName,
                 const QString& hint = QString());

// A glyph-only flat button of a tool strip: the hint is its tooltip and accessible name;
// it takes no focus, so the keyboard stays in the fields.
QToolButton* glyphButton(QWidget* parent, const char* objectName, const QString& hint);

// A flat button (a speed button).
QToolButton* flatButton(QWidget* parent, const char* objectName, const QString& caption, const QString& hint);

// The OK and Cancel buttons of a dialog; OK can be made the default (Enter) button.
QPushButton* okButton(QWidget* parent, const char* objectName, bool isDefault);
QPushButton* cancelButton(QWidget* parent, const char* objectName);

// The OK and Cancel row at a dialog's lower right ("BitBtn1", "BitBtn2"): OK answers Enter
// unless told otherwise, Cancel rejects, as Escape does. The caller connects OK.
struct DialogButtons {
    QHBoxLayout* row;
    QPushButton* ok;
    QPushButton* cancel;
};
DialogButtons dialogButtons(QDialog* dialog, bool okIsDefault = true);

// A caption shows the text as it is: "&" would otherwise become a mnemonic.
QString literalCaption(const QString& text);

// Moves a top-level window to the centre of the available area of `screen` (by default
// the window's own screen).
void centreOnScreen(QWidget* window, QScreen* screen = nullptr);

// Text widgets hold line breaks as LF; the program's bytes carry CR LF. Both ways take time
// linear in the text, also for a body of megabytes.
QString withWidgetLineBreaks(QString text);
QString withProgramLineBreaks(const QString& text);
// The Shift_JIS bytes of a text as a widget shows them, and back. `unmappable`, when given,
// hears of the characters Shift_JIS cannot hold from the same pass (as platform::toSjis).
QString widgetText(const QByteArray& sjis);
QByteArray bytesOfWidgetText(const QString& text, QString* unmappable = nullptr);

// Title bar without system buttons (no close box).
void withoutSystemButtons(QWidget* window);
// The window takes the size its layout asks for and the user cannot resize it; call once
// its layout is built.
void keepFixedSize(QWidget* window);

// The first of `families` the system has, or an empty string.
QString firstInstalled(std::initializer_list<const char*> families);
// The program's texts are Japanese. Drawn in a desktop font without Japanese, each of them
// sends Qt through every installed font for one that has their characters, the dearest step of
// a window's first showing; a Japanese face from the start spares that and keeps Latin and kana
// in one design. `font` when it is Japanese already, else it with the first Japanese UI family
// the system has. The application sets it for every window before the first is made.
QFont japaneseUiFont(QFont font);

} // namespace gui
