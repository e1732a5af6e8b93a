// Object name "TForm4": tests and outside drivers find the window by it.
// Settings window "設定".
//   Edit1        sender's own mail address ("MailAddress :") — the setting in force
//   Edit2        SMTP server host name ("SMTP Server :") — the setting in force
//   SpeedButton1 "Clear": empties the send log ("Log file :")
//   CheckBox1    "送信できなかったメッセージを送信待ちに入れる": keep failed sends in the outbox
//   Button1      "詳細設定...": port, security and login (DeliveryDialog)
//   BitBtn1      OK: stores both fields in Quillpod.Ini and closes
#pragma once

#include "config/Delivery.h"

#include <QByteArray>
#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace gui
{

class DeliveryDialog;

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    QByteArray AppVersion;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    DeliveryDialog* Delivery1 = nullptr; // "詳細設定", owned

    // The fields as Shift_JIS bytes.
    QByteArray myAddress() const;
    QByteArray server() const;
    // The box in force: a send that fails for a passing reason goes into the outbox.
    bool queueFailed() const;
    // The port, security and login in force (詳細設定).
    const config::Delivery& delivery() const;

    // What "Clear" does to the send log; the application connects the log viewer.
    void setLogClearer(std::function<void()> clear) { m_clearLog = std::move(clear); }

    // Every other way out (Escape, a close from the window manager) acts as OK.
    void reject() override;

public slots:
    void BitBtn1Click();
    void SpeedButton1Click();
    void Button1Click(); // opens 詳細設定

private:
    void FormCreate();

    std::function<void()> m_clearLog;
};

// The version-up notice shown once when a new version first starts.
QString versionUpNotice();

} // namespace gui
