#include "gui/PhoneBookDialog.h"

#include "config/Settings.h"
#include "gui/DestinationDialog.h"
#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace gui
{

namespace
{

const QString kAddressHint = QStringLiteral("クリックして送信先を設定");
const QString kMissingNameOrAddress = QStringLiteral("名前とアドレスは必ず入力してください。");
const QString kCommaInField = QStringLiteral("入力データには、\",\"は使えません。");

QLabel* fieldLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

void paintField(QLineEdit* field, const QColor& base, const QColor& text)
{
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::Text, text);
    field->setPalette(pal);
}

} // namespace

// The list's rows are the book's lines, each shown as it decodes alone. Nothing is copied or
// decoded ahead: a view asks for the rows it draws, so opening a book of any size costs what
// fits on the screen. Every change of the book goes through here, so the view follows it.
class PhoneBookLines final : public QAbstractListModel
{
public:
    // Keeps a reference, not a copy: a change made to the book directly would leave the view with
    // stale rows.
    PhoneBookLines(address::PhoneBookList& book, QObject* parent) : QAbstractListModel(parent), m_book(book)
    {
    }

    // A valid parent is one of the rows, and rows have no children. The model interface counts
    // rows in int while the book uses qsizetype, hence the cap.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(std::min<qsizetype>(m_book.size(), INT_MAX));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
            (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        const QByteArrayView line = m_book.line(index.row());
        return platform::fromSjis(QByteArray::fromRawData(line.data(), line.size()));
    }

    // What the list's type-to-find asks: the next line that begins with the typed text, without
    // regard to case. Decoding every line for it, as the general search does, takes longer at a
    // million entries than the pause between two keys, so the search would start over at every
    // key. A text of single-byte characters that decode as themselves is found on the lines'
    // bytes instead: up to the first difference the line holds single-byte characters only,
    // and each decodes alone to the character it stands for.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override
    {
        const QString text = value.toString();
        const QByteArray bytes = text.toLatin1();
        const bool plain =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }) &&
            platform::fromSjis(bytes) == text;
        if (role != Qt::DisplayRole || (flags & ~Qt::MatchWrap) != Qt::MatchStartsWith || !plain ||
            !checkIndex(start, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return QAbstractListModel::match(start, role, value, hits, flags);
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        const auto begins = [&bytes, &fold](QByteArrayView line) {
            if (line.size() < bytes.size())
                return false;
            for (qsizetype i = 0; i < bytes.size(); ++i)
                if (fold(line[i]) != fold(bytes[i]))
                    return false;
            return true;
        };
        QModelIndexList found;
        const int rows = rowCount();
        const int from = start.row();
        const int span = flags.testFlag(Qt::MatchWrap) ? rows : rows - from;
        for (int k = 0; k < span && (hits == -1 || found.size() < hits); ++k) {
            const int row = (from + k) % rows;
            if (begins(m_book.line(row)))
                found.append(index(row, 0));
        }
        return found;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }

    // The reset makes the view drop its current row and selection, which would otherwise refer to
    // lines of the old content.
    void load(const platform::PrivateProfile& file)
    {
        beginResetModel();
        m_book.load(file);
        endResetModel();
    }

    qsizetype add(const QByteArray& line)
    {
        // The place has to be known before the insertion, since beginInsertRows() must be told the
        // rows while the book is still unchanged. For a line that belongs at 2, rows 2 to 2 are
        // announced, then the line goes in and the old row 2 becomes row 3.
        const qsizetype at = m_book.insertionPoint(line);
        beginInsertRows(QModelIndex(), int(at), int(at));
        m_book.insertAt(at, line);
        endInsertRows();
        return at;
    }

    // The row must exist; Delete1Click() checks that before it calls.
    void removeAt(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_book.removeAt(row);
        endRemoveRows();
    }

private:
    address::PhoneBookList& m_book;
};

