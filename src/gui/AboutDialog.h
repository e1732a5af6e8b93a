// Object name "TForm2": tests and outside drivers find the window by it.
// About window "バージョン情報".
//   Panel1     the white, sunken panel that holds everything above OK
//   Panel2     the narrow column of row labels: "Name :", "Ver. :", "Other :", "HP :", "Mail :"
//   Label1     the program's name
//   Label3     "Version " and the program's version, filled in on every showing
//   Bevel1     the rule under the version
//   Label2     what the program is for (hint "でもTu-Kaにも対応！！")
//   Label4     the author and the years of making
//   Label8     the credit for the icon
//   Image1     the program's icon, 32 x 32, with the icon credit as its hint
//   URLLabel1  the author's home page, opened when pressed
//   URLLabel2  "mailto:" and the author's address, opened when pressed
//   BitBtn1    OK (hint "閉じる"): closes the window
#pragma once

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;

namespace gui
{

class TURLLabel;

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Image1 = nullptr;
    TURLLabel* URLLabel1 = nullptr;
    TURLLabel* URLLabel2 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // The version shown, read at each showing: the settings window's AppVersion, which
    // the application connects; the program's version until then.
    void setVersionSource(std::function<QByteArray()> version) { m_version = std::move(version); }

public slots:
    void FormShow();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void levelRows();

    std::function<QByteArray()> m_version;
    // Each content row and its row label, until they are given their one height.
    std::vector<std::pair<QWidget*, QWidget*>> m_rows;
};

} // namespace gui
