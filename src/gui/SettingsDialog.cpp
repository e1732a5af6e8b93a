/*
 * Reads the stored settings once at start-up, shows them in a settings window and answers which
 * values are in force. The start-up snapshot goes to SettingsInForce, which answers from it until
 * window() makes the dialog; from then on the dialog's widgets answer instead. Text is kept as
 * QString and leaves as Shift_JIS bytes, encoded anew on each request. OK stores the address,
 * server and queue box, while port, security and login belong to the child DeliveryDialog.
 */
#include "gui/SettingsDialog.h"

#include "config/Settings.h"
#include "gui/DeliveryDialog.h"
#include "gui/Dialogs.h"
#include "gui/LogViewer.h"
#include "gui/Manners.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace gui
{

namespace
{

// As long as a field may be: what the fields hold is cut to it, so what start-up read is too.
constexpr int kFieldMaxLength = 2047;

QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

QString versionUpNotice()
{
    // Lines are separated by a lone CR, as the notice has always been stored.
    return QStringList{
        QStringLiteral("　＜＜バージョンアップのお知らせ＞＞"),
        QStringLiteral("　ご利用いただき、まことにありがとうございます。"),
        QString(),
        QStringLiteral("　※新機能"),
        QStringLiteral("・付加するメールヘッダ情報が間違っていたのを修正"),
        QString(),
        QStringLiteral("　※このメッセージは、新バージョンに更新してから最初の起動時にだけ表示されます。"),
    }
        .join(u'\r');
}

// Failures are reported and not passed on, so a result always comes back; what could not be read
// keeps its default.
SettingsAtStart readSettingsAtStart()
{
    SettingsAtStart start;
    // Delivery has a guarded step of its own, so a failure here does not stop the address and
    // server from being read below, nor the other way round.
    platform::guarded([&start] { start.delivery = config::readDelivery(); });
    platform::guarded([&start] {
        const config::Configuration stored = config::read();
        // Cut after decoding, so the limit counts characters as QLineEdit's maximum length does. A
        // stored text of 3000 ends at 2047 both here and in the field, and making the window later
        // does not change the setting in force.
        start.myAddress = platform::fromSjis(stored.myAddress).left(kFieldMaxLength);
        start.server = platform::fromSjis(stored.server).left(kFieldMaxLength);
        start.queue = config::readQueue();
        const QByteArray ver = config::storedVersion();
        if (start.myAddress.isEmpty() || start.server.isEmpty())
            gui::warn(QStringLiteral("設定を済ませてからご利用ください。"));
        // Leaves only this guarded step; the settings gathered so far are still returned.
        if (ver == config::kAppVersion)
            return;
        // Stored before the notices: if storing throws, the step ends here and neither notice is
        // shown.
        config::storeVersion(config::kAppVersion);
        gui::warn(QStringLiteral("VersionUp. ") + QString::fromLatin1(config::kAppVersion));
        gui::warn(versionUpNotice());
    });
    return start;
}

// Widgets come first, then Delivery1, then FormCreate, which needs the fields to exist. Everything
// made here has the dialog as parent or ancestor, so Qt deletes it along with the window.
SettingsDialog::SettingsDialog(const SettingsAtStart& start, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm4"));
    setWindowTitle(QStringLiteral("設定"));
    // A small tool window without system buttons: OK is the only way out.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setAutoFillBackground(true);
    // Text colours are set together with the white, because a desktop theme with light text would
    // otherwise be unreadable on this panel.
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    panel->setPalette(pal);

    Label1 = rowLabel(QStringLiteral("MailAddress :"), panel);
    Label2 = rowLabel(QStringLiteral("SMTP Server :"), panel);
    Label3 = rowLabel(QStringLiteral("Log file :"), panel);
    Edit1 = new QLineEdit(panel);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit(panel);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    for (QLineEdit* e : {Edit1, Edit2}) {
        e->setFrame(false);
        e->setMinimumWidth(240);
        e->setMaxLength(kFieldMaxLength);
    }
    Edit1->setAccessibleName(QStringLiteral("MailAddress"));
    Edit2->setAccessibleName(QStringLiteral("SMTP Server"));
    // The buddy receives the focus when the label's access key is pressed.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    gui::keepCaption(Label1, u'M');
    gui::keepCaption(Label2, u'S');
    SpeedButton1 = new QToolButton(panel);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Clear"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setAccessibleName(QStringLiteral("Log file Clear"));
    SpeedButton1->setToolTip(QStringLiteral("ログファイルを空にします"));
    Label3->setBuddy(SpeedButton1);
    gui::keepCaption(Label3, u'L');

    auto* grid = new QGridLayout(panel);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Edit2, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(SpeedButton1, 2, 1, Qt::AlignLeft);

    CheckBox1 = new QCheckBox(QStringLiteral("送信できなかったメッセージを送信待ちに入れる"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setAccessibleName(CheckBox1->text());
    gui::preferAccessKey(CheckBox1, u'Q');
    CheckBox1->setToolTip(QStringLiteral("サーバーにつながらないときなどに、後で自動的に再送します"));

    Button1 = new QPushButton(QStringLiteral("詳細設定..."), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(QStringLiteral("詳細設定"));
    Button1->setToolTip(QStringLiteral("ポート、接続の保護（STARTTLS、SSL/TLS）、ログインを設定します"));
    // In a dialog, a focused auto-default button takes Enter for itself; switched off here, Enter
    // stays with OK.
    Button1->setAutoDefault(false);
    gui::preferAccessKey(Button1, u'D');

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAccessibleName(QStringLiteral("OK"));
    BitBtn1->setDefault(true);
    gui::withoutAccessKey(BitBtn1); // Enter and Escape
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(CheckBox1);
    layout->addLayout(buttons);
    gui::keepFixedSize(this);

    connect(BitBtn1, &QPushButton::clicked, this, platform::guard(this, &SettingsDialog::BitBtn1Click));
    connect(SpeedButton1, &QToolButton::clicked, this,
            platform::guard(this, &SettingsDialog::SpeedButton1Click));
    connect(Button1, &QPushButton::clicked, this, platform::guard(this, &SettingsDialog::Button1Click));

    // Made now and not on the first click of Button1, since delivery() reads from it as soon as
    // the window exists.
    Delivery1 = new DeliveryDialog(start.delivery, this);

    FormCreate(start);
}

// Fills the widgets from the snapshot alone; the settings file is not read again.
void SettingsDialog::FormCreate(const SettingsAtStart& start)
{
    AppVersion = config::kAppVersion;
    Edit1->setText(start.myAddress);
    Edit2->setText(start.server);
    CheckBox1->setChecked(start.queue);
}

// Encoded from the field at each call, so typed text counts at once, before OK stores it.
QByteArray SettingsDialog::myAddress() const
{
    return platform::toSjis(Edit1->text());
}
QByteArray SettingsDialog::server() const
{
    return platform::toSjis(Edit2->text());
}
bool SettingsDialog::queueFailed() const
{
    return CheckBox1->isChecked();
}
const config::Delivery& SettingsDialog::delivery() const
{
    return Delivery1->delivery();
}

void SettingsDialog::BitBtn1Click()
{
    // The window closes even when storing fails: the fields stay in force for this run.
    accept();
    // Delivery settings are not part of this write. An exception leaves this method, so both the
    // button's connection and reject() run it under a guard.
    config::write({myAddress(), server()}, queueFailed());
}

// QDialog calls this directly for Escape and for close events, without the wrapper the button's
// connection has, hence the guard inside.
void SettingsDialog::reject()
{
    // Escape, or a window manager that closes the window anyway: OK is the only way out.
    platform::guarded([this] { BitBtn1Click(); });
}

// Does nothing until setLogClearer has supplied a function; calling an empty std::function would
// throw.
void SettingsDialog::SpeedButton1Click()
{
    if (m_clearLog)
        m_clearLog();
}

void SettingsDialog::Button1Click()
{
    // Passes the server name as it stands in the field, stored or not, and must come before
    // exec(), which returns only when the dialog has closed.
    Delivery1->prepare(server());
    Delivery1->exec();
}

SettingsInForce::SettingsInForce(const SettingsAtStart& start, Maker make)
    : m_start(start), m_make(std::move(make))
{
}

SettingsInForce::~SettingsInForce() = default;

// The maker gets m_start as it is now, including a fingerprint pinned since start-up. If it throws
// or returns null, m_window stays empty and the next call tries again.
SettingsDialog* SettingsInForce::window()
{
    if (!m_window)
        m_window = m_make(m_start);
    return m_window.get();
}

// Both branches encode with the same function, so callers see the same bytes before and after the
// window is made, as long as nobody edits the field.
QByteArray SettingsInForce::myAddress() const
{
    return m_window ? m_window->myAddress() : platform::toSjis(m_start.myAddress);
}
QByteArray SettingsInForce::server() const
{
    return m_window ? m_window->server() : platform::toSjis(m_start.server);
}
bool SettingsInForce::queueFailed() const
{
    return m_window ? m_window->queueFailed() : m_start.queue;
}
// The reference points into the snapshot or into the window, whichever is in force now. One taken
// before window() first makes the dialog keeps showing the snapshot and misses later changes, so
// ask again instead of holding it.
const config::Delivery& SettingsInForce::delivery() const
{
    return m_window ? m_window->delivery() : m_start.delivery;
}
QByteArray SettingsInForce::appVersion() const
{
    return m_window ? m_window->AppVersion : config::kAppVersion;
}

// Once the window exists only its DeliveryDialog is told; m_start is left behind, as none of the
// getters read it any more.
void SettingsInForce::trustFingerprint(const QByteArray& fingerprint)
{
    if (m_window) {
        m_window->Delivery1->trustFingerprint(fingerprint);
        return;
    }
    // As the window's: in force at once, then stored.
    m_start.delivery.fingerprint = fingerprint;
    // Writes the whole delivery record, not just the fingerprint. If this throws, the new
    // fingerprint still applies for this run.
    config::writeDelivery(m_start.delivery);
}

} // namespace gui
