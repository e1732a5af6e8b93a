// Object name "TForm7": tests and outside drivers find the window by it.
// Split preview "分割テキスト確認", shown modally before a split send.
//   PageControl1  two tabs; "Result" is selected the first time, then the user's choice stays
//   TabSheet1     "Source": Memo1, the whole body
//   TabSheet2     "Result": Button2..Button10 ("1".."9", Tag 1..9) show part k in Memo2;
//                 Button11 "Clear" empties Memo2; Memo2 the read-only part view
//   CheckBox1     "右端で折り返す": word wrap of both memos, checked at start, kept
//   BitBtn1/BitBtn2  OK / Cancel; there is no close box, any other way out is Cancel
#pragma once

#include <QByteArray>
#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace gui
{

class SplitPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SplitPreviewDialog(QWidget* parent = nullptr);

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    std::array<QPushButton*, 9> PartButtons{}; // Button2 .. Button10
    QPushButton* Button11 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // Where the shown body and parts come from; the application connects the compose
    // window. Part k is asked for k = 1..9; an empty part disables its button.
    // The texts as shown (line breaks LF).
    using BodySource = std::function<QString()>;
    using PartSource = std::function<QString(int k)>;
    void setSource(BodySource body, PartSource part);

public slots:
    void Button2Click(); // shared by the nine part buttons; the part is the button's Tag
    void Button11Click();
    void CheckBox1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void applyWordWrap();

    BodySource m_body;
    PartSource m_part;
};

} // namespace gui
