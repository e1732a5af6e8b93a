// Object name "PasswordPrompt": tests and outside drivers find the window by it.
// Asks for the login's password when a send needs it and the keyring cannot give it.
//   Label1     why it asks (no keyring answers, or none stored) and for which login
//   Edit1      the password ("パスワード"), never shown
//   CheckBox1  "キーリングに保存する" (only when a keyring answers)
//   BitBtn1    OK; BitBtn2 キャンセル: the send does not start
#pragma once

#include "config/Keyring.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui
{

class PasswordPrompt : public QDialog
{
    Q_OBJECT
public:
    PasswordPrompt(QWidget* parent, config::AskReason reason, const QString& login,
                   const QString& keyringWords);

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // Shows the window modally: the user's answer (none for Cancel or an empty password).
    static config::Asked ask(QWidget* parent, config::AskReason reason, const QString& login,
                             const QString& keyringWords);
};

} // namespace gui
