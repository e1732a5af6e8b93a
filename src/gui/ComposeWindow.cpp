#include "gui/ComposeWindow.h"

#include "config/Settings.h"
#include "delivery/SendText.h"
#include "mail/SendMail.h"

#include "QuillpodConfig.h"
#include "gui/Dialogs.h"
#include "gui/EditorText.h"
#include "gui/LogViewer.h"
#include "gui/Manners.h"
#include "gui/SettingsDialog.h"
#include "gui/ToolGlyphs.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "text/Budget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace gui
{

namespace
{

const QString kTextFilter = QStringLiteral("テキストファイル(*.txt)|*.txt");
const QString kTextSuffix = QStringLiteral("txt");
const QString kSplitSkyWalker = QStringLiteral("分割タイプ　SkyWalker"); // ideographic space
const QString kSplitIMode = QStringLiteral("分割タイプ　i-mode");

QFont bodyFont()
{
    // The first of these the system has, as the font's only family: with the whole list Qt
    // would look every missing one up through all installed fonts, and the rest again as
    // fallbacks, before the window is first shown.
    const QString family = gui::firstInstalled({"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAゴシック",
                                                "Noto Sans Mono CJK JP", "VL Gothic", "TakaoGothic"});
    QFont font;
    font.setFamily(family.isEmpty() ? QStringLiteral("monospace") : family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(11);
    return font;
}

} // namespace

ComposeWindow::ComposeWindow(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Quillpod"));
    setAccessibleName(QStringLiteral("Quillpod"));
    buildControls();
    buildMenus();
    resize(460, 380);
    platform::guarded([&] { FormCreate(arguments); });
    Memo1->setFocus();
}

ComposeWindow::~ComposeWindow() = default;

void ComposeWindow::buildControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);

    SpeedButton1 = gui::glyphButton(central, "SpeedButton1", QStringLiteral("電話帳から指定"));
    SpeedButton1->setText(QStringLiteral("To : "));
    SpeedButton7 = new QPushButton(central);
    SpeedButton7->setObjectName(QStringLiteral("SpeedButton7"));
    SpeedButton7->setFlat(true);
    SpeedButton7->setToolTip(QStringLiteral("自分で入力"));
    SpeedButton7->setFocusPolicy(Qt::TabFocus);
    SpeedButton7->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SpeedButton7->setAccessibleName(QStringLiteral("送信先"));
    SpeedButton7->setAccessibleDescription(QStringLiteral("自分で入力"));
    SpeedButton7->setContextMenuPolicy(Qt::CustomContextMenu);
    SpeedButton7->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 4px; border: "
                                               "1px solid palette(mid); background: palette(base); }"
                                               "QPushButton:hover { border-color: palette(highlight); }"));
    Label3 = new QLabel(QStringLiteral("PIN :"), central);
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit3 = new QLineEdit(central);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    // Framed as the address beside it, so the field shows where to type.
    Edit3->setFrame(false);
    Edit3->setStyleSheet(QStringLiteral("QLineEdit { padding: 2px 4px; border: 1px solid palette(mid);"
                                        " background: palette(base); }"));
    Edit3->setMaxLength(4);
    Edit3->setToolTip(QStringLiteral("PINコード"));
    Edit3->setAccessibleName(QStringLiteral("PINコード"));
    Edit3->setAttribute(Qt::WA_InputMethodEnabled, false);
    Edit3->setFixedWidth(Edit3->fontMetrics().horizontalAdvance(QStringLiteral("WWWWW")) + 12);
    Label3->setBuddy(Edit3);
    gui::keepCaption(Label3, u'P');

    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setToolTip(QStringLiteral("メッセージ"));
    Memo1->setAccessibleName(QStringLiteral("メッセージ"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(bodyFont());
    // Tab moves on to the next field: a TAB has no place in a phone message.
    Memo1->setTabChangesFocus(true);

    SpeedButton2 = gui::glyphButton(central, "SpeedButton2", QStringLiteral("送信"));
    SpeedButton3 = gui::glyphButton(central, "SpeedButton3", QStringLiteral("電話帳"));
    SpeedButton4 = gui::glyphButton(central, "SpeedButton4", QStringLiteral("クリア"));
    SpeedButton5 = gui::glyphButton(central, "SpeedButton5", QStringLiteral("設定"));
    SpeedButton6 = gui::glyphButton(central, "SpeedButton6", QStringLiteral("終了"));
    SpeedButton2->setIcon(gui::toolGlyph(gui::ToolGlyph::Send));
    SpeedButton3->setIcon(gui::toolGlyph(gui::ToolGlyph::PhoneBook));
    SpeedButton4->setIcon(gui::toolGlyph(gui::ToolGlyph::Clear));
    SpeedButton5->setIcon(gui::toolGlyph(gui::ToolGlyph::Settings));
    SpeedButton6->setIcon(gui::toolGlyph(gui::ToolGlyph::Exit));
    for (QToolButton* b : {SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6})
        b->setIconSize(QSize(24, 24));

    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    top->addWidget(SpeedButton1);
    top->addWidget(SpeedButton7, 1);
    top->addSpacing(6);
    top->addWidget(Label3);
    top->addWidget(Edit3);
    auto* strip = new QVBoxLayout;
    strip->setSpacing(2);
    for (QToolButton* b : {SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6})
        strip->addWidget(b);
    strip->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(Memo1, 1);
    middle->addLayout(strip);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 2);
    layout->addLayout(top);
    layout->addLayout(middle, 1);

    statuslabel = new QLabel(this);
    statuslabel->setObjectName(QStringLiteral("statuslabel"));
    statuslabel->setFrameShape(QFrame::Panel);
    statuslabel->setFrameShadow(QFrame::Sunken);
    statuslabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statuslabel->setAccessibleName(QString());
    Label4 = new QLabel(QStringLiteral("文字数"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    CountOfChr = new QLabel(QStringLiteral("0"), this);
    CountOfChr->setObjectName(QStringLiteral("CountOfChr"));
    CountOfChr->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CountOfChr->setMinimumWidth(CountOfChr->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    CountOfChr->setAccessibleName(QStringLiteral("0"));
    Label6 = new QLabel(QStringLiteral("/ 384"), this);
    Label6->setObjectName(QStringLiteral("Label6"));
    auto* counter = new QWidget(this);
    auto* counterLayout = new QHBoxLayout(counter);
    counterLayout->setContentsMargins(4, 0, 4, 0);
    counterLayout->addWidget(Label4);
    counterLayout->addWidget(CountOfChr);
    counterLayout->addWidget(Label6);
    OutboxCount = new QToolButton(this);
    OutboxCount->setObjectName(QStringLiteral("OutboxCount"));
    OutboxCount->setAutoRaise(true);
    OutboxCount->setToolTip(QStringLiteral("送信待ちのメッセージを表示"));
    OutboxCount->setFocusPolicy(Qt::NoFocus);
    OutboxCount->setVisible(false);
    statusBar()->addWidget(statuslabel, 1);
    statusBar()->addPermanentWidget(OutboxCount);
    statusBar()->addPermanentWidget(counter);
    statusBar()->setSizeGripEnabled(true);

    // First of the body's listeners: whatever reads the body on a change finds nothing stale.
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { m_unmappable = {}; });
    connect(Memo1, &QPlainTextEdit::textChanged, this, platform::guard(this, &ComposeWindow::ChrChange));
    connect(SpeedButton1, &QToolButton::clicked, this,
            platform::guard(this, &ComposeWindow::SpeedButton1Click));
    connect(SpeedButton7, &QPushButton::clicked, this, platform::guard(this, &ComposeWindow::Edit2Click));
    connect(SpeedButton2, &QToolButton::clicked, this, platform::guard(this, &ComposeWindow::BitBtn1Click));
    connect(SpeedButton3, &QToolButton::clicked, this,
            platform::guard(this, &ComposeWindow::SpeedButton1Click));
    connect(SpeedButton4, &QToolButton::clicked, this, platform::guard(this, &ComposeWindow::BitBtn2Click));
    connect(SpeedButton5, &QToolButton::clicked, this, platform::guard(this, &ComposeWindow::BitBtn4Click));
    connect(SpeedButton6, &QToolButton::clicked, this,
            platform::guard(this, &ComposeWindow::SpeedButton6Click));
    connect(OutboxCount, &QToolButton::clicked, this, platform::guard(this, &ComposeWindow::Q1Click));
}

void ComposeWindow::buildMenus()
{
    auto item = [this](QMenu* menu, QAction*& slot, const char* name, const QString& caption,
                       void (ComposeWindow::*handler)()) {
        slot = menu->addAction(caption);
        slot->setObjectName(QString::fromLatin1(name));
        connect(slot, &QAction::triggered, this, platform::guard(this, handler));
        return slot;
    };

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    File1 = bar->addMenu(QStringLiteral("ファイル(&F)"));
    File1->setObjectName(QStringLiteral("File1"));
    item(File1, Send1, "Send1", QStringLiteral("メッセージを送信(&G)"), &ComposeWindow::BitBtn1Click);
    item(File1, CancelSend1, "CancelSend1", QStringLiteral("送信中止(&C)"), &ComposeWindow::CancelSendClick);
    CancelSend1->setShortcut(QKeySequence(Qt::Key_Escape));
    CancelSend1->setShortcutContext(Qt::WindowShortcut);
    CancelSend1->setEnabled(false);
    File1->addSeparator();
    item(File1, N7, "N7", QStringLiteral("本文を開く(&P)..."), &ComposeWindow::N7Click);
    item(File1, N8, "N8", QStringLiteral("本文を保存(&A)..."), &ComposeWindow::N8Click);
    File1->addSeparator();
    item(File1, X91, "X91", QStringLiteral("終了(&X)"), &ComposeWindow::SpeedButton6Click);

    Edit5 = bar->addMenu(QStringLiteral("編集(&E)"));
    Edit5->setObjectName(QStringLiteral("Edit5"));
    connect(Edit5, &QMenu::aboutToShow, this, platform::guard(this, &ComposeWindow::Edit5Click));
    item(Edit5, Undo1, "Undo1", QStringLiteral("元に戻す(&U)"), &ComposeWindow::Undo1Click);
    Edit5->addSeparator();
    item(Edit5, Cut1, "Cut1", QStringLiteral("切り取り(&T)"), &ComposeWindow::Cut1Click);
    item(Edit5, Copy1, "Copy1", QStringLiteral("コピー(&C)"), &ComposeWindow::Copy1Click);
    item(Edit5, Paste1, "Paste1", QStringLiteral("貼り付け(&P)"), &ComposeWindow::Paste1Click);
    Edit5->addSeparator();
    item(Edit5, SelectAll1, "SelectAll1", QStringLiteral("すべて選択(&L)"), &ComposeWindow::SelectAll1Click);
    Edit5->addSeparator();
    item(Edit5, D1, "D1", QStringLiteral("クリア(&E)"), &ComposeWindow::BitBtn2Click);
    // The body's own keys do the editing; the menu shows them.
    Undo1->setShortcut(QKeySequence::Undo);
    Cut1->setShortcut(QKeySequence::Cut);
    Copy1->setShortcut(QKeySequence::Copy);
    Paste1->setShortcut(QKeySequence::Paste);
    SelectAll1->setShortcut(QKeySequence::SelectAll);
    for (QAction* a : {Undo1, Cut1, Copy1, Paste1, SelectAll1})
        a->setShortcutContext(Qt::WidgetShortcut); // shown in the menu, handled by the focused edit

    Tool1 = bar->addMenu(QStringLiteral("ツール(&T)"));
    Tool1->setObjectName(QStringLiteral("Tool1"));
    item(Tool1, T1, "T1", QStringLiteral("電話帳(&T)..."), &ComposeWindow::SpeedButton1Click);
    item(Tool1, D2, "D2", QStringLiteral("ダイエット(&D)..."), &ComposeWindow::D2Click);
    item(Tool1, L1, "L1", QStringLiteral("ログビューア(&L)..."), &ComposeWindow::L1Click);
    item(Tool1, Q1, "Q1", QStringLiteral("送信待ち(&W)..."), &ComposeWindow::Q1Click);
    Tool1->addSeparator();
    item(Tool1, S1, "S1", QStringLiteral("設定(&S)..."), &ComposeWindow::BitBtn4Click);

    Help1 = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    Help1->setObjectName(QStringLiteral("Help1"));
    item(Help1, About1, "About1", QStringLiteral("バージョン情報(&A)..."), &ComposeWindow::BitBtn3Click);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    item(PopupMenu1, Copy2, "Copy2", QStringLiteral("コピー"), &ComposeWindow::Copy2Click);
    PopupMenu1->addSeparator();
    item(PopupMenu1, N11, "N11", QStringLiteral("クリア"), &ComposeWindow::N11Click);
    N14 = PopupMenu1->addSeparator();
    N14->setObjectName(QStringLiteral("N14"));
    item(PopupMenu1, N13, "N13", QStringLiteral("張り付け"), &ComposeWindow::N13Click);
    item(PopupMenu1, N15, "N15", QStringLiteral("開発者のPCメールアドレス"), &ComposeWindow::N15Click);
    item(PopupMenu1, SW1, "SW1", QStringLiteral("開発者のSWメールアドレス"), &ComposeWindow::SW1Click);
    item(PopupMenu1, type1, "type1", kSplitSkyWalker, &ComposeWindow::type1Click);
    item(PopupMenu1, N16, "N16", QStringLiteral("速達送信"), &ComposeWindow::N16Click);
    N16->setCheckable(true);
    for (QAction* a : {N14, N13, N15, SW1, type1, N16})
        a->setVisible(false);
    connect(SpeedButton7, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(SpeedButton7->mapToGlobal(pos)); });
    for (QMenu* menu : {File1, Edit5, Tool1, Help1, PopupMenu1})
        menu->setFont(font()); // pop-ups are windows of their own and take no font from this one
}

void ComposeWindow::FormCreate(const QStringList& arguments)
{
    SplitType = text::SplitKind::SkyWalker;
    ExpressFlag = false;
    if (arguments.size() >= 2 && arguments.at(0).toUtf8() == QByteArray(qpconfig::kDevCode1) &&
        arguments.at(1).toUtf8() == QByteArray(qpconfig::kDevCode2)) {
        for (QAction* a : {N14, N13, N15, SW1, type1, N16})
            a->setVisible(true);
    }
    createSendMail();
    createWindowEffects();
    loadNumData();
}

void ComposeWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // A connection kept open for the next message is ended as the server expects (QUIT, at
    // most two seconds for its reply) rather than dropped with the window.
    if (SendMail1)
        SendMail1->QuitKeptConnection();
    emit closed();
}

