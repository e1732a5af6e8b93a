// The compose window's side: the phone book, the address display's builder and the
// compaction, in a whole application started in a fresh home.
#include "GuiDriver.h"
#include "config/Settings.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/DestinationDialog.h"
#include "gui/PhoneBookDialog.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace
{

class ComposeToolsTest : public ::testing::Test
{
protected:
    // Fills the home before the application is built, so that start-up already finds the settings
    // and, if given, the number table. An empty `telnum` leaves the table file out.
    void start(const QByteArray& telnum = {})
    {
        // Address, server and the current version are all present, which spares the start-up
        // warnings. The two phone book entries hold name, address, PIN and a type; the second has
        // no PIN.
        home.write(
            QStringLiteral("Quillpod.Ini"),
            "[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=" +
                config::kAppVersion +
                "\r\n"
                "[TEL]\r\nHow=2\r\n0=Taro,09011112222@jp-t.ne.jp,1234,J-PHONE\r\n1=Hana,hana@jp-k.ne.jp,,"
                "\r\n");
        if (!telnum.isEmpty())
            home.write(QStringLiteral("telnum.dat"), telnum);
        app = std::make_unique<gui::Application>(QStringList());
        // Drops anything recorded during start-up, so that a test sees just its own boxes.
        recorder.clear();
    }

    QAbstractButton* button(const char* name) const
    {
        auto* b = composeWindow()->findChild<QAbstractButton*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    TempHome home;
    DialogRecorder recorder;
    // Declared after the home and the recorder, so the application is destroyed while both still
    // exist.
    std::unique_ptr<gui::Application> app;
};

TEST_F(ComposeToolsTest, PhoneBookDoubleClickFillsAddressAndPin)
{
    start();
    ModalWatchdog watchdog;
    // Registered before the click below, because the phone book is modal and the click does not
    // return until it has closed.
    whenShown(phoneBookDialog(), [] {
        QListView* list = phoneBookDialog()->ListBox1;
        ASSERT_EQ(rowCount(list), 2);
        // Taro is entry 0 in the settings file but row 1 in the list, so a row number must not be
        // taken for an entry number.
        EXPECT_EQ(rowText(list, 1), QStringLiteral("Taro,09011112222@jp-t.ne.jp,1234,J-PHONE"));
        doubleClickRow(list, 1);
    });
    button("SpeedButton1")->click();
    EXPECT_FALSE(phoneBookDialog()->isVisible());
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("09011112222@jp-t.ne.jp"));
    EXPECT_EQ(composeWindow()->pin(), QByteArray("1234"));
}

TEST_F(ComposeToolsTest, PhoneBookCancelChangesNothing)
{
    start();
    // Both values differ from those in the phone book, so a selection that leaked through Cancel
    // would show.
    composeWindow()->setDestinationAddress("kept@x");
    composeWindow()->setPin("9");
    ModalWatchdog watchdog;
    whenShown(phoneBookDialog(), [] {
        clickRow(phoneBookDialog()->ListBox1, 0);
        QTest::mouseClick(phoneBookDialog()->BitBtn2, Qt::LeftButton);
    });
    composeWindow()->T1->trigger();
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("kept@x"));
    EXPECT_EQ(composeWindow()->pin(), QByteArray("9"));
}

TEST_F(ComposeToolsTest, AddressDisplayRunsTheBuilderWithTheTableFromTheHome)
{
    // The table maps numbers that begin with 1111 to index 2 of the combo box. The address
    // 09011112222 is shown without its 090, as 11112222, and so matches; OK then swaps the old
    // jp-t domain for jp-k, the domain of index 2.
    start("# regions\r\n1111 2\r\n");
    composeWindow()->setDestinationAddress("09011112222@jp-t.ne.jp");
    ModalWatchdog watchdog;
    whenShown(destinationDialog(), [] {
        EXPECT_EQ(destinationDialog()->Edit1->text(), QStringLiteral("11112222"));
        EXPECT_EQ(destinationDialog()->ComboBox1->currentIndex(), 2); // telnum.dat, not the old domain
        QTest::mouseClick(destinationDialog()->BitBtn1, Qt::LeftButton);
    });
    button("SpeedButton7")->click();
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("09011112222@jp-k.ne.jp"));

    // The second round starts from the address the first one produced, and Cancel has to leave
    // that one in place.
    whenShown(destinationDialog(), [] { QTest::mouseClick(destinationDialog()->BitBtn2, Qt::LeftButton); });
    button("SpeedButton7")->click();
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("09011112222@jp-k.ne.jp"));
}

