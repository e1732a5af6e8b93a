#include "gui/OutboxWindow.h"

#include "delivery/Outbox.h"
#include "delivery/OutboxText.h"
#include "delivery/Retry.h"
#include "delivery/SendSequence.h"
#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHash>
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

#include <utility>

namespace gui
{

namespace
{

constexpr int kPollMs = 3000;
constexpr int kChangedMs = 500;
constexpr int kRowsMs = 250;
// The longest slice of the first look's rows.
constexpr qint64 kSliceMs = 8;
// Up to this many messages the outbox is read at once (a few milliseconds); a larger one on the
// reading thread.
constexpr int kReadAtOnce = 64;
constexpr int kKeyRole = Qt::UserRole + 1;    // the row's key: its id and its file's text
constexpr int kFailedRole = Qt::UserRole + 2; // damaged or given up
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

QString rowKey(const delivery::Outbox::Entry& e)
{
    return e.id + (e.damaged ? QStringLiteral("!") : QString::fromLatin1(delivery::serialize(e.message)));
}

void fillItem(QTreeWidgetItem* item, const delivery::Outbox::Entry& e, const QString& key)
{
    const delivery::Message& m = e.message;
    item->setData(0, Qt::UserRole, e.id);
    item->setData(0, kKeyRole, key);
    item->setData(0, kFailedRole, e.damaged || m.failed);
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
    const QBrush colour = e.damaged || m.failed ? QBrush(Qt::red) : QBrush();
    for (int c = 0; c < item->columnCount(); ++c)
        item->setForeground(c, colour);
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
    // A column fits the rows around the visible ones, not all of a long list: measuring
    // thousands of texts would hold the window up.
    ListView1->header()->setResizeContentsPrecision(200);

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
    // The retries' own messages change their rows at once; what else changes (a part given up
    // with its head) is read once the run ends.
    connect(&m_retry, &delivery::RetryDriver::messageFinished, this,
            [this](const QString& id, const delivery::Message& m, delivery::Verdict verdict, int) {
                messageFinished(id, m, verdict == delivery::Verdict::Delivered);
            });
    connect(&m_retry, &delivery::RetryDriver::changed, this, [this] {
        if (isVisible() && !m_retry.running() && !m_changed->isActive())
            m_changed->start();
    });
    connect(&m_retry, &delivery::RetryDriver::runFinished, this, [this] {
        if (!isVisible())
            return;
        showCount(); // no longer "再送中", even before the new look is in
        refresh();
    });

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] {
        if (!m_retry.running())
            refresh(); // while a run goes its messages change their rows, and its end reads again
    });
    // The rows the retries finished change together: each change of a visible row repaints the
    // list, far more work than the change itself when a message goes every few milliseconds.
    m_rowsDue = new QTimer(this);
    m_rowsDue->setSingleShot(true);
    m_rowsDue->setInterval(kRowsMs);
    connect(m_rowsDue, &QTimer::timeout, this, &OutboxWindow::applyFinished);
    refresh();
}

OutboxWindow::~OutboxWindow()
{
    if (m_reader.joinable())
        m_reader.join(); // its result, posted to this window, goes with it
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
    if (m_box.count() > kReadAtOnce) {
        readInBackground();
        return;
    }
    ++m_reads; // a read still running is older than this one
    apply(readSnapshot(m_box.directory()));
}

OutboxWindow::Snapshot OutboxWindow::readSnapshot(const QString& directory)
{
    Snapshot s;
    s.entries = delivery::Outbox(directory).list();
    s.keys.reserve(s.entries.size());
    for (const delivery::Outbox::Entry& e : s.entries)
        s.keys.append(rowKey(e));
    return s;
}

void OutboxWindow::readInBackground()
{
    if (m_reading) {
        m_readAgain = true; // what the running read found may be old by the time it ends
        return;
    }
    if (m_reader.joinable())
        m_reader.join(); // ended: its result is posted
    m_reading = true;
    const quint64 read = ++m_reads;
    m_reader = std::thread([this, read, directory = m_box.directory()] {
        Snapshot s = readSnapshot(directory);
        QMetaObject::invokeMethod(
            this,
            [this, read, s = std::move(s)] {
                m_reading = false;
                if (read == m_reads)
                    apply(s);
                if (std::exchange(m_readAgain, false))
                    refresh();
            },
            Qt::QueuedConnection);
    });
}

void OutboxWindow::showCount()
{
    const int n = ListView1->topLevelItemCount();
    int failed = 0;
    for (int i = 0; i < n; ++i)
        failed += ListView1->topLevelItem(i)->data(0, kFailedRole).toBool() ? 1 : 0;
    // A retry asked for while one runs is run after it.
    Button1->setEnabled(n > 0);
    if (m_retry.running())
        setStatus(QStringLiteral("再送中..."));
    else if (n == 0)
        setStatus(QStringLiteral("送信待ちのメッセージはありません"));
    else if (failed > 0)
        setStatus(QStringLiteral("%1通が送信待ち（うち%2通は送信できませんでした）").arg(n).arg(failed));
    else
        setStatus(QStringLiteral("%1通が送信待ち").arg(n));
}