QByteArray ComposeWindow::destinationAddress() const
{
    return m_destination;
}

void ComposeWindow::setDestinationAddress(const QByteArray& address)
{
    m_destination = address;
    const QString shown = platform::fromSjis(address);
    SpeedButton7->setText(gui::literalCaption(shown));
    SpeedButton7->setAccessibleName(shown.isEmpty() ? QStringLiteral("送信先")
                                                    : QStringLiteral("送信先 ") + shown);
}

QByteArray ComposeWindow::pin() const
{
    return platform::toSjis(Edit3->text());
}
void ComposeWindow::setPin(const QByteArray& pin)
{
    Edit3->setText(platform::fromSjis(pin));
}

QByteArray ComposeWindow::body() const
{
    // The characters Shift_JIS lacks come from the same pass: the compaction asks for them
    // right after reading the body, and a second conversion of a large body would cost as much.
    QString unmappable;
    QByteArray bytes = gui::bytesOfWidgetText(Memo1->toPlainText(), &unmappable);
    m_unmappable = {true, unmappable};
    return bytes;
}

QString ComposeWindow::bodyText() const
{
    return gui::withProgramLineBreaks(Memo1->toPlainText());
}

bool ComposeWindow::standardMessage() const
{
    return delivery::standardMessageFor(destinationAddress(), config::readCharset());
}

