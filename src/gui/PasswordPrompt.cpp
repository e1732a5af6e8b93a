#include "gui/PasswordPrompt.h"

#include "gui/ToolKit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace gui
{

PasswordPrompt::PasswordPrompt(QWidget* parent, config::AskReason reason, const QString& login,
                               const QString& keyringWords)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordPrompt"));
    setWindowTitle(QStringLiteral("パスワード"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const bool noKeyring = reason == config::AskReason::NoKeyring;
    const QString why =
        noKeyring
            ? QStringLiteral("キーリングが使えないため、パスワードを保存できません（%1）。\n"
                             "%2 のパスワードを入力してください。このプログラムを終了するまで覚えます。")
                  .arg(keyringWords, login)
            : QStringLiteral("%1 のパスワードはキーリングに保存されていません。\n"
                             "パスワードを入力してください。")
                  .arg(login);
    Label1 = new QLabel(why, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setMinimumWidth(360);
    Label1->setAccessibleName(why);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setAccessibleName(QStringLiteral("パスワード"));
    auto* label = new QLabel(QStringLiteral("パスワード(&P) :"), this);
    label->setBuddy(Edit1);
    CheckBox1 = new QCheckBox(QStringLiteral("キーリングに保存する(&K)"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setAccessibleName(QStringLiteral("キーリングに保存する"));
    CheckBox1->setChecked(true);
    CheckBox1->setVisible(!noKeyring);

    const gui::DialogButtons buttons = gui::dialogButtons(this);
    BitBtn1 = buttons.ok;
    BitBtn2 = buttons.cancel;
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(Edit1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(row);
    layout->addWidget(CheckBox1);
    layout->addLayout(buttons.row);
    gui::keepFixedSize(this);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

config::Asked PasswordPrompt::ask(QWidget* parent, config::AskReason reason, const QString& login,
                                  const QString& keyringWords)
{
    PasswordPrompt prompt(parent, reason, login, keyringWords);
    config::Asked asked;
    // OK with an empty field counts like Cancel: asked goes back just as it was constructed.
    if (prompt.exec() == QDialog::Accepted && !prompt.Edit1->text().isEmpty()) {
        asked.password = prompt.Edit1->text().toUtf8();
        // isHidden() tells whether the box itself was hidden by the constructor. isVisible() would
        // be false here in both cases, because exec() has already closed the window around it.
        asked.store = !prompt.CheckBox1->isHidden() && prompt.CheckBox1->isChecked();
    }
    prompt.Edit1->clear();
    return asked;
}

} // namespace gui