// The texts are data as well as captions: Add stores the chosen one in the entry, and
// ListBox1Click() looks it up again by its text. After a rewording, entries stored with the old
// text no longer match a list item and appear as typed text.
QStringList PhoneBookDialog::phoneTypes()
{
    return {QStringLiteral("指定なし"),
            QStringLiteral("J-PHONE"),
            QStringLiteral("J-SY01"),
            QStringLiteral("J-T03"),
            QStringLiteral("J-P01II"),
            QStringLiteral("J-SH03"),
            QStringLiteral("J-SH02"),
            QStringLiteral("J-N02"),
            QStringLiteral("J-P01"),
            QStringLiteral("J-N01"),
            QStringLiteral("J-T02"),
            QStringLiteral("J-SA01"),
            QStringLiteral("J-SH01/J-SH01II"),
            QStringLiteral("J-DN01"),
            QStringLiteral("J-D01"),
            QStringLiteral("J-PE01"),
            QStringLiteral("J-K01"),
            QStringLiteral("J-T01"),
            QStringLiteral("DP-145"),
            QStringLiteral("DP-154/DP-154EX"),
            QStringLiteral("DP-125"),
            QStringLiteral("DP-185"),
            QStringLiteral("DP-134"),
            QStringLiteral("DP-174"),
            QStringLiteral("DP-194"),
            QStringLiteral("DP-203"),
            QStringLiteral("DP-212"),
            QStringLiteral("DP-222"),
            QStringLiteral("Tu-Ka"),
            QStringLiteral("TS01"),
            QStringLiteral("TT01"),
            QStringLiteral("TK01"),
            QStringLiteral("TK02")};
}

PhoneBookDialog::PhoneBookDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm3"));
    setWindowTitle(QStringLiteral("電話帳"));
    setAccessibleName(windowTitle());
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMouseTracking(true);

    ListBox1 = new QListView(this);
    gui::nameControl(ListBox1, "ListBox1", QStringLiteral("電話帳"));
    m_lines = new PhoneBookLines(m_book, this);
    ListBox1->setModel(m_lines);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBox1->setMinimumSize(300, 120);
    // One line of text each: the list lays out any number of entries from the first one.
    ListBox1->setUniformItemSizes(true);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Delete1 = PopupMenu1->addAction(QStringLiteral("削除"));
    Delete1->setObjectName(QStringLiteral("Delete1"));

    SpeedButton1 = gui::flatButton(this, "SpeedButton1", QStringLiteral("Add"), QString());
    SpeedButton2 = gui::flatButton(this, "SpeedButton2", QStringLiteral("Delete"), QString());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setAutoFillBackground(true);
    Panel1->setMouseTracking(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);

    Label1 = fieldLabel(QStringLiteral("Name :"), "Label1", Panel1);
    Edit1 = new QLineEdit(Panel1);
    gui::nameControl(Edit1, "Edit1", QStringLiteral("Name"));
    Label5 = fieldLabel(QStringLiteral("Address :"), "Label5", Panel1);
    // A push button, because only its caption can be aligned to the left like the fields.
    SpeedButton3 = new QPushButton(Panel1);
    gui::nameControl(SpeedButton3, "SpeedButton3", QStringLiteral("Address"));
    SpeedButton3->setFlat(true);
    SpeedButton3->setAutoDefault(false);
    SpeedButton3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SpeedButton3->setMinimumHeight(Edit1->sizeHint().height());
    // Framed like the fields beside it, so an empty address still shows where to click; an
    // empty one carries a grey hint instead of its caption.
    SpeedButton3->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 4px;"
                                               " border: 1px solid palette(mid); background: palette(base); }"
                                               " QPushButton[empty=\"true\"] { color: palette(mid); }"));
    SpeedButton3->setToolTip(kAddressHint);
    setAddress({});
    Label3 = fieldLabel(QStringLiteral("PIN :"), "Label3", Panel1);
    Edit3 = new QLineEdit(Panel1);
    gui::nameControl(Edit3, "Edit3", QStringLiteral("PIN"));
    Edit3->setMaxLength(4);
    Edit3->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    Edit3->setFixedWidth(Edit3->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")) + 16);
    Label2 = fieldLabel(QStringLiteral("Type :"), "Label2", Panel1);
    ComboBox1 = new QComboBox(Panel1);
    gui::nameControl(ComboBox1, "ComboBox1", QStringLiteral("Type"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems(phoneTypes());
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->clearEditText();
    Label1->setBuddy(Edit1);
    Label3->setBuddy(Edit3);
    Label2->setBuddy(ComboBox1);
    Label5->setBuddy(SpeedButton3);
    for (auto [control, key] : {std::pair<QWidget*, char16_t>{Label1, u'N'},
                                {Label5, u'A'},
                                {Label3, u'P'},
                                {Label2, u'Y'},
                                {SpeedButton1, u'D'},
                                {SpeedButton2, u'L'}})
        gui::keepCaption(control, key);
    Label5->installEventFilter(this);
    Panel1->installEventFilter(this);

    const gui::DialogButtons buttons = gui::dialogButtons(this);
    BitBtn1 = buttons.ok;
    BitBtn1->setEnabled(false);
    BitBtn2 = buttons.cancel;

    auto* fields = new QGridLayout(Panel1);
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(Edit1, 0, 1, 1, 2);
    fields->addWidget(Label5, 1, 0);
    fields->addWidget(SpeedButton3, 1, 1, 1, 2);
    fields->addWidget(Label3, 2, 0);
    fields->addWidget(Edit3, 2, 1);
    fields->addWidget(Label2, 3, 0);
    fields->addWidget(ComboBox1, 3, 1, 1, 2);
    fields->setColumnStretch(2, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(SpeedButton1);
    listButtons->addWidget(SpeedButton2);
    listButtons->addStretch();
    auto* column = new QVBoxLayout(this);
    column->addWidget(ListBox1, 1);
    column->addLayout(listButtons);
    column->addWidget(Panel1);
    column->addLayout(buttons.row);

    connect(SpeedButton1, &QToolButton::clicked, this,
            platform::guard(this, &PhoneBookDialog::SpeedButton1Click));
    connect(SpeedButton2, &QToolButton::clicked, this, platform::guard(this, &PhoneBookDialog::Delete1Click));
    connect(Delete1, &QAction::triggered, this, platform::guard(this, &PhoneBookDialog::Delete1Click));
    connect(SpeedButton3, &QPushButton::clicked, this, platform::guard(this, &PhoneBookDialog::Label5Click));
    connect(ListBox1, &QAbstractItemView::clicked, this,
            platform::guard(this, &PhoneBookDialog::ListBox1Click));
    connect(ListBox1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!m_listChanging) // keyboard selection; removals and insertions are not the user's
            platform::guarded([this] { ListBox1Click(); });
    });
    connect(ListBox1, &QAbstractItemView::doubleClicked, this,
            platform::guard(this, &PhoneBookDialog::ListBox1DblClick));
    connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        platform::guarded([this] { PopupMenu1Popup(); });
        PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos));
    });
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    platform::guarded([this] { FormCreate(); });
}

