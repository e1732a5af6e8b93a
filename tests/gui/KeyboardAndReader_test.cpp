// Every window driven by the keyboard alone and read by a screen reader: where Tab goes, the
// access keys (Alt and a letter) of its labelled controls, Escape and Enter, and the names a
// screen reader hears. Walked through real key events, window by window, from one table.
#include "gui/AboutDialog.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/DeliveryDialog.h"
#include "gui/DestinationDialog.h"
#include "gui/LogViewer.h"
#include "gui/Manners.h"
#include "gui/OutboxWindow.h"
#include "gui/PasswordPrompt.h"
#include "gui/PhoneBookDialog.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace
{

struct WindowRow {
    const char* name; // for the test's name
    std::function<QWidget*()> window;
    // Controls the Tab chain passes in this order (others may stand between them).
    std::vector<const char*> tabOrder;
    bool escapeCloses;
    const char* defaultButton; // answers Enter; nullptr for a window without one
};

void PrintTo(const WindowRow& row, std::ostream* os)
{
    *os << row.name;
}

QString nameOf(const QWidget* w)
{
    return w ? w->objectName() : QStringLiteral("(none)");
}

// What Tab can reach in the window as it stands.
QList<QWidget*> tabStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) ||
            !w->isEnabled() || w->focusProxy() || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        stops << w;
    }
    return stops;
}

// The labelled controls: a label's buddy, or a button the user reads by its caption.
QList<QWidget*> labelledControls(QWidget* window)
{
    QList<QWidget*> found;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->window() == window && label->buddy())
            found << label->buddy();
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->window() != window || b->text().isEmpty() || !(b->focusPolicy() & Qt::TabFocus) ||
            found.contains(b))
            continue;
        if (b->objectName() == QStringLiteral("BitBtn1") || b->objectName() == QStringLiteral("BitBtn2"))
            continue; // OK and Cancel: Enter and Escape
        found << b;
    }
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>())
        for (int i = 0; tabs->window() == window && i < tabs->count(); ++i)
            found << tabs->widget(i);
    return found;
}

// The tab widget that shows `page` as one of its pages; nullptr for any other control.
QTabWidget* tabsOf(QWidget* page)
{
    for (QTabWidget* tabs : page->window()->findChildren<QTabWidget*>())
        if (tabs->indexOf(page) >= 0)
            return tabs;
    return nullptr;
}

bool isBuddy(const QWidget* control)
{
    for (const QLabel* label : control->window()->findChildren<QLabel*>())
        if (label->buddy() == control)
            return true;
    return false;
}

// Closes whatever modal window a pressed button opens, so that the walk goes on.
class ModalCloser
{
public:
    explicit ModalCloser(QWidget* keep)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [keep] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != keep)
                if (auto* d = qobject_cast<QDialog*>(modal))
                    d->reject();
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

class WindowKeyboard : public ::testing::TestWithParam<WindowRow>
{
protected:
    void SetUp() override
    {
        app = std::make_unique<gui::Application>(QStringList{});
        composeWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(composeWindow()));
    }
    void TearDown() override
    {
        if (window && window != composeWindow())
            window->hide();
    }
    void open()
    {
        window = GetParam().window();
        ASSERT_NE(window, nullptr);
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    QWidget* focused() const { return QApplication::focusWidget(); }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::Application> app;
    QWidget* window = nullptr;
};

