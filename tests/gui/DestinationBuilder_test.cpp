#include "FreeAddressCases.h"
#include "GuiDriver.h"
#include "SendFixture.h"
#include "address/DestinationRules.h"
#include "address/PrefixTable.h"
#include "address/Regions.h"
#include "config/Settings.h"
#include "gui/DestinationDialog.h"
#include "gui/PhoneBookDialog.h"
#include "support/DialogRecorder.h"
#include "support/RealSmtpServer.h"

#include "QuillpodConfig.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

namespace
{

const QString kBadNumber = QStringLiteral("電話番号が不正です。");
const QString kBadAccount = QStringLiteral("アカウントが不正です。");
const QString kBadDomain = QStringLiteral("ドメインが不正です。");
const QString kPhoneShown = QStringLiteral("Label2 Edit1 ComboBox1");
const QString kAccountShown = QStringLiteral("Edit2 ComboBox1");
const QString kFreeShown = QStringLiteral("Edit3");

// A click where a user clicks a check box: on its box, not in the empty width beside the text.
void clickCheckBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Keys as a keyboard user sends them: to whatever holds the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
}

void typeText(const QString& text)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, text);
}

QString focusName()
{
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

int entryOf(const char* domain)
{
    return address::entryOfDomain(domain);
}

// For tests that name the shipped carrier domains; a build given others skips them.
#define SKIP_UNLESS_SHIPPED_CARRIERS()                                                                       \
    if (!qpconfig::kCarriersAsShipped)                                                                       \
    GTEST_SKIP() << "built with another QUILLPOD_CARRIER_DOMAINS"

// A builder whose prefix table the test sets; shown (not modal) unless a test runs it.
class BuilderTest : public ::testing::Test
{
protected:
    BuilderTest()
    {
        gui::installDefaultErrorBox();
        form.setRegionLookup([this](const QByteArray& n) { return address::LookupRegion(table, n); });
    }

    void setAccountMode(bool on)
    {
        if (form.accountMode() != on)
            QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
        ASSERT_EQ(form.accountMode(), on);
    }

    void typeNumber(const QString& text)
    {
        form.Edit1->clear();
        QTest::keyClicks(form.Edit1, text);
    }

    void setFreeMode(bool on)
    {
        if (form.CheckBox1->isChecked() != on)
            clickCheckBox(form.CheckBox1);
        ASSERT_EQ(form.mode() == address::Mode::Free, on);
    }

    // Which of the mode's controls are on screen: Label2, Edit1, Edit2, Edit3, ComboBox1.
    QString shown() const
    {
        QString out;
        for (QWidget* w :
             std::initializer_list<QWidget*>{form.Label2, form.Edit1, form.Edit2, form.Edit3, form.ComboBox1})
            out += w->isVisible() ? w->objectName() + u' ' : QString();
        return out.trimmed();
    }

    // Runs the address edit, lets `step` act in the open dialog, and gives its result. The
    // dialog is the active window, as a modal dialog is on a desktop, so the keyboard reaches it.
    std::optional<QByteArray> run(const QByteArray& current, std::function<void()> step)
    {
        ModalWatchdog watchdog;
        whenShown(&form, [this, step = std::move(step)] {
            QApplication::setActiveWindow(&form);
            step();
        });
        return form.RunDestinationBuilder(current);
    }

    DialogRecorder recorder;
    QByteArrayList table{"1234 3", "555X 8"};
    gui::DestinationDialog form;
};

TEST_F(BuilderTest, StartsInPhoneModeWithTwelveRegionsThenTheCarriersAndNoneSelected)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("送信先設定"));
    EXPECT_FALSE(form.accountMode());
    EXPECT_EQ(form.SpeedButton1->text(), QStringLiteral("To :"));
    EXPECT_EQ(form.SpeedButton1->toolTip(),
              QStringLiteral("電番アドレス<->オリジナルアドレスを切り替えるには、ここをクリック。"));
    ASSERT_EQ(form.ComboBox1->count(), 12 + address::carrierCount());
    EXPECT_EQ(form.ComboBox1->itemText(0), QStringLiteral("@jp-t.ne.jp (J-PHONE東京)"));
    EXPECT_EQ(form.ComboBox1->itemText(11), QStringLiteral("@sky.tu-ka.ne.jp(ツーカーホン関西)"));
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(form.Edit1->maxLength(), 8);
    EXPECT_FALSE(form.Edit1->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(form.BitBtn1->isDefault());
    EXPECT_TRUE(form.Label1->isHidden());
}

