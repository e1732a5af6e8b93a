// Outbox window "送信待ち" (objectName "OutboxWindow"; opened from the compose window's tools
// menu and its status bar).
//   ListView1  the kept messages: destination, first line, attempts, last error, next attempt
//   Button1    "今すぐ再送": retries the selected messages (all when none is selected) now
//   Button2    "削除": removes the selected messages after asking
//   Button3    "本文を表示": shows the selected message's text in Memo1 (also a double click)
//   Memo1      the message's text, read-only
//   Label1     what the window last did, or how many messages wait
// The window reads the outbox afresh whenever the retries change it and, while it is shown,
// every few seconds (another process may add or deliver messages); it never waits on a send.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
namespace delivery
{
class Outbox;
class RetryDriver;
} // namespace delivery

namespace gui
{

class OutboxWindow : public QWidget
{
    Q_OBJECT
public:
    OutboxWindow(delivery::Outbox& box, delivery::RetryDriver& retry, QWidget* parent = nullptr);

    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;

    // The ids of the selected rows, in list order.
    QStringList selectedIds() const;

public slots:
    void refresh();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setStatus(const QString& text);

    delivery::Outbox& m_box;
    delivery::RetryDriver& m_retry;
    QTimer* m_poll = nullptr;
    QTimer* m_changed = nullptr;
    QStringList m_shownRows; // what the list shows, to leave it alone when nothing changed
};

} // namespace gui
