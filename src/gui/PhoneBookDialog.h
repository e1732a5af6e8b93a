// Object name "TForm3": tests and outside drivers find the window by it.
// 電話帳, the phone book: named destinations with their PINs, kept in [TEL] of the
// settings file, read once when the window is first made and written back whenever it closes.
//   ListBox1      the entries "Name,Address,Pin,PhoneType", in ascending order: a view
//                 straight onto the book, which decodes only the lines it draws;
//                 pop-up PopupMenu1 with Delete1 "削除"
//   SpeedButton1  "Add": adds the four fields as a new entry
//   SpeedButton2  "Delete": removes the selected entry
//   Panel1        white sunken panel with one entry's fields; the pointer over its bare
//                 surface paints Edit1 and Edit3 blue, over the window's surface back
//   Label1/Edit1  "Name :"
//   Label5/SpeedButton3  "Address :", the address; changed only through the destination builder
//   Label3/Edit3  "PIN :", at most four characters
//   Label2/ComboBox1  "Type :", the phone type, from the list or typed
//   BitBtn1       OK, enabled once an entry has been shown
//   BitBtn2       Cancel
#pragma once

#include "address/PhoneBook.h"

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include <functional>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QToolButton;

namespace gui
{

class DestinationDialog;
class PhoneBookLines;

class PhoneBookDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PhoneBookDialog(QWidget* parent = nullptr);

    QListView* ListBox1 = nullptr; // its model: one row per line of book(), column 0
    QMenu* PopupMenu1 = nullptr;
    QAction* Delete1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* SpeedButton3 = nullptr; // flat, caption left-aligned
    QLabel* Label3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The 33 phone types of ComboBox1, in order.
    static QStringList phoneTypes();

    // What the compose window takes on OK.
    QByteArray address() const { return m_address; }
    QByteArray pin() const;

    const address::PhoneBookList& book() const { return m_book; }

    // The destination builder for the address; the application connects its own, made when
    // the address is first clicked.
    void setDestinationBuilder(DestinationDialog* builder)
    {
        m_builder = [builder] { return builder; };
    }
    void setDestinationBuilder(std::function<DestinationDialog*()> builder)
    {
        m_builder = std::move(builder);
    }

    // Every way of closing (OK, Cancel, Escape, double-click, close box) ends here.
    void done(int result) override;

public slots:
    void SpeedButton1Click();
    void Delete1Click();
    void PopupMenu1Popup();
    void ListBox1Click();
    void ListBox1DblClick();
    void Label5Click();
    void Panel1MouseMove();
    void FormMouseMove();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void setAddress(const QByteArray& address);
    void setHighlight(bool on);
    int selectedRow() const;

    address::PhoneBookList m_book;
    PhoneBookLines* m_lines = nullptr; // ListBox1's model over m_book
    QByteArray m_address;              // SpeedButton3's caption as bytes
    std::function<DestinationDialog*()> m_builder;
    bool m_listChanging = false; // the list's own updates are no user selection
};

} // namespace gui