TEST_F(BuilderTest, TypingEightCharactersSelectsTheLookedUpRegion)
{
    form.show();
    typeNumber(QStringLiteral("1234567"));
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    QTest::keyClick(form.Edit1, Qt::Key_8);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
    typeNumber(QStringLiteral("55599999"));
    EXPECT_EQ(form.ComboBox1->currentIndex(), 8);
    // A region picked by hand is replaced as soon as the number changes.
    form.ComboBox1->setCurrentIndex(1);
    QTest::keyClick(form.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
}

TEST_F(BuilderTest, ModeSwitchKeepsTheRegionAndSwitchingBackLooksUp)
{
    form.show();
    typeNumber(QStringLiteral("12345678"));
    form.ComboBox1->setCurrentIndex(7); // by hand
    setAccountMode(true);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 7);
    EXPECT_TRUE(form.Edit2->isVisible());
    EXPECT_FALSE(form.Edit1->isVisible());
    EXPECT_FALSE(form.Label2->isVisible());
    setAccountMode(false);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
    EXPECT_TRUE(form.Edit1->isVisible());
    EXPECT_TRUE(form.Label2->isVisible());
    EXPECT_FALSE(form.Edit2->isVisible());

    typeNumber(QStringLiteral("99"));
    setAccountMode(true);
    form.ComboBox1->setCurrentIndex(4);
    setAccountMode(false);
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1); // nothing to look up
}

struct OkCase {
    const char* name;
    bool account;
    QString number;
    QString accountName;
    int region;
    QString message; // empty: accepted
    QByteArray address;
};

class BuilderOkTable : public BuilderTest, public ::testing::WithParamInterface<OkCase>
{
};