void PhoneBookDialog::FormCreate()
{
    m_lines->load(config::file());
}

void PhoneBookDialog::FormClose()
{
    m_book.save(config::file());
}

// The result makes no difference to saving: entries added or deleted before Cancel are kept too.
// Cancel only tells the caller not to take the address and PIN.
void PhoneBookDialog::done(int result)
{
    // A file that cannot be written is reported; the window still closes and keeps the
    // list, so the next close writes it again.
    platform::guarded([this] { FormClose(); });
    QDialog::done(result);
}

void PhoneBookDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; the window then stays where the user put it.
    if (!event->spontaneous())
        gui::centreOnScreen(this);
}

QByteArray PhoneBookDialog::pin() const
{
    return platform::toSjis(Edit3->text());
}

int PhoneBookDialog::selectedRow() const
{
    const QModelIndex current = ListBox1->currentIndex();
    // The current row can be set without being selected, for example after a Ctrl click has
    // deselected it. Both are required, so -1 means that there is nothing to delete, show or
    // accept.
    return current.isValid() && ListBox1->selectionModel()->isSelected(current) ? current.row() : -1;
}

void PhoneBookDialog::setAddress(const QByteArray& address)
{
    // The bytes are kept as given. Callers get these and not the caption, which may be the hint or
    // an altered form of the text.
    m_address = address;
    const QString shown = platform::fromSjis(address);
    SpeedButton3->setText(shown.isEmpty() ? kAddressHint : gui::literalCaption(shown));
    SpeedButton3->setProperty("empty", shown.isEmpty());
    // Changing a property does not restyle a widget by itself. Unpolishing and polishing make the
    // style sheet test [empty="true"] again; without them the grey of the hint would stay on a
    // real address, or be absent from the hint.
    SpeedButton3->style()->unpolish(SpeedButton3);
    SpeedButton3->style()->polish(SpeedButton3);
    SpeedButton3->setAccessibleName(shown.isEmpty() ? QStringLiteral("Address")
                                                    : QStringLiteral("Address ") + shown);
}

