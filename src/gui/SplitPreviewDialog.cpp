#include "gui/SplitPreviewDialog.h"

#include "gui/Manners.h"
#include "gui/ToolKit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace gui
{

namespace
{

const char kTag[] = "Tag";

QPlainTextEdit* memo(QWidget* parent, const char* name, const QString& accessibleName)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setAccessibleName(accessibleName);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return m;
}

} // namespace

SplitPreviewDialog::SplitPreviewDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm7"));
    setWindowTitle(QStringLiteral("分割テキスト確認"));
    setAccessibleName(windowTitle());
    // A title bar without buttons: the window ends through OK or Cancel only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    Memo1 = memo(TabSheet1, "Memo1", QStringLiteral("Source"));
    auto* sourceLayout = new QVBoxLayout(TabSheet1);
    sourceLayout->setContentsMargins(2, 2, 2, 2);
    sourceLayout->addWidget(Memo1);
    PageControl1->addTab(TabSheet1, QStringLiteral("Source"));
    gui::keepCaption(TabSheet1, u'S');

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    for (int k = 1; k <= 9; ++k) {
        auto* b = new QPushButton(QString::number(k), TabSheet2);
        b->setObjectName(QStringLiteral("Button%1").arg(k + 1));
        b->setProperty(kTag, k);
        b->setAccessibleName(QString::number(k));
        b->setFixedWidth(32);
        b->setEnabled(false);
        gui::keepCaption(b, QChar(u'0' + k));
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, &SplitPreviewDialog::Button2Click);
        PartButtons[size_t(k - 1)] = b;
    }
    Button11 = new QPushButton(QStringLiteral("Clear"), TabSheet2);
    Button11->setObjectName(QStringLiteral("Button11"));
    Button11->setAccessibleName(QStringLiteral("Clear"));
    gui::keepCaption(Button11, u'C');
    buttons->addSpacing(6);
    buttons->addWidget(Button11);
    buttons->addStretch();
    connect(Button11, &QPushButton::clicked, this, &SplitPreviewDialog::Button11Click);
    Memo2 = memo(TabSheet2, "Memo2", QStringLiteral("Result"));
    Memo2->setReadOnly(true);
    auto* resultLayout = new QHBoxLayout(TabSheet2);
    resultLayout->setContentsMargins(2, 2, 2, 2);
    resultLayout->addLayout(buttons);
    resultLayout->addWidget(Memo2, 1);
    PageControl1->addTab(TabSheet2, QStringLiteral("Result"));
    gui::keepCaption(TabSheet2, u'R');
    PageControl1->setCurrentWidget(TabSheet2);

    CheckBox1 = new QCheckBox(QStringLiteral("右端で折り返す"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setAccessibleName(CheckBox1->text());
    CheckBox1->setChecked(true);
    gui::keepCaption(CheckBox1, u'W');
    connect(CheckBox1, &QCheckBox::clicked, this, &SplitPreviewDialog::CheckBox1Click);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAccessibleName(QStringLiteral("OK"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    // A standard Cancel button: its caption is Qt's own, in Qt's language (Japanese once the
    // start-up has loaded Qt's translation).
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    BitBtn2 = new QPushButton(cancel, this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAccessibleName(cancel);
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    gui::withoutAccessKey(BitBtn1); // Enter and Escape
    gui::withoutAccessKey(BitBtn2);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CheckBox1);
    bottom->addStretch();
    bottom->addWidget(BitBtn1);
    bottom->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);

    // A fixed single border: the size is the window's own.
    setFixedSize(440, 340);
    applyWordWrap();
}

void SplitPreviewDialog::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        FormShow();
        gui::centreOnScreen(this, QGuiApplication::primaryScreen());
    }
    QDialog::showEvent(event);
}

void SplitPreviewDialog::FormShow()
{
    Memo1->setPlainText(m_body ? m_body() : QString());
    for (int k = 1; k <= 9; ++k)
        PartButtons[size_t(k - 1)]->setEnabled(m_part && !m_part(k).isEmpty());
    applyWordWrap();
    Memo2->clear();
}

void SplitPreviewDialog::Button2Click()
{
    const QObject* button = sender();
    if (!button || !m_part)
        return;
    const int k = button->property(kTag).toInt();
    if (k >= 1 && k <= 9)
        Memo2->setPlainText(m_part(k));
}

void SplitPreviewDialog::setSource(BodySource body, PartSource part)
{
    m_body = std::move(body);
    m_part = std::move(part);
}

void SplitPreviewDialog::Button11Click()
{
    Memo2->clear();
}

void SplitPreviewDialog::CheckBox1Click()
{
    applyWordWrap();
}

void SplitPreviewDialog::applyWordWrap()
{
    const auto mode = CheckBox1->isChecked() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
    Memo1->setLineWrapMode(mode);
    Memo2->setLineWrapMode(mode);
}

} // namespace gui