TEST_P(BuilderOkTable, ChecksInOrder)
{
    const OkCase& c = GetParam();
    form.setRegionLookup([](const QByteArray&) { return -1; });
    form.Edit1->setText(c.number);
    form.Edit2->setText(c.accountName);
    std::optional<QByteArray> result = run({}, [&] {
        setAccountMode(c.account);
        form.ComboBox1->setCurrentIndex(c.region);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        if (form.isVisible()) {
            EXPECT_TRUE(form.Label1->text().isEmpty());
            form.reject();
        }
    });
    if (c.message.isEmpty()) {
        EXPECT_TRUE(recorder.boxes().isEmpty());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.address);
    } else {
        ASSERT_EQ(recorder.boxes().size(), 1);
        EXPECT_EQ(recorder.boxes()[0].text, c.message);
        EXPECT_TRUE(recorder.boxes()[0].beep);
        EXPECT_EQ(recorder.boxes()[0].caption, QStringLiteral("Quillpod"));
        EXPECT_FALSE(result.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderOkTable,
    ::testing::Values(
        OkCase{"phoneNumber", false, QStringLiteral("12345678"), {}, 0, {}, "09012345678@jp-t.ne.jp"},
        OkCase{"eightLettersPass", false, QStringLiteral("abcdefgh"), {}, 9, {}, "090abcdefgh@sky.tkk.ne.jp"},
        OkCase{"sevenCharacters", false, QStringLiteral("1234567"), {}, 0, kBadNumber, {}},
        OkCase{"numberCheckedBeforeRegion", false, QStringLiteral("1"), {}, -1, kBadNumber, {}},
        OkCase{"noRegion", false, QStringLiteral("12345678"), {}, -1, kBadDomain, {}},
        OkCase{"account", true, {}, QStringLiteral("taro"), 2, {}, "taro@jp-k.ne.jp"},
        OkCase{"accountWithBlanksAndAtPasses",
               true,
               {},
               QStringLiteral("a b@c"),
               11,
               {},
               "a b@c@sky.tu-ka.ne.jp"},
        OkCase{"accountModeIgnoresShortNumber",
               true,
               QStringLiteral("1"),
               QStringLiteral("x"),
               1,
               {},
               "x@jp-c.ne.jp"},
        OkCase{"emptyAccount", true, QStringLiteral("12345678"), {}, 0, kBadAccount, {}},
        OkCase{"accountWithoutRegion", true, {}, QStringLiteral("taro"), -1, kBadDomain, {}}),
    support::caseName);

TEST_F(BuilderTest, PrefillFromPhoneAddressTakesTheRegionFromTheTable)
{
    std::optional<QByteArray> result = run("09012345678@jp-q.ne.jp", [&] {
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("12345678"));
        EXPECT_EQ(form.ComboBox1->currentIndex(), 3); // the table's region, not the domain's
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QByteArray("09012345678@jp-d.ne.jp"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("@jp-d.ne.jp"));
}

TEST_F(BuilderTest, PrefillFromAnotherPrefixBuildsA090Number)
{
    std::optional<QByteArray> result = run("08055512345@jp-t.ne.jp", [&] {
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("55512345"));
        EXPECT_EQ(form.ComboBox1->currentIndex(), 8);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("09055512345@jp-q.ne.jp"));
}

TEST_F(BuilderTest, PrefillLeavesANonNumberAndEmptiesTheAccount)
{
    form.Edit1->setText(QStringLiteral("12345678"));
    form.Edit2->setText(QStringLiteral("old"));
    std::optional<QByteArray> result = run("taro@jp-t.ne.jp", [&] {
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("12345678"));
        EXPECT_TRUE(form.Edit2->text().isEmpty());
        form.reject();
    });
    EXPECT_FALSE(result.has_value());
}

TEST_F(BuilderTest, PrefillFromAccountAddressClearsTheRegion)
{
    setAccountMode(true);
    form.Edit1->setText(QStringLiteral("12345678"));
    std::optional<QByteArray> result = run("hanako@jp-k.ne.jp", [&] {
        EXPECT_EQ(form.Edit2->text(), QStringLiteral("hanako"));
        EXPECT_TRUE(form.Edit1->text().isEmpty());
        EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(recorder.texts(), QStringList{kBadDomain});
        form.ComboBox1->setCurrentIndex(1);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("hanako@jp-c.ne.jp"));
}

TEST_F(BuilderTest, AccountPrefillWithoutAtSignTakesTheWholeAddress)
{
    setAccountMode(true);
    std::optional<QByteArray> result = run("pasted-text", [&] {
        EXPECT_EQ(form.Edit2->text(), QStringLiteral("pasted-text"));
        form.reject();
    });
    EXPECT_FALSE(result.has_value());
}

TEST_F(BuilderTest, EmptyCurrentAddressKeepsFieldsAndModeSurvivesOpenings)
{
    setAccountMode(true);
    form.Edit2->setText(QStringLiteral("kept"));
    run({}, [&] {
        EXPECT_EQ(form.Edit2->text(), QStringLiteral("kept"));
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    run({}, [&] {
        EXPECT_TRUE(form.accountMode());
        EXPECT_EQ(form.Edit2->text(), QStringLiteral("kept"));
        form.ComboBox1->setCurrentIndex(0);
        QTest::keyClick(form.Edit2, Qt::Key_Return); // OK is the default button
    });
    EXPECT_TRUE(recorder.boxes().isEmpty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(BuilderTest, MalformedTableCodeShowsTheErrorAndKeepsTheSelection)
{
    table = {"1234 Q"};
    form.show();
    typeNumber(QStringLiteral("1234567"));
    form.ComboBox1->setCurrentIndex(5);
    QTest::keyClick(form.Edit1, Qt::Key_8);
    EXPECT_EQ(recorder.texts(), QStringList{QStringLiteral("'Q' は整数ではありません")});
    EXPECT_EQ(recorder.boxes()[0].icon, gui::Icon::Stop);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 5);
}

// --- the free address ---

TEST_F(BuilderTest, FreeModeIsACheckBoxThatTakesThePlaceOfTheFieldsAndTheList)
{
    EXPECT_EQ(form.CheckBox1->text(), QStringLiteral("メールアドレスを直接入力(&D)"));
    EXPECT_EQ(form.CheckBox1->accessibleName(), QStringLiteral("メールアドレスを直接入力"));
    EXPECT_FALSE(form.CheckBox1->toolTip().isEmpty());
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_EQ(form.Edit3->accessibleName(), QStringLiteral("メールアドレス"));
    EXPECT_EQ(form.Edit3->placeholderText(), QStringLiteral("例: taro@example.jp"));
    EXPECT_FALSE(form.Edit3->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_EQ(form.Edit3->maxLength(), QLineEdit().maxLength()); // long addresses get their own box

    form.show();
    EXPECT_EQ(shown(), kPhoneShown);
    typeNumber(QStringLiteral("12345678"));
    form.ComboBox1->setCurrentIndex(7); // by hand
    setFreeMode(true);
    EXPECT_EQ(shown(), kFreeShown);
    EXPECT_FALSE(form.SpeedButton1->isEnabled());
    EXPECT_TRUE(form.CheckBox1->isVisible());
    // Back to the number the way the toggle comes back: the table's region.
    setFreeMode(false);
    EXPECT_EQ(form.mode(), address::Mode::Phone);
    EXPECT_EQ(shown(), kPhoneShown);
    EXPECT_TRUE(form.SpeedButton1->isEnabled());
    EXPECT_EQ(form.ComboBox1->currentIndex(), 3);

    // From account mode and back: the account and its region stay.
    setAccountMode(true);
    form.Edit2->setText(QStringLiteral("hanako"));
    form.ComboBox1->setCurrentIndex(5);
    setFreeMode(true);
    EXPECT_EQ(shown(), kFreeShown);
    setFreeMode(false);
    EXPECT_EQ(form.mode(), address::Mode::Account);
    EXPECT_EQ(shown(), kAccountShown);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 5);
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("hanako"));
}

TEST_F(BuilderTest, SwitchingModesKeepsTheWindowsSize)
{
    form.show();
    const QSize size = form.size();
    setFreeMode(true);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), size) << form.size().width() << "x" << form.size().height() << " from "
                                 << size.width() << "x" << size.height();
    setFreeMode(false);
    setAccountMode(true);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), size);
}