TEST_P(WindowKeyboard, TabReachesEveryControlInOrderAndShiftTabGoesBack)
{
    open();
    const WindowRow& row = GetParam();
    const QList<QWidget*> stops = tabStops(window);
    ASSERT_FALSE(stops.isEmpty());
    auto* first = window->findChild<QWidget*>(QString::fromLatin1(row.tabOrder.front()));
    ASSERT_NE(first, nullptr) << row.tabOrder.front();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), first);

    QList<QWidget*> chain{first};
    for (int i = 0; i < 2 * stops.size() + 2; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        if (focused() == first)
            break;
        chain << focused();
    }
    ASSERT_EQ(focused(), first) << "Tab does not come round to " << row.tabOrder.front();
    QStringList names;
    for (QWidget* w : chain)
        names << nameOf(w);
    for (QWidget* stop : stops)
        EXPECT_EQ(chain.count(stop), 1) << qPrintable(nameOf(stop)) << " in " << qPrintable(names.join(u' '));
    for (QWidget* w : chain)
        EXPECT_TRUE(stops.contains(w)) << qPrintable(nameOf(w)) << " is not a control of the window";
    qsizetype at = 0;
    for (const char* name : row.tabOrder) {
        const qsizetype found = names.indexOf(QString::fromLatin1(name), at);
        EXPECT_GE(found, at) << name << " out of order in " << qPrintable(names.join(u' '));
        at = std::max(at, found);
    }

    QList<QWidget*> back{first};
    for (int i = 0; i < chain.size() - 1; ++i) {
        QTest::keyClick(focused(), Qt::Key_Backtab);
        back.prepend(focused());
    }
    back.prepend(first);
    back.removeLast();
    EXPECT_EQ(back, chain);
}

TEST_P(WindowKeyboard, EveryLabelledControlHasItsOwnAccessKeyThatReachesIt)
{
    open();
    const QList<QWidget*> controls = labelledControls(window);
    std::map<QChar, QString> taken;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        for (const QAction* a : main->menuBar()->actions())
            if (const qsizetype amp = a->text().indexOf(u'&'); amp >= 0)
                taken[a->text()[amp + 1].toUpper()] = a->objectName();
    for (QWidget* control : controls) {
        const QChar key = gui::accessKeyOf(control);
        SCOPED_TRACE(qPrintable(nameOf(control) + QStringLiteral(" Alt+") + key));
        ASSERT_FALSE(key.isNull()) << "no access key";
        const auto [clash, fresh] = taken.emplace(key, nameOf(control));
        EXPECT_TRUE(fresh) << "the key of " << qPrintable(clash->second);
        QTabWidget* tabs = tabsOf(control);
        if (tabs) // from another page, so that the key has a page to show
            tabs->setCurrentIndex(tabs->indexOf(control) == 0 ? 1 : 0);
        if ((!tabs && !control->isVisible()) || !control->isEnabled())
            continue;

        // From another control, as a user would come to it.
        QWidget* elsewhere = nullptr;
        for (QWidget* stop : tabStops(window))
            if (stop != control)
                elsewhere = stop;
        if (elsewhere)
            elsewhere->setFocus(Qt::TabFocusReason);
        // A labelled button takes the focus from its label's key, as a field does.
        auto* button = isBuddy(control) ? nullptr : qobject_cast<QAbstractButton*>(control);
        const bool wasChecked = button && button->isChecked();
        std::unique_ptr<QSignalSpy> clicks(button ? new QSignalSpy(button, &QAbstractButton::clicked)
                                                  : nullptr);
        {
            const ModalCloser closer(window);
            QTest::keyClick(focused() ? focused() : window, key.toLatin1(), Qt::AltModifier);
            if (button) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return clicks->count() == 1; }, 1000)) << "not pressed";
            }
        }
        if (tabs) {
            EXPECT_EQ(tabs->currentWidget(), control) << "not shown";
            EXPECT_EQ(focused(), tabs->tabBar()) << "the focus is on " << qPrintable(nameOf(focused()));
        } else if (!window->isVisible()) {
            window->show(); // a button that closes the window
        } else if (button && button->isCheckable()) {
            EXPECT_NE(button->isChecked(), wasChecked) << "not toggled";
        } else if (!button) {
            EXPECT_EQ(focused(), control) << "the focus is on " << qPrintable(nameOf(focused()));
        }
        if (button && button->isCheckable() && button->isChecked() != wasChecked)
            button->setChecked(wasChecked);
    }
}

