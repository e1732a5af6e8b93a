// Object name "TForm8": tests and outside drivers find the window by it.
// 送信先設定, the destination builder: a carrier address from the eight characters after
// "090" (or from an account name) and a domain of the list, or any mail address as typed.
//   SpeedButton1  "To :" toggle: up = phone-number address, down = account address
//   Label2        the fixed "090" before the phone number (phone-number mode only)
//   Edit1         the eight characters after "090" (phone-number mode only)
//   Edit2         the account name (account-address mode only, in Edit1's place)
//   Edit3         the whole mail address (free mode only, in Edit1's place)
//   ComboBox1     the twelve regions, then today's carrier domains; the number selects a region
//   CheckBox1     "メールアドレスを直接入力": free mode, the address typed whole (hides the list)
//   Label1        hidden: the chosen domain once OK has passed its checks
//   BitBtn1       OK (Enter): checks the input and closes
//   BitBtn2       Cancel (Escape)
#pragma once

#include "address/DestinationRules.h"

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace gui
{

class DestinationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DestinationDialog(QWidget* parent = nullptr);

    QToolButton* SpeedButton1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The prefix-table lookup (number after "090" -> region index or -1). The application connects
    // the compose window; a lookup may raise a platform error.
    using RegionLookup = std::function<int(const QByteArray& number)>;
    void setRegionLookup(RegionLookup lookup);

    // Free mode when the check box is on; otherwise the toggle's mode.
    address::Mode mode() const;
    bool accountMode() const { return mode() == address::Mode::Account; }

    // The address edit used by the compose window and the phone book: fills the fields
    // from the caller's current address, shows the builder modally and gives the new
    // address on OK, nothing on Cancel.
    std::optional<QByteArray> RunDestinationBuilder(const QByteArray& current);

    // Its two halves around the modal run, for callers that show the window themselves.
    void prefill(const QByteArray& current);
    QByteArray builtAddress() const;

public slots:
    void FormShow();
    void Edit1Change();
    void SpeedButton1Click();
    void CheckBox1Click();
    void ComboBox1Change();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void showMode();
    void showMode(address::Mode m);
    void keepOneSize();
    QLineEdit* field() const;
    void selectLookedUpRegion();
    address::Fields fields() const;

    RegionLookup m_lookup;
    // An entry the pre-fill chose, kept when the window shows instead of the lookup.
    std::optional<int> m_keptEntry;
};

} // namespace gui
