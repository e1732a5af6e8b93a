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
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace gui
{

class DeliveryDialog;

// What the settings window's fields hold when it is made: the settings file as start-up read
// it, as the fields take it.
struct SettingsAtStart {
    QString myAddress; // Edit1
    QString server;    // Edit2
    bool queue = false;
    config::Delivery delivery; // 詳細設定
};

// Start-up's part of the settings: reads the file and shows start-up's notices (the settings
// not made yet, a new version), once. A file that cannot be read is reported and leaves the
// settings empty.
SettingsAtStart readSettingsAtStart();

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `start`: what start-up read (readSettingsAtStart).
    explicit SettingsDialog(const SettingsAtStart& start, QWidget* parent = nullptr);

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
    void FormCreate(const SettingsAtStart& start);

    std::function<void()> m_clearLog;
};

// The settings in force for the whole run. The settings window is made when it is first
// opened; from then on its fields are the settings in force, and until then what start-up read,
// which is what its fields would have held.
class SettingsInForce
{
public:
    using Maker = std::function<std::unique_ptr<SettingsDialog>(const SettingsAtStart&)>;
    // `make` makes the window (and wires it) on its first use.
    SettingsInForce(const SettingsAtStart& start, Maker make);
    ~SettingsInForce();
    SettingsInForce(const SettingsInForce&) = delete;
    SettingsInForce& operator=(const SettingsInForce&) = delete;

    // The window, made on the first call.
    SettingsDialog* window();
    // The window when it has been made, else nullptr.
    SettingsDialog* madeWindow() const { return m_window.get(); }

    // As the window's own (SettingsDialog::myAddress()...).
    QByteArray myAddress() const;
    QByteArray server() const;
    bool queueFailed() const;
    const config::Delivery& delivery() const;
    QByteArray appVersion() const;
    // Pins the certificate (DeliveryDialog::trustFingerprint), in the window too once it is made.
    void trustFingerprint(const QByteArray& fingerprint);

private:
    SettingsAtStart m_start;
    Maker m_make;
    std::unique_ptr<SettingsDialog> m_window;
};

// The version-up notice shown once when a new version first starts.
QString versionUpNotice();

} // namespace gui
