/*
 * Drives the phone book window with clicks and keys and checks the list, the fields and the [TEL]
 * section of the settings file. A test writes its settings into a temporary home and then creates
 * the form, which reads them once on construction and saves on closing. The address is set through
 * a second window, the destination builder, which the fixture owns and lends to the form; the
 * steps in it are prepared before the click that opens it. Message boxes end up in a recorder,
 * where their texts can be compared.
 */
#include "FreeAddressCases.h"
#include "GuiDriver.h"
#include "address/DestinationRules.h"
#include "gui/DestinationDialog.h"
#include "gui/Dialogs.h"
#include "gui/PhoneBookDialog.h"
#include "platform/Codec.h"
#include "platform/PrivateProfile.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"

#include "QuillpodConfig.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace
{

const QString kIni = QStringLiteral("Quillpod.Ini");
// Takes precedence over the comma message: the name "n,m" without an address brings up this one.
const QString kMissing = QStringLiteral("名前とアドレスは必ず入力してください。");
const QString kComma = QStringLiteral("入力データには、\",\"は使えません。");

class PhoneBookWindowTest : public ::testing::Test
{
protected:
    // Runs before a form exists, so that errors met later, such as a settings file that cannot be
    // written, come up as boxes for the recorder.
    PhoneBookWindowTest() { gui::installDefaultErrorBox(); }

    // The phone book as start-up creates it, reading the settings file written so far.
    void open(const QByteArray& ini = {})
    {
        // With no text given the file stays as it is. A second open() after form.reset() thus acts
        // as the next start and reads what the earlier form saved.
        if (!ini.isEmpty())
            home.write(kIni, ini);
        // Created after the file is written, because the constructor is what reads the book;
        // show() does not read it again.
        form = std::make_unique<gui::PhoneBookDialog>();
        form->setDestinationBuilder(&builder);
        // Answers -1 for any address, which keeps the tests apart from whatever look-up the
        // program itself installs.
        builder.setRegionLookup([](const QByteArray&) { return -1; });
        form->show();
    }

    // Sets the address the only way a user can: through the destination builder.
    void chooseAddress(const QString& account, int region)
    {
        ModalWatchdog watchdog;
        // Set up before the click at the end, since the builder is modal and the click does not
        // come back until it has closed.
        whenShown(&builder, [&] {
            // The button switches between two modes and the builder is shared by all calls in a
            // test, so it is pressed only when the account mode is not on already.
            if (!builder.accountMode())
                QTest::mouseClick(builder.SpeedButton1, Qt::LeftButton);
            builder.Edit2->setText(account);
            builder.ComboBox1->setCurrentIndex(region);
            QTest::mouseClick(builder.BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    }

    // Sets the address through the builder's free field.
    void chooseFreeAddress(const QByteArray& address)
    {
        ModalWatchdog watchdog;
        whenShown(&builder, [&] {
            // Here too the state may be left from an earlier call, and a second click would switch
            // the free field off again.
            if (!builder.CheckBox1->isChecked())
                builder.CheckBox1->click();
            // Addresses are handed around as Shift_JIS bytes and decoded for the edit field.
            builder.Edit3->setText(platform::fromSjis(address));
            QTest::mouseClick(builder.BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    }

    // Opens the builder from the address field and lets `look` see it before Cancel.
    void lookIntoBuilder(std::function<void()> look)
    {
        ModalWatchdog watchdog;
        whenShown(&builder, [&] {
            look();
            // Leaves by Cancel, so whatever `look` typed into the builder must not reach the form.
            QTest::mouseClick(builder.BitBtn2, Qt::LeftButton);
        });
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    }

    // Sets the typed fields only. The address stays as last chosen, which lets a test add several
    // entries under one address.
    void fill(const QString& name, const QString& pin, const QString& type)
    {
        form->Edit1->setText(name);
        form->Edit3->setText(pin);
        form->ComboBox1->setEditText(type);
    }

    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < rowCount(form->ListBox1); ++i)
            out << rowText(form->ListBox1, i);
        return out;
    }

    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // global helper taking a list.
    void clickRow(int row) { ::clickRow(form->ListBox1, row); }

    // The default "<missing>" tells an absent key from one that is stored empty.
    QByteArray stored(const QByteArray& key) const
    {
        return platform::PrivateProfile(home.path(kIni)).readString("TEL", key, "<missing>");
    }

    // The order of the members matters: `form` is last and so destroyed first, while the builder
    // it points to and the temporary home are still there.
    TempHome home;
    DialogRecorder recorder;
    gui::DestinationDialog builder;
    std::unique_ptr<gui::PhoneBookDialog> form;
};

TEST_F(PhoneBookWindowTest, StartsWithTheSortedFileAndTheThirtyThreeTypes)
{
    // How announces three lines but key 1 is absent. It is read as an empty line, which sorts to
    // the top, and "amy" comes before "Zed" because case is ignored.
    open("[TEL]\r\nHow=3\r\n0=Zed,z@x,,\r\n2=amy,a@x,1,J-PHONE\r\n");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("電話帳"));
    EXPECT_EQ(listed(),
              (QStringList{QString(), QStringLiteral("amy,a@x,1,J-PHONE"), QStringLiteral("Zed,z@x,,")}));
    EXPECT_FALSE(form->BitBtn1->isEnabled());
    ASSERT_EQ(form->ComboBox1->count(), 33);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("指定なし"));
    EXPECT_EQ(form->ComboBox1->itemText(5), QStringLiteral("J-SH03"));
    EXPECT_EQ(form->ComboBox1->itemText(32), QStringLiteral("TK02"));
    EXPECT_TRUE(form->ComboBox1->currentText().isEmpty());
    EXPECT_EQ(form->Edit3->maxLength(), 4);
}

TEST_F(PhoneBookWindowTest, TheListShowsEveryLineOfTheBookDecodedInItsOrder)
{
    // Double-byte names, a half-width katakana one, and a type ending in a lone lead byte,
    // which the list must show as that line alone decodes, without losing a line.
    open("[TEL]\r\nHow=5\r\n0=\x91\xbe\x98\x59,t@x,1,\r\n1=bob,b@x,,J-PHONE\r\n2=\xb1\xb2,k@x,,\r\n"
         "3=zed,z@x,,odd\x82\r\n4=Amy,a@x,2,\r\n");
    QStringList expected;
    // The expected rows are decoded line by line. A decoder run over the joined lines could take
    // the line break after the lone lead byte \x82 as its second half and lose a row.
    for (const QByteArray& line : form->book().lines())
        expected << platform::fromSjis(line);
    ASSERT_EQ(expected.size(), 5);
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(listed().contains(QStringLiteral("太郎,t@x,1,")));
    EXPECT_TRUE(listed().contains(QStringLiteral("ｱｲ,k@x,,")));
    // Opening again shows the list as it was left, filled once.
    chooseAddress(QStringLiteral("new"), 0);
    fill(QStringLiteral("Carl"), QString(), QString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    form->hide();
    form->show();
    // "Carl" belongs after "Amy" and "bob" and before "zed", so at index 2. Hiding and showing the
    // form must not fill the list a second time.
    expected.insert(2, QStringLiteral("Carl,new@jp-t.ne.jp,,"));
    EXPECT_EQ(listed(), expected);
}

TEST_F(PhoneBookWindowTest, TheListIsTheFileAsStartUpFoundItNotAsTheFirstOpeningDoes)
{
    home.write(kIni, "[TEL]\r\nHow=2\r\n0=b,b@x,,\r\n1=a,a@x,,\r\n");
    form = std::make_unique<gui::PhoneBookDialog>();
    // The file changes after the form is built and before it is first shown. The old lines have to
    // appear, so filling the list late may not mean reading the file late.
    home.write(kIni, "[TEL]\r\nHow=1\r\n0=later,l@x,,\r\n");
    form->show();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("a,a@x,,"), QStringLiteral("b,b@x,,")}));
}

// What a list finds for a search by the general rule: the first rows from `start` on, wrapping
// round when asked, whose text begins with the one given, case aside.
QModelIndexList generalMatch(const QAbstractItemModel* model, int start, const QString& text, int hits,
                             bool wrap)
{
    // Slow and plain on purpose of comparison: each row is decoded and tested, and the model's own
    // match() has to return the same indexes in the same order.
    QModelIndexList found;
    const int rows = model->rowCount();
    // With 12 rows and start 11, wrapping visits 11, 0, 1 and on to 10, while without wrapping
    // only row 11 is tried. A hits value of -1 sets no limit.
    for (int k = 0; k < (wrap ? rows : rows - start) && (hits == -1 || found.size() < hits); ++k) {
        const QModelIndex index = model->index((start + k) % rows, 0);
        if (index.data().toString().startsWith(text, Qt::CaseInsensitive))
            found.append(index);
    }
    return found;
}

TEST_F(PhoneBookWindowTest, TypeToFindAgreesWithTheGeneralSearch)
{
    // Single-byte names, double-byte ones whose trail bytes are ASCII letters ("\x83\x41" is ア,
    // "\x82\x60" is Ａ), a half-width katakana one, a backslash and a tilde, an empty line.
    open("[TEL]\r\nHow=12\r\n0=Amy,a@x,,\r\n1=amber,b@x,,\r\n2=\x83\x41mi,c@x,,\r\n3=\x82\x60my,d@x,,\r\n"
         "4=zed,z@x,,\r\n5=\xb1\xb2,k@x,,\r\n6=a\\b,e@x,,\r\n7=a~b,f@x,,\r\n8=AM,g@x,,\r\n9=Bob,h@x,,\r\n"
         "11=am1,i@x,,\r\n");
    const QAbstractItemModel* model = form->ListBox1->model();
    // How is 12 and key 10 is absent: eleven entries and one empty line, which begins with nothing
    // but the empty search text.
    ASSERT_EQ(model->rowCount(), 12);
    const QString texts[] = {QStringLiteral("a"),   QStringLiteral("AM"),   QStringLiteral("amb"),
                             QStringLiteral("am1"), QStringLiteral("Z"),    QStringLiteral("a\\"),
                             QStringLiteral("a~"),  QStringLiteral("ア"),   QStringLiteral("Ａ"),
                             QStringLiteral("ａ"),  QStringLiteral("ｱ"),    QString(),
                             QStringLiteral("q"),   QStringLiteral("Amy,"), QStringLiteral("amy,a@x,,x")};
    // 15 texts, 3 starts, 3 limits and 2 wrap settings give 270 comparisons. The start rows are
    // the first, a middle one and the last, so that wrapping is tested at the edge.
    for (const QString& text : texts)
        for (int start : {0, 5, 11})
            for (int hits : {1, 2, -1})
                for (bool wrap : {false, true}) {
                    // Qt::MatchCaseSensitive is left out, so the model has to ignore case as
                    // generalMatch does.
                    const Qt::MatchFlags flags =
                        Qt::MatchStartsWith | (wrap ? Qt::MatchWrap : Qt::MatchFlags());
                    EXPECT_EQ(model->match(model->index(start, 0), Qt::DisplayRole, text, hits, flags),
                              generalMatch(model, start, text, hits, wrap))
                        << text.toStdString() << " from " << start << ", " << hits << " hits, wrap " << wrap;
                }

    // Typed into the list, a name is found by its first letters, whatever their case.
    form->ListBox1->setFocus();
    clickRow(0);
    // Both letters are typed without a pause and count as one search text, "BO", which finds
    // "Bob".
    QTest::keyClicks(form->ListBox1, QStringLiteral("BO"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Bob"));
}

TEST_F(PhoneBookWindowTest, AddStoresTheLineAndSelectingShowsItAgain)
{
    open();
    chooseAddress(QStringLiteral("taro"), 0);
    EXPECT_EQ(form->address(), QByteArray("taro@jp-t.ne.jp"));
    EXPECT_EQ(form->SpeedButton3->text(), QStringLiteral("taro@jp-t.ne.jp"));
    fill(QStringLiteral("太郎"), QString(), QString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    // A comma is accepted in the type because it is the last field: all that follows the third
    // comma belongs to it. In the name or the pin it would move the later fields.
    fill(QStringLiteral("Bee"), QStringLiteral("12"), QStringLiteral("DP-154,EX"));
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(recorder.boxes().isEmpty());
    // Sorted, not in the order of adding: "Bee" was added second and stands first. The empty pin
    // and type leave the line ending in ",,".
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Bee,taro@jp-t.ne.jp,12,DP-154,EX"),
                                     QStringLiteral("太郎,taro@jp-t.ne.jp,,")}));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Bee")); // the fields keep their contents

    clickRow(1);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("太郎"));
    EXPECT_TRUE(form->Edit3->text().isEmpty());
    EXPECT_TRUE(form->ComboBox1->currentText().isEmpty());
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    clickRow(0);
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("DP-154,EX"));
    EXPECT_EQ(form->pin(), QByteArray("12"));
}

