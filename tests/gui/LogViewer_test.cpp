#include "gui/LogViewer.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{

const QString kLog = QStringLiteral("Quillpod.log");

// Records as the program writes them, numbered through their address so every record's
// lines can be told apart; some bodies are Shift_JIS text.
QByteArray records(int count, int first = 0)
{
    QByteArray out;
    for (int i = first; i < first + count; ++i) {
        delivery::LogRecord r{
            i % 5 ? QByteArray() : QByteArray("Connect Timeout Error"),
            "090" + QByteArray::number(10000000 + i) + "@jp-t.ne.jp",
            "1234",
            "me@example.org",
            "smtp.example.org",
            {i % 2 ? platform::toSjis(QStringLiteral("こんにちは、%1番目です。\n二行目").arg(i))
                   : QByteArray("plain body ") + QByteArray::number(i)}};
        out += delivery::formatLogRecord(r, QDateTime(QDate(2026, 12, 20), QTime(9, 5, i % 60)));
    }
    return out;
}

// The file's lines as the viewer should show them: decoded, CR LF gone, no line after
// the last line end.
QStringList shownLines(const QByteArray& bytes)
{
    QString text = platform::fromSjis(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

std::vector<qint64> lineStarts(const QByteArray& bytes)
{
    std::vector<qint64> starts;
    for (qint64 s = 0; s < bytes.size();) {
        starts.push_back(s);
        const qint64 lf = bytes.indexOf('\n', s);
        s = lf < 0 ? bytes.size() : lf + 1;
    }
    return starts;
}

// A record of a standard message: its body kept in UTF-8, its head as in every record (the
// result text of an error is Shift_JIS there too).
QByteArray utf8Record(const QString& body)
{
    delivery::LogRecord r{platform::toSjis(QStringLiteral("接続が切れました")),
                          "friend@docomo.ne.jp",
                          "",
                          "me@example.org",
                          "smtp.example.org",
                          {body.toUtf8()}};
    r.utf8 = true;
    return delivery::formatLogRecord(r, QDateTime(QDate(2027, 1, 2), QTime(15, 4, 5)));
}

// The same record as the viewer should show it, written out by hand.
QString utf8RecordShown(const QString& body)
{
    return QStringLiteral("Quillpod Log=======2027/01/02 15:04:05==========[UTF-8]\n"
                          "Result: Error!! Message=接続が切れました\n"
                          "To : friend@docomo.ne.jp\n"
                          "PIN: #\n"
                          "From: me@example.org\n"
                          "Server: smtp.example.org\n") +
           body + u'\n' + QString(41, u'=') + QStringLiteral("\n\n");
}

const QString kFamily = QStringLiteral("👨\u200D👩\u200D👧");
const QString kEmojiBody =
    QStringLiteral("今日は😀\n👍🏽 いいね\n家族 ") + kFamily + QStringLiteral(" です");

// A classic record whose body has a line that ends like a UTF-8 record's first line: it is
// no first line, so the Shift_JIS line after it stays Shift_JIS.
QByteArray lookalikeRecord()
{
    delivery::LogRecord r{{},
                          "09012345678@jp-t.ne.jp",
                          "1",
                          "me@example.org",
                          "smtp.example.org",
                          {platform::toSjis(QStringLiteral("注意==========[UTF-8]\nこれは従来の記録です"))}};
    return delivery::formatLogRecord(r, QDateTime(QDate(2026, 12, 21), QTime(8, 0, 0)));
}

class LogViewerTest : public ::testing::Test
{
protected:
    void open(const QByteArray& log)
    {
        home.write(kLog, log);
        viewer = std::make_unique<gui::LogViewer>();
        viewer->resize(560, 420);
        viewer->show();
        QApplication::processEvents();
    }
    gui::LogView* view() const { return viewer->RichEdit1; }
    int fullRows() const { return view()->viewport()->height() / view()->fontMetrics().lineSpacing(); }
    // The number of the first line on screen.
    qsizetype topLine(const QByteArray& log) const
    {
        const std::vector<qint64> starts = lineStarts(log);
        const auto at = std::find(starts.begin(), starts.end(), view()->topPosition());
        return at == starts.end() ? -1 : at - starts.begin();
    }
    void key(int k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view(), Qt::Key(k), modifiers); }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::LogViewer> viewer;
};

TEST_F(LogViewerTest, IsTheReadOnlyLogWindowWithItsNames)
{
    open(records(3));
    EXPECT_EQ(viewer->objectName(), QStringLiteral("TForm6"));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("ログ"));
    EXPECT_EQ(viewer->Label1->text(), QStringLiteral("定期的にクリアしてください。"));
    EXPECT_EQ(viewer->Label1->accessibleName(), viewer->Label1->text());
    EXPECT_EQ(viewer->findChild<gui::LogView*>(QStringLiteral("RichEdit1")), view());
    EXPECT_EQ(view()->accessibleName(), QStringLiteral("ログ"));
    EXPECT_EQ(view()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Screen readers find it by its name and read the whole log, not only the lines on screen.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("ログ"));
    EXPECT_TRUE(reader->state().readOnly);
    ASSERT_NE(reader->textInterface(), nullptr);
    const QString whole = gui::widgetText(records(3));
    EXPECT_TRUE(whole.contains(QStringLiteral("こんにちは、1番目です。")));
    EXPECT_EQ(reader->textInterface()->text(0, reader->textInterface()->characterCount()), whole);
    // Typing changes nothing: the view has no text of its own to change.
    QTest::keyClicks(view(), QStringLiteral("abc\r"));
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(home.read(kLog), records(3));
}

