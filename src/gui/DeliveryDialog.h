// Object name "DeliveryDialog": tests and outside drivers find the window by it.
// "詳細設定", opened from the settings window: how the SMTP server is reached and logged in to.
//   Edit1        port ("ポート"); empty: the security's port, shown in it as a hint
//   ComboBox1    security ("接続の保護"): なし / STARTTLS / SSL/TLS
//   Edit2        user name ("ユーザー名"); empty: no login
//   ComboBox2    authentication method ("認証方式"): 自動 / PLAIN / LOGIN / XOAUTH2 / OAUTHBEARER
//   Edit3        password ("パスワード"), never shown; OK stores it in the keyring, never in the file
//   SpeedButton2 "削除": removes the password kept for the server and user (keyring and this run)
//   Label9       what the keyring holds, or that none answers
//   Edit4        CA file ("CAファイル"); SpeedButton1 "参照..." chooses it
//   Edit5        certificate fingerprint ("フィンガープリント")
//   Edit6        token command ("トークンコマンド") for XOAUTH2 / OAUTHBEARER
//   Edit7        the name HELO and EHLO greet with ("HELO名"); empty: the host's own
//   ComboBox3    message format ("文字コード"): 自動 (the classic format only to the regional
//                gateways) / 従来の形式 (the classic format to every destination)
//   BitBtn3      接続テスト: the connection test with the fields as they stand, its report in a box
//   BitBtn1      OK: stores the settings in Quillpod.Ini and the password in the keyring
//   BitBtn2      キャンセル: discards the changes
#pragma once

#include "config/Delivery.h"
#include "config/Keyring.h"

#include <QByteArray>
#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace delivery
{
class ConnectionCheck;
struct CheckReport;
} // namespace delivery
namespace mail
{
class SendMail;
}

namespace gui
{

class DeliveryDialog : public QDialog
{
    Q_OBJECT
public:
    // `inForce`: the settings in force, as read from the file at start-up.
    explicit DeliveryDialog(const config::Delivery& inForce, QWidget* parent = nullptr);
    ~DeliveryDialog() override;

    QLineEdit* Edit1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;

    // The settings in force: those given when the window is made, replaced by OK (even when
    // the file cannot be written, for the rest of the run).
    const config::Delivery& delivery() const { return m_delivery; }

    // Fills the window with the settings in force for a login at `server` (the settings
    // window's field) and asks the keyring what it holds; then exec() it.
    void prepare(const QByteArray& server);

    // Pins the certificate with this fingerprint (hex pairs), in force at once and stored in
    // the settings file: the user has chosen to trust it from a refused send's box.
    void trustFingerprint(const QByteArray& fingerprint);

    // A password given with OK is on its way into the keyring (tests wait for it).
    bool storingPassword() const { return m_storing; }

signals:
    // The keyring's answer to the store of OK (Unavailable: the password is kept for this run).
    void passwordStored(config::Status status);

public slots:
    void BitBtn1Click();      // OK
    void SpeedButton1Click(); // choose the CA file
    void SpeedButton2Click(); // remove the stored password
    void BitBtn3Click();      // the connection test

signals:
    // The connection test has ended and its box has been shown (tests wait for it).
    void checkFinished(bool passed);

private:
    void showPortHint();
    void askKeyring();
    void showKeyringNote(const QString& text);
    QString keyNow() const;
    // The fields as settings; none (after a warning) when one cannot be taken.
    std::optional<config::Delivery> fieldsNow();
    void runCheck(const config::Delivery& d, std::optional<QByteArray> password,
                  std::optional<QByteArray> token = std::nullopt);
    void showCheck(const delivery::CheckReport& report);
    void storePassword(const QString& key, QByteArray password);

    config::Delivery m_delivery;
    QByteArray m_server;
    bool m_keyringUnavailable = false; // the last question found no keyring answering
    bool m_storing = false;
    int m_question = 0; // the keyring question whose answer the note waits for
    std::unique_ptr<mail::SendMail> m_checkMail;
    std::unique_ptr<delivery::ConnectionCheck> m_check;
    QByteArray m_checkSecret;
    QByteArray m_checkToken;
};

} // namespace gui
