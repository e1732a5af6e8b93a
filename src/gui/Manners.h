// How every window of the program meets a keyboard and a screen reader: access keys for
// labelled controls, and combo boxes named for their label rather than their current text.
#pragma once

#include <QChar>

class QWidget;

namespace gui
{

// Marks a control whose caption is the program's own text, kept as it stands: it gets its
// access key as a window shortcut (Alt and the letter) instead of an "&" in the caption.
// `key` is the letter to use; 0 lets giveAccessKeys choose one.
void keepCaption(QWidget* control, QChar key = QChar());

// Asks for `key` as the control's access key when giveAccessKeys gives it one.
void preferAccessKey(QWidget* control, QChar key);

// Gives every labelled control of `window` that has none an access key that no other control
// of the window uses: a label with a buddy, a check box, a radio button or a push or tool
// button with a caption that takes the focus, a page of a tab widget (its key shows the page and
// puts the focus on its tab). OK and Cancel are left out: Enter and Escape are
// theirs. A caption gets "(&X)" (a Latin letter in it first, else the first free one), a kept
// caption (keepCaption) a shortcut. Runs again harmlessly; the application runs it whenever one
// of its windows is shown, so a control added later gets a key too.
void giveAccessKeys(QWidget* window);

// The access key of a control: the letter of its label's or its own "&", or of its shortcut;
// 0 when it has none.
QChar accessKeyOf(const QWidget* control);

// Leaves a button out of giveAccessKeys (OK, Cancel: Enter and Escape are theirs).
void withoutAccessKey(QWidget* button);

// The field of a combo box that takes typed text goes by the box's name (a screen reader reads
// it on its own). The application runs it with giveAccessKeys.
void nameComboBoxFields(QWidget* window);

// Combo boxes are announced by their label (their accessible name), with the current text as
// their value. Installed once by the application.
void installComboAccessible();

} // namespace gui
