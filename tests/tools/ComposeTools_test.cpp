// The compose window's side: the phone book, the address display's builder and the
// compaction, in a whole application started in a fresh home.
#include "GuiDriver.h"
#include "app/QuillpodApp.h"
#include "app/Unit1.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"
#include "text/Budget.h"
#include "tools/Unit3.h"
#include "tools/Unit5.h"
#include "tools/Unit8.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Drives the compose window's helper dialogs through real clicks, with the application started on
// files written into a temporary home. Each test calls start() first, since that creates the
// application whose forms the tests reach through the globals Form1, Form3, Form5 and Form8. A
// dialog's steps are queued with whenShown() before the click or action that opens it, because
// that call returns only once the dialog has closed. The results are then read back from Form1.
class ComposeToolsTest : public ::testing::Test
{
protected:
    void start(const QByteArray& telnum = {})
    {
        // The files must be in place before the application is constructed below, as it reads them
        // from this home. MyAddress also matters later: it enters the character count checked
        // after compaction.
        home.write(
            QStringLiteral("Quillpod.Ini"),
            "[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n"
            "[TEL]\r\nHow=2\r\n0=Taro,09011112222@jp-t.ne.jp,1234,J-PHONE\r\n1=Hana,hana@jp-k.ne.jp,,\r\n");
        if (!telnum.isEmpty())
            home.write(QStringLiteral("telnum.dat"), telnum);
        app = std::make_unique<QuillpodApp>(QStringList());
        // Drops whatever startup recorded, so a test sees only its own dialogs.
        recorder.clear();
    }

    QAbstractButton* button(const char* name) const
    {
        auto* b = Form1->findChild<QAbstractButton*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // Members are destroyed in reverse order, so the application goes before the recorder and the
    // home it runs in.
    TempHome home;
    DialogRecorder recorder;
    std::unique_ptr<QuillpodApp> app;
};

TEST_F(ComposeToolsTest, PhoneBookDoubleClickFillsAddressAndPin)
{
    start();
    ModalWatchdog watchdog;
    whenShown(Form3, [] {
        QListWidget* list = Form3->ListBox1;
        ASSERT_EQ(list->count(), 2);
        // Taro is entry 0 in the ini but row 1 here, so rows must not be taken for ini indexes.
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("Taro,09011112222@jp-t.ne.jp,1234,J-PHONE"));
        doubleClickRow(list, 1);
    });
    button("SpeedButton1")->click();
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(Form1->destinationAddress(), QByteArray("09011112222@jp-t.ne.jp"));
    EXPECT_EQ(Form1->pin(), QByteArray("1234"));
}

TEST_F(ComposeToolsTest, PhoneBookCancelChangesNothing)
{
    start();
    // Values found in neither phone book entry, so anything copied from the selected row would
    // show.
    Form1->setDestinationAddress("kept@x");
    Form1->setPin("9");
    ModalWatchdog watchdog;
    whenShown(Form3, [] {
        clickRow(Form3->ListBox1, 0);
        QTest::mouseClick(Form3->BitBtn2, Qt::LeftButton);
    });
    Form1->T1->trigger();
    EXPECT_EQ(Form1->destinationAddress(), QByteArray("kept@x"));
    EXPECT_EQ(Form1->pin(), QByteArray("9"));
}