// A log of many of the reader's pieces: a screen reader reads any part of it, moves the caret
// and selects, and what it reads is what Select All and Copy give.
TEST_F(LogViewerTest, AScreenReaderReadsTheWholeLogAndMovesThroughIt)
{
    const QByteArray log = records(3000);
    open(log);
    const QString whole = gui::widgetText(log);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view())->textInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->characterCount(), whole.size());
    EXPECT_EQ(text->text(0, text->characterCount()), whole);
    // Slices that start, end and straddle the pieces' boundaries read as the whole does.
    for (const int at : {0, 1, 65000, 65536, 131071, int(whole.size()) / 2, int(whole.size()) - 40}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(text->text(at, at + 40), whole.mid(at, 40));
    }

    // The line of record 1500's address, found the way a screen reader reads line by line.
    const QString line = QStringLiteral("To : 09010001500@jp-t.ne.jp");
    const int lineAt = int(whole.indexOf(line));
    ASSERT_GT(lineAt, 65536);
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(lineAt + 5, QAccessible::LineBoundary, &start, &end).trimmed(), line);
    EXPECT_EQ(start, lineAt);
    const QString next = text->textAfterOffset(lineAt + 5, QAccessible::LineBoundary, &start, &end);
    EXPECT_TRUE(next.startsWith(QStringLiteral("PIN: #1234"))) << qPrintable(next);
    EXPECT_EQ(whole.mid(start, end - start), next);

    // The caret put there brings the line on screen; a selection is the view's own.
    const qint64 topBefore = view()->topPosition();
    text->setCursorPosition(lineAt);
    EXPECT_EQ(text->cursorPosition(), lineAt);
    EXPECT_NE(view()->topPosition(), topBefore);
    EXPECT_TRUE(view()->visibleLines().contains(line));
    text->setSelection(0, lineAt, lineAt + int(line.size()));
    ASSERT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(view()->selectedText(), line);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(lineAt, lineAt + int(line.size())));
    // A double-byte character counts one, as in the text read.
    const int kana = int(whole.indexOf(QStringLiteral("こんにちは、1501番目")));
    text->setSelection(0, kana, kana + 5);
    EXPECT_EQ(view()->selectedText(), QStringLiteral("こんにちは"));

    // A record added meanwhile is read too.
    viewer->AppendLogRecord({QByteArray(),
                             "09099999999@jp-t.ne.jp",
                             "",
                             "me@example.org",
                             "smtp.example.org",
                             {QByteArray("the newest")}});
    EXPECT_TRUE(text->text(0, text->characterCount())
                    .endsWith(QStringLiteral("the newest\n") + QString(41, u'=') + QStringLiteral("\n\n")));
}