class BuilderRefusesAddress : public BuilderTest, public ::testing::WithParamInterface<BadAddress>
{
};

TEST_P(BuilderRefusesAddress, WithItsBoxAndStaysOpen)
{
    form.Edit1->setText(QStringLiteral("12345678")); // a number that would pass
    form.Edit2->setText(QStringLiteral("taro"));     // and an account
    std::optional<QByteArray> result = run({}, [&] {
        setFreeMode(true);
        form.Edit3->setText(platform::fromSjis(GetParam().address));
        ASSERT_EQ(platform::toSjis(form.Edit3->text()), GetParam().address); // the field holds it all
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.Label1->text().isEmpty());
        form.reject();
    });
    ASSERT_EQ(recorder.boxes().size(), 1);
    EXPECT_EQ(recorder.boxes()[0].text, GetParam().message);
    EXPECT_TRUE(recorder.boxes()[0].beep);
    EXPECT_EQ(recorder.boxes()[0].caption, QStringLiteral("Quillpod"));
    EXPECT_EQ(recorder.boxes()[0].icon, gui::Icon::None);
    EXPECT_FALSE(result.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, BuilderRefusesAddress, ::testing::ValuesIn(badAddresses()), badAddressName);

// A character Shift_JIS lacks cannot stand in an address the program keeps in Shift_JIS: it is
// refused by name, in each mode's field, instead of going on as "?".
TEST_F(BuilderTest, CharactersShiftJisLacksAreRefusedInEveryField)
{
    struct Way {
        bool free;
        bool account;
        QString text;
        QString lacking;
    };
    for (const Way& w : {Way{true, false, QStringLiteral("taro😀@docomo.ne.jp"), QStringLiteral("😀")},
                         Way{false, true, QStringLiteral("ta한ro"), QStringLiteral("한")},
                         Way{false, false, QStringLiteral("1234👍🏽"), QStringLiteral("👍🏽")}}) {
        recorder.clear();
        std::optional<QByteArray> result = run({}, [&] {
            setFreeMode(w.free);
            if (!w.free)
                form.SpeedButton1->setChecked(w.account);
            (w.free ? form.Edit3 : w.account ? form.Edit2 : form.Edit1)->setText(w.text);
            form.ComboBox1->setCurrentIndex(w.free ? -1 : 0);
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            EXPECT_TRUE(form.isVisible());
            form.reject();
        });
        EXPECT_FALSE(result.has_value()) << w.text.toStdString();
        ASSERT_EQ(recorder.boxes().size(), 1) << w.text.toStdString();
        EXPECT_TRUE(recorder.boxes()[0].text.startsWith(
            QStringLiteral("メールアドレスに使えない文字が含まれています：")));
        EXPECT_FALSE(recorder.boxes()[0].text.contains(u'?'));
        EXPECT_TRUE(recorder.boxes()[0].beep);
    }
}

