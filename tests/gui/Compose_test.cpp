/*
 * Starts the whole application in a temporary home and drives it from the main window, checking
 * what the user sees, what lands in the home's files and which windows exist. The fixture's
 * start() has to come first, since the window accessors reach into the running application;
 * configure() then fills the settings fields without saving them. Message boxes and file choices
 * go through a recorder, so a file name must be queued before the command that asks for it. The
 * parameterised suites reuse the same fixture for the developer menu and for windows made on first
 * use. A second start in one test reads what the first left in the home.
 */
#include "config/Settings.h"
#include "gui/AboutDialog.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/DestinationDialog.h"
#include "gui/LogViewer.h"
#include "gui/OutboxWindow.h"
#include "gui/PhoneBookDialog.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/ModalAnswer.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

const QString kSender20 = QStringLiteral("sender20@example.org"); // 20 bytes

// Types text as an input method commits it (QTest::keyClicks cannot type Japanese).
void typeText(QWidget* w, const QString& text)
{
    QInputMethodEvent ev;
    ev.setCommitString(text);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and the text is in the widget when this returns.
    QApplication::sendEvent(w, &ev);
}

class Compose : public ::testing::Test
{
protected:
    void start(const QStringList& args = {})
    {
        // The new application is built before the assignment releases an old one, so a test that
        // starts twice must reset `app` itself first.
        app = std::make_unique<gui::Application>(args);
        composeWindow()->show();
        // Focus and keyboard input depend on the active window, which some platforms would not set
        // by themselves in a test run.
        QApplication::setActiveWindow(composeWindow());
    }
    // Fills the fields of the settings dialog without pressing its OK. The byte counter already
    // takes the sender address from there, but the settings file stays untouched.
    void configure()
    {
        settingsDialog()->Edit1->setText(kSender20);
        settingsDialog()->Edit2->setText(QStringLiteral("127.0.0.1"));
    }
    QColor counterColour() const
    {
        return composeWindow()->CountOfChr->palette().color(QPalette::WindowText);
    }

    TempHome home;
    DialogRecorder dialogs;
    // Last member, so the application goes first at the end of a test, while its home directory
    // and the dialog recorder are still there.
    std::unique_ptr<gui::Application> app;
};

TEST_F(Compose, FirstStartWarnsThreeTimesAndStoresOnlyTheVersion)
{
    start();
    // An empty home lacks both the settings and a stored version, which gives one warning about
    // the settings and two boxes about the version.
    ASSERT_EQ(dialogs.boxes().size(), 3);
    EXPECT_EQ(dialogs.texts().at(0), QStringLiteral("設定を済ませてからご利用ください。"));
    EXPECT_EQ(dialogs.texts().at(1),
              QStringLiteral("VersionUp. ") + QString::fromLatin1(config::kAppVersion));
    EXPECT_EQ(dialogs.texts().at(2), gui::versionUpNotice());
    for (const gui::Box& b : dialogs.boxes()) {
        EXPECT_EQ(b.caption, QStringLiteral("Quillpod"));
        EXPECT_EQ(b.icon, gui::Icon::None);
        EXPECT_TRUE(b.beep);
        ASSERT_EQ(b.buttons.size(), 1);
    }
    // The length is measured in Shift_JIS bytes, not in characters. The notice separates its lines
    // with a bare CR, hence six CRs and no LF.
    EXPECT_EQ(platform::toSjis(gui::versionUpNotice()).size(), 228);
    EXPECT_EQ(gui::versionUpNotice().count(u'\r'), 6);
    EXPECT_FALSE(gui::versionUpNotice().contains(u'\n'));
    // No [Configuration] section may appear: start-up records the version but does not write empty
    // settings on the user's behalf.
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")),
              "[Application]\r\nVer=" + config::kAppVersion + "\r\n");
    EXPECT_TRUE(home.exists(QStringLiteral("Quillpod.log")));
    EXPECT_EQ(composeWindow()->windowTitle(), QStringLiteral("Quillpod"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Quillpod"));
}

TEST_F(Compose, ConfiguredStartShowsNothingAndNewerVersionIsReplaced)
{
    start();
    configure();
    // OK in the settings dialog is what writes the fields to the file; the next start has nothing
    // else to read them from.
    QTest::mouseClick(settingsDialog()->BitBtn1, Qt::LeftButton);
    app.reset();
    // The boxes of the first start would otherwise be counted with those of the second.
    dialogs.clear();
    start();
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(settingsDialog()->Edit1->text(), kSender20);
    app.reset();

    // The stored version is higher than the program's and is still replaced, so the check is for a
    // difference, not for an older number. The recorder was empty just before, so the three boxes
    // counted below belong to this start.
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=a@b\r\nServer=\r\n[Application]\r\nVer=9.99\r\n");
    start();
    ASSERT_EQ(dialogs.texts().size(), 3); // only Server empty is enough to warn
    // The file is compared as a whole: the other section, with its empty Server line, has to
    // survive the change of version.
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")),
              "[Configuration]\r\nMyAddress=a@b\r\nServer=\r\n[Application]\r\nVer=" + config::kAppVersion +
                  "\r\n");
}