TEST_F(LogViewerTest, OpensAtTheEndShowingTheFileAsItIs)
{
    const QByteArray log = records(3000); // several of the reader's blocks
    open(log);
    const QStringList expected = shownLines(log);
    const QStringList visible = view()->visibleLines();
    ASSERT_EQ(visible.size(), fullRows());
    EXPECT_EQ(visible, expected.mid(expected.size() - visible.size()));
    EXPECT_TRUE(view()->atEnd());
    EXPECT_EQ(visible.constLast(), QString()); // the record's closing empty line
    EXPECT_EQ(visible.at(visible.size() - 2), QString(41, u'='));
    EXPECT_EQ(view()->toPlainText(), expected.join(u'\n'));
    EXPECT_EQ(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());
}

TEST_F(LogViewerTest, AppendedRecordsShowAtOnceWhereverTheViewWas)
{
    open(records(500));
    key(Qt::Key_Home);
    ASSERT_EQ(view()->topPosition(), 0);
    viewer->AppendLogRecord(delivery::LogRecord{{}, "to@x", {}, "me@x", "srv", {"one\r\ntwo"}});
    const QByteArray file = home.read(kLog);
    ASSERT_TRUE(file.startsWith(records(500)));
    EXPECT_TRUE(
        file.endsWith("Server: srv\r\none\r\ntwo\r\n=========================================\r\n\r\n"));
    EXPECT_TRUE(view()->atEnd());
    const QStringList visible = view()->visibleLines();
    EXPECT_EQ(visible.mid(visible.size() - 5),
              (QStringList{QStringLiteral("Server: srv"), QStringLiteral("one"), QStringLiteral("two"),
                           QString(41, u'='), QString()}));
}

TEST_F(LogViewerTest, ALogChangedOnDiskGivesWayToTheFileAndGrowthIsFollowed)
{
    open(records(20));
    home.write(kLog, "written by someone else\r\n");
    viewer->AppendLogRecord(delivery::LogRecord{{}, "to@x", {}, "me@x", "srv", {"mine"}});
    EXPECT_TRUE(
        view()->toPlainText().startsWith(QStringLiteral("written by someone else\nQuillpod Log=======")));
    EXPECT_EQ(view()->visibleLines().constFirst(), QStringLiteral("written by someone else"));

    // Another writer (the command-line sender) adds records while the view is at the end:
    // the view looks at the file once a second and follows.
    {
        QFile f(home.path(kLog));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(records(200, 7000));
    }
    const QString lastAddress = QStringLiteral("To : 09010007199@jp-t.ne.jp");
    for (int i = 0; i < 40 && !view()->visibleLines().contains(lastAddress); ++i)
        QTest::qWait(100);
    EXPECT_TRUE(view()->visibleLines().contains(lastAddress));
    EXPECT_TRUE(view()->atEnd());
}

TEST_F(LogViewerTest, ClearEmptiesFileAndViewAndAMissingLogIsAnErrorThatClearsNothing)
{
    open(records(50));
    viewer->ClearLog();
    EXPECT_EQ(home.read(kLog), QByteArray());
    EXPECT_TRUE(view()->visibleLines().isEmpty());
    EXPECT_TRUE(view()->toPlainText().isEmpty());
    viewer->AppendLogRecord(delivery::LogRecord{{}, "to@x", {}, "me@x", "srv", {"after"}});
    EXPECT_TRUE(view()->visibleLines().constFirst().startsWith(QStringLiteral("Quillpod Log=======")));

    QFile::remove(home.path(kLog));
    try {
        viewer->ClearLog();
        ADD_FAILURE() << "clearing a missing log must fail";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("ファイル %1 は開けません").arg(home.path(kLog)));
    }
    EXPECT_FALSE(home.exists(kLog)); // nothing made up in its place
}