TEST_F(PhoneBookWindowTest, MovingThroughTheListWithTheKeysShowsEachEntry)
{
    open("[TEL]\r\nHow=3\r\n0=a,a@x,1,\r\n1=b,b@x,2,t\r\n2=c,c@x,3,\r\n");
    clickRow(0);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("a"));
    // No click is involved here, so the fields have to follow the current row and not the mouse.
    QTest::keyClick(form->ListBox1, Qt::Key_Down);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("b"));
    EXPECT_EQ(form->address(), QByteArray("b@x"));
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("t"));
    QTest::keyClick(form->ListBox1, Qt::Key_End);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("c"));

    // An entry added before the selected one moves it down; the fields keep what was typed.
    chooseFreeAddress("new@example.jp");
    fill(QStringLiteral("Aa"), QString(), QString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(listed().at(1), QStringLiteral("Aa,new@example.jp,,"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Aa"));
    EXPECT_EQ(form->address(), QByteArray("new@example.jp"));
    // The rows are now a, Aa, b, c. The selection was on c, which moved from row 2 to row 3, so
    // one step up gives b; a selection left at row 2 would give Aa.
    QTest::keyClick(form->ListBox1, Qt::Key_Up);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("b"));
}

TEST_F(PhoneBookWindowTest, AddRefusesMissingFieldsAndCommas)
{
    open();
    struct {
        QString name, pin, type;
        bool withAddress;
        QString message;
    } cases[] = {
        {QStringLiteral("n"), {}, {}, false, kMissing},
        {{}, {}, {}, true, kMissing},
        {QStringLiteral("n,m"), QStringLiteral("1,"), {}, false, kMissing},
        {QStringLiteral("n,m"), {}, {}, true, kComma},
        {QStringLiteral("n"), QStringLiteral("1,2"), {}, true, kComma},
        // The book is stored in Shift_JIS: a character it lacks would come back as "?".
        {QStringLiteral("母😀"),
         {},
         {},
         true,
         QStringLiteral("Shift_JISで表せない文字が含まれているため保存できません：😀")},
        {QStringLiteral("n"),
         {},
         QStringLiteral("한👍🏽"),
         true,
         QStringLiteral(
             "Shift_JISで表せない文字が含まれているため保存できません：한👍🏽")},
    };
    for (const auto& c : cases) {
        // The address stays in the form from case to case, so it is chosen once and kept while the
        // cases need one.
        if (c.withAddress && form->address().isEmpty())
            chooseAddress(QStringLiteral("x"), 1);
        // The tests have no way to empty the address of an open form, so a case without one gets a
        // new form.
        if (!c.withAddress && !form->address().isEmpty()) {
            form.reset();
            open();
        }
        recorder.clear();
        fill(c.name, c.pin, c.type);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        // Compared as a list, so exactly one box may come up even where a case breaks several
        // rules.
        EXPECT_EQ(recorder.texts(), QStringList{c.message}) << c.name.toStdString();
        ASSERT_FALSE(recorder.boxes().isEmpty());
        EXPECT_TRUE(recorder.boxes()[0].beep);
        EXPECT_EQ(rowCount(form->ListBox1), 0);
    }
}

TEST_F(PhoneBookWindowTest, DeleteRemovesTheSelectedEntryOnly)
{
    open("[TEL]\r\nHow=3\r\n0=a,a@x,1,\r\n1=b,b@x,2,\r\n2=c,c@x,3,\r\n");
    // Called directly to bring the menu's state up to date without opening a menu; the Delete item
    // follows the selection at that moment.
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->Delete1->isEnabled());
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton); // nothing selected: nothing happens
    EXPECT_EQ(rowCount(form->ListBox1), 3);

    clickRow(1);
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->Delete1->isEnabled());
    form->Delete1->trigger();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("a,a@x,1,"), QStringLiteral("c,c@x,3,")}));
    // The entry is gone from the list, but the fields keep its contents, and OK stays available to
    // pass them on.
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("b"));
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    // The deletion leaves no row selected. The second press of the button therefore removes
    // nothing, instead of taking the next entry.
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->Delete1->isEnabled());
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(rowCount(form->ListBox1), 2);

    // OK after deleting still passes what the fields show.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->address(), QByteArray("b@x"));
    EXPECT_EQ(form->pin(), QByteArray("2"));
}

