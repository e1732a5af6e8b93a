// A whole new text for a plain-text editor (the compose window's body after the compaction or
// a body file), put in without the widget's own setPlainText.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace gui
{

// Replaces the editor's text and leaves the editor as QPlainTextEdit::setPlainText does: the
// caret at the start with nothing selected, scrolled to the top, no undo or redo history, not
// modified, textChanged once. setPlainText also walks the whole new text to give it the
// caret's character format, which in a plain-text editor is the default it already has: on a
// body of megabytes that walk is a tenth of the time.
void replacePlainText(QPlainTextEdit* editor, const QString& text);

} // namespace gui