TEST_F(Compose, CounterTurnsRedAbove384)
{
    start();
    configure();
    // The counter shows 0 until the body first changes, although an empty body counts as 27 with
    // this sender (7 + 20).
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("0"));
    composeWindow()->Memo1->setFocus();
    // 7 + 20 + 357 = 384: the last count that is not over budget.
    QTest::keyClicks(composeWindow()->Memo1, QString(353, u'a'));
    typeText(composeWindow()->Memo1, QStringLiteral("あい")); // 4 bytes and one width change (+3)
    // 7 + 20 + 353 + 4 + 3 = 387.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("387"));
    QTest::keyClick(composeWindow()->Memo1, Qt::Key_Backspace);
    // Backspace took away one kana of two bytes. The width change is still there because the other
    // kana follows the last "a", so the count falls by 2 and stays over the limit.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("385"));
    EXPECT_EQ(counterColour(), QColor(Qt::red));
    EXPECT_TRUE(composeWindow()->overBudget());
    // Removing the last kana takes its 2 bytes and the width change of 3 with it: 385 - 5 = 380.
    // The four letters typed next bring the count to exactly 384, which is still black.
    QTest::keyClick(composeWindow()->Memo1, Qt::Key_Backspace);
    QTest::keyClicks(composeWindow()->Memo1, QStringLiteral("bbbb"));
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("384"));
    EXPECT_EQ(counterColour(), QColor(Qt::black));
    EXPECT_FALSE(composeWindow()->overBudget());
    // The sender address counts at its value now, but only the next body change recounts.
    settingsDialog()->Edit1->setText(QString(60, u'x'));
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("384"));
    QTest::keyClick(composeWindow()->Memo1, Qt::Key_Return);
    // The 60-byte address counts as 55, the body is 353 + 4 letters, and Return adds 2 because a
    // line break counts as CR LF. The sum is 421.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QString::number(7 + 55 + 357 + 2));
}

