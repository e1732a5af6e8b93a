// A whole new text put into the body editor, and the line-break passes between the editor's
// text and the program's bytes.
#include "gui/EditorText.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// Every line long enough to wrap at the editor's width, so the scroll range is not simply the
// line count.
QString lines(int count, const QString& tag)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out +=
            QStringLiteral("%1 %2: 今日の予定は駅前で十時に集合、切符を忘れずに。Meeting moved to 15:00.\n")
                .arg(tag)
                .arg(i);
    return out;
}

// What a user or a reader finds in an editor.
struct Seen {
    QString text;
    int position;
    int anchor;
    int scroll;
    int scrollLeft;
    bool modified;
    bool undo;
    bool redo;
    int textChanges;
    QString accessibleText;
    int accessibleCaret;
};

void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "caret " << s.position << "/" << s.anchor << ", scroll " << s.scroll << "/" << s.scrollLeft
        << ", modified " << s.modified << ", undo " << s.undo << ", redo " << s.redo << ", textChanged "
        << s.textChanges << ", " << s.text.size() << " characters";
}

bool operator==(const Seen& a, const Seen& b)
{
    return a.text == b.text && a.position == b.position && a.anchor == b.anchor && a.scroll == b.scroll &&
           a.scrollLeft == b.scrollLeft && a.modified == b.modified && a.undo == b.undo && a.redo == b.redo &&
           a.textChanges == b.textChanges && a.accessibleText == b.accessibleText &&
           a.accessibleCaret == b.accessibleCaret;
}

// An editor set up as the compose window's body, brought into a state by `prepare`, whose text
// is then replaced by `put`.
Seen replaced(const std::function<void(QPlainTextEdit&)>& prepare,
              const std::function<void(QPlainTextEdit&, const QString&)>& put, const QString& text)
{
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor.resize(320, 200);
    editor.show();
    prepare(editor);
    QApplication::processEvents();
    QSignalSpy changes(&editor, &QPlainTextEdit::textChanged);
    put(editor, text);
    QApplication::processEvents();
    QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&editor)->textInterface();
    return {editor.toPlainText(),
            editor.textCursor().position(),
            editor.textCursor().anchor(),
            editor.verticalScrollBar()->value(),
            editor.horizontalScrollBar()->value(),
            editor.document()->isModified(),
            editor.document()->isUndoAvailable(),
            editor.document()->isRedoAvailable(),
            int(changes.count()),
            reader->text(0, reader->characterCount()),
            reader->cursorPosition()};
}

struct StartCase {
    const char* name;
    std::function<void(QPlainTextEdit&)> prepare;
    QString text;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplacePlainText : public ::testing::TestWithParam<StartCase>
{
};

// The widget's own setPlainText is the behaviour to keep: the same text, caret, scroll
// position, history, modified flag, change signal and accessible text, from every start.
TEST_P(ReplacePlainText, LeavesTheEditorAsTheWidgetsOwnSetPlainTextDoes)
{
    const StartCase& c = GetParam();
    const Seen expected = replaced(
        c.prepare, [](QPlainTextEdit& e, const QString& t) { e.setPlainText(t); }, c.text);
    const Seen actual = replaced(
        c.prepare, [](QPlainTextEdit& e, const QString& t) { gui::replacePlainText(&e, t); }, c.text);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ReplacePlainText,
    ::testing::Values(StartCase{"EmptyEditor", [](QPlainTextEdit&) {}, lines(40, QStringLiteral("new"))},
                      StartCase{"ScrolledSelectionInEditedText",
                                [](QPlainTextEdit& e) {
                                    e.setPlainText(lines(300, QStringLiteral("old")));
                                    e.moveCursor(QTextCursor::End);
                                    e.insertPlainText(QStringLiteral("typed"));
                                    QTextCursor selection = e.textCursor();
                                    selection.setPosition(500);
                                    selection.setPosition(900, QTextCursor::KeepAnchor);
                                    e.setTextCursor(selection);
                                    e.verticalScrollBar()->setValue(e.verticalScrollBar()->maximum() / 2);
                                },
                                lines(120, QStringLiteral("new"))},
                      StartCase{"RedoPending",
                                [](QPlainTextEdit& e) {
                                    e.insertPlainText(QStringLiteral("one"));
                                    e.insertPlainText(QStringLiteral(" two"));
                                    e.undo();
                                },
                                QStringLiteral("replaced")},
                      StartCase{"TextToNothing",
                                [](QPlainTextEdit& e) { e.setPlainText(lines(50, QStringLiteral("old"))); },
                                QString()},
                      StartCase{"CaretAtTheStartAlready",
                                [](QPlainTextEdit& e) {
                                    e.setPlainText(lines(20, QStringLiteral("old")));
                                    e.moveCursor(QTextCursor::Start);
                                },
                                QStringLiteral("末尾に改行なし\n二行目")}),
    support::caseName);

// After the replacement the editor's history works again for what the user does next.
TEST(ReplacePlainTextHistory, TheNextEditCanBeUndoneBackToTheNewText)
{
    QPlainTextEdit editor;
    editor.setPlainText(QStringLiteral("old"));
    editor.insertPlainText(QStringLiteral("typed "));
    const QString text = lines(30, QStringLiteral("new"));
    gui::replacePlainText(&editor, text);
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText(QStringLiteral("more"));
    EXPECT_TRUE(editor.document()->isModified());
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), text);
    EXPECT_FALSE(editor.document()->isUndoAvailable()); // the text before the replacement is gone
    EXPECT_FALSE(editor.document()->isModified());
}