TEST_F(ComposeToolsTest, AddressDisplayRunsTheBuilderWithTheTableFromTheHome)
{
    start("# regions\r\n1111 2\r\n");
    Form1->setDestinationAddress("09011112222@jp-t.ne.jp");
    ModalWatchdog watchdog;
    whenShown(Form8, [] {
        // The builder edits the eight digits after 090: 09011112222 becomes 11112222, whose first
        // four match the table's 1111.
        EXPECT_EQ(Form8->Edit1->text(), QStringLiteral("11112222"));
        EXPECT_EQ(Form8->ComboBox1->currentIndex(), 2); // telnum.dat, not the old domain
        QTest::mouseClick(Form8->BitBtn1, Qt::LeftButton);
    });
    button("SpeedButton7")->click();
    // Accepting rebuilds the address from the selected index, so 2 turns jp-t into jp-k.
    EXPECT_EQ(Form1->destinationAddress(), QByteArray("09011112222@jp-k.ne.jp"));

    whenShown(Form8, [] { QTest::mouseClick(Form8->BitBtn2, Qt::LeftButton); });
    button("SpeedButton7")->click();
    EXPECT_EQ(Form1->destinationAddress(), QByteArray("09011112222@jp-k.ne.jp"));
}

TEST_F(ComposeToolsTest, PhoneBookAddressGoesThroughTheSameBuilder)
{
    start("1111 4\r\n");
    ModalWatchdog watchdog;
    whenShown(Form3, [] {
        clickRow(Form3->ListBox1, 1);
        // Queued from inside the phone book's handler, because SpeedButton3 opens the builder on
        // top of it. Index 4 gives jp-h, which reaches the compose window only when BitBtn1
        // accepts the phone book too.
        whenShown(Form8, [] {
            EXPECT_EQ(Form8->ComboBox1->currentIndex(), 4);
            QTest::mouseClick(Form8->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(Form3->SpeedButton3, Qt::LeftButton);
        EXPECT_EQ(Form3->address(), QByteArray("09011112222@jp-h.ne.jp"));
        QTest::mouseClick(Form3->BitBtn1, Qt::LeftButton);
    });
    button("SpeedButton1")->click();
    EXPECT_EQ(Form1->destinationAddress(), QByteArray("09011112222@jp-h.ne.jp"));
    EXPECT_EQ(Form1->pin(), QByteArray("1234"));
}

TEST_F(ComposeToolsTest, CompactionRewritesTheBodyAndReportsDone)
{
    start();
    Form1->setBody("one  \r\n   \r\nthree");
    // A marker that shows whether cancelling touched the status.
    Form1->setStatus(QStringLiteral("before"));
    ModalWatchdog watchdog;
    whenShown(Form5, [] { QTest::mouseClick(Form5->BitBtn2, Qt::LeftButton); });
    Form1->D2->trigger();
    EXPECT_EQ(Form1->status(), QStringLiteral("before"));
    EXPECT_EQ(Form1->body(), QByteArray("one  \r\n   \r\nthree"));

    whenShown(Form5, [] { QTest::mouseClick(Form5->BitBtn1, Qt::LeftButton); });
    Form1->D2->trigger();
    // Trailing spaces go and the line of blanks disappears entirely, taking the body from 17 bytes
    // to 10.
    EXPECT_EQ(Form1->body(), QByteArray("one\r\nthree"));
    EXPECT_EQ(Form1->status(), QStringLiteral("ダイエット完了"));
    EXPECT_EQ(Form1->CountOfChr->text(),
              QString::number(text::ChrCount(QByteArray("me@example.org"), QByteArray("one\r\nthree"))));
}

TEST_F(ComposeToolsTest, CompactionKeepsCharactersShiftJisCannotHold)
{
    start();
    // The trailing spaces and empty line give compaction something to remove, so unchanged text
    // proves it did not run.
    const QString text = QStringLiteral("smile \U0001F600  \n\nend");
    Form1->Memo1->setPlainText(text);
    ModalWatchdog watchdog;
    whenShown(Form5, [] {
        QTest::mouseClick(Form5->BitBtn1, Qt::LeftButton);
        // Accepting leaves the dialog open here, so the handler has to reject it for trigger() to
        // return.
        EXPECT_TRUE(Form5->isVisible());
        Form5->reject();
    });
    Form1->D2->trigger();
    EXPECT_EQ(Form1->Memo1->toPlainText(), text);
    EXPECT_NE(Form1->status(), QStringLiteral("ダイエット完了"));
}

} // namespace