TEST_F(BuilderTest, FreeAddressIsTakenAsTypedWithOldCarrierLocalParts)
{
    for (const QByteArray& address :
         {QByteArray("ta..ro.@ezweb.ne.jp"), QByteArray("Hanako.Yamada+qp@mail.example.org"),
          QByteArray("x@[192.0.2.1]"), QByteArray(64, 'a') + "@example.jp"}) {
        recorder.clear();
        std::optional<QByteArray> result = run({}, [&] {
            setFreeMode(true);
            form.Edit3->setText(platform::fromSjis(address));
            form.ComboBox1->setCurrentIndex(-1); // the list plays no part
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        });
        EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
        EXPECT_EQ(result, std::optional<QByteArray>(address));
        EXPECT_EQ(platform::toSjis(form.Label1->text()), address.mid(address.indexOf('@')));
    }
}

// --- today's carriers ---

TEST_F(BuilderTest, CarrierEntriesFollowTheRegions)
{
    ASSERT_EQ(form.ComboBox1->count(), address::entryCount());
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        EXPECT_EQ(form.ComboBox1->itemText(i), address::entryText(i)) << i;
    if (qpconfig::kCarriersAsShipped) {
        ASSERT_EQ(form.ComboBox1->count(), 16);
        EXPECT_EQ(form.ComboBox1->itemText(12), QStringLiteral("@docomo.ne.jp (docomo)"));
        EXPECT_EQ(form.ComboBox1->itemText(15), QStringLiteral("@softbank.ne.jp (SoftBank)"));
    }
}