TEST_F(PhoneBookWindowTest, EveryWayOfClosingSaves)
{
    open("[Configuration]\r\nServer=mail\r\n[TEL]\r\nHow=2\r\n0=a,a@x,,\r\n1=b,b@x,,\r\n");
    // Region 2 stands for the domain "@jp-k.ne.jp" that is seen in the stored line below.
    chooseAddress(QStringLiteral("c"), 2);
    fill(QStringLiteral("c"), QString(), QString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton); // Cancel
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(stored("How"), QByteArray("3"));
    // Cancel refuses the choice of an address but does not undo the edits to the book: the added
    // entry is saved.
    EXPECT_EQ(stored("2"), QByteArray("c,c@jp-k.ne.jp,,"));

    form->show();
    clickRow(0);
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    form->close(); // the close box
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(stored("How"), QByteArray("2"));
    // The keys are numbered anew from the list: with "a" deleted, "b" moves from key 1 to key 0.
    EXPECT_EQ(stored("0"), QByteArray("b,b@x,,"));

    form->show();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());

    // The next start reads what was saved; Configuration is untouched and the key left
    // over from the longer book stays.
    form.reset();
    // How is 2 now, so keys 0 and 1 are read and the leftover key 2 brings no third row, though it
    // is still in the file.
    open();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("b,b@x,,"), QStringLiteral("c,c@jp-k.ne.jp,,")}));
    EXPECT_EQ(platform::PrivateProfile(home.path(kIni)).readString("Configuration", "Server"),
              QByteArray("mail"));
    EXPECT_EQ(stored("2"), QByteArray("c,c@jp-k.ne.jp,,"));
}

