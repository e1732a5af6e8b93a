// Object name "TForm1": tests and outside drivers find the window by it.
// Compose window, the main window.
//   SpeedButton1  "To : " — opens the phone book
//   SpeedButton7  the address display: its caption is the destination; click = destination builder
//   Label3/Edit3  "PIN :" and the four-character PIN
//   Memo1         the message body (fixed-pitch font)
//   statuslabel   status text in the status bar
//   Label4/CountOfChr/Label6   "文字数", the budget count, "/ 384"
//   SpeedButton2..6  tool strip: send, phone book, clear, settings, quit
//   MainMenu1/PopupMenu1       the menus; PopupMenu1 belongs to the address display
//   SendMail1     the mail component; AnimateWindow1 the minimise/restore effect
//   NumData       the prefix table (lines of telnum.dat)
//   Q1            "送信待ち(&W)..." in the tools menu — the outbox window
//   OutboxCount   "送信待ち: n" in the status bar while the outbox holds messages; opens it too
// The handlers are split over files by concern: ComposeWindow.cpp (window, budget, editing,
// body files, developer menu), ComposeSend.cpp (send sequence), ComposeTools.cpp (phone
// book, destination builder, compaction), ComposeAbout.cpp (about window, animation).
#pragma once

#include "mail/MailCodes.h" // SendMailError
#include "text/SplitType.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>

namespace delivery
{
struct LogRecord;
struct SendState;
} // namespace delivery
namespace delivery
{
class Outbox;
}
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
namespace mail
{
class SendMail;
}

namespace gui
{

class AboutDialog;
class CompactionDialog;
class DestinationDialog;
class LogViewer;
class OutboxWindow;
class PhoneBookDialog;
class SettingsDialog;
class SettingsInForce;
class SplitPreviewDialog;
class ComposeSend; // send-sequence state and host of the compose window (ComposeSend.cpp)
class TAnimateWindow;

class ComposeWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ComposeWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~ComposeWindow() override;

    // Controls.
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton7 = nullptr; // flat, left-aligned caption
    QLabel* Label3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* statuslabel = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* CountOfChr = nullptr;
    QLabel* Label6 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton5 = nullptr;
    QToolButton* SpeedButton6 = nullptr;
    QToolButton* OutboxCount = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QMenu* Edit5 = nullptr;
    QMenu* Tool1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Send1 = nullptr;
    QAction* CancelSend1 = nullptr; // "送信中止": stops the running send
    QAction* N7 = nullptr;
    QAction* N8 = nullptr;
    QAction* X91 = nullptr;
    QAction* Undo1 = nullptr;
    QAction* Cut1 = nullptr;
    QAction* Copy1 = nullptr;
    QAction* Paste1 = nullptr;
    QAction* SelectAll1 = nullptr;
    QAction* D1 = nullptr;
    QAction* T1 = nullptr;
    QAction* D2 = nullptr;
    QAction* L1 = nullptr;
    QAction* Q1 = nullptr;
    QAction* S1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Copy2 = nullptr;
    QAction* N11 = nullptr;
    QAction* N14 = nullptr;
    QAction* N13 = nullptr;
    QAction* N15 = nullptr;
    QAction* SW1 = nullptr;
    QAction* type1 = nullptr;
    QAction* N16 = nullptr;
    mail::SendMail* SendMail1 = nullptr;      // owned by this window (QObject child)
    TAnimateWindow* AnimateWindow1 = nullptr; // owned by this window (QObject child)
    QByteArrayList NumData;

    // The windows this one opens and reads, wired by the application. Each window is made on
    // its first call, the same window after; an unset one is not there.
    struct Peers {
        std::function<AboutDialog*()> about;
        std::function<PhoneBookDialog*()> phoneBook;
        SettingsInForce* settings = nullptr; // the settings in force, and their window
        std::function<CompactionDialog*()> compaction;
        std::function<LogViewer*()> logViewer;
        // Writes a record into the send log (shown by the log viewer once it has been made).
        std::function<void(const delivery::LogRecord&)> appendLog;
        std::function<SplitPreviewDialog*()> splitPreview;
        std::function<DestinationDialog*()> destination;
        std::function<OutboxWindow*()> outboxWindow;
        delivery::Outbox* outbox = nullptr; // where a failed send is kept (the settings' box on)
    };
    void setPeers(Peers peers) { m_peers = std::move(peers); }
    const Peers& peers() const { return m_peers; }