TEST_F(LogViewerTest, ARecordThatCannotBeWrittenRaisesAndLeavesTheViewAlone)
{
    open(records(5));
    const QStringList before = view()->visibleLines();
    ASSERT_FALSE(before.isEmpty());
    QFile::remove(home.path(kLog));
    QDir(home.dir()).mkdir(kLog); // a directory where the log should be
    EXPECT_THROW(viewer->AppendLogRecord(delivery::LogRecord{{}, "to@x", {}, "me@x", "srv", {"lost"}}),
                 platform::PlatformError);
    EXPECT_EQ(view()->visibleLines(), before);
    QDir(home.dir()).rmdir(kLog);
}

TEST_F(LogViewerTest, KeysBarAndWheelScrollByLinesAndLandOnLineStarts)
{
    const QByteArray log = records(2000);
    const QStringList lines = shownLines(log);
    const std::vector<qint64> starts = lineStarts(log);
    open(log);
    const int page = std::max(1, fullRows() - 1);

    struct Step {
        const char* what;
        std::function<void()> act;
        qsizetype topLine; // -1: the last screenful
    };
    QScrollBar* bar = view()->verticalScrollBar();
    const Step steps[] = {
        {"Home", [&] { key(Qt::Key_Home); }, 0},
        {"Down x3",
         [&] {
             for (int i = 0; i < 3; ++i)
                 key(Qt::Key_Down);
         },
         3},
        {"Page Down", [&] { key(Qt::Key_PageDown); }, 3 + page},
        {"Up", [&] { key(Qt::Key_Up); }, 2 + page},
        {"bar arrow down", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 3 + page},
        {"bar page up", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }, 3},
        {"wheel down one notch",
         [&] {
             QWheelEvent wheel(QPointF(20, 20), view()->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                               QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(view()->viewport(), &wheel);
         },
         3 + QApplication::wheelScrollLines()},
        {"Page Up past the top",
         [&] {
             for (int i = 0; i < 3; ++i)
                 key(Qt::Key_PageUp);
         },
         0},
        {"End", [&] { key(Qt::Key_End); }, -1},
        {"Page Down past the end", [&] { key(Qt::Key_PageDown); }, -1},
    };
    const qsizetype lastTop = lines.size() - fullRows();
    for (const Step& step : steps) {
        step.act();
        const qsizetype expected = step.topLine < 0 ? lastTop : step.topLine;
        EXPECT_EQ(topLine(log), expected) << step.what;
        EXPECT_EQ(view()->visibleLines().constFirst(), lines.at(expected)) << step.what;
        EXPECT_EQ(bar->value(), int(view()->topPosition())) << step.what;
    }

    // A drag of the bar lands on the line that holds the byte dragged to.
    for (const int value : {1, bar->maximum() / 3, bar->maximum() / 2 + 17, bar->maximum() - 1}) {
        bar->setSliderPosition(value); // as a drag does, tracking on
        const qsizetype line = topLine(log);
        ASSERT_GE(line, 0) << "the top is a line start, dragged to " << value;
        EXPECT_LE(starts[std::size_t(line)], value);
        EXPECT_GT(line + 1 < qsizetype(starts.size()) ? starts[std::size_t(line) + 1] : log.size(), value);
        EXPECT_EQ(view()->visibleLines().constFirst(), lines.at(line));
    }
    bar->setSliderPosition(bar->maximum());
    EXPECT_TRUE(view()->atEnd());
}