// A character beyond Shift_JIS counts as one double-byte character per UTF-16 unit: an emoji
// (two units) as 4, and "a" before it adds a width change.
TEST_F(Compose, UnmappableCharacterCountsAsADoubleByteCharacterPerUnit)
{
    start();
    configure();
    typeText(composeWindow()->Memo1, QString::fromUtf8("a\xF0\x9F\x98\x80"));
    // One byte for "a", four for the two UTF-16 units of the emoji and three for the width change,
    // on top of 7 + 20, give 35.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QString::number(7 + 20 + 1 + 4 + 3));
    // The surrogate pair comes back as one whole character, not as two halves.
    EXPECT_EQ(composeWindow()->bodyUnmappable(), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

// Reading the body also finds what Shift_JIS lacks; the next question after any change of the
// body (typing, undo, Clear, a new body) is answered for the body as it is then.
TEST_F(Compose, WhatShiftJisLacksFollowsEveryChangeAfterTheBodyWasRead)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // `before` and `after` are the characters expected on either side of the change. The first
    // case goes from none to the emoji, the others from the emoji to none.
    struct {
        const char* change;
        std::function<void(gui::ComposeWindow*)> make;
        QString before;
        QString after;
    } cases[] = {
        {"typed", [&](gui::ComposeWindow* w) { typeText(w->Memo1, emoji); }, QString(), emoji},
        {"undone",
         [](gui::ComposeWindow* w) {
             w->Memo1->setFocus();
             // setPlainText() in the loop below resets the undo history, so the typed emoji is the
             // single step to undo and "text " remains.
             QTest::keyClick(w->Memo1, Qt::Key_Z, Qt::ControlModifier);
         },
         emoji, QString()},
        {"cleared", [](gui::ComposeWindow* w) { w->BitBtn2Click(); }, emoji, QString()},
        {"new body", [](gui::ComposeWindow* w) { w->setBody("plain"); }, emoji, QString()},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        composeWindow()->Memo1->setPlainText(QStringLiteral("text "));
        if (c.before == emoji)
            typeText(composeWindow()->Memo1, emoji);
        (void)composeWindow()->body();
        // The body was read just above, so this is the answer that would wrongly survive the
        // change if a result were kept without being renewed.
        EXPECT_EQ(composeWindow()->bodyUnmappable(), c.before);
        c.make(composeWindow());
        EXPECT_EQ(composeWindow()->bodyUnmappable(), c.after);
    }
}

TEST_F(Compose, ClearKeepsTheDestination)
{
    start();
    configure();
    composeWindow()->setDestinationAddress("09012345678@jp-t.ne.jp");
    // The PIN is filled in so that the checks can tell the fields that are emptied from the
    // destination, which is kept.
    composeWindow()->Edit3->setText(QStringLiteral("1234"));
    typeText(composeWindow()->Memo1, QStringLiteral("本文"));
    composeWindow()->setStatus(QStringLiteral("送信完了"));
    QTest::mouseClick(composeWindow()->SpeedButton4, Qt::LeftButton);
    EXPECT_TRUE(composeWindow()->Edit3->text().isEmpty());
    EXPECT_TRUE(composeWindow()->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(composeWindow()->status().isEmpty());
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("09012345678@jp-t.ne.jp"));
    EXPECT_EQ(composeWindow()->SpeedButton7->text(), QStringLiteral("09012345678@jp-t.ne.jp"));
    // Clearing counts as a change of the body, so the counter is worked out again: 7 + 20 for an
    // empty body, not the 0 shown after a fresh start.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QStringLiteral("27"));
    EXPECT_EQ(counterColour(), QColor(Qt::black));
}

TEST_F(Compose, EditMenuFollowsTheFocus)
{
    start();
    composeWindow()->activateWindow();
    composeWindow()->Edit3->setFocus();
    // The state of the actions is brought up to date when the menu is about to show. Emitting the
    // signal triggers that without opening a menu that would block the test.
    emit composeWindow()->Edit5->aboutToShow();
    for (QAction* a : {composeWindow()->Undo1, composeWindow()->Cut1, composeWindow()->Copy1,
                       composeWindow()->Paste1, composeWindow()->SelectAll1})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(composeWindow()->D1->isEnabled());
    composeWindow()->Memo1->setFocus();
    emit composeWindow()->Edit5->aboutToShow();
    // The body is still empty and there is nothing to undo, yet all five are enabled: the focus
    // alone decides.
    for (QAction* a : {composeWindow()->Undo1, composeWindow()->Cut1, composeWindow()->Copy1,
                       composeWindow()->Paste1, composeWindow()->SelectAll1})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(Compose, MenusHaveTheirCaptionsInOrder)
{
    start();
    // Lists the entries in menu order with "-" for a separator, so a missing, added or moved line
    // makes the comparison fail.
    auto captions = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    EXPECT_EQ(
        captions(composeWindow()->File1),
        (QStringList{QStringLiteral("メッセージを送信(&G)"), QStringLiteral("送信中止(&C)"),
                     QStringLiteral("-"), QStringLiteral("本文を開く(&P)..."),
                     QStringLiteral("本文を保存(&A)..."), QStringLiteral("-"), QStringLiteral("終了(&X)")}));
    EXPECT_EQ(
        captions(composeWindow()->Edit5),
        (QStringList{QStringLiteral("元に戻す(&U)"), QStringLiteral("-"), QStringLiteral("切り取り(&T)"),
                     QStringLiteral("コピー(&C)"), QStringLiteral("貼り付け(&P)"), QStringLiteral("-"),
                     QStringLiteral("すべて選択(&L)"), QStringLiteral("-"), QStringLiteral("クリア(&E)")}));
    EXPECT_EQ(captions(composeWindow()->Tool1),
              (QStringList{QStringLiteral("電話帳(&T)..."), QStringLiteral("ダイエット(&D)..."),
                           QStringLiteral("ログビューア(&L)..."), QStringLiteral("送信待ち(&W)..."),
                           QStringLiteral("-"), QStringLiteral("設定(&S)...")}));
    EXPECT_EQ(captions(composeWindow()->Help1), QStringList{QStringLiteral("バージョン情報(&A)...")});
    // The list holds the developer entries too, although this start gave no codes: actions() also
    // returns hidden ones. Whether they are visible is checked in the DeveloperMenu cases.
    EXPECT_EQ(
        captions(composeWindow()->PopupMenu1),
        (QStringList{QStringLiteral("コピー"), QStringLiteral("-"), QStringLiteral("クリア"),
                     QStringLiteral("-"), QStringLiteral("張り付け"),
                     QStringLiteral("開発者のPCメールアドレス"), QStringLiteral("開発者のSWメールアドレス"),
                     QStringLiteral("分割タイプ\u3000SkyWalker"), QStringLiteral("速達送信")}));
}

// `args` are the command-line arguments of the start, and `visible` is the state expected of each
// developer entry.
struct DevCase {
    const char* name;
    QStringList args;
    bool visible;
};

class DeveloperMenu : public Compose, public ::testing::WithParamInterface<DevCase>
{
};

TEST_P(DeveloperMenu, AppearsOnlyForBothCodesInOrder)
{
    start(GetParam().args);
    for (QAction* a : {composeWindow()->N14, composeWindow()->N13, composeWindow()->N15, composeWindow()->SW1,
                       composeWindow()->type1, composeWindow()->N16})
        EXPECT_EQ(a->isVisible(), GetParam().visible) << a->objectName().toStdString();
    // The entry for copying belongs to the ordinary popup menu and shows whatever the arguments
    // are.
    EXPECT_TRUE(composeWindow()->Copy2->isVisible());
}

// The two codes must be the first two arguments, in this order and with this case. A further
// argument after them does no harm, while the first code alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeveloperMenu,
    ::testing::Values(
        DevCase{"none", {}, false}, DevCase{"both", {QStringLiteral("~^q"), QStringLiteral("KX57")}, true},
        DevCase{"bothAndMore", {QStringLiteral("~^q"), QStringLiteral("KX57"), QStringLiteral("x")}, true},
        DevCase{"swapped", {QStringLiteral("KX57"), QStringLiteral("~^q")}, false},
        DevCase{"caseDiffers", {QStringLiteral("~^q"), QStringLiteral("kx57")}, false},
        DevCase{"onlyFirst", {QStringLiteral("~^q")}, false}),
    support::caseName);

TEST_F(Compose, DeveloperCommandsToggleAndFill)
{
    // Both codes are passed so that the developer entries used below are available.
    start({QStringLiteral("~^q"), QStringLiteral("KX57")});
    EXPECT_EQ(composeWindow()->SplitType, text::SplitKind::SkyWalker);
    // Each trigger flips between the two split kinds, and the caption has to follow, since it is
    // what tells the user which one is set.
    composeWindow()->type1->trigger();
    EXPECT_EQ(composeWindow()->SplitType, text::SplitKind::IMode);
    EXPECT_EQ(composeWindow()->type1->text(), QStringLiteral("分割タイプ\u3000i-mode"));
    composeWindow()->type1->trigger();
    EXPECT_EQ(composeWindow()->SplitType, text::SplitKind::SkyWalker);
    EXPECT_EQ(composeWindow()->type1->text(), QStringLiteral("分割タイプ\u3000SkyWalker"));
    // The flag and the check mark of the entry must agree after the trigger.
    composeWindow()->N16->trigger();
    EXPECT_TRUE(composeWindow()->ExpressFlag);
    EXPECT_TRUE(composeWindow()->N16->isChecked());

    QApplication::clipboard()->setText(QStringLiteral("pasted@example.org"));
    composeWindow()->N13->trigger();
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("pasted@example.org"));
    QApplication::clipboard()->clear();
    composeWindow()->N13->trigger(); // nothing on the clipboard: nothing changes
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("pasted@example.org"));
    composeWindow()->N11->trigger();
    EXPECT_TRUE(composeWindow()->destinationAddress().isEmpty());
    composeWindow()->setDestinationAddress("a&b@example.org");
    // Qt reads a single & in a button's text as a shortcut mark, so the button needs it doubled to
    // show the address as it is. Copying must use the stored address, with one &, and not the
    // button's text.
    EXPECT_EQ(composeWindow()->SpeedButton7->text(), QStringLiteral("a&&b@example.org"));
    composeWindow()->Copy2->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a&b@example.org"));
}