TEST_F(BuilderTest, ChoosingACarrierForANumberTurnsToAccountMode)
{
    SKIP_UNLESS_SHIPPED_CARRIERS();
    const int softbank = entryOf("@softbank.ne.jp");
    std::optional<QByteArray> result = run({}, [&] {
        typeNumber(QStringLiteral("12345678"));
        ASSERT_EQ(form.ComboBox1->currentIndex(), 3);
        form.ComboBox1->setFocus();
        press(Qt::Key_End); // the last entry, a carrier
        EXPECT_EQ(form.ComboBox1->currentIndex(), softbank);
        EXPECT_TRUE(form.accountMode());
        EXPECT_TRUE(form.SpeedButton1->isChecked());
        EXPECT_EQ(shown(), kAccountShown);
        // Stepping back to a region keeps the account mode the choice asked for.
        press(Qt::Key_Up);
        EXPECT_TRUE(form.accountMode());
        press(Qt::Key_End);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(recorder.texts(), QStringList{kBadAccount});
        form.Edit2->setText(QStringLiteral("taro"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("taro@softbank.ne.jp"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("@softbank.ne.jp"));

    // Back to the number: the table's region replaces the carrier.
    setAccountMode(false);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
}

// --- pre-fill of the two new ways ---

TEST_F(BuilderTest, PrefillFromACarrierAddressSelectsItsEntryAndTheAccount)
{
    SKIP_UNLESS_SHIPPED_CARRIERS();
    form.Edit1->setText(QStringLiteral("12345678")); // the table would give region 3
    std::optional<QByteArray> result = run("ta..ro.@AU.COM", [&] {
        EXPECT_TRUE(form.accountMode());
        EXPECT_EQ(shown(), kAccountShown);
        EXPECT_EQ(form.Edit2->text(), QStringLiteral("ta..ro."));
        EXPECT_TRUE(form.Edit1->text().isEmpty());
        EXPECT_EQ(form.ComboBox1->currentIndex(), entryOf("@au.com")); // showing did not look it up
        EXPECT_EQ(focusName(), QStringLiteral("Edit2"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("ta..ro.@au.com"));

    // The next opening without an address runs the lookup again, as it always did.
    typeNumber(QStringLiteral("55512345"));
    run({}, [&] {
        EXPECT_EQ(form.ComboBox1->currentIndex(), 8);
        form.reject();
    });
}

TEST_F(BuilderTest, PrefillFromAnyOtherAddressOpensTheFreeFieldEachTime)
{
    form.Edit1->setText(QStringLiteral("87654321"));
    std::optional<QByteArray> result = run("hanako@example.org", [&] {
        EXPECT_EQ(form.mode(), address::Mode::Free);
        EXPECT_EQ(shown(), kFreeShown);
        EXPECT_EQ(form.Edit3->text(), QStringLiteral("hanako@example.org"));
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("87654321")); // the other fields stay
        EXPECT_EQ(focusName(), QStringLiteral("Edit3"));
        form.Edit3->setText(QStringLiteral("hanako@mail.example.org"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    ASSERT_EQ(result, std::optional<QByteArray>("hanako@mail.example.org"));
    run(*result, [&] {
        EXPECT_EQ(form.mode(), address::Mode::Free);
        EXPECT_EQ(form.Edit3->text(), QStringLiteral("hanako@mail.example.org"));
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    // A region's address leaves free mode for the toggle's mode and fills it as always.
    result = run("09012345678@jp-t.ne.jp", [&] {
        EXPECT_EQ(form.mode(), address::Mode::Phone);
        EXPECT_EQ(shown(), kPhoneShown);
        EXPECT_EQ(form.Edit1->text(), QStringLiteral("12345678"));
        EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("09012345678@jp-d.ne.jp"));
}

// --- keyboard and screen reader ---

TEST_F(BuilderTest, KeyboardAloneReachesEveryWay)
{
    SKIP_UNLESS_SHIPPED_CARRIERS();
    // A number: type, Tab to the list, an arrow, Enter.
    std::optional<QByteArray> result = run({}, [&] {
        ASSERT_EQ(focusName(), QStringLiteral("Edit1"));
        typeText(QStringLiteral("12345678"));
        press(Qt::Key_Tab);
        EXPECT_EQ(focusName(), QStringLiteral("ComboBox1"));
        press(Qt::Key_Down);
        EXPECT_EQ(form.ComboBox1->currentIndex(), 4);
        press(Qt::Key_Return);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("09012345678@jp-h.ne.jp"));

    // A free address: Tab on to the check box, Space; the focus goes on into the field.
    result = run({}, [&] {
        ASSERT_EQ(focusName(), QStringLiteral("Edit1"));
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), QStringLiteral("CheckBox1"));
        press(Qt::Key_Space);
        EXPECT_EQ(shown(), kFreeShown);
        ASSERT_EQ(focusName(), QStringLiteral("Edit3"));
        typeText(QStringLiteral("taro@example.jp"));
        press(Qt::Key_Return);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("taro@example.jp"));

    // An account: the check box off again, Shift+Tab to the toggle, Space, Tab to the field.
    result = run({}, [&] {
        ASSERT_EQ(focusName(), QStringLiteral("Edit3"));
        press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), QStringLiteral("CheckBox1")); // the hidden list is skipped
        press(Qt::Key_Space);
        EXPECT_EQ(shown(), kPhoneShown);
        EXPECT_EQ(focusName(), QStringLiteral("Edit1"));
        for (int i = 0; i < 3 && focusName() != QStringLiteral("SpeedButton1"); ++i)
            press(Qt::Key_Backtab);
        ASSERT_EQ(focusName(), QStringLiteral("SpeedButton1"));
        press(Qt::Key_Space);
        EXPECT_EQ(shown(), kAccountShown);
        press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), QStringLiteral("Edit2"));
        typeText(QStringLiteral("hana"));
        press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), QStringLiteral("ComboBox1"));
        press(Qt::Key_End);
        press(Qt::Key_Up);
        press(Qt::Key_Return);
    });
    EXPECT_EQ(result, std::optional<QByteArray>("hana@au.com"));
    EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
}

TEST_F(BuilderTest, ModeControlsTellScreenReadersTheirNameAndState)
{
    form.show();
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.SpeedButton1, form.Edit1, form.Edit2, form.Edit3,
                                         form.ComboBox1, form.CheckBox1, form.BitBtn1, form.BitBtn2}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr) << qPrintable(w->objectName());
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << qPrintable(w->objectName());
    }
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form.CheckBox1);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("メールアドレスを直接入力"));
    EXPECT_FALSE(box->state().checked);
    setFreeMode(true);
    EXPECT_TRUE(box->state().checked);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(form.SpeedButton1)->state().disabled);
}

// A screen reader's actions change the controls' state without a click; the window follows.
class AccessibleAction : public BuilderTest, public ::testing::WithParamInterface<bool>
{
protected:
    // The toggle action, or the press action (an animated click that lands a moment later).
    void act(QWidget* control)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(iface, nullptr);
        QAccessibleActionInterface* actions = iface->actionInterface();
        ASSERT_NE(actions, nullptr);
        auto* button = qobject_cast<QAbstractButton*>(control);
        const bool before = button->isChecked();
        const QString name = GetParam() ? QAccessibleActionInterface::toggleAction()
                                        : QAccessibleActionInterface::pressAction();
        actions->doAction(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isChecked() != before; }, 2000)) << qPrintable(name);
    }
};

