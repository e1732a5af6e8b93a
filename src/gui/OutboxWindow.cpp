#include "gui/OutboxWindow.h"

#include "delivery/Outbox.h"
#include "delivery/OutboxText.h"
#include "delivery/Retry.h"
#include "delivery/SendSequence.h"
#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace gui
{

namespace
{

constexpr int kPollMs = 3000;
constexpr int kChangedMs = 500;
// Columns that grow with their text stop here; the rest is in the cell's tool tip.
constexpr int kMaxColumnWidth = 220;

// The last error as its box said it, in Japanese, with the server's reply when one ended the
// attempt; "-" before any attempt failed.
QString lastErrorShown(const delivery::Message& m)
{
    if (m.lastCode == 0)
        return QStringLiteral("-");
    const std::optional<delivery::BoxText> box = delivery::errorBox(m.lastCode);
    QString text = box ? box->text : delivery::lastErrorText(m);
    if (box && !m.lastReply.isEmpty())
        text += QStringLiteral("（") + platform::fromSjis(m.lastReply) + QStringLiteral("）");
    return text;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QString& hint)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(QString(caption).remove(QRegularExpression(QStringLiteral("\\(&.\\)"))));
    b->setToolTip(hint);
    return b;
}

} // namespace

OutboxWindow::OutboxWindow(delivery::Outbox& box, delivery::RetryDriver& retry, QWidget* parent)
    : QWidget(parent, Qt::Window), m_box(box), m_retry(retry)
{
    setObjectName(QStringLiteral("OutboxWindow"));
    setWindowTitle(QStringLiteral("送信待ち"));
    setAccessibleName(QStringLiteral("送信待ち"));

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setAccessibleName(QStringLiteral("送信待ちのメッセージ"));
    ListView1->setHeaderLabels({QStringLiteral("宛先"), QStringLiteral("本文"), QStringLiteral("試行"),
                                QStringLiteral("最後のエラー"), QStringLiteral("次の試行")});
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionResizeMode(1, QHeaderView::Stretch);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setAccessibleName(QStringLiteral("本文"));
    Memo1->setToolTip(QStringLiteral("本文"));

    Button1 = button(this, "Button1", QStringLiteral("今すぐ再送(&R)"),
                     QStringLiteral("選んだメッセージ（選ばなければすべて）をすぐに送り直します"));
    Button2 = button(this, "Button2", QStringLiteral("削除(&D)"),
                     QStringLiteral("選んだメッセージを送信待ちから削除します"));
    Button3 = button(this, "Button3", QStringLiteral("本文を表示(&V)"),
                     QStringLiteral("選んだメッセージの本文を表示します"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(ListView1);
    splitter->addWidget(Memo1);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Label1, 1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(760, 380);

    connect(Button1, &QPushButton::clicked, this, platform::guard(this, &OutboxWindow::Button1Click));
    connect(Button2, &QPushButton::clicked, this, platform::guard(this, &OutboxWindow::Button2Click));
    connect(Button3, &QPushButton::clicked, this, platform::guard(this, &OutboxWindow::Button3Click));
    // Enter on a row does what a double click does; Escape closes the window, as it closes the
    // program's other windows.
    connect(ListView1, &QTreeWidget::itemActivated, this, platform::guard(this, &OutboxWindow::Button3Click));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        const bool any = !ListView1->selectedItems().isEmpty();
        Button2->setEnabled(any);
        Button3->setEnabled(any);
    });
    // Each message a run finishes changes the outbox: looked at again at most twice a
    // second, and only while the window is shown (reading a large outbox costs).
    m_changed = new QTimer(this);
    m_changed->setSingleShot(true);
    m_changed->setInterval(kChangedMs);
    connect(m_changed, &QTimer::timeout, this, &OutboxWindow::refresh);
    connect(&m_retry, &delivery::RetryDriver::changed, this, [this] {
        if (isVisible() && !m_changed->isActive())
            m_changed->start();
    });
    connect(&m_retry, &delivery::RetryDriver::runFinished, this, &OutboxWindow::refresh);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &OutboxWindow::refresh);
    refresh();
}

void OutboxWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    m_poll->start();
}

void OutboxWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_poll->stop();
}

void OutboxWindow::setStatus(const QString& text)
{
    Label1->setText(text);
    Label1->setAccessibleName(text);
}

QStringList OutboxWindow::selectedIds() const
{
    QStringList ids;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->isSelected())
            ids << item->data(0, Qt::UserRole).toString();
    }
    return ids;
}