TEST_F(Compose, BodyFilesOpenNormalisedAndSaveAsShiftJis)
{
    start();
    // Starts with a UTF-8 byte-order mark and mixes the three line endings LF, CR and CR LF. In
    // the body each becomes CR LF, and the three UTF-8 bytes of the kana become the two bytes 82
    // A0 of Shift_JIS.
    home.write(QStringLiteral("utf8.txt"), "\xEF\xBB\xBF\xE3\x81\x82\nb\rc\r\nd");
    // The choice has to be queued before the command runs, because the file dialog is answered
    // from the recorder.
    dialogs.chooseFileNext(home.path(QStringLiteral("utf8.txt")));
    composeWindow()->N7->trigger();
    EXPECT_EQ(composeWindow()->body(), QByteArray("\x82\xa0\r\nb\r\nc\r\nd"));
    ASSERT_EQ(dialogs.fileRequests().size(), 1);
    EXPECT_EQ(dialogs.fileRequests().at(0).filter, QStringLiteral("テキストファイル(*.txt)|*.txt"));
    EXPECT_EQ(dialogs.fileRequests().at(0).suffix, QStringLiteral("txt"));

    // Without a byte-order mark the bytes are taken as Shift_JIS. The length of 4 covers the
    // two-byte kana and two LFs.
    home.write(QStringLiteral("sjis.txt"), QByteArray("\x82\xa2\n\n", 4));
    dialogs.chooseFileNext(home.path(QStringLiteral("sjis.txt")));
    composeWindow()->N7->trigger();
    EXPECT_EQ(composeWindow()->body(), QByteArray("\x82\xa2\r\n\r\n"));

    dialogs.chooseFileNext(home.path(QStringLiteral("out.txt")));
    composeWindow()->N8->trigger();
    EXPECT_EQ(home.read(QStringLiteral("out.txt")), QByteArray("\x82\xa2\r\n\r\n"));
    // Request 2 is the third one, after the two files opened above, and the first that asks for a
    // name to save under.
    EXPECT_TRUE(dialogs.fileRequests().at(2).save);

    // Cancel changes nothing; a missing file shows the platform error and keeps the body.
    composeWindow()->N7->trigger();
    dialogs.chooseFileNext(home.path(QStringLiteral("missing.txt")));
    composeWindow()->N7->trigger();
    EXPECT_EQ(composeWindow()->body(), QByteArray("\x82\xa2\r\n\r\n"));
    ASSERT_FALSE(dialogs.texts().isEmpty());
    EXPECT_EQ(dialogs.texts().constLast(),
              QStringLiteral("ファイル %1 は開けません").arg(home.path(QStringLiteral("missing.txt"))));
    EXPECT_EQ(dialogs.boxes().constLast().icon, gui::Icon::Stop);

    // A character Shift_JIS cannot hold is never written as garbage: the text goes to the file
    // as UTF-8 with a byte-order mark, and opening the file gives it back.
    typeText(composeWindow()->Memo1, QString::fromUtf8("\xF0\x9F\x98\x80"));
    // Taken before saving, as the reference both for the bytes in the file and for the text read
    // back. The editor uses LF, so the comparison with the file turns each LF into CR LF first.
    const QString withEmoji = composeWindow()->Memo1->toPlainText();
    dialogs.chooseFileNext(home.path(QStringLiteral("out.txt")));
    composeWindow()->N8->trigger();
    EXPECT_EQ(home.read(QStringLiteral("out.txt")),
              "\xEF\xBB\xBF" + QString(withEmoji).replace(u'\n', QStringLiteral("\r\n")).toUtf8());
    // Emptying the editor makes sure that the text found afterwards was read from the file.
    composeWindow()->Memo1->clear();
    dialogs.chooseFileNext(home.path(QStringLiteral("out.txt")));
    composeWindow()->N7->trigger();
    EXPECT_EQ(composeWindow()->Memo1->toPlainText(), withEmoji);
}

