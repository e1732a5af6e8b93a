#include "gui/DestinationDialog.h"

#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>

#include <utility>

namespace gui
{

using address::Mode;

namespace
{

constexpr int kPhoneDigits = 8;

const QString kModeHint =
    QStringLiteral("電番アドレス<->オリジナルアドレスを切り替えるには、ここをクリック。");
const QString kFreeCaption = QStringLiteral("メールアドレスを直接入力(&D)");
const QString kFreeName = QStringLiteral("メールアドレスを直接入力");
const QString kFreeHint =
    QStringLiteral("電話番号やアカウントから作らず、メールアドレス全体をそのまま入力します。");
const QString kAddressName = QStringLiteral("メールアドレス");
const QString kAddressExample = QStringLiteral("例: taro@example.jp");

} // namespace

DestinationDialog::DestinationDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm8"));
    setWindowTitle(QStringLiteral("送信先設定"));
    setAccessibleName(windowTitle());
    gui::withoutSystemButtons(this);

    SpeedButton1 = gui::flatButton(this, "SpeedButton1", QStringLiteral("To :"), kModeHint);
    SpeedButton1->setCheckable(true);
    gui::keepCaption(SpeedButton1, u'T');
    Label2 = new QLabel(QStringLiteral("090"), this);
    gui::nameControl(Label2, "Label2", QStringLiteral("090"));
    Edit1 = new QLineEdit(this);
    gui::nameControl(Edit1, "Edit1", QStringLiteral("相手先電話番号"), QStringLiteral("相手先電話番号"));
    Edit1->setMaxLength(kPhoneDigits);
    Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
    Edit1->setFixedWidth(Edit1->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    Label2->setBuddy(Edit1);
    gui::keepCaption(Label2, u'N');
    Edit2 = new QLineEdit(this);
    gui::nameControl(Edit2, "Edit2", QStringLiteral("アカウント"));
    Edit2->setMinimumWidth(Edit2->fontMetrics().horizontalAdvance(u'0') * 20);
    Edit2->hide();
    // An address is ASCII; with the input method closed a full-width "＠" cannot slip in.
    Edit3 = new QLineEdit(this);
    gui::nameControl(Edit3, "Edit3", kAddressName, kAddressName);
    Edit3->setPlaceholderText(kAddressExample);
    Edit3->setAttribute(Qt::WA_InputMethodEnabled, false);
    Edit3->setMinimumWidth(Edit3->fontMetrics().horizontalAdvance(u'0') * 20);
    Edit3->hide();
    ComboBox1 = new QComboBox(this);
    gui::nameControl(ComboBox1, "ComboBox1", QStringLiteral("ドメイン"));
    ComboBox1->setEditable(false);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    CheckBox1 = new QCheckBox(kFreeCaption, this);
    gui::nameControl(CheckBox1, "CheckBox1", kFreeName, kFreeHint);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->hide();
    const gui::DialogButtons buttons = gui::dialogButtons(this);
    BitBtn1 = buttons.ok;
    BitBtn2 = buttons.cancel;

    auto* local = new QHBoxLayout;
    local->setSpacing(2);
    local->addWidget(Label2);
    local->addWidget(Edit1);
    local->addWidget(Edit2, 1);
    local->addWidget(Edit3, 1);
    local->addStretch();
    auto* grid = new QGridLayout(this);
    grid->addWidget(SpeedButton1, 0, 0);
    grid->addLayout(local, 0, 1);
    grid->addWidget(ComboBox1, 1, 1);
    grid->addWidget(CheckBox1, 2, 1);
    grid->addWidget(Label1, 3, 1);
    // What free mode's hidden list leaves over gathers above the buttons, not between rows.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    grid->addLayout(buttons.row, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setTabOrder(SpeedButton1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, ComboBox1);
    setTabOrder(ComboBox1, CheckBox1);
    setTabOrder(CheckBox1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // The states, not the clicks: a screen reader's toggle action or a key changes them
    // without a click, and the window must follow all the same.
    connect(SpeedButton1, &QToolButton::toggled, this,
            platform::guard(this, &DestinationDialog::SpeedButton1Click));
    connect(CheckBox1, &QCheckBox::toggled, this, platform::guard(this, &DestinationDialog::CheckBox1Click));
    connect(ComboBox1, &QComboBox::currentIndexChanged, this,
            platform::guard(this, &DestinationDialog::ComboBox1Change));
    connect(Edit1, &QLineEdit::textChanged, this, platform::guard(this, &DestinationDialog::Edit1Change));
    connect(BitBtn1, &QPushButton::clicked, this, platform::guard(this, &DestinationDialog::BitBtn1Click));

    FormCreate();
}

void DestinationDialog::FormCreate()
{
    ComboBox1->clear();
    for (int i = 0; i < address::entryCount(); ++i)
        ComboBox1->addItem(address::entryText(i));
    ComboBox1->setCurrentIndex(-1);
}

void DestinationDialog::setRegionLookup(RegionLookup lookup)
{
    m_lookup = std::move(lookup);
}

Mode DestinationDialog::mode() const
{
    if (CheckBox1->isChecked())
        return Mode::Free;
    return SpeedButton1->isChecked() ? Mode::Account : Mode::Phone;
}

void DestinationDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    keepOneSize();
    gui::centreOnScreen(this);
    platform::guarded([this] { FormShow(); });
    // The user comes here to type the number, the account or the address.
    field()->setFocus();
}

QLineEdit* DestinationDialog::field() const
{
    switch (mode()) {
    case Mode::Phone:
        return Edit1;
    case Mode::Account:
        return Edit2;
    case Mode::Free:
        break;
    }
    return Edit3;
}

void DestinationDialog::selectLookedUpRegion()
{
    // A lookup that raises leaves the selection as it was.
    if (!m_lookup)
        return;
    const int region = m_lookup(platform::toSjis(Edit1->text()));
    ComboBox1->setCurrentIndex(region);
}

void DestinationDialog::FormShow()
{
    if (const std::optional<int> kept = std::exchange(m_keptEntry, std::nullopt)) {
        ComboBox1->setCurrentIndex(*kept);
        return;
    }
    selectLookedUpRegion();
}

void DestinationDialog::Edit1Change()
{
    selectLookedUpRegion();
}

void DestinationDialog::keepOneSize()
{
    // The window keeps the size of its largest mode, so switching modes neither moves the
    // buttons under the pointer nor the window on the screen. Measured at each showing: fonts
    // and the screen's scale may have changed.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize largest;
    for (const Mode m : {Mode::Phone, Mode::Account, Mode::Free}) {
        showMode(m);
        layout()->activate();
        largest = largest.expandedTo(sizeHint());
    }
    showMode(mode());
    setFixedSize(largest);
}

void DestinationDialog::showMode()
{
    showMode(mode());
}

void DestinationDialog::showMode(Mode m)
{
    const std::pair<QWidget*, bool> shown[] = {
        {Label2, m == Mode::Phone},
        {Edit1, m == Mode::Phone},
        {Edit2, m == Mode::Account},
        {Edit3, m == Mode::Free},
        // A typed address carries its own domain.
        {ComboBox1, m != Mode::Free},
    };
    // Hide before showing: for a moment both fields would need room, and the window would
    // grow to give it and stay grown.
    for (const auto& [widget, visible] : shown)
        if (!visible)
            widget->hide();
    for (const auto& [widget, visible] : shown)
        if (visible)
            widget->show();
    // The toggle has nothing to switch while the address is typed whole.
    SpeedButton1->setEnabled(m != Mode::Free);
}

void DestinationDialog::SpeedButton1Click()
{
    showMode();
    if (mode() == Mode::Phone)
        selectLookedUpRegion();
}

void DestinationDialog::CheckBox1Click()
{
    // Leaving free mode for the number comes back the way the toggle does.
    showMode();
    if (mode() == Mode::Phone)
        selectLookedUpRegion();
    // Switched by its access key or a click, the user's next step is typing into the field
    // the mode shows; Tab from the box would otherwise lead past it to OK.
    if (isVisible() && CheckBox1->hasFocus())
        field()->setFocus(Qt::OtherFocusReason);
}

void DestinationDialog::ComboBox1Change()
{
    if (address::modeAfterChoosing(mode(), ComboBox1->currentIndex()) == Mode::Account &&
        mode() == Mode::Phone)
        SpeedButton1->setChecked(true);
}

address::Fields DestinationDialog::fields() const
{
    return {mode(), platform::toSjis(Edit1->text()), platform::toSjis(Edit2->text()),
            platform::toSjis(Edit3->text()), ComboBox1->currentIndex()};
}

void DestinationDialog::BitBtn1Click()
{
    // An address is kept in Shift_JIS (the settings file, the phone book, the classic wire):
    // a character it lacks would become "?", a different address, so it is refused.
    QString lacking;
    platform::toSjis(field()->text(), &lacking);
    if (!lacking.isEmpty()) {
        gui::warn(QStringLiteral("メールアドレスに使えない文字が含まれています：") + lacking);
        return;
    }
    const address::Outcome outcome = address::check(fields());
    if (outcome.domainLabel)
        Label1->setText(platform::fromSjis(*outcome.domainLabel));
    if (outcome.refusal != address::Refusal::None) {
        gui::warn(address::refusalText(outcome.refusal));
        return;
    }
    accept();
}

void DestinationDialog::prefill(const QByteArray& current)
{
    const Mode toggle = SpeedButton1->isChecked() ? Mode::Account : Mode::Phone;
    const address::Prefill p = address::prefill(current, toggle, CheckBox1->isChecked());
    // The mode first: its switch may look the number up, which the fields then replace.
    if (p.mode == Mode::Account)
        SpeedButton1->setChecked(true);
    CheckBox1->setChecked(p.mode == Mode::Free);
    if (p.number)
        Edit1->setText(platform::fromSjis(*p.number));
    if (p.account)
        Edit2->setText(platform::fromSjis(*p.account));
    if (p.address)
        Edit3->setText(platform::fromSjis(*p.address));
    m_keptEntry = p.entry;
    if (p.entry)
        ComboBox1->setCurrentIndex(*p.entry);
}

QByteArray DestinationDialog::builtAddress() const
{
    return address::buildAddress(fields(), platform::toSjis(Label1->text()));
}

std::optional<QByteArray> DestinationDialog::RunDestinationBuilder(const QByteArray& current)
{
    prefill(current);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return builtAddress();
}

} // namespace gui