void OutboxWindow::refresh()
{
    if (!isVisible())
        return; // read when it is shown
    m_changed->stop();
    const QList<delivery::Outbox::Entry> entries = m_box.list();
    int failed = 0;
    for (const delivery::Outbox::Entry& e : entries)
        failed += e.damaged || e.message.failed ? 1 : 0;
    // A retry asked for while one runs is run after it.
    Button1->setEnabled(!entries.isEmpty());
    if (m_retry.running())
        setStatus(QStringLiteral("再送中..."));
    else if (entries.isEmpty())
        setStatus(QStringLiteral("送信待ちのメッセージはありません"));
    else if (failed > 0)
        setStatus(QStringLiteral("%1通が送信待ち（うち%2通は送信できませんでした）")
                      .arg(entries.size())
                      .arg(failed));
    else
        setStatus(QStringLiteral("%1通が送信待ち").arg(entries.size()));

    // Unchanged since the last look: the selection, the current row and the scroll position
    // stay as the user left them.
    QStringList rows;
    for (const delivery::Outbox::Entry& e : entries)
        rows << e.id +
                    (e.damaged ? QStringLiteral("!") : QString::fromLatin1(delivery::serialize(e.message)));
    if (rows == m_shownRows)
        return;
    m_shownRows = rows;

    const QStringList selected = selectedIds();
    const QSet<QString> keep(selected.begin(), selected.end());
    const int scroll = ListView1->verticalScrollBar()->value();
    ListView1->clear();
    for (const delivery::Outbox::Entry& e : entries) {
        const delivery::Message& m = e.message;
        auto* item = new QTreeWidgetItem(ListView1);
        item->setData(0, Qt::UserRole, e.id);
        item->setText(0, e.damaged ? e.id : delivery::shownText(m, m.to));
        item->setText(1, e.damaged ? QString() : delivery::shownText(m, m.firstLine()));
        item->setText(2, QString::number(m.attempts));
        QString error = e.damaged ? delivery::damageTextJa(e.damage) : lastErrorShown(m);
        if (!e.damaged && m.maybeDeliveredSince.isValid())
            error += QStringLiteral("；") + delivery::maybeDeliveredNoteJa(m);
        item->setText(3, error);
        item->setText(4, delivery::nextAttemptText(e));
        for (int c : {0, 1, 3})
            item->setToolTip(c, item->text(c));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (e.damaged || m.failed) {
            for (int c = 0; c < ListView1->columnCount(); ++c)
                item->setForeground(c, QBrush(Qt::red));
        }
        item->setSelected(keep.contains(e.id));
    }
    for (int c : {0, 2, 3, 4}) {
        ListView1->resizeColumnToContents(c);
        if (ListView1->columnWidth(c) > kMaxColumnWidth)
            ListView1->setColumnWidth(c, kMaxColumnWidth);
    }
    ListView1->verticalScrollBar()->setValue(scroll);
    Button2->setEnabled(!ListView1->selectedItems().isEmpty());
    Button3->setEnabled(!ListView1->selectedItems().isEmpty());
}

void OutboxWindow::Button1Click()
{
    const QStringList ids = selectedIds();
    if (ids.isEmpty())
        m_retry.run(delivery::RetryDriver::Mode::All);
    else
        m_retry.retryNow(ids);
    refresh();
}

void OutboxWindow::Button2Click()
{
    const QStringList ids = selectedIds();
    if (ids.isEmpty())
        return;
    const gui::Answer answer = gui::show(gui::Box{
        QStringLiteral("確認"),
        QStringLiteral("選んだ%1通のメッセージを送信待ちから削除しますか？（送信されません）")
            .arg(ids.size()),
        gui::Icon::Question,
        {{QStringLiteral("はい(&Y)"), gui::Answer::Yes}, {QStringLiteral("いいえ(&N)"), gui::Answer::No}},
        true,
        false});
    if (answer != gui::Answer::Yes)
        return;
    int busy = 0;
    for (const QString& id : ids) {
        if (m_box.remove(id) == delivery::Outbox::ClaimResult::Busy)
            ++busy;
    }
    Memo1->clear();
    refresh();
    if (busy > 0)
        setStatus(QStringLiteral("%1通は送信中のため削除できませんでした").arg(busy));
}

void OutboxWindow::Button3Click()
{
    const QStringList ids = selectedIds();
    if (ids.isEmpty())
        return;
    for (const delivery::Outbox::Entry& e : m_box.list()) {
        if (e.id != ids.first())
            continue;
        Memo1->setPlainText(e.damaged ? QStringLiteral("このメッセージのファイルは読み取れません。")
                                      : delivery::shownText(e.message, delivery::messageText(e.message))
                                            .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        return;
    }
    Memo1->clear(); // delivered or removed meanwhile
    refresh();
}

} // namespace gui
