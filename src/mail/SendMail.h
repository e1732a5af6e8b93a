// SendMail: the mail sender component. One SMTP transaction per send request, carried out on the
// GUI thread from the notifications of its base TStarSocket; it reports through OnMailInfo,
// OnMailError and, once per accepted request, OnDone (always from the message loop).
//
// Use (the compose window's way):
//   mail->Headers = {"X-Mailer: ..."};  mail->FROM_Address = from;
//   mail->ListTo = {to};  mail->TO_Address.clear();  mail->Subject = subject;
//   mail->MailText = {body};  mail->setSMTP_Server(server);
//   mail->setAction(TMailAction::Send_Mail);      // returns at once
//   ... OnDone(Sender): read mail->LastError (0: success; 1 to 20: failure) ...
//   mail->setAction(TMailAction::Cancel_SendMail) // ends a running transaction with code 14
//
// Recipient entries are "address" or "address|display name". All texts are Shift_JIS bytes.
// A CR, LF or NUL in a recipient address refuses the request with code 18, in the sender's
// address with code 3, in this machine's HELO name with code 4; display names, the subject and
// the Headers lines lose those bytes. In the data phase every bare CR or LF goes out as CR LF.
//
// Servers that misbehave: every reply is awaited for a limited time (ReplyTimeout; code 27 when
// it runs out); a reply that comes while the message data is still being written ends the
// transaction (code 13); once the server has accepted the message, nothing that happens to the
// connection afterwards is a failure; after the reply to QUIT the component closes the
// connection itself; a kept connection found closed before it carried any reply of the new
// transaction is replaced by a new one, once; and a server that never stops sending cannot keep
// the event loop (and with it a cancel) waiting, as the replies are read a bounded amount at a
// time. A failure reply that leaves the session standing is answered with QUIT (its reply
// awaited for at most two seconds) before the connection is closed; each transaction reports
// at most one failure, and LastReply keeps the reply that caused it.
// Submission (SendSubmission.cpp): with Security or AUTH_User set, the dialogue greets with EHLO,
// reads the server's extensions, runs STARTTLS (or TLS from the first byte), logs in, then goes
// on with MAIL FROM as always. With neither set nothing of it runs.
#pragma once