TEST_F(LogViewerTest, ALongLineIsPaintedASliceAtATimeAlwaysOnWholeCharacters)
{
    QByteArray longLine;
    for (int k = 0; k < 3000; ++k)
        longLine += platform::toSjis(QStringLiteral("長い行%1 ").arg(k, 5, 10, QChar(u'0')));
    const QString decoded = platform::fromSjis(longLine);
    open("before\r\n" + longLine + "\r\nafter\r\n");
    QScrollBar* hbar = view()->horizontalScrollBar();
    const int column = view()->fontMetrics().horizontalAdvance(u'x');
    EXPECT_GE(hbar->maximum(), int(longLine.size()) * column - view()->viewport()->width());
    for (const int value :
         {0, 1, column * 7 + 1, hbar->maximum() / 2, hbar->maximum() / 2 + column, hbar->maximum()}) {
        hbar->setValue(value);
        const QStringList visible = view()->visibleLines();
        ASSERT_EQ(visible.size(), 3);
        EXPECT_FALSE(visible[1].isEmpty()) << value;
        EXPECT_TRUE(decoded.contains(visible[1])) << "a slice cut inside a character at " << value;
        EXPECT_FALSE(visible[1].contains(QChar::ReplacementCharacter)) << value;
    }
    hbar->setValue(hbar->maximum());
    EXPECT_TRUE(view()->visibleLines().at(1).endsWith(QStringLiteral("長い行02999 ")));
}

TEST_F(LogViewerTest, SelectionCopiesTheLinesAsText)
{
    const QByteArray log =
        "first line\r\n" + platform::toSjis(QStringLiteral("二行目のテキスト")) + "\r\nthird\r\n";
    open(log);
    key(Qt::Key_Home);
    const int height = view()->fontMetrics().lineSpacing();
    QWidget* surface = view()->viewport();

    // From the start of the first line to the end of the second.
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(1, height / 2));
    QTest::mouseMove(surface, QPoint(surface->width() - 2, height + height / 2));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(surface->width() - 2, height + height / 2));
    EXPECT_EQ(view()->selectedText(), QStringLiteral("first line\n二行目のテキスト"));

    // A double click takes one whole line.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(10, height * 2 + height / 2));
    EXPECT_EQ(view()->selectedText(), QStringLiteral("third"));
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("third"));

    // Part of a line of double-byte characters ends on a whole character.
    const int startX = view()->fontMetrics().horizontalAdvance(QStringLiteral("二行")) + 4 + 1;
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(startX, height + height / 2));
    QTest::mouseMove(surface, QPoint(startX + view()->fontMetrics().horizontalAdvance(QStringLiteral("目の")),
                                     height + height / 2));
    EXPECT_EQ(view()->selectedText(), QStringLiteral("目の"));

    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\n二行目のテキスト\nthird\n"));
}