void OutboxWindow::apply(const Snapshot& snapshot)
{
    // Unchanged since the last look: the selection, the current row and the scroll position
    // stay as the user left them.
    m_filling.reset(); // a newer look: what is filled so far is taken as the list's rows
    if (snapshot.keys == m_shownRows) {
        showCount();
        return;
    }
    m_shownRows = snapshot.keys;
    // Only the rows that changed are touched: a row that stays keeps its item (its selection
    // with it), a row gone loses it, a new one gets one in its place.
    QHash<QString, QTreeWidgetItem*> items;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        items.insert(item->data(0, Qt::UserRole).toString(), item);
    }
    QSet<QString> wanted;
    for (const delivery::Outbox::Entry& e : snapshot.entries)
        wanted.insert(e.id);
    for (auto it = items.begin(); it != items.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = items.erase(it);
    }
    bool grown = false;
    if (items.isEmpty() && !snapshot.entries.isEmpty()) {
        // The first look: the rows in slices of a few milliseconds, each one insertion for
        // the list to take in, the event loop's turn between them.
        m_shownRows.clear(); // not all shown until the last slice
        m_filling = std::make_shared<Snapshot>(snapshot);
        m_filled = 0;
        fillMore();
        return;
    }
    for (qsizetype j = 0; j < snapshot.entries.size() && !items.isEmpty(); ++j) {
        const delivery::Outbox::Entry& e = snapshot.entries[j];
        QTreeWidgetItem* item = items.value(e.id);
        if (!item) {
            item = new QTreeWidgetItem;
            ListView1->insertTopLevelItem(int(j), item);
            fillItem(item, e, snapshot.keys[j]);
            grown = true;
            continue;
        }
        if (ListView1->topLevelItem(int(j)) != item) {
            const bool selected = item->isSelected();
            ListView1->takeTopLevelItem(ListView1->indexOfTopLevelItem(item));
            ListView1->insertTopLevelItem(int(j), item);
            item->setSelected(selected);
        }
        if (item->data(0, kKeyRole).toString() != snapshot.keys[j]) {
            fillItem(item, e, snapshot.keys[j]);
            grown = true;
        }
    }
    if (grown)
        fitColumns();
    // What the retries finished since may be newer than what the look found.
    applyFinished();
    showCountAndActions();
}

void OutboxWindow::fitColumns()
{
    for (int c : {0, 2, 3, 4}) {
        ListView1->resizeColumnToContents(c);
        if (ListView1->columnWidth(c) > kMaxColumnWidth)
            ListView1->setColumnWidth(c, kMaxColumnWidth);
    }
}

void OutboxWindow::showCountAndActions()
{
    showCount();
    Button2->setEnabled(!ListView1->selectedItems().isEmpty());
    Button3->setEnabled(!ListView1->selectedItems().isEmpty());
}

void OutboxWindow::fillMore()
{
    if (!m_filling)
        return;
    const Snapshot& s = *m_filling;
    QElapsedTimer slice;
    slice.start();
    QList<QTreeWidgetItem*> fresh;
    while (m_filled < s.entries.size() && slice.elapsed() < kSliceMs) {
        for (int k = 0; k < 32 && m_filled < s.entries.size(); ++k, ++m_filled) {
            auto* item = new QTreeWidgetItem;
            fillItem(item, s.entries[m_filled], s.keys[m_filled]);
            fresh.append(item);
        }
    }
    ListView1->addTopLevelItems(fresh);
    if (m_filled < s.entries.size()) {
        QTimer::singleShot(0, this, &OutboxWindow::fillMore);
        return;
    }
    m_shownRows = s.keys;
    m_filling.reset();
    fitColumns();
    applyFinished();
    showCountAndActions();
}

void OutboxWindow::messageFinished(const QString& id, const delivery::Message& message, bool delivered)
{
    if (!isVisible())
        return; // read when it is shown
    m_finished.insert(id, delivered ? std::nullopt : std::optional<delivery::Message>(message));
    if (!m_rowsDue->isActive())
        m_rowsDue->start();
}

void OutboxWindow::applyFinished()
{
    m_rowsDue->stop();
    if (m_finished.isEmpty() || m_filling)
        return; // the last slice of a first look applies them
    const QHash<QString, std::optional<delivery::Message>> finished = std::exchange(m_finished, {});
    for (int i = ListView1->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        const auto it = finished.constFind(item->data(0, Qt::UserRole).toString());
        if (it == finished.constEnd())
            continue;
        if (!it->has_value()) {
            delete item; // delivered
            if (i < m_shownRows.size())
                m_shownRows.removeAt(i);
            continue;
        }
        const delivery::Outbox::Entry e{it.key(), **it, false, delivery::Damage::None};
        const QString key = rowKey(e);
        fillItem(item, e, key);
        if (i < m_shownRows.size())
            m_shownRows[i] = key;
    }
    showCountAndActions();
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
        const delivery::Outbox::ClaimResult result = m_box.remove(id);
        if (result == delivery::Outbox::ClaimResult::Busy)
            ++busy;
        else if (result == delivery::Outbox::ClaimResult::Claimed)
            messageFinished(id, {}, true);
    }
    applyFinished(); // the rows go at once, whatever the size of the outbox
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
    // Only the message's chain is read.
    for (const delivery::Outbox::Entry& e : m_box.chainEntries(ids.first().section(u'/', 0, 0))) {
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