QString ComposeWindow::bodyUnmappable() const
{
    if (!m_unmappable.known) {
        QString unmappable;
        platform::toSjis(Memo1->toPlainText(), &unmappable);
        m_unmappable = {true, unmappable};
    }
    return m_unmappable.characters;
}

void ComposeWindow::setBody(const QByteArray& body)
{
    gui::replacePlainText(Memo1, gui::widgetText(body));
}

void ComposeWindow::setBodyText(const QString& text)
{
    gui::replacePlainText(Memo1, gui::withWidgetLineBreaks(text));
}

void ComposeWindow::setStatus(const QString& text)
{
    statuslabel->setText(text);
    statuslabel->setAccessibleName(text);
}

QString ComposeWindow::status() const
{
    return statuslabel->text();
}

QByteArray ComposeWindow::senderAddress() const
{
    return m_peers.settings ? m_peers.settings->myAddress() : QByteArray();
}
QByteArray ComposeWindow::smtpServer() const
{
    return m_peers.settings ? m_peers.settings->server() : QByteArray();
}

bool ComposeWindow::overBudget() const
{
    return m_counterRed;
}

void ComposeWindow::ChrChange()
{
    setStatus(QString());
    // Counted on the budget image: Shift_JIS text exactly as its bytes, any other character too.
    // The image is taken of the text with the editor's LF breaks: the CR the body carries before
    // each adds one byte and, single-width beside a single-width LF, no change of width.
    const QString text = Memo1->toPlainText();
    const QByteArray image = platform::budgetImage(text);
    const qint64 n =
        text::ChrCount(senderAddress(), image.size() + text.count(u'\n'), text::CountModeSwitches(image));
    const QString caption = QString::number(n);
    CountOfChr->setText(caption);
    CountOfChr->setAccessibleName(caption);
    m_counterRed = text::overBudget(n);
    QPalette pal = CountOfChr->palette();
    pal.setColor(QPalette::WindowText, m_counterRed ? Qt::red : Qt::black);
    CountOfChr->setPalette(pal);
}