TEST_F(Compose, LogViewerShowsEachRecordAndSettingsClearEmptiesIt)
{
    start();
    composeWindow()->L1->trigger();
    EXPECT_TRUE(logViewer()->isVisible());
    // An empty first field is logged as success, and an empty PIN leaves just "#" after its label.
    // The body's CR LF splits it into two lines of the log.
    logViewer()->AppendLogRecord(delivery::LogRecord{{}, "to@x", {}, "me@x", "srv", {"one\r\ntwo"}});
    const QStringList lines =
        QString::fromLatin1(home.read(QStringLiteral("Quillpod.log"))).split(QStringLiteral("\r\n"));
    // Splitting at CR LF leaves an empty piece after the last one, so ten lines give eleven
    // pieces.
    ASSERT_EQ(lines.size(), 11); // ten lines, each ending CR LF
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Quillpod Log=======")));
    EXPECT_EQ(lines.mid(1, 8), (QStringList{QStringLiteral("Result: Succeed"), QStringLiteral("To : to@x"),
                                            QStringLiteral("PIN: #"), QStringLiteral("From: me@x"),
                                            QStringLiteral("Server: srv"), QStringLiteral("one"),
                                            QStringLiteral("two"), QString(41, u'=')}));
    EXPECT_TRUE(
        logViewer()->RichEdit1->toPlainText().contains(QStringLiteral("Server: srv\none\ntwo\n=====")));
    // A text in the first field turns the result line into an error with that message. The blank
    // line that ends the first record now separates the two in the viewer.
    logViewer()->AppendLogRecord(
        delivery::LogRecord{"Unexpected Error", "to@x", {}, "me@x", "srv", {"three"}});
    EXPECT_TRUE(logViewer()->RichEdit1->toPlainText().contains(QStringLiteral("=\n\nQuillpod Log")));
    EXPECT_TRUE(logViewer()->RichEdit1->toPlainText().contains(
        QStringLiteral("Result: Error!! Message=Unexpected Error")));

    QTest::mouseClick(settingsDialog()->SpeedButton1, Qt::LeftButton);
    // The button in the settings must empty both the file and the open viewer; the view checked
    // next would otherwise still show the old records.
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), QByteArray());
    EXPECT_TRUE(logViewer()->RichEdit1->toPlainText().isEmpty());
}

} // namespace