TEST_F(PhoneBookWindowTest, DoubleClickAcceptsTheEntry)
{
    open("[TEL]\r\nHow=2\r\n0=a,a@x,1111,\r\n1=b,b@x,2222,\r\n");
    ModalWatchdog watchdog;
    // Arranged before exec(), which runs its own event loop and returns when the double click has
    // closed the window.
    whenShown(form.get(), [&] { doubleClickRow(form->ListBox1, 1); });
    EXPECT_EQ(form->exec(), QDialog::Accepted);
    EXPECT_EQ(form->address(), QByteArray("b@x"));
    EXPECT_EQ(form->pin(), QByteArray("2222"));
    EXPECT_EQ(stored("How"), QByteArray("2"));
}

TEST_F(PhoneBookWindowTest, LineFromAMissingKeyShowsEmptyFieldsAndCanBeDeleted)
{
    open("[TEL]\r\nHow=2\r\n1=b,b@x,1,t\r\n");
    ASSERT_EQ(listed(), (QStringList{QString(), QStringLiteral("b,b@x,1,t")}));
    // Row 1 is selected first to fill the fields. Their being empty after the click on row 0 is
    // then the work of that row and not of a form that was never filled.
    clickRow(1);
    clickRow(0);
    EXPECT_TRUE(form->Edit1->text().isEmpty());
    EXPECT_TRUE(form->address().isEmpty());
    EXPECT_TRUE(form->Edit3->text().isEmpty());
    EXPECT_TRUE(form->ComboBox1->currentText().isEmpty());
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(listed(), QStringList{QStringLiteral("b,b@x,1,t")});
}