void ComposeWindow::BitBtn2Click()
{
    setStatus(QString());
    Edit3->clear();
    Memo1->clear();
    ChrChange();
}

void ComposeWindow::Edit5Click()
{
    const bool inBody = focusWidget() == Memo1;
    for (QAction* a : {Undo1, Cut1, Copy1, Paste1, SelectAll1})
        a->setEnabled(inBody);
    D1->setEnabled(true);
}

void ComposeWindow::Undo1Click()
{
    Memo1->undo();
}
void ComposeWindow::Cut1Click()
{
    Memo1->cut();
}
void ComposeWindow::Copy1Click()
{
    Memo1->copy();
}
void ComposeWindow::Paste1Click()
{
    Memo1->paste();
}
void ComposeWindow::SelectAll1Click()
{
    Memo1->selectAll();
}

void ComposeWindow::N7Click()
{
    const QString path = gui::openFile(this, kTextFilter, kTextSuffix);
    if (path.isEmpty())
        return;
    const QString text =
        platform::normalizeLineBreaks(platform::decodeTextFile(platform::readAll(path, text::kMaxBodyBytes)));
    gui::replacePlainText(Memo1, gui::withWidgetLineBreaks(text));
}

void ComposeWindow::N8Click()
{
    const QString path = gui::saveFile(this, kTextFilter, kTextSuffix);
    if (path.isEmpty())
        return;
    // Shift_JIS when it holds the text, as always; otherwise UTF-8 with a byte-order mark, which
    // 本文を開く reads back as UTF-8. The bytes first: their conversion answers the question.
    const QByteArray bytes = body();
    if (!bodyUnmappable().isEmpty()) {
        platform::replace(path, QByteArrayLiteral("\xEF\xBB\xBF") + bodyText().toUtf8());
        return;
    }
    platform::replace(path, bytes);
}