TEST_P(WindowKeyboard, EscapeClosesAndEnterIsTheDefaultAction)
{
    const WindowRow& row = GetParam();
    open();
    if (row.defaultButton) {
        auto* ok = window->findChild<QPushButton*>(QString::fromLatin1(row.defaultButton));
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        QSignalSpy clicks(ok, &QPushButton::clicked);
        // Enter on a field or a check box, not on another push button: that one answers Enter
        // itself. A window of push buttons only: on the default one.
        QWidget* stop = ok;
        for (QWidget* w : tabStops(window))
            if (stop == ok && !qobject_cast<QPushButton*>(w) && !qobject_cast<QToolButton*>(w))
                stop = w;
        stop->setFocus(Qt::TabFocusReason);
        QTest::keyClick(stop, Qt::Key_Return);
        EXPECT_EQ(clicks.count(), 1) << "Enter on " << qPrintable(nameOf(stop));
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    QTest::keyClick(focused() ? focused() : window, Qt::Key_Escape);
    EXPECT_EQ(window->isVisible(), !row.escapeCloses);
}

// The prompt for a password the keyring does not hold, with its box to store it.
QWidget* passwordPrompt()
{
    return new gui::PasswordPrompt(composeWindow(), config::AskReason::NotStored,
                                   QStringLiteral("taro@example.jp"), QString());
}

// The settings' own window of details, reached through its parent.
QWidget* delivery()
{
    return settingsDialog()->Delivery1;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWindow, WindowKeyboard,
    ::testing::Values(
        WindowRow{"Compose",
                  [] { return static_cast<QWidget*>(composeWindow()); },
                  {"SpeedButton7", "Edit3", "Memo1"},
                  false,
                  nullptr},
        WindowRow{"About", [] { return static_cast<QWidget*>(aboutDialog()); }, {"BitBtn1"}, true, "BitBtn1"},
        WindowRow{"PhoneBook",
                  [] { return static_cast<QWidget*>(phoneBookDialog()); },
                  {"ListBox1", "SpeedButton1", "SpeedButton2", "Edit1", "SpeedButton3", "Edit3", "ComboBox1",
                   "BitBtn2"},
                  true,
                  nullptr},
        WindowRow{"Settings",
                  [] { return static_cast<QWidget*>(settingsDialog()); },
                  {"Edit1", "Edit2", "SpeedButton1", "CheckBox1", "Button1", "BitBtn1"},
                  true,
                  "BitBtn1"},
        WindowRow{"Delivery",
                  delivery,
                  {"Edit1", "ComboBox1", "Edit2", "ComboBox2", "Edit3", "Edit4", "SpeedButton1", "Edit5",
                   "Edit6", "BitBtn1", "BitBtn2"},
                  true,
                  "BitBtn1"},
        WindowRow{"Compaction",
                  [] { return static_cast<QWidget*>(compactionDialog()); },
                  {"CheckBox3", "CheckBox2", "CheckBox4", "CheckBox7", "CheckBox1", "BitBtn1", "BitBtn2"},
                  true,
                  "BitBtn1"},
        WindowRow{
            "LogViewer", [] { return static_cast<QWidget*>(logViewer()); }, {"RichEdit1"}, true, nullptr},
        WindowRow{"SplitPreview",
                  [] { return static_cast<QWidget*>(splitPreviewDialog()); },
                  {"Memo2", "CheckBox1", "BitBtn1", "BitBtn2"},
                  true,
                  "BitBtn1"},
        WindowRow{"Destination",
                  [] { return static_cast<QWidget*>(destinationDialog()); },
                  {"SpeedButton1", "Edit1", "ComboBox1", "CheckBox1", "BitBtn1", "BitBtn2"},
                  true,
                  "BitBtn1"},
        WindowRow{"Outbox",
                  [] { return static_cast<QWidget*>(runningApp()->outboxWindow()); },
                  {"ListView1", "Memo1"},
                  true,
                  nullptr},
        WindowRow{
            "PasswordPrompt", passwordPrompt, {"Edit1", "CheckBox1", "BitBtn1", "BitBtn2"}, true, "BitBtn1"}),
    support::caseName);

class BuilderKeys : public WindowKeyboard
{
};

// Alt+D ticks the box and puts the focus into the address field, so that the address can be
// typed at once; Tab from there goes on to the box, not past the field.
TEST_F(BuilderKeys, AltDTypesTheAddressAtOnce)
{
    gui::DestinationDialog* builder = destinationDialog();
    builder->show();
    QApplication::setActiveWindow(builder);
    ASSERT_TRUE(QTest::qWaitForWindowActive(builder));
    ASSERT_EQ(focused(), builder->Edit1);
    const QRect before = builder->geometry();
    QTest::keyClick(builder->Edit1, 'd', Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return builder->CheckBox1->isChecked(); }, 1000));
    EXPECT_EQ(focused(), builder->Edit3);
    QTest::keyClicks(focused(), QStringLiteral("taro@example.jp"));
    EXPECT_EQ(builder->Edit3->text(), QStringLiteral("taro@example.jp"));
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), builder->CheckBox1);
    EXPECT_EQ(builder->geometry(), before);
    // And back: the number's field.
    QTest::keyClick(focused(), 'd', Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !builder->CheckBox1->isChecked(); }, 1000));
    EXPECT_EQ(focused(), builder->Edit1);
    EXPECT_EQ(builder->geometry(), before);
    builder->hide();
}