    // State of a send, kept by the send sequence: Parts (slots 1..9), PartCount,
    // PartIndex, ErrorCount.
    const delivery::SendState& sendState() const;
    // Part k of the last split, empty outside 1..9.
    QByteArray part(int k) const;
    // Part k as the preview shows it (UTF-8 parts of a standard message read as such).
    QString partText(int k) const;
    text::SplitKind SplitType = text::SplitKind::SkyWalker;
    bool ExpressFlag = false;

    // The texts of the window as Shift_JIS bytes.
    QByteArray destinationAddress() const;
    void setDestinationAddress(const QByteArray& address);
    QByteArray pin() const;
    void setPin(const QByteArray& pin);
    QByteArray body() const;
    // The body with every character, line breaks CR LF: what a standard message carries.
    QString bodyText() const;
    // Whether a message to the destination shown now goes out as a standard Internet message
    // (the Charset setting and the destination decide) rather than in the classic bytes.
    bool standardMessage() const;
    // The send running or last started is a standard message.
    bool sendsStandardMessage() const { return m_sendStandard; }
    void setBody(const QByteArray& body);
    // The body from its text, lines separated by CR LF (as bodyText gives them).
    void setBodyText(const QString& text);
    void setStatus(const QString& text);
    QString status() const;
    // The settings in force (the settings window's fields, read now).
    QByteArray senderAddress() const;
    QByteArray smtpServer() const;
    // Over budget: the counter is red after the last count.
    bool overBudget() const;
    // Characters of the body that Shift_JIS cannot hold (each once).
    QString bodyUnmappable() const;

    // Prefix-table lookup for the destination builder (ComposeTools.cpp).
    int LookupRegion(const QByteArray& number);

    // Send sequence (ComposeSend.cpp).
    void SendText(const QByteArray& to, const QByteArray& from, const QByteArray& subject,
                  const QByteArray& body);
    void SendNextPart();
    void SplitSend(const QByteArray& to, const QByteArray& from, const QByteArray& subject);
    void SendMail1Done(QObject* Sender);
    void SendMail1MailError(QObject* Sender, mail::SendMailError error, const QByteArray& addinfo);
    // SendMail1 takes the port, security and login of 詳細設定 (unless it is sending); left as
    // it is while 詳細設定 has never held any setting.
    void applyDelivery();
    bool sending() const; // a send of this window is running (Send disabled, cancel enabled)

public slots:
    void ChrChange();
    void BitBtn1Click();    // Send (ComposeSend.cpp)
    void CancelSendClick(); // stop the running send (ComposeSend.cpp)
    void N7Click();
    void N8Click();
    void SpeedButton6Click();
    void Edit5Click();
    void Undo1Click();
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    void SelectAll1Click();
    void BitBtn2Click();
    void SpeedButton1Click(); // phone book (ComposeTools.cpp)
    void Edit2Click();        // destination builder (ComposeTools.cpp)
    void D2Click();           // compaction (ComposeTools.cpp)
    void L1Click();
    void BitBtn4Click();
    void BitBtn3Click(); // about (ComposeAbout.cpp)
    void Copy2Click();
    void N11Click();
    void N13Click();
    void N15Click();
    void SW1Click();
    void type1Click();
    void N16Click();
    void Q1Click();            // outbox window (ComposeSend.cpp)
    void refreshOutboxCount(); // the status bar's count (ComposeSend.cpp)

signals:
    void closed();
    void outboxChanged(); // this window put messages into the outbox

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void FormCreate(const QStringList& arguments);
    // Each concern's part of the creation step, defined beside its handlers.
    void createSendMail();      // ComposeSend.cpp
    void loadNumData();         // ComposeTools.cpp
    void createWindowEffects(); // ComposeAbout.cpp

    QByteArray m_destination; // the address display's text as bytes
    // The characters of the body Shift_JIS lacks, as the last conversion of the body found
    // them; forgotten on every change of the body.
    struct Unmappable {
        bool known = false;
        QString characters;
    };
    mutable Unmappable m_unmappable;
    bool m_counterRed = false;
    // The send running or last started is a standard message: its parts are UTF-8.
    bool m_sendStandard = false;
    QByteArray m_firstPartId; // Message-ID of its first part
    ComposeSend* m_send = nullptr;
    Peers m_peers; // owned (QObject child), created in createSendMail()
};

} // namespace gui