TEST_F(PhoneBookWindowTest, AddressEditCancelledKeepsTheCaption)
{
    open("[TEL]\r\nHow=1\r\n0=a,a&b@x,,\r\n");
    clickRow(0);
    // Qt takes a single & in a button's text as the mark of a shortcut key, so it is doubled for
    // the caption while address() keeps the one.
    EXPECT_EQ(form->SpeedButton3->text(), QStringLiteral("a&&b@x")); // shown literally
    ModalWatchdog watchdog;
    whenShown(&builder, [&] {
        // Allows either mode the builder may open in: the part before the @ in account mode,
        // otherwise an empty account field.
        EXPECT_EQ(builder.Edit2->text(), builder.accountMode() ? QStringLiteral("a&b") : QString());
        builder.reject();
    });
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(form->address(), QByteArray("a&b@x"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("a,a&b@x,,")}); // the entry never changes here
}

TEST_F(PhoneBookWindowTest, PointerOverThePanelPaintsNameAndPinBlue)
{
    open();
    // Sends the event straight to the given widget. No real pointer is moved, so a test can also
    // pass a parent a position that lies over one of its children.
    auto move = [](QWidget* target, QPoint pos) {
        QMouseEvent e(QEvent::MouseMove, pos, target->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    const QColor blue(0, 0, 255);
    auto painted = [](QLineEdit* field) { return field->palette().color(QPalette::Base); };
    // Two pixels above and to the left of the label. The check that follows makes sure no control
    // lies there, or the move would count as being over a control.
    const QPoint panelBare = form->Label1->geometry().topLeft() - QPoint(2, 2);
    ASSERT_EQ(form->Panel1->childAt(panelBare), nullptr);
    move(form->Panel1, panelBare);
    EXPECT_EQ(painted(form->Edit1), blue);
    EXPECT_EQ(painted(form->Edit3), blue);
    EXPECT_EQ(form->Edit1->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_NE(painted(form->ComboBox1->lineEdit()), blue);

    // A spot just below the panel that belongs to the window itself; moving there gives the fields
    // their usual colours back.
    const QPoint formBare = form->Panel1->geometry().bottomLeft() + QPoint(0, 3);
    ASSERT_EQ(form->childAt(formBare), nullptr);
    move(form.get(), formBare);
    const QColor system = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(painted(form->Edit1), system);
    EXPECT_EQ(form->Edit3->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));

    // Over the fields and other controls nothing changes, even when the move is passed
    // on to the panel or the window.
    move(form->Edit1, form->Edit1->rect().center());
    move(form->Panel1, form->Edit3->geometry().center());
    move(form->Panel1, form->Label3->geometry().center());
    EXPECT_EQ(painted(form->Edit1), system);
    move(form->Panel1, panelBare);
    // The position lies inside the panel though the event goes to the window. The fields stay
    // blue, so such a passed-on move does not count as leaving the panel.
    move(form.get(), form->Panel1->geometry().center());
    move(form.get(), form->ListBox1->geometry().center());
    EXPECT_EQ(painted(form->Edit1), blue);
}

TEST_F(PhoneBookWindowTest, UnwritableSettingsFileIsReportedAndTheWindowStillCloses)
{
    open("[TEL]\r\nHow=0\r\n");
    QFile::remove(home.path(kIni));
    // A directory under the file's name makes the write fail whatever rights the user running the
    // test has.
    ASSERT_TRUE(QDir(home.dir()).mkdir(kIni));
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(recorder.boxes().size(), 1);
    // The path is in the form of the platform, and the box is the sole sign of the failure: the
    // window has closed as usual.
    EXPECT_EQ(recorder.boxes()[0].text,
              QDir::toNativeSeparators(home.path(kIni)) + QStringLiteral(" に書き込めません"));
    EXPECT_EQ(recorder.boxes()[0].icon, gui::Icon::Stop);
}

TEST_F(PhoneBookWindowTest, FreeAddressIsStoredAndComesBackIntoTheBuilder)
{
    open();
    // Two dots in a row and a dot right before the @ have to be accepted and stored as typed,
    // since the free field is the way to enter such addresses.
    chooseFreeAddress("ta..ro.@example.jp");
    EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
    EXPECT_EQ(form->address(), QByteArray("ta..ro.@example.jp"));
    EXPECT_EQ(form->SpeedButton3->text(), QStringLiteral("ta..ro.@example.jp"));
    fill(QStringLiteral("Taro"), QStringLiteral("12"), QString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(stored("0"), QByteArray("Taro,ta..ro.@example.jp,12,"));

    // The next start shows it, and the builder opens on it in its free field.
    form.reset();
    open();
    clickRow(0);
    EXPECT_EQ(form->address(), QByteArray("ta..ro.@example.jp"));
    lookIntoBuilder([&] {
        EXPECT_EQ(builder.mode(), address::Mode::Free);
        EXPECT_EQ(builder.Edit3->text(), QStringLiteral("ta..ro.@example.jp"));
        // Changed just before Cancel, so that the check below shows the typed text is dropped.
        builder.Edit3->setText(QStringLiteral("changed@example.jp"));
    });
    EXPECT_EQ(form->address(), QByteArray("ta..ro.@example.jp")); // Cancel
}

TEST_F(PhoneBookWindowTest, CarrierAccountIsBuiltAndPreFilledAgain)
{
    // The domains used here are those of the shipped list. A build with another list may lack
    // them, so the test is skipped there.
    if (!qpconfig::kCarriersAsShipped)
        GTEST_SKIP() << "built with another QUILLPOD_CARRIER_DOMAINS";
    open("[TEL]\r\nHow=1\r\n0=Hana,hana@ezweb.ne.jp,,\r\n");
    clickRow(0);
    // The list position is looked up by domain and not written as a number, so the test does not
    // depend on the order of the entries.
    const int ezweb = address::entryOfDomain("@ezweb.ne.jp");
    lookIntoBuilder([&] {
        EXPECT_TRUE(builder.accountMode());
        EXPECT_EQ(builder.Edit2->text(), QStringLiteral("hana"));
        EXPECT_EQ(builder.ComboBox1->currentIndex(), ezweb);
    });
    // A new carrier account for the same entry, chosen from the list.
    chooseAddress(QStringLiteral("hana.k"), address::entryOfDomain("@au.com"));
    EXPECT_EQ(form->address(), QByteArray("hana.k@au.com"));
}

// Joins the phone book fixture with the table of bad addresses, so each refusal is tried through
// the form's address field.
class PhoneBookBuilderRefuses : public PhoneBookWindowTest, public ::testing::WithParamInterface<BadAddress>
{
};

TEST_P(PhoneBookBuilderRefuses, AndTheAddressFieldKeepsItsAddress)
{
    open("[TEL]\r\nHow=1\r\n0=a,kept@example.jp,,\r\n");
    clickRow(0);
    lookIntoBuilder([&] {
        ASSERT_EQ(builder.mode(), address::Mode::Free);
        builder.Edit3->setText(platform::fromSjis(GetParam().address));
        QTest::mouseClick(builder.BitBtn1, Qt::LeftButton);
        // A refused OK leaves the builder open for a correction; lookIntoBuilder then closes it
        // with Cancel, and the form keeps its former address.
        EXPECT_TRUE(builder.isVisible());
    });
    EXPECT_EQ(recorder.texts(), QStringList{GetParam().message});
    EXPECT_EQ(form->address(), QByteArray("kept@example.jp"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("a,kept@example.jp,,")});
}

// The cases come from FreeAddressCases.h, so an address added to that table is tested here without
// a change in this place.
INSTANTIATE_TEST_SUITE_P(Table, PhoneBookBuilderRefuses, ::testing::ValuesIn(badAddresses()), badAddressName);

} // namespace
