// Object name "TForm5": tests and outside drivers find the window by it.
// ダイエット, the text compaction window: strips blanks and line breaks from the compose
// window's body. The switches keep their state between openings during a run.
//   Image1..Image5  a small picture beside each switch, showing what it removes
//   CheckBox3  "行前部の空白を削除"  blanks at the start of each line
//   CheckBox2  "行後部の空白を削除"  blanks at the end of each line (on at start)
//   CheckBox4  "文中の空白を削除"    every half-width blank
//   CheckBox7  "空白の行を削除"      empty lines (on at start)
//   CheckBox1  "改行の削除"          every line break
//   BitBtn1    OK (Enter): compacts the body and closes
//   BitBtn2    Cancel: closes, the body unchanged
#pragma once

#include "text/CompactText.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace gui
{

class CompactionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CompactionDialog(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image5 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The body being compacted, as the compose window holds it (every character, emoji
    // included), lines separated by CR LF. The application connects the compose window.
    using BodyReader = std::function<QString()>;
    using BodyWriter = std::function<void(const QString&)>;
    void setBodyAccess(BodyReader read, BodyWriter write);

    // The switches as they are now.
    text::CompactOptions options() const;

public slots:
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    BodyReader m_read;
    BodyWriter m_write;
};

} // namespace gui