TEST_F(ComposeToolsTest, PhoneBookAddressGoesThroughTheSameBuilder)
{
    // Index 4 stands for the jp-h domain, which differs from the stored jp-t one, so the result
    // can only come from the builder.
    start("1111 4\r\n");
    ModalWatchdog watchdog;
    whenShown(phoneBookDialog(), [] {
        clickRow(phoneBookDialog()->ListBox1, 1);
        // The builder opens on top of the phone book, so its handler is registered from inside the
        // phone book's own, just before the click that opens it.
        whenShown(destinationDialog(), [] {
            EXPECT_EQ(destinationDialog()->ComboBox1->currentIndex(), 4);
            QTest::mouseClick(destinationDialog()->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(phoneBookDialog()->SpeedButton3, Qt::LeftButton);
        // The click above returns after the builder has closed, so the phone book already holds
        // the new address. Its OK then passes that address on together with the PIN of the
        // selected entry.
        EXPECT_EQ(phoneBookDialog()->address(), QByteArray("09011112222@jp-h.ne.jp"));
        QTest::mouseClick(phoneBookDialog()->BitBtn1, Qt::LeftButton);
    });
    button("SpeedButton1")->click();
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("09011112222@jp-h.ne.jp"));
    EXPECT_EQ(composeWindow()->pin(), QByteArray("1234"));
}

TEST_F(ComposeToolsTest, CompactionRewritesTheBodyAndReportsDone)
{
    start();
    composeWindow()->setBody("one  \r\n   \r\nthree");
    composeWindow()->setStatus(QStringLiteral("before"));
    ModalWatchdog watchdog;
    // Cancel goes first: the status text "before" would be replaced if the window reported a run
    // that did not happen.
    whenShown(compactionDialog(), [] { QTest::mouseClick(compactionDialog()->BitBtn2, Qt::LeftButton); });
    composeWindow()->D2->trigger();
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("before"));
    EXPECT_EQ(composeWindow()->body(), QByteArray("one  \r\n   \r\nthree"));

    whenShown(compactionDialog(), [] { QTest::mouseClick(compactionDialog()->BitBtn1, Qt::LeftButton); });
    composeWindow()->D2->trigger();
    EXPECT_EQ(composeWindow()->body(), QByteArray("one\r\nthree"));
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("ダイエット完了"));
    // By the sum used in the Compose tests this is 7 + 14 for the address + 10 for the body = 31.
    EXPECT_EQ(composeWindow()->CountOfChr->text(),
              QString::number(text::ChrCount(QByteArray("me@example.org"), QByteArray("one\r\nthree"))));
}

// The compacted body is a new text in the editor, as one just loaded: caret at the start, at
// the top, not modified, nothing to undo (the compaction is not undone with Ctrl+Z).
TEST_F(ComposeToolsTest, CompactionLeavesTheEditorAsANewText)
{
    start();
    QPlainTextEdit* memo = composeWindow()->Memo1;
    // A small window and 400 lines of text make sure there is something to scroll; otherwise the
    // scroll bar check below would pass without proving anything.
    composeWindow()->resize(460, 380);
    composeWindow()->show();
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1 with trailing blanks   \n\n").arg(i);
    memo->setPlainText(text);
    // Typing at the end puts the editor in the opposite of each state checked later: caret and
    // view at the bottom, document modified, undo available.
    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(QStringLiteral("typed"));
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    QApplication::processEvents();
    ModalWatchdog watchdog;
    whenShown(compactionDialog(), [] { QTest::mouseClick(compactionDialog()->BitBtn1, Qt::LeftButton); });
    composeWindow()->D2->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("line 0 with trailing blanks\nline 1 ")));
    EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral("line 199 with trailing blanks\ntyped")));
    EXPECT_EQ(memo->textCursor().position(), 0);
    EXPECT_FALSE(memo->textCursor().hasSelection());
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(memo->document()->isModified());
    EXPECT_FALSE(memo->document()->isUndoAvailable());
    EXPECT_EQ(composeWindow()->CountOfChr->text(),
              QString::number(text::ChrCount(QByteArray("me@example.org"), composeWindow()->body())));
    composeWindow()->hide();
}

TEST_F(ComposeToolsTest, CompactionKeepsCharactersShiftJisCannotHold)
{
    start();
    // The text has trailing blanks and an empty line that the default switches would take out, so
    // finding it equal afterwards means that nothing was written to the editor.
    const QString text = QStringLiteral("smile \U0001F600  \n\nend");
    composeWindow()->Memo1->setPlainText(text);
    ModalWatchdog watchdog;
    whenShown(compactionDialog(), [] {
        QTest::mouseClick(compactionDialog()->BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(compactionDialog()->isVisible());
        compactionDialog()->reject();
    });
    composeWindow()->D2->trigger();
    EXPECT_EQ(composeWindow()->Memo1->toPlainText(), text);
    EXPECT_NE(composeWindow()->status(), QStringLiteral("ダイエット完了"));
}

} // namespace