#include "mail/AttachmentOptions.h"
#include "mail/DataTransparency.h"
#include "mail/MailCodes.h"
#include "mail/MimeText.h"
#include "mail/ReplyReader.h"
#include "mail/ServerText.h"
#include "mail/Submission.h"
#include "net/StarSocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace mail
{

// Events, each called with the component as sender.
using TSendMailErrorEvent =
    std::function<void(QObject* Sender, SendMailError error, const QByteArray& addinfo)>;
using TSendMailInfoEvent = std::function<void(QObject* Sender, SendMailInfo info, const QByteArray& addinfo)>;
// Asked again and again while the message is written; fills `data` with the next piece of extra
// body data, or leaves it empty when there is no more.
using TSendMailEvent = std::function<void(QObject* Sender, QByteArray& data)>;

class AttachmentWriter;

class SendMail : public net::TStarSocket
{
    Q_OBJECT
public:
    // Which reply the component waits for.
    enum class State {
        Greeting,
        HeloSent,
        MailFromSent,
        RcptSent,
        DataSent,
        MessageSent,
        QuitSent,
        Finished,
        // submission only
        EhloSent,     // the EHLO reply; its lines are gathered
        StartTlsSent, // the go-ahead for STARTTLS
        TlsHandshake, // OnTlsDone, no reply
        AuthSent      // 334 challenges, then the outcome of the login
    };

    static constexpr quint32 kTransactionFinished = platform::WM_USER + 2;
    static constexpr int kAttachmentSlots = 256;

    explicit SendMail(QObject* owner = nullptr);
    ~SendMail() override;

    // --- published properties. Owners, the settings and the command line fill them by these
    // names, so the names keep their underscores and their order. ---
    // SMTP_Server: TStarSocket::SMTP_Server() / setSMTP_Server().
    QByteArray FROM_Name;
    QByteArray FROM_Address;
    QByteArray TO_Name;
    QByteArray TO_Address;
    QByteArray Subject;
    // SMTP_Port: TStarSocket::SMTP_Port, 25 from the constructor.
    // Assigning starts (Send_Mail) or cancels (Cancel_SendMail) a transaction; reading yields None.
    TMailAction Action() const { return TMailAction::None; }
    void setAction(TMailAction action);
    TSendMailInfoEvent OnMailInfo;
    TSendMailErrorEvent OnMailError;
    QByteArrayList MailText; // body lines
    // The standard message's body already made of `text` (mimeBodyOfUtf8({text})), so that a
    // large one is not encoded again: taken by the next message whose MailText is that very
    // text, shared, and dropped by any other.
    void setPreparedBody(const QByteArray& text, MimeBody body);
    QByteArrayList Listcc;      // copy recipients
    QByteArrayList ListBcc;     // blind copy recipients (never in the message text)
    QByteArrayList ListTo;      // main recipients
    QByteArrayList Attachments; // paths of files to attach
    QByteArrayList Headers;     // extra header lines
    TSendMailEvent OnFeedData;
    bool KeepConnectionOpen = false;
    // Reads the base's Started() flag; true starts the library, false ends it and unloads it.
    bool WinsockStarted() const { return Started(); }
    void setWinsockStarted(bool value);
    QByteArray Version() const { return QByteArrayLiteral("SendMail 1.3.9"); }
    void setVersion(const QByteArray&) {} // read-only in effect
    // TimeoutConnect, TimeoutArp: TStarSocket (seconds, 0 = no limit).
    // Seconds allowed for each reply of the server, and for each block of the message data to
    // be taken by the connection. 0 (or less): the times of RFC 5321 4.5.3.2 for each wait: 5
    // minutes for the greeting and the replies to HELO, MAIL, RCPT and QUIT, 2 minutes for the
    // reply to DATA, 3 minutes for each block of data, 10 minutes for the reply to the final
    // "." (the time a server may take to deliver). A reply of many lines has to be complete
    // within the time. Running out gives code 27, "Reply timed out" (after the message was
    // accepted: no failure, the connection is simply closed).
    qint32 ReplyTimeout = 0;
    TNotifyEvent OnDone;
    // The name this machine greets with in HELO and EHLO. Empty: HELO says this machine's host
    // name (LocalHostName); EHLO its fully qualified name when it has one, else the address
    // literal of the connection's local end ("[192.0.2.10]").
    QByteArray HELO_Name;

    // --- submission: transport security and login (Submission.h). Defaults: none. ---
    SecurityMode Security = SecurityMode::None;
    QByteArray AUTH_User;                                 // empty: no login
    AuthMechanisms AUTH_Mechanisms = kPasswordMechanisms; // those the user allows
    SecretProvider OnSecret;                              // asked once per login
    SecretRequest OnSecretRequest;                        // the same, answered later; first if set
    QByteArray TLS_CaFile;                                // PEM authorities; empty: the system's
    QByteArray TLS_Fingerprint;                           // SHA-256 (32 bytes) pinned instead of the chain
    // The connection test: the dialogue stops where MAIL FROM would follow (after the login,
    // or after EHLO without one) and says QUIT; no recipient is needed and no message is sent.
    // The transaction ends with LastError 0 when everything up to the QUIT reply passed.
    bool CheckOnly = false;
    // The extensions of the last EHLO reply (after STARTTLS: the one inside TLS).
    const Capabilities& capabilities() const { return m_capabilities; }

    // --- the standard Internet message (MimeText.h), for destinations other than the classic
    // gateways. Off: the classic message, byte for byte. On: MailText, Subject, FROM_Name, the
    // display names and the Headers lines are UTF-8 text; the message gets Date and Message-ID,
    // "To: address" without the semicolon, RFC 2047 words for non-ASCII header values, the body
    // in the narrowest charset that holds it, 7-bit on the wire, and RFC 2231 attachment names
    // (an attachment's Name and Description are UTF-8 too; its Path stays a path, read as
    // Shift_JIS or as the file system spells it). Header fields fold within 78 characters. ---
    bool MimeMessage = false;
    QByteArray Message_ID;  // "<id@domain>"; empty: a new one for each message written
    QByteArray In_Reply_To; // "<id@domain>" of the message this one follows (In-Reply-To, References)
    QByteArray Date;        // the Date value (rfc5322Date); empty: the moment each message is written

    // Code of the current or last transaction (0 = none); read it in OnDone.
    SendMailError LastError = Err_None;
    // The server's reply that ended the current or last transaction with a failure (empty when
    // the failure had none: a socket error, a timeout, a refusal made here). Set before
    // OnMailError is raised; cleared by the next send request.
    const ServerReply& LastReply() const { return m_failureReply; }
    // The server has answered the final "." of the current or last transaction with success:
    // the message is delivered, whatever happens to the connection afterwards (a cancel, a
    // failure reply to QUIT, a reset, no reply at all end that transaction with LastError 0).
    bool messageAccepted() const { return m_messageAccepted; }

    // Ends an idle connection kept open politely: QUIT, then at most `waitMs` for the server's
    // reply (the message queue runs meanwhile), then the connection is closed. Raises neither
    // OnMailError nor OnDone (OnMailInfo reports the QUIT and the reply as usual). Does nothing
    // while a transaction runs or when no connection is open.
    void QuitKeptConnection(int waitMs = 2000);

    // Holds the final "." of the next message back until releaseFinalDot(): its text goes out
    // meanwhile, so the owner can make something durable (the outbox's in-flight mark) while
    // the text is on the wire, and only the moment the server takes the message waits for it.
    // Asked before the transaction starts; the transaction's end forgets it. A reply that
    // comes while the "." waits ends the transaction as a reply within the data does.
    void holdFinalDot() { m_dotHeld = true; }
    void releaseFinalDot();
    // The text is out and its "." waits for releaseFinalDot().
    bool finalDotWaiting() const { return m_dotWaiting; }
    // Holds QUIT after the server has accepted the message until releaseQuit(), so the owner
    // can finish what the acceptance asks (the outbox's record and removal) before the session
    // ends. The message is delivered all the same: a close, a cancel or a timeout while QUIT
    // waits ends the transaction as after QUIT. Asked before the transaction starts; its end
    // forgets it. A connection kept open has no QUIT and does not wait.
    void holdQuit() { m_quitHeld = true; }
    void releaseQuit();
    // The message is accepted and its QUIT waits for releaseQuit().
    bool quitWaiting() const { return m_quitWaiting; }

    // Attachment option slots 1..256 (slot k belongs to the k-th entry of Attachments). A record
    // put into a slot is owned by the component; nullptr empties the slot.
    TAttachmentOptions* attachmentOptions(int slot) const;
    void setAttachmentOptions(int slot, std::unique_ptr<TAttachmentOptions> options);

    // The information codes OnMailInfo is called with, bit k for code k; all of them unless
    // the owner narrows it. A large attachment raises two reports per 76-character line
    // (codes 2 and 7): an owner that reads neither says so, and they are not even built.
    void setMailInfoCodes(quint32 codes) { m_mailInfoCodes = codes; }
    // True when OnMailInfo is assigned and takes this code.
    bool wantsInfo(SendMailInfo info) const { return OnMailInfo && (m_mailInfoCodes >> info & 1u); }

    // Read-only views of the transaction state (owners, tests).
    bool isBusy() const { return m_busy; }
    bool isAborted() const { return m_aborted; }
    State state() const { return m_state; }

protected:
    void LookupDone() override;

private:
    friend class AttachmentWriter;
    // Tests look into the output buffers through it (that no login line stays behind).
    friend struct SendMailProbe;

    // --- transaction control ---
    void StartTransaction();
    bool takeFirstRecipient(); // false: no recipient at all
    bool refuseHostileRequest();
    void continueOnKeptConnection();
    void openConnection();
    void AbortTransaction();
    bool CheckSocketStatus(); // true when an error was reported (or the connection ended)
    bool reopenKeptConnection();
    void endAcceptedTransaction();
    void awaitReply();
    void armReplyTimer(int rfcSeconds);
    void handleReplyTimeout();
    void handleMessage(WindowMessage& message);
    void handleTimeout();
    // Reports the failure (once per transaction) and ends the transaction; with `quitAfter` and
    // the connection still usable, QUIT is sent first and its reply awaited (kQuitWaitMs).
    void fail(SendMailError code, const QByteArray& text, bool codeFirst, bool quitAfter = false);
    // A failure reply line: gathered with the lines of its reply, then the transaction fails
    // with `code`, `prefix` + the first line, the reply kept in LastReply.
    void refuse(SendMailError code, const char* prefix, const QByteArray& line);
    void endQuitAfterFailure();
    QByteArray greetingName(bool extended);
    void postFinished();

    // --- the dialogue: notifications, then one handler per state for a final reply line ---
    void HandleConnected();
    void ReceiveReplies();
    bool processReplyLines(); // false when the transaction stopped
    void readDuringData();
    bool stopOnEarlyReply();
    void HandleDisconnected();
    void ProcessReply(const QByteArray& line);
    void interpretReply(const QByteArray& line);
    void actOnFinalReply();
    void onGreeting();
    void onHeloAccepted();
    void onMailFromAccepted();
    void onRecipientReply();
    void onDataGoAhead();
    void onMessageAccepted();
    void onQuitReply();
    void advanceRecipientList();
    void sendNextRecipient();
    void sendData();

    // --- submission (SendSubmission.cpp) ---
    bool usesSubmission() const;
    platform::TlsOptions tlsOptions() const;
    void startImplicitTls();
    void handleTlsDone();
    // Takes a reply line in the submission states; false in every other state.
    bool takeSubmissionReply(const QByteArray& line);
    // False when the line takes its reply past kMaxReplyLines or kMaxReplyBytes: the transaction
    // has ended. The classic dialogue keeps no reply and has no such bound.
    bool withinReplyBounds(const QByteArray& line);
    void sendEhlo();
    void onEhloAccepted();
    void onStartTlsGoAhead();
    void startAuth();
    void onAuthChallenge();
    void requestSecret();
    void sendAuth(std::optional<QByteArray> secret, const QByteArray& reason);
    void sendSecretLine(const QByteArray& line, const QByteArray& shown);
    void wipeSecret();
    void dropSecretRequest();

    // --- the message text of the data phase, in its order ---
    void WriteMessage();
    bool writeHeaders(); // false: stopped at a recipient line, nothing more is written
    bool writeRecipientHeaders(const QByteArrayList& list, QByteArrayView field, QByteArrayView bareEnd);
    void writeFeedData();
    bool writeBody(); // false: stopped between blocks
    bool writeMimeHeaders();
    bool writeMimeBody();
    QByteArray m_mimeBodyLines; // the standard message's body, encoded once per message
    QByteArray m_preparedText;  // setPreparedBody's
    MimeBody m_preparedBody;
    // One part per entry of Attachments, without the closing delimiter.
    void SendAttachments();
    bool writeAttachments(); // false: stopped in a part
    void writeEnd();

    // --- the send primitives, used by the dialogue, the message writers and the attachment
    // parts. Each raises OnMailInfo(2) with its data and sends nothing once the transaction is
    // aborted or the connection is gone. Between the From line and the final "." the data is
    // made transparent (DataTransparency). Output is gathered and handed to the socket in large
    // writes: when the buffer is full and before the component waits for a reply. ---
    void SendLine(QByteArrayView text); // the first 253 bytes of text, then CR LF
    void SendString(const QByteArray& text);
    void SendBytes(const char* bytes, qsizetype count);
    // Encoded lines in a block (DataTransparency::appendLines' promise: CR LF after each, no
    // other CR or LF, none begins with "."), queued without the per-line work and without a
    // report: the caller reports them line by line when code 2 is wanted.
    void SendLines(QByteArrayView lines);
    // As SendBytes, report included, for text under DataTransparency::appendText's promise
    // (line ends only CR LF, no line inside begins with "."): queued without the per-line work.
    void SendText(QByteArrayView text);
    // The same text written by the encoder straight into the output buffer: TextRoom gives
    // room for `size` bytes at its end (null when a send must be reported, outside the data or
    // once stopped), SendRoomText sends the first `size` of them (through the per-line work
    // when a line in them begins with "."). Nothing else may send in between.
    char* TextRoom(qsizetype size);
    void SendRoomText(qsizetype size, bool lineBeginsWithDot);
    void queue(const char* data, qsizetype count);
    void flushOutput();
    void sendHeldDot();
    // Raises OnMailInfo when it is assigned and takes the code.
    void raiseInfo(SendMailInfo info, const QByteArray& addinfo);
    // True when the writers must stop: the transaction was aborted, or the server closed the
    // connection under it.
    bool stopped() const { return m_aborted || m_connectionLost; }

    bool m_busy = false;
    bool m_aborted = false;
    bool m_messageAccepted = false;
    bool m_replyBusy = false;
    State m_state = State::Finished;
    ReplyReader m_replies;
    ReplyBounds m_replyBounds;

    // The recipient walk: the address of the last RCPT TO sent; the list being walked (1 ListTo,
    // 2 Listcc, 3 ListBcc, 4 all done: DATA next); the position in its remaining entries (-1
    // before the first) and the last position to use (-1: nothing left); and the leading entry
    // of each list that StartTransaction already used as the first recipient (0 or 1).
    QByteArray m_currentRecipient;
    int m_recipientList = 0;
    int m_recipientIndex = -1;
    int m_recipientLast = -1;
    int m_toSkip = 0;
    int m_ccSkip = 0;
    int m_bccSkip = 0;

    QByteArray m_boundary;
    QByteArray m_feedBuffer; // what OnFeedData fills
    bool m_feedMore = false; // OnFeedData is to be asked again
    int m_qpLineLength = 0;  // characters on the Quoted-Printable line being written
    std::array<std::unique_ptr<TAttachmentOptions>, kAttachmentSlots> m_attachmentOptions;

    bool m_connectionLost = false;  // the connection of this transaction is gone (closed, lost)
    bool m_finishPending = false;   // a transaction-finished message is on its way
    bool m_finishDeferred = false;  // it arrived while a step was running and waits for its end
    int m_staleFinishes = 0;        // queued finish messages of ended transactions, to pass over
    int m_stepDepth = 0;            // steps (which may run the message queue) now on the stack
    bool m_dataPhase = false;       // the data is made transparent (From line to before ".")
    bool m_writingData = false;     // the message, "." included, is not all handed over yet
    bool m_keptUnconfirmed = false; // a kept connection is reused and has not answered yet
    bool m_readPassedOver = false;  // a read notification came while a step ran
    bool m_dotHeld = false;         // the final "." waits for releaseFinalDot
    bool m_dotWaiting = false;      // the text is out, its "." held back
    bool m_quitHeld = false;        // QUIT after the acceptance waits for releaseQuit
    bool m_quitWaiting = false;     // the message is accepted, its QUIT held back
    QTimer m_replyTimer;
    DataTransparency m_transparency;
    QByteArray m_out;      // gathered output not yet handed to the socket
    QByteArray m_spareOut; // a flushed buffer, kept for its capacity

    // Where TextRoom's room begins in m_out; -1: none given.
    qsizetype m_roomStart = -1;

    bool m_secured = false;      // the connection of this transaction runs TLS
    QByteArrayList m_ehloLines;  // the EHLO reply so far
    Capabilities m_capabilities; // of the last EHLO; forgotten at STARTTLS
    AuthMechanism m_mechanism = AuthMechanism::Plain;
    int m_authStep = 0;         // 334 challenges answered
    bool m_authGivenUp = false; // the last answer ended the exchange ("*" or an error's acknowledgement)
    QByteArray m_secret;        // LOGIN's password between its two challenges only

    QObject* m_secretRequest = nullptr; // the context of a secret request not yet answered
    bool m_outHoldsSecret = false;      // m_out holds a login line: wiped once handed over
    quint32 m_mailInfoCodes = 0xFFFFFFFFu;

    ServerReply m_failureReply;    // the reply that ended the transaction
    QByteArrayList m_refusalLines; // a failure reply being gathered, line by line
    SendMailError m_refusalCode = Err_None;
    const char* m_refusalPrefix = "";
    QByteArrayList m_recipientRefusal; // the reply to the first refused RCPT TO
    int m_recipientsSent = 0;
    int m_recipientsRefused = 0;
    bool m_failureReported = false;  // OnMailError was raised for this transaction
    bool m_quitAfterFailure = false; // QUIT sent after a failure; its reply ends the transaction
    bool m_politeQuit = false;       // QuitKeptConnection waits for the reply to QUIT
};

} // namespace mail