TEST_P(AccessibleAction, KeepsTheWindowInStep)
{
    std::optional<QByteArray> result = run({}, [&] {
        typeNumber(QStringLiteral("12345678"));
        act(form.SpeedButton1);
        EXPECT_TRUE(form.accountMode());
        EXPECT_EQ(shown(), kAccountShown);
        act(form.SpeedButton1);
        EXPECT_EQ(form.mode(), address::Mode::Phone);
        EXPECT_EQ(shown(), kPhoneShown);
        EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
        act(form.CheckBox1);
        EXPECT_EQ(shown(), kFreeShown);
        act(form.CheckBox1);
        EXPECT_EQ(shown(), kPhoneShown);
        // OK checks what is on screen: the number, not the hidden account field.
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    });
    EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
    EXPECT_EQ(result, std::optional<QByteArray>("09012345678@jp-d.ne.jp"));
}

INSTANTIATE_TEST_SUITE_P(Actions, AccessibleAction, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "toggle" : "press"); });

// --- from the compose window ---

class ComposeBuilderTest : public ::testing::Test
{
protected:
    ComposeBuilderTest()
    {
        home.write(QStringLiteral("Quillpod.Ini"), "[Configuration]\r\nMyAddress=me@example.org\r\nServer="
                                                   "127.0.0.1\r\n[Application]\r\nVer=1.41\r\n");
        home.write(QStringLiteral("telnum.dat"), "1234 3\r\n");
        app = std::make_unique<gui::Application>(QStringList());
        recorder.clear();
    }

    // Clicks the address display and lets `step` act in the builder it opens.
    static void openBuilder(std::function<void(gui::DestinationDialog*)> step)
    {
        ModalWatchdog watchdog;
        whenShown(destinationDialog(), [step = std::move(step)] { step(destinationDialog()); });
        QTest::mouseClick(composeWindow()->SpeedButton7, Qt::LeftButton);
        EXPECT_FALSE(destinationDialog()->isVisible());
    }

    TempHome home;
    DialogRecorder recorder;
    std::unique_ptr<gui::Application> app;
};