void ComposeWindow::SpeedButton6Click()
{
    close();
}

void ComposeWindow::L1Click()
{
    LogViewer* viewer = m_peers.logViewer ? m_peers.logViewer() : nullptr;
    if (!viewer)
        return;
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void ComposeWindow::BitBtn4Click()
{
    if (SettingsDialog* settings = m_peers.settings ? m_peers.settings->window() : nullptr)
        settings->exec();
}

void ComposeWindow::Copy2Click()
{
    QApplication::clipboard()->setText(platform::fromSjis(destinationAddress()));
}

void ComposeWindow::N11Click()
{
    setDestinationAddress(QByteArray());
}

void ComposeWindow::N13Click()
{
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty())
        setDestinationAddress(platform::toSjis(text));
}

void ComposeWindow::N15Click()
{
    setDestinationAddress(QByteArray(qpconfig::kDevPcAddress));
}
void ComposeWindow::SW1Click()
{
    setDestinationAddress(QByteArray(qpconfig::kDevSwAddress));
}

void ComposeWindow::type1Click()
{
    if (SplitType == text::SplitKind::SkyWalker) {
        SplitType = text::SplitKind::IMode;
        type1->setText(kSplitIMode);
    } else {
        SplitType = text::SplitKind::SkyWalker;
        type1->setText(kSplitSkyWalker);
    }
}

void ComposeWindow::N16Click()
{
    ExpressFlag = !ExpressFlag;
    N16->setChecked(ExpressFlag);
}

} // namespace gui