// Classic records around a UTF-8 record: every line shows in its own record's charset, with
// the first line on screen anywhere (a screenful may begin in the head or body of the UTF-8
// record, or just after it).
TEST_F(LogViewerTest, AUtf8RecordShowsItsEmojiBetweenClassicRecordsWhereverTheScreenBegins)
{
    const QByteArray log = records(2) + lookalikeRecord() + utf8Record(kEmojiBody) + records(2, 7);
    const QString expected = gui::widgetText(records(2) + lookalikeRecord()) + utf8RecordShown(kEmojiBody) +
                             gui::widgetText(records(2, 7));
    open(log);
    viewer->resize(560, 160); // a few rows, so many tops fit
    QApplication::processEvents();
    QStringList lines = expected.split(u'\n');
    lines.removeLast();
    ASSERT_TRUE(lines.contains(QStringLiteral("👍🏽 いいね")));
    ASSERT_TRUE(lines.contains(QStringLiteral("これは従来の記録です")));
    EXPECT_EQ(view()->toPlainText(), lines.join(u'\n'));
    const int maxTop = int(lines.size()) - fullRows();
    ASSERT_GT(maxTop, 30);
    for (int top = 0; top <= maxTop; ++top) {
        SCOPED_TRACE(top);
        key(Qt::Key_Home);
        view()->scrollLines(top);
        ASSERT_EQ(topLine(log), top);
        const QStringList visible = view()->visibleLines();
        EXPECT_EQ(visible, lines.mid(top, visible.size()));
    }

    // Selecting and copying take whole emoji.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view())->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), expected);
    for (const QString& c :
         {QStringLiteral("😀"), QStringLiteral("👍🏽"), kFamily, QStringLiteral("今日は😀\n👍🏽"),
          QStringLiteral("接続が切れました"), QStringLiteral("これは従来の記録です")}) {
        SCOPED_TRACE(c.toStdString());
        const int at = int(expected.indexOf(c));
        ASSERT_GE(at, 0);
        text->setSelection(0, at, at + int(c.size()));
        EXPECT_EQ(view()->selectedText(), c);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(at, at + int(c.size())));
        EXPECT_EQ(text->text(at, at + int(c.size())), c);
        key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c);
    }
    // The caret never lands between an emoji's two halves.
    const int grin = int(expected.indexOf(QStringLiteral("😀")));
    text->setCursorPosition(grin + 1);
    EXPECT_EQ(text->cursorPosition(), grin);
}

// A UTF-8 record longer than the screen reader's pieces and a view begun deep in its body, and
// a UTF-8 line too long to be painted whole: they read as written.
TEST_F(LogViewerTest, ALongUtf8RecordReadsAsWrittenAcrossPiecesAndSlices)
{
    QString body;
    for (int k = 0; k < 6000; ++k)
        body += QStringLiteral("行%1 😀👍🏽").arg(k) + kFamily + u'\n';
    QString longLine;
    for (int k = 0; k < 1000; ++k)
        longLine += QStringLiteral("長%1😀").arg(k, 4, 10, QChar(u'0'));
    body += longLine;
    ASSERT_GT(longLine.toUtf8().size(), 4096);
    const QByteArray log = records(400) + utf8Record(body) + records(3, 400);
    const QString expected =
        gui::widgetText(records(400)) + utf8RecordShown(body) + gui::widgetText(records(3, 400));
    ASSERT_GT(utf8Record(body).size(), 3 * 64 * 1024);
    open(log);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view())->textInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->characterCount(), expected.size());
    EXPECT_EQ(text->text(0, text->characterCount()), expected);
    const int bodyAt = int(expected.indexOf(QStringLiteral("行0 ")));
    for (const int at : {bodyAt - 3, bodyAt + 70000, bodyAt + 140000, int(expected.size()) - 60}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(text->text(at, at + 50), expected.mid(at, 50));
    }

    QStringList lines = expected.split(u'\n');
    lines.removeLast();
    const int middle = int(lines.indexOf(QStringLiteral("行3000 😀👍🏽") + kFamily));
    ASSERT_GT(middle, 0);
    key(Qt::Key_Home);
    view()->scrollLines(middle);
    const QStringList visible = view()->visibleLines();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(visible, lines.mid(middle, visible.size()));

    const int longAt = int(lines.indexOf(longLine));
    ASSERT_GT(longAt, 0);
    key(Qt::Key_Home);
    view()->scrollLines(longAt);
    QScrollBar* hbar = view()->horizontalScrollBar();
    for (const int value : {0, 1, 13, hbar->maximum() / 3, hbar->maximum() / 2 + 7, hbar->maximum()}) {
        SCOPED_TRACE(value);
        hbar->setValue(value);
        const QString slice = view()->visibleLines().constFirst();
        EXPECT_FALSE(slice.isEmpty());
        EXPECT_FALSE(slice.contains(QChar::ReplacementCharacter));
        EXPECT_TRUE(longLine.contains(slice));
    }
}