void PhoneBookDialog::SpeedButton1Click()
{
    // The phone book lives in the settings file, in Shift_JIS: a character it lacks would be
    // stored as "?", so such an entry is refused, naming the characters.
    QString lacking;
    const address::PhoneBookEntry entry{platform::toSjis(Edit1->text(), &lacking), m_address,
                                        platform::toSjis(Edit3->text(), &lacking),
                                        platform::toSjis(ComboBox1->currentText(), &lacking)};
    if (!lacking.isEmpty()) {
        gui::warn(platform::unmappableMessage(platform::Refused::Save, lacking));
        return;
    }
    switch (address::checkNewEntry(entry)) {
    case address::EntryCheck::NameOrAddressMissing:
        gui::warn(kMissingNameOrAddress);
        return;
    case address::EntryCheck::CommaInField:
        gui::warn(kCommaInField);
        return;
    case address::EntryCheck::Ok:
        break;
    }
    m_listChanging = true;
    m_lines->add(address::storedLine(entry));
    m_listChanging = false;
}

void PhoneBookDialog::Delete1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // Removing the current row makes the selection model move to a neighbour. The flag keeps that
    // neighbour out of the fields, which go on showing the deleted entry, so it can be altered and
    // added again. It must stay up until the selection has been cleared.
    m_listChanging = true;
    m_lines->removeAt(row);
    // Nothing is selected afterwards, not the row that moved up into its place.
    ListBox1->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::ClearAndSelect);
    ListBox1->clearSelection();
    m_listChanging = false;
}

void PhoneBookDialog::PopupMenu1Popup()
{
    Delete1->setEnabled(selectedRow() >= 0);
}

void PhoneBookDialog::ListBox1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const address::PhoneBookEntry entry = address::splitLine(m_book.line(row).toByteArray());
    Edit1->setText(platform::fromSjis(entry.Name));
    setAddress(entry.Address);
    Edit3->setText(platform::fromSjis(entry.Pin));
    const QString type = platform::fromSjis(entry.PhoneType);
    ComboBox1->setCurrentIndex(ComboBox1->findText(type));
    ComboBox1->setEditText(type);
    BitBtn1->setEnabled(true);
}

// The first click of the pair has already put the row into the fields, so accepting hands over
// that entry.
void PhoneBookDialog::ListBox1DblClick()
{
    if (selectedRow() >= 0)
        accept();
}

void PhoneBookDialog::Label5Click()
{
    DestinationDialog* builder = m_builder ? m_builder() : nullptr;
    if (!builder)
        return;
    if (const auto address = builder->RunDestinationBuilder(m_address))
        setAddress(*address);
}

void PhoneBookDialog::setHighlight(bool on)
{
    // The normal colours are read from the application's palette each time and not remembered, so
    // a changed theme is picked up when the highlight goes off.
    const QPalette system = QApplication::palette();
    for (QLineEdit* field : {Edit1, Edit3}) {
        if (on)
            paintField(field, QColor(0, 0, 255), Qt::white);
        else
            paintField(field, system.color(QPalette::Base), system.color(QPalette::Text));
    }
}

void PhoneBookDialog::Panel1MouseMove()
{
    setHighlight(true);
}

void PhoneBookDialog::FormMouseMove()
{
    setHighlight(false);
}

// Panel1 counts as a child here, so moves over it never switch the highlight off; eventFilter()
// handles those.
void PhoneBookDialog::mouseMoveEvent(QMouseEvent* event)
{
    // Only the bare surface: a move over a control that passes it on changes nothing.
    if (!childAt(event->position().toPoint()))
        platform::guarded([this] { FormMouseMove(); });
    QDialog::mouseMoveEvent(event);
}

bool PhoneBookDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel1 && event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        // Over a label or field inside the panel the highlight stays as it was. Only the bare
        // surface turns it on, and that event is consumed.
        if (!Panel1->childAt(move->position().toPoint())) {
            platform::guarded([this] { Panel1MouseMove(); });
            return true;
        }
    } else if (watched == Label5 && event->type() == QEvent::MouseButtonRelease) {
        auto* click = static_cast<QMouseEvent*>(event);
        // The release must fall inside the label, so pressing there and dragging away cancels the
        // click, as with a button.
        if (click->button() == Qt::LeftButton && Label5->rect().contains(click->position().toPoint())) {
            platform::guarded([this] { Label5Click(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace gui
