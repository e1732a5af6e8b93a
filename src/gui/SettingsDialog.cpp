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

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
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
        e->setMaxLength(2047);
    }
    Edit1->setAccessibleName(QStringLiteral("MailAddress"));
    Edit2->setAccessibleName(QStringLiteral("SMTP Server"));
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

    Delivery1 = new DeliveryDialog(this);

    platform::guarded([this] { FormCreate(); });
}

void SettingsDialog::FormCreate()
{
    AppVersion = config::kAppVersion;
    const config::Configuration stored = config::read();
    Edit1->setText(platform::fromSjis(stored.myAddress));
    Edit2->setText(platform::fromSjis(stored.server));
    CheckBox1->setChecked(config::readQueue());
    const QByteArray ver = config::storedVersion();
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty())
        gui::warn(QStringLiteral("設定を済ませてからご利用ください。"));
    if (ver == AppVersion)
        return;
    config::storeVersion(AppVersion);
    gui::warn(QStringLiteral("VersionUp. ") + QString::fromLatin1(AppVersion));
    gui::warn(versionUpNotice());
}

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
    config::write({myAddress(), server()}, queueFailed());
}

void SettingsDialog::reject()
{
    // Escape, or a window manager that closes the window anyway: OK is the only way out.
    platform::guarded([this] { BitBtn1Click(); });
}

void SettingsDialog::SpeedButton1Click()
{
    if (m_clearLog)
        m_clearLog();
}

void SettingsDialog::Button1Click()
{
    Delivery1->prepare(server());
    Delivery1->exec();
}

} // namespace gui