// A log of classic records only, one of them with a body line that ends like a UTF-8
// record's first line, reads exactly as its Shift_JIS bytes.
TEST_F(LogViewerTest, AClassicLogReadsAsItsShiftJisBytes)
{
    const QByteArray log = records(3) + lookalikeRecord() + records(3, 3);
    open(log);
    const QString whole = gui::widgetText(log);
    ASSERT_TRUE(whole.contains(QStringLiteral("これは従来の記録です")));
    EXPECT_EQ(view()->toPlainText() + u'\n', whole);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view())->textInterface()->text(0, -1), whole);
    const QStringList expected = shownLines(log);
    key(Qt::Key_Home);
    for (int top = 0; top + fullRows() <= expected.size(); top += 3) {
        SCOPED_TRACE(top);
        const QStringList visible = view()->visibleLines();
        EXPECT_EQ(visible, expected.mid(top, visible.size()));
        view()->scrollLines(3);
    }
}

// Start-up must not read the log: a FIFO in its place would block any read. A helper
// thread stands by to open the FIFO's other end, so a reading start-up is reported as a
// failure instead of hanging.
TEST(LogViewerStartUp, MakesAMissingLogAndDoesNotReadAnExistingOne)
{
    {
        TempHome home;
        DialogRecorder dialogs;
        gui::Application app({});
        EXPECT_TRUE(home.exists(kLog));
        EXPECT_EQ(home.read(kLog), QByteArray());
    }
    TempHome home;
    DialogRecorder dialogs;
    const QByteArray fifo = QFile::encodeName(home.path(kLog));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> unblocked{false};
    std::thread standby([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return finished; })) {
            unblocked = true;
            const int fd = ::open(fifo.constData(), O_RDWR); // lets a blocked reader go on
            ::close(fd);
        }
    });
    {
        gui::Application app({});
        EXPECT_FALSE(unblocked) << "start-up read the log";
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_one();
        standby.join();
        struct stat info {
        };
        ASSERT_EQ(::stat(fifo.constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)); // still the FIFO, untouched
    }
}

TEST(LogViewerScreenshots, ABigLogAtItsEndAndInTheMiddleWithASelection)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    TempHome home;
    DialogRecorder dialogs;
    {
        QFile f(home.path(kLog));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray chunk = records(2000);
        while (f.size() < 100 * 1024 * 1024)
            f.write(chunk);
    }
    gui::LogViewer viewer;
    viewer.resize(640, 480);
    EXPECT_FALSE(screenshot::save(&viewer, QStringLiteral("logviewer-100mb-end")).isEmpty());
    QScrollBar* bar = viewer.RichEdit1->verticalScrollBar();
    bar->setSliderPosition(bar->maximum() / 2);
    const int height = viewer.RichEdit1->fontMetrics().lineSpacing();
    QTest::mousePress(viewer.RichEdit1->viewport(), Qt::LeftButton, {}, QPoint(40, height * 3 + 2));
    QTest::mouseMove(viewer.RichEdit1->viewport(), QPoint(120, height * 6 + 2));
    QTest::mouseRelease(viewer.RichEdit1->viewport(), Qt::LeftButton, {}, QPoint(120, height * 6 + 2));
    EXPECT_FALSE(screenshot::save(&viewer, QStringLiteral("logviewer-100mb-middle")).isEmpty());
}

TEST(LogViewerScreenshots, AUtf8RecordWithEmojiAmongClassicRecords)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    TempHome home;
    DialogRecorder dialogs;
    home.write(kLog, records(2) + utf8Record(kEmojiBody) + records(1, 7));
    gui::LogViewer viewer;
    viewer.resize(640, 480);
    EXPECT_FALSE(screenshot::save(&viewer, QStringLiteral("logviewer-utf8-record")).isEmpty());
}

} // namespace
