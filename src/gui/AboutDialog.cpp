/*
 * Builds the about dialog in code and refreshes its version text on every showing. The constructor
 * creates two columns, row labels in Panel2 and values beside them, and notes each pair in m_rows.
 * The polish event that precedes the first showing lets levelRows give each pair one height and
 * empty that list. Each show event then runs FormShow, which asks the version source, and centres
 * the window. Widgets belong to their Qt parents, so the pointers kept here are not deleted by
 * hand.
 */
#include "gui/AboutDialog.h"

#include "QuillpodConfig.h"
#include "config/Settings.h"
#include "gui/Manners.h"
#include "gui/ProgramIcon.h"
#include "gui/ToolKit.h"
#include "gui/URLLabel.h"
#include "platform/Codec.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace gui
{

namespace
{

// The window's texts.
const QString kCaption = QStringLiteral("バージョン情報");
const QString kVersionPrefix = QStringLiteral("Version ");
const QString kDescription = QStringLiteral("J-PHONEの携帯電話へメールを送るツール");
const QString kDescriptionHint = QStringLiteral("でもTu-Kaにも対応！！");
const QString kCloseHint = QStringLiteral("閉じる");

constexpr int kGlyphOverhang = 3;

const QColor kBlue(0, 0, 255);
const QColor kAqua(0, 255, 255);
const QColor kPurple(128, 0, 128);
const QColor kWhite(255, 255, 255);

QString author()
{
    return QString::fromUtf8(qpconfig::kAuthor);
}
QString iconCredit()
{
    return QStringLiteral("Icon : ") + author();
}

// A pixelSize of 0 or less keeps the size the font came with. The font is a copy, so a widget
// changes only when the result goes back through setFont.
QFont styled(QFont font, int pixelSize, bool bold, bool italic = false, bool underline = false)
{
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

void setTextColour(QWidget* w, const QColor& colour)
{
    // palette() hands out the widget's current palette, so a changed copy has to be set again; the
    // other colour roles stay as they were.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

QLabel* valueLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text, so characters that look like markup are shown as they are instead of being
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    // Room for the overhang of italic and bold glyphs (the hook of an italic "J").
    label->setContentsMargins(kGlyphOverhang, 0, kGlyphOverhang, 0);
    return label;
}

// The row name goes in as the accessible description because the visible row label is a separate
// widget in the other column, with nothing tying it to the link.
TURLLabel* linkLabel(const QString& name, const QString& caption, const QString& row, QWidget* parent)
{
    auto* link = new TURLLabel(caption, parent);
    link->setObjectName(name);
    link->setExecutable(true);
    link->setHotTrack(false);
    link->setPushedColor(kPurple);
    link->setFont(styled(link->font(), 0, false, false, true));
    link->setFontColor(kBlue);
    link->setAccessibleName(caption);
    link->setAccessibleDescription(row);
    link->setContentsMargins(kGlyphOverhang, 0, kGlyphOverhang, 0);
    return link;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm2"));
    setWindowTitle(kCaption);
    // A fixed-size dialog: a close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(2);
    // Without this a child widget leaves its background unpainted, and the white set below would
    // not show.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, kWhite);
    Panel1->setPalette(white);

    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setAutoFillBackground(true);
    Panel2->setPalette(palette()); // the dialog's face colour, not the white of Panel1

    // Has no background fill of its own, so the white of Panel1 shows through behind the values.
    auto* content = new QWidget(Panel1);

    // Name, with the icon at the upper right.
    auto* nameRow = new QWidget(content);
    Label1 = valueLabel(QStringLiteral("Label1"), QStringLiteral("Quillpod"), nameRow);
    Label1->setFont(styled(Label1->font(), 24, true));
    setTextColour(Label1, kBlue);
    Image1 = new QLabel(nameRow);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(gui::programPixmap32());
    Image1->setFixedSize(32, 32);
    Image1->setToolTip(iconCredit());
    Image1->setAccessibleName(iconCredit());
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->addWidget(Label1);
    nameLayout->addStretch(1);
    nameLayout->addSpacing(16);
    nameLayout->addWidget(Image1, 0, Qt::AlignTop);

    Label3 = valueLabel(QStringLiteral("Label3"), QStringLiteral("Version X.XX"), content);
    Label3->setFont(styled(Label3->font(), 15, true));
    setTextColour(Label3, kAqua);

    Bevel1 = new QFrame(content);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    Label2 = valueLabel(QStringLiteral("Label2"), kDescription, content);
    Label2->setFont(styled(Label2->font(), 0, false, true));
    setTextColour(Label2, kPurple);
    Label2->setToolTip(kDescriptionHint);
    Label2->setAccessibleDescription(kDescriptionHint);

    Label4 = valueLabel(QStringLiteral("Label4"), QStringLiteral("Copyright (C) 2025 ") + author(), content);
    Label8 = valueLabel(QStringLiteral("Label8"), iconCredit(), content);

    URLLabel1 = linkLabel(QStringLiteral("URLLabel1"), QString::fromUtf8(qpconfig::kHomePage),
                          QStringLiteral("HP"), content);
    URLLabel2 = linkLabel(QStringLiteral("URLLabel2"),
                          QStringLiteral("mailto:") + QString::fromUtf8(qpconfig::kMailAddress),
                          QStringLiteral("Mail"), content);

    // The rows, levelled before the first layout (levelRows).
    const std::pair<QWidget*, QString> rows[] = {
        {nameRow, QStringLiteral("Name :")},
        {Label3, QStringLiteral("Ver. :")},
        {Bevel1, QString()},
        {Label2, QStringLiteral("Other :")},
        {Label4, QString()},
        {Label8, QString()},
        {URLLabel1, QStringLiteral("HP :")},
        {URLLabel2, QStringLiteral("Mail :")},
    };
    constexpr int kSpacing = 6;
    constexpr int kMargin = 10;
    auto* contentLayout = new QVBoxLayout(content);
    auto* rowLabelLayout = new QVBoxLayout(Panel2);
    // Top margin and spacing must match in both columns, or the rows drift apart. With a first row
    // 32 high, the second starts at 10 + 32 + 6 = 48 from the top of either layout.
    contentLayout->setContentsMargins(kMargin, kMargin, kMargin + 4, kMargin);
    rowLabelLayout->setContentsMargins(8, kMargin, 8, kMargin);
    contentLayout->setSpacing(kSpacing);
    rowLabelLayout->setSpacing(kSpacing);
    for (const auto& [widget, rowText] : rows) {
        QWidget* rowLabel = nullptr;
        // A row without a label still gets a blank widget, otherwise the labels below it would
        // move up and stand beside the wrong values.
        if (rowText.isEmpty()) {
            rowLabel = new QWidget(Panel2);
        } else {
            auto* label = new QLabel(rowText, Panel2);
            label->setAlignment(Qt::AlignCenter);
            label->setAccessibleName(rowText);
            rowLabel = label;
        }
        m_rows.emplace_back(widget, rowLabel);
        // A link is only as wide as its text, so the pointer turns into a hand over
        // the text alone.
        const bool link = widget == URLLabel1 || widget == URLLabel2;
        contentLayout->addWidget(widget, 0, link ? Qt::AlignLeft : Qt::Alignment());
        rowLabelLayout->addWidget(rowLabel);
    }
    // Spare height collects under the last row in both columns, so it cannot spread between the
    // rows and upset their alignment.
    contentLayout->addStretch(1);
    rowLabelLayout->addStretch(1);

    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(Panel1->frameWidth(), Panel1->frameWidth(), Panel1->frameWidth(),
                                    Panel1->frameWidth());
    panelLayout->setSpacing(0);
    panelLayout->addWidget(Panel2);
    panelLayout->addWidget(content, 1);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn1->setToolTip(kCloseHint);
    BitBtn1->setAccessibleName(QStringLiteral("OK"));
    BitBtn1->setAccessibleDescription(kCloseHint);
    BitBtn1->setMinimumWidth(88);
    gui::withoutAccessKey(BitBtn1); // Enter and Escape
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    // The dialog keeps to the layout's size hint, so it follows a longer or shorter version text
    // and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);
}

bool AboutDialog::event(QEvent* event)
{
    // Before the first layout: measuring the rows loads the name's and the version's large
    // fonts, which nothing needs until the window is first shown.
    if (event->type() == QEvent::Polish)
        levelRows();
    return QDialog::event(event);
}

// Each content row and its row label share one fixed height, so the two columns line up
// whatever fonts the desktop has.
void AboutDialog::levelRows()
{
    // The exchange empties m_rows, so a later polish event finds nothing to do and the heights
    // stay as first set.
    for (const auto& [widget, rowLabel] : std::exchange(m_rows, {})) {
        // A blank row label has no layout and hints -1, so the value decides: hints of 18 and -1
        // give 18. The rule hints very little, hence its floor of 8.
        const int height =
            std::max({widget->sizeHint().height(), rowLabel->sizeHint().height(), widget == Bevel1 ? 8 : 0});
        widget->setFixedHeight(height);
        rowLabel->setFixedHeight(height);
    }
}

void AboutDialog::FormShow()
{
    // An unset m_version tests false and the built-in version is used. A source returning 1.20
    // gives "Version 1.20".
    const QString version =
        kVersionPrefix + platform::fromSjis(m_version ? m_version() : config::kAppVersion);
    Label3->setText(version);
    Label3->setAccessibleName(version);
}

void AboutDialog::showEvent(QShowEvent* event)
{
    // Reading the version here instead of in the constructor lets a source set after construction,
    // or a value changed between showings, take effect.
    FormShow();
    // Uses the screen of the parent, which matters on a desktop with several; without a parent a
    // null screen is passed.
    gui::centreOnScreen(this, parentWidget() ? parentWidget()->screen() : nullptr);
    QDialog::showEvent(event);
}

} // namespace gui