// A labelled field and a button added to a window after it was built get keys of their own
// when the window is shown, different from the keys already there, and the keys work.
TEST_F(BuilderKeys, ControlsAddedLaterGetFreeKeysThatWork)
{
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    auto* label = new QLabel(QStringLiteral("文字コード :"), d);
    auto* combo = new QComboBox(d);
    combo->addItems({QStringLiteral("自動"), QStringLiteral("UTF-8")});
    label->setBuddy(combo);
    auto* button = new QPushButton(QStringLiteral("接続テスト"), d);
    auto* grid = d->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    grid->addWidget(label, 20, 0);
    grid->addWidget(combo, 20, 1);
    grid->addWidget(button, 21, 1);
    d->show();
    QApplication::setActiveWindow(d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));

    std::map<QChar, QString> keys;
    for (QWidget* control : labelledControls(d))
        EXPECT_TRUE(keys.emplace(gui::accessKeyOf(control), nameOf(control)).second)
            << qPrintable(nameOf(control)) << " shares its key";
    const QChar comboKey = gui::accessKeyOf(combo);
    const QChar buttonKey = gui::accessKeyOf(button);
    ASSERT_FALSE(comboKey.isNull());
    ASSERT_FALSE(buttonKey.isNull());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("文字コード(&")) &&
                label->text().endsWith(QStringLiteral(") :")))
        << qPrintable(label->text());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("接続テスト"));

    d->Edit1->setFocus();
    QTest::keyClick(d->Edit1, comboKey.toLatin1(), Qt::AltModifier);
    EXPECT_EQ(focused(), combo);
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::keyClick(combo, buttonKey.toLatin1(), Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 1; }, 1000));
    // The combo box goes by its label.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(combo)->text(QAccessible::Name),
              QStringLiteral("文字コード"));
    d->hide();
    delete label;
    delete combo;
    delete button;
}

// Screen readers name a combo box by what it is for, and read its choice as its value.
TEST_F(BuilderKeys, ComboBoxesAreNamedByTheirLabel)
{
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    struct Row {
        QComboBox* combo;
        QString name;
    };
    for (const Row& row :
         {Row{d->ComboBox1, QStringLiteral("接続の保護")}, Row{d->ComboBox2, QStringLiteral("認証方式")},
          Row{destinationDialog()->ComboBox1, QStringLiteral("ドメイン")},
          Row{phoneBookDialog()->ComboBox1, QStringLiteral("Type")}}) {
        SCOPED_TRACE(qPrintable(row.name));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.combo);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::ComboBox);
        EXPECT_EQ(a->text(QAccessible::Name), row.name);
        row.combo->setCurrentIndex(1);
        EXPECT_EQ(a->text(QAccessible::Value), row.combo->currentText());
        EXPECT_NE(a->text(QAccessible::Name), row.combo->currentText());
    }
}

} // namespace
