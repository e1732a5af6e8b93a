#include "gui/CompactionDialog.h"

#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "gui/ToolKit.h"
#include "platform/Failure.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>

namespace gui
{

namespace
{

const QString kNoOption = QStringLiteral("いずれかのオプションを指定してください。");
const QString kEmptyBody = QStringLiteral("文章が空なので実行できません。");

enum class Pass { TrimLeading, TrimTrailing, RemoveInnerSpaces, RemoveBlankLines, JoinLines };

// Three text lines in grey; what the pass removes in red.
QPixmap passPicture(Pass pass, qreal ratio)
{
    const QSize size(36, 24);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor text(110, 110, 110);
    const QColor removed(220, 30, 30);
    auto bar = [&p](int x, int y, int w, const QColor& c) { p.fillRect(QRect(x, y, w, 4), c); };
    switch (pass) {
    case Pass::TrimLeading:
        for (int y : {2, 10, 18}) {
            bar(2, y, 8, removed);
            bar(12, y, 22, text);
        }
        break;
    case Pass::TrimTrailing:
        for (int y : {2, 10, 18}) {
            bar(2, y, 22, text);
            bar(26, y, 8, removed);
        }
        break;
    case Pass::RemoveInnerSpaces:
        for (int y : {2, 10, 18}) {
            bar(2, y, 9, text);
            bar(12, y, 4, removed);
            bar(17, y, 6, text);
            bar(24, y, 3, removed);
            bar(28, y, 6, text);
        }
        break;
    case Pass::RemoveBlankLines:
        bar(2, 2, 32, text);
        p.setPen(QPen(removed, 1.5, Qt::DashLine));
        p.drawLine(2, 12, 34, 12);
        bar(2, 18, 32, text);
        break;
    case Pass::JoinLines:
        bar(2, 4, 20, text);
        bar(2, 16, 14, text);
        p.setPen(QPen(removed, 2));
        p.drawLine(26, 6, 26, 18);
        p.drawLine(26, 18, 19, 18);
        p.drawLine(19, 18, 22, 15);
        p.drawLine(19, 18, 22, 21);
        break;
    }
    return pixmap;
}

} // namespace

CompactionDialog::CompactionDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm5"));
    setWindowTitle(QStringLiteral("ダイエット"));
    setAccessibleName(windowTitle());
    gui::withoutSystemButtons(this);

    struct Row {
        QLabel*& image;
        const char* imageName;
        QCheckBox*& box;
        const char* boxName;
        QString caption;
        bool on;
        Pass pass;
    };
    const text::CompactOptions defaults;
    Row rows[] = {
        {Image1, "Image1", CheckBox3, "CheckBox3", QStringLiteral("行前部の空白を削除"), defaults.TrimLeading,
         Pass::TrimLeading},
        {Image2, "Image2", CheckBox2, "CheckBox2", QStringLiteral("行後部の空白を削除"),
         defaults.TrimTrailing, Pass::TrimTrailing},
        {Image3, "Image3", CheckBox4, "CheckBox4", QStringLiteral("文中の空白を削除"),
         defaults.RemoveInnerSpaces, Pass::RemoveInnerSpaces},
        {Image4, "Image4", CheckBox7, "CheckBox7", QStringLiteral("空白の行を削除"),
         defaults.RemoveBlankLines, Pass::RemoveBlankLines},
        {Image5, "Image5", CheckBox1, "CheckBox1", QStringLiteral("改行の削除"), defaults.JoinLines,
         Pass::JoinLines},
    };
    auto* grid = new QGridLayout(this);
    int line = 0;
    for (Row& row : rows) {
        row.image = new QLabel(this);
        row.image->setObjectName(QString::fromLatin1(row.imageName));
        row.image->setPixmap(passPicture(row.pass, devicePixelRatioF()));
        row.box = new QCheckBox(row.caption, this);
        gui::nameControl(row.box, row.boxName, row.caption);
        row.box->setChecked(row.on);
        gui::keepCaption(row.box, QChar(u'1' + line));
        grid->addWidget(row.image, line, 0);
        grid->addWidget(row.box, line, 1);
        ++line;
    }
    const gui::DialogButtons buttons = gui::dialogButtons(this);
    BitBtn1 = buttons.ok;
    BitBtn2 = buttons.cancel;
    grid->setRowMinimumHeight(line++, 8);
    grid->addLayout(buttons.row, line, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    gui::keepFixedSize(this);

    connect(BitBtn1, &QPushButton::clicked, this, platform::guard(this, &CompactionDialog::BitBtn1Click));
}

void CompactionDialog::setBodyAccess(BodyReader read, BodyWriter write)
{
    m_read = std::move(read);
    m_write = std::move(write);
}

text::CompactOptions CompactionDialog::options() const
{
    text::CompactOptions o;
    o.TrimLeading = CheckBox3->isChecked();
    o.TrimTrailing = CheckBox2->isChecked();
    o.RemoveInnerSpaces = CheckBox4->isChecked();
    o.RemoveBlankLines = CheckBox7->isChecked();
    o.JoinLines = CheckBox1->isChecked();
    return o;
}

void CompactionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        gui::centreOnScreen(this);
}

void CompactionDialog::BitBtn1Click()
{
    const text::CompactOptions o = options();
    if (!o.any()) {
        gui::warn(kNoOption);
        return;
    }
    const QString body = m_read ? m_read() : QString();
    if (body.isEmpty()) {
        gui::warn(kEmptyBody);
        return;
    }
    // On the text itself: every character the passes do not name stays, whatever the charset
    // the message will go out in (a classic send still refuses what Shift_JIS lacks).
    const QString compacted = text::compactBody(body, o);
    if (compacted != body && m_write)
        m_write(compacted); // an unchanged body keeps its undo history
    accept();
}

} // namespace gui
