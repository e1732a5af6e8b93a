// Outbox window "送信待ち" (objectName "OutboxWindow"; opened from the compose window's tools
// menu and its status bar).
//   ListView1  the kept messages: destination, first line, attempts, last error, next attempt
//   Button1    "今すぐ再送": retries the selected messages (all when none is selected) now
//   Button2    "削除": removes the selected messages after asking
//   Button3    "本文を表示": shows the selected message's text in Memo1 (also a double click)
//   Memo1      the message's text, read-only
//   Label1     what the window last did, or how many messages wait
// The window follows the retries message by message (a delivered one leaves its row, a
// rescheduled one shows its new state) and, while it is shown, reads the outbox afresh every
// few seconds and after each run (another process may add or deliver messages). A large
// outbox is read on a thread of its own and only the rows that changed are touched; the
// window never waits on a send.
#pragma once

#include "delivery/Outbox.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <optional>

#include <thread>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
namespace delivery
{
class RetryDriver;
} // namespace delivery

namespace gui
{

class OutboxWindow : public QWidget
{
    Q_OBJECT
public:
    OutboxWindow(delivery::Outbox& box, delivery::RetryDriver& retry, QWidget* parent = nullptr);
    ~OutboxWindow() override;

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
    // The outbox as one read found it: the entries and, for each, what its row shows depends on.
    struct Snapshot {
        QList<delivery::Outbox::Entry> entries;
        QStringList keys;
    };
    static Snapshot readSnapshot(const QString& directory);
    void readInBackground();
    void apply(const Snapshot& snapshot);
    void messageFinished(const QString& id, const delivery::Message& message, bool delivered);
    void applyFinished();
    void fillMore();
    void showCount();
    void showCountAndActions();
    void fitColumns();
    void setStatus(const QString& text);

    delivery::Outbox& m_box;
    delivery::RetryDriver& m_retry;
    QTimer* m_poll = nullptr;
    QTimer* m_changed = nullptr;
    QTimer* m_rowsDue = nullptr;
    // The messages finished since the rows last changed: the new state, none when delivered.
    QHash<QString, std::optional<delivery::Message>> m_finished;
    QStringList m_shownRows; // the rows' keys in list order, to leave the list alone when nothing changed
    // The reads: each has its number, and only the last one asked for is shown.
    quint64 m_reads = 0;
    bool m_reading = false; // a read runs on m_reader
    bool m_readAgain = false;
    std::thread m_reader;
    // A first look whose rows go in slices, and how many are in.
    std::shared_ptr<const Snapshot> m_filling;
    qsizetype m_filled = 0;
};

} // namespace gui