struct BreakCase {
    const char* name;
    QString widget;  // as the editor holds it
    QString program; // as the program's bytes carry it
};

void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineBreaks : public ::testing::TestWithParam<BreakCase>
{
};

TEST_P(LineBreaks, BothWays)
{
    const BreakCase& c = GetParam();
    EXPECT_EQ(gui::withProgramLineBreaks(c.widget), c.program);
    EXPECT_EQ(gui::withWidgetLineBreaks(c.program), c.widget);
    EXPECT_EQ(gui::bytesOfWidgetText(c.widget), platform::toSjis(c.program));
    EXPECT_EQ(gui::widgetText(platform::toSjis(c.program)), c.widget);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineBreaks,
    ::testing::Values(BreakCase{"Empty", {}, {}},
                      BreakCase{"NoBreak", QStringLiteral("あa"), QStringLiteral("あa")},
                      BreakCase{"OnlyBreaks", QStringLiteral("\n\n"), QStringLiteral("\r\n\r\n")},
                      BreakCase{"AtBothEnds", QStringLiteral("\nあ\n"), QStringLiteral("\r\nあ\r\n")},
                      BreakCase{"BetweenLines", QStringLiteral("a\n\nb\nc"),
                                QStringLiteral("a\r\n\r\nb\r\nc")}),
    support::caseName);

// A CR that is not followed by LF is text, not a break: it stays, wherever it stands.
TEST(LineBreaksOneWay, ALoneCarriageReturnStays)
{
    EXPECT_EQ(gui::withWidgetLineBreaks(QStringLiteral("a\rb\r\r\nc\r")), QStringLiteral("a\rb\r\nc\r"));
    EXPECT_EQ(gui::withWidgetLineBreaks(QStringLiteral("\r")), QStringLiteral("\r"));
}

// Many more breaks than any batch a pass might make, lines of every length, the characters
// around each break kept in order.
TEST(LineBreaksOneWay, ALargeTextLineByLine)
{
    QStringList parts;
    for (int i = 0; i < 5000; ++i)
        parts << QString(i % 7, QChar(u'あ' + i % 40)) + QString::number(i);
    const QString widget = parts.join(u'\n');
    const QString program = parts.join(QStringLiteral("\r\n"));
    EXPECT_EQ(gui::withProgramLineBreaks(widget), program);
    EXPECT_EQ(gui::withWidgetLineBreaks(program), widget);
}

// The characters Shift_JIS lacks are found by the conversion itself.
TEST(LineBreaksOneWay, BytesOfAWidgetTextNameWhatShiftJisLacks)
{
    QString lacking;
    EXPECT_EQ(gui::bytesOfWidgetText(QStringLiteral("a\U0001F600\nb\U0001F600"), &lacking),
              QByteArray("a?\r\nb?"));
    EXPECT_EQ(lacking, QStringLiteral("\U0001F600"));
    lacking.clear();
    EXPECT_EQ(gui::bytesOfWidgetText(QStringLiteral("あ\n"), &lacking),
              platform::toSjis(QStringLiteral("あ\r\n")));
    EXPECT_TRUE(lacking.isEmpty());
}

} // namespace
