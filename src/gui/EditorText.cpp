#include "gui/EditorText.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace gui
{

void replacePlainText(QPlainTextEdit* editor, const QString& text)
{
    QTextDocument* document = editor->document();
    // The document's own setPlainText turns undo off while it builds, which clears the history
    // as the widget's does; the caret, moved along with the insertion, is put back at the
    // start, and the text counts as unmodified, as a text just loaded.
    document->setPlainText(text);
    document->setModified(false);
    editor->setTextCursor(QTextCursor(document));
    editor->ensureCursorVisible();
}

} // namespace gui