namespace
{

// The program's windows the main window owns, by object name (the menus are not windows of
// their own here).
QStringList ownedWindows()
{
    QStringList names;
    // Goes through direct children alone. Ordinary child widgets drop out at isWindow(), and menus
    // are left out by type because Qt makes them windows as well.
    for (QObject* child : composeWindow()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && !qobject_cast<QMenu*>(w))
            names << w->objectName();
    return names;
}

TEST_F(Compose, StartUpMakesNoOtherWindowAndClosingTheMainWindowEndsTheRun)
{
    start();
    // Gives anything that start-up left for the event loop a chance to run, so that a window made
    // late would be noticed too.
    QApplication::processEvents();
    EXPECT_EQ(ownedWindows(), QStringList());
    // Looks at the whole application, not just at the main window's children: a top-level widget
    // that is neither the main window nor a menu must at least have a parent that owns it.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == composeWindow() || qobject_cast<QMenu*>(w) || w->parent() != nullptr)
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    EXPECT_TRUE(composeWindow()->isVisible());

    bool ended = false;
    // The main window announces its closing by this signal. It is connected before the click so
    // that the signal is not missed.
    QObject::connect(composeWindow(), &gui::ComposeWindow::closed, [&] { ended = true; });
    QTest::mouseClick(composeWindow()->SpeedButton6, Qt::LeftButton);
    EXPECT_TRUE(ended);
}

// Each window is made by its first opening, belongs to the main window and is the one every
// later opening, and the application's accessor, give.
struct FirstUseCase {
    const char* name;
    const char* objectName;
    // Decides what proves that the window opened: a modal one must have been answered while it
    // ran, any other must still be visible after `open` returns.
    bool modal;
    std::function<void(gui::ComposeWindow*)> open;
    std::function<QWidget*()> accessor;
};

class WindowOnFirstUse : public Compose, public ::testing::WithParamInterface<FirstUseCase>
{
};

TEST_P(WindowOnFirstUse, IsMadeByItsOpeningOnceAndKept)
{
    const FirstUseCase& c = GetParam();
    const QString name = QString::fromLatin1(c.objectName);
    start();
    // Looks the window up by object name instead of through the accessor, because asking an
    // accessor may itself make the window, as the splitPreview case relies on.
    auto made = [&name] { return composeWindow()->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly); };
    ASSERT_TRUE(made().isEmpty());
    QWidget* first = nullptr;
    for (int opening = 0; opening < 2; ++opening) {
        // Set up before the opening, since a modal window blocks `open` until it is rejected. The
        // dialog is looked up by a function because on the first round it does not exist yet. A
        // new object for each round lets shown() start again from zero.
        const ModalAnswer answer([&] { return qobject_cast<QDialog*>(made().value(0)); },
                                 [](QDialog* d) { d->reject(); });
        c.open(composeWindow());
        const QList<QWidget*> windows = made();
        // Still one window after the second opening, so the first was reused and not joined by
        // another.
        ASSERT_EQ(windows.size(), 1) << "opening " << opening;
        if (c.modal)
            EXPECT_EQ(answer.shown(), 1) << "opening " << opening;
        else
            EXPECT_TRUE(windows.constFirst()->isVisible()) << "opening " << opening;
        EXPECT_TRUE(windows.constFirst()->isWindow());
        // Hides a window that is not modal, so that its visibility in the second round comes from
        // the second opening.
        windows.constFirst()->hide();
        if (!first)
            first = windows.constFirst();
        EXPECT_EQ(windows.constFirst(), first);
    }
    // Asked after both openings: the accessor must hand out the window already made and not a new
    // one.
    EXPECT_EQ(c.accessor(), first);
}

