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

} // namespace