TEST_F(ComposeBuilderTest, FreeAddressGoesIntoTheAddressDisplayAndBackIntoItsField)
{
    composeWindow()->setDestinationAddress("09012345678@jp-t.ne.jp");
    openBuilder([](gui::DestinationDialog* b) {
        EXPECT_EQ(b->Edit1->text(), QStringLiteral("12345678"));
        clickCheckBox(b->CheckBox1);
        b->Edit3->setText(QStringLiteral("ta..ro&co.@example.jp"));
        QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("ta..ro&co.@example.jp"));
    EXPECT_EQ(composeWindow()->SpeedButton7->text(), QStringLiteral("ta..ro&&co.@example.jp"));
    EXPECT_EQ(composeWindow()->SpeedButton7->accessibleName(),
              QStringLiteral("送信先 ta..ro&co.@example.jp"));

    // Cancel in the next opening, which shows the address in its field again.
    openBuilder([](gui::DestinationDialog* b) {
        EXPECT_EQ(b->mode(), address::Mode::Free);
        EXPECT_EQ(b->Edit3->text(), QStringLiteral("ta..ro&co.@example.jp"));
        b->Edit3->setText(QStringLiteral("other@example.jp"));
        QTest::mouseClick(b->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("ta..ro&co.@example.jp"));
    EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
}

TEST_F(ComposeBuilderTest, CarrierAccountGoesIntoTheAddressDisplayAndBackIntoTheBuilder)
{
    SKIP_UNLESS_SHIPPED_CARRIERS();
    const int docomo = entryOf("@docomo.ne.jp");
    openBuilder([docomo](gui::DestinationDialog* b) {
        b->Edit1->setText(QStringLiteral("12345678"));
        b->ComboBox1->setCurrentIndex(docomo); // as a pick in the list does
        EXPECT_TRUE(b->accountMode());
        b->Edit2->setText(QStringLiteral("taro"));
        QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("taro@docomo.ne.jp"));
    openBuilder([docomo](gui::DestinationDialog* b) {
        EXPECT_TRUE(b->accountMode());
        EXPECT_EQ(b->Edit2->text(), QStringLiteral("taro"));
        EXPECT_EQ(b->ComboBox1->currentIndex(), docomo);
        QTest::mouseClick(b->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("taro@docomo.ne.jp"));
}

TEST_F(ComposeBuilderTest, FreeAddressThroughThePhoneBookReachesTheComposeWindow)
{
    ModalWatchdog watchdog;
    whenShown(phoneBookDialog(), [] {
        gui::PhoneBookDialog* book = phoneBookDialog();
        whenShown(destinationDialog(), [] {
            gui::DestinationDialog* b = destinationDialog();
            clickCheckBox(b->CheckBox1);
            b->Edit3->setText(QStringLiteral("hanako@example.org"));
            QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(book->SpeedButton3, Qt::LeftButton);
        book->Edit1->setText(QStringLiteral("Hanako"));
        book->Edit3->setText(QStringLiteral("77"));
        QTest::mouseClick(book->SpeedButton1, Qt::LeftButton); // Add
        clickRow(book->ListBox1, 0);
        QTest::mouseClick(book->BitBtn1, Qt::LeftButton);
    });
    composeWindow()->T1->trigger();
    EXPECT_TRUE(recorder.boxes().isEmpty()) << qPrintable(recorder.texts().join(u'|'));
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("hanako@example.org"));
    EXPECT_EQ(composeWindow()->pin(), QByteArray("77"));
}

class ComposeBuilderRefuses : public ComposeBuilderTest, public ::testing::WithParamInterface<BadAddress>
{
};

TEST_P(ComposeBuilderRefuses, AndTheAddressDisplayKeepsItsAddress)
{
    composeWindow()->setDestinationAddress("kept@example.jp");
    openBuilder([](gui::DestinationDialog* b) {
        ASSERT_EQ(b->mode(), address::Mode::Free);
        b->Edit3->setText(platform::fromSjis(GetParam().address));
        QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(b->isVisible());
        QTest::mouseClick(b->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(recorder.texts(), QStringList{GetParam().message});
    EXPECT_EQ(composeWindow()->destinationAddress(), QByteArray("kept@example.jp"));
}

INSTANTIATE_TEST_SUITE_P(Table, ComposeBuilderRefuses, ::testing::ValuesIn(badAddresses()), badAddressName);

// --- a send to a free address, at the real server ---

class FreeAddressSend : public sendtest::SendWindow
{
protected:
    // Sets the destination through the builder's free field, as a user does.
    static void typeFreeAddress(const QByteArray& address)
    {
        ModalWatchdog watchdog;
        whenShown(destinationDialog(), [address] {
            gui::DestinationDialog* b = destinationDialog();
            if (!b->CheckBox1->isChecked())
                clickCheckBox(b->CheckBox1);
            b->Edit3->clear();
            QTest::keyClicks(b->Edit3, platform::fromSjis(address));
            QTest::keyClick(b->Edit3, Qt::Key_Return);
        });
        QTest::mouseClick(composeWindow()->SpeedButton7, Qt::LeftButton);
    }
};

// With Charset=classic every destination gets the classic message.
TEST_F(FreeAddressSend, ArrivesByteExactWithTheSameMessageAsARegionAddress)
{
    config::writeCharset(config::CharsetSetting::Classic);
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    composeWindow()->Edit3->setText(QStringLiteral("1234"));
    const QByteArray body = platform::toSjis(QStringLiteral("今夜7時に駅で。\nSee you at 7."));
    setBody(body);
    const QString counter = composeWindow()->CountOfChr->text();

    // First to a region's address (the fixture's), then to a free one.
    pressSend();
    ASSERT_TRUE(waitForEnd());
    const QByteArray free = "ta..ro.@mail.example.org";
    typeFreeAddress(free);
    ASSERT_EQ(composeWindow()->destinationAddress(), free);
    EXPECT_EQ(composeWindow()->CountOfChr->text(), counter); // the budget does not see the destination
    pressSend();
    ASSERT_TRUE(waitForEnd());

    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server.waitForMessages(2));
    const RealSmtpServer::Message region = server.messages().at(0);
    const RealSmtpServer::Message sent = server.messages().at(1);
    EXPECT_EQ(sent.rcptTos, QByteArrayList{free});
    EXPECT_EQ(sent.mailFrom, sendtest::kSender);
    // The same message bytes but the To: line, for every destination.
    QByteArray expected = region.content;
    expected.replace("To: " + sendtest::kDestination + ";\r\n", "To: " + free + ";\r\n");
    ASSERT_NE(expected, region.content);
    EXPECT_EQ(sent.content, expected);
    EXPECT_TRUE(sent.content.contains(platform::normalizeLineBreaks(body)));
    const auto records = log();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].result, "Result: Succeed");
    EXPECT_EQ(records[1].to, "To : " + free);
}

} // namespace