// The settings window is listed twice because it has two ways in, which must lead to the same
// object name. The split preview is run through its accessor, so there the accessor is also what
// makes the window.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOnFirstUse,
    ::testing::Values(
        FirstUseCase{"phoneBook", "TForm3", true, [](gui::ComposeWindow* w) { w->T1->trigger(); },
                     [] { return static_cast<QWidget*>(phoneBookDialog()); }},
        FirstUseCase{"compaction", "TForm5", true, [](gui::ComposeWindow* w) { w->D2->trigger(); },
                     [] { return static_cast<QWidget*>(compactionDialog()); }},
        FirstUseCase{"logViewer", "TForm6", false, [](gui::ComposeWindow* w) { w->L1->trigger(); },
                     [] { return static_cast<QWidget*>(logViewer()); }},
        FirstUseCase{"outbox", "OutboxWindow", false, [](gui::ComposeWindow* w) { w->Q1->trigger(); },
                     [] { return static_cast<QWidget*>(runningApp()->outboxWindow()); }},
        FirstUseCase{"settings", "TForm4", true, [](gui::ComposeWindow* w) { w->S1->trigger(); },
                     [] { return static_cast<QWidget*>(settingsDialog()); }},
        FirstUseCase{"settingsButton", "TForm4", true,
                     [](gui::ComposeWindow* w) { QTest::mouseClick(w->SpeedButton5, Qt::LeftButton); },
                     [] { return static_cast<QWidget*>(settingsDialog()); }},
        FirstUseCase{"about", "TForm2", true, [](gui::ComposeWindow* w) { w->About1->trigger(); },
                     [] { return static_cast<QWidget*>(aboutDialog()); }},
        FirstUseCase{"destination", "TForm8", true,
                     [](gui::ComposeWindow* w) { QTest::mouseClick(w->SpeedButton7, Qt::LeftButton); },
                     [] { return static_cast<QWidget*>(destinationDialog()); }},
        FirstUseCase{"splitPreview", "TForm7", true,
                     [](gui::ComposeWindow*) { splitPreviewDialog()->exec(); },
                     [] { return static_cast<QWidget*>(splitPreviewDialog()); }}),
    support::caseName);

} // namespace
