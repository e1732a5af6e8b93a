// The compose window's send sequence without its widgets and without the mail component:
// the input checks of the Send command, the texts of results, boxes and status, and the
// bookkeeping of a send (a whole text or a chain of parts) from its start to its final
// status. The window supplies a SendHost that reads its fields, drives SendMail1 and shows
// boxes; everything decided here is testable with a fake host.
#pragma once

#include "mail/ServerText.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>

namespace delivery
{

// Codes of the mail component that the compose window knows; 0 and anything above
// kLastErrorCode count as success.
inline constexpr int kLastErrorCode = 30;
inline constexpr int kCanceled = 14;

// The result text of a transaction's code for the log and the error count: empty for
// success (0 and codes above kLastErrorCode).
QByteArray resultText(int code);

struct BoxText {
    QString title; // English
    QString text;  // Japanese
    // A refused certificate the user may choose to trust by its fingerprint (self-signed, an
    // unknown issuer, another host's name): the fingerprint as hex pairs, and what trusting it
    // means that the user must be told (the certificate's fields; for a wrong host name, that
    // the name check is given up). Empty: nothing to offer.
    QByteArray trustFingerprint;
    QString trustDetails;
};
// The error box of a code, none for success.
std::optional<BoxText> errorBox(int code);
// The same, with what the failure report said: a refused certificate names its reason in the
// box, a refused login the server's words.
std::optional<BoxText> errorBox(int code, const QByteArray& addinfo);
// The same with the server's reply that caused the failure: a refused recipient, sender or
// message says so instead of "does not respond", and the reply, made safe, is the text's
// second paragraph.
std::optional<BoxText> errorBox(int code, const QByteArray& addinfo, const mail::ServerReply& reply);
// The reply as one line for a log record or a terminal line: its lines made safe, joined by " / ".
QByteArray replyOneLine(const mail::ServerReply& reply);
// The record's result text of a failure with the server's reply: the code's result text as
// before, then "; server reply: " and the reply, so a reader looking for the result text
// still finds it where it was.
QByteArray resultWithReply(int code, const mail::ServerReply& reply);
// "メッセージ2〜3/3は送信されませんでした。" (one part: "メッセージ3/3は…").
QString partsNotSentText(int first, int last, int count);

// "送信完了" or "<n>個のエラー"; with messages put into the outbox,
// "<n>個のエラー、<k>通を送信待ちに入れました".
QString finishedStatus(int errorCount, int queued = 0);
// "メッセージk/nを送信中...".
QString sendingStatus(int partIndex, int partCount);
// "#" followed by the PIN, or empty for an empty PIN.
QByteArray pinSubject(const QByteArray& pin);
// The extra header lines of every message: the X-Mailer line, and the priority line
// for an express send.
QByteArrayList mailHeaders(const QByteArray& appVersion, bool express);

// The Send command's inputs, read from the window and the settings.
struct Inputs {
    QByteArray body;
    QByteArray to;
    QByteArray pin;
    QByteArray from;
    QByteArray server;
};
struct InputError {
    QString status;
    QString message;
};
// The first failing check in the command's order, or none when all pass. Besides the empty
// fields and the PIN's length, a control character in a one-line field and an address longer
// than reaches the server whole are refused.
std::optional<InputError> checkInputs(const Inputs& inputs);

// The longest addresses that reach the server whole. A path carries at most 256 octets, "<"
// and ">" included (RFC 5321); and the mail component cuts every command line at 253 bytes,
// so "RCPT TO:<…>" leaves 243 bytes for the destination and "MAIL FROM:<…>" 241 for the
// sender. A longer address would be cut and the message would go to someone else.
inline constexpr qsizetype kMaxPathAddressBytes = 254;
inline constexpr qsizetype kMaxCommandLineBytes = 253;
inline constexpr qsizetype kMaxDestinationBytes =
    std::min(kMaxPathAddressBytes, kMaxCommandLineBytes - qsizetype(sizeof("RCPT TO:<>") - 1));
inline constexpr qsizetype kMaxSenderBytes =
    std::min(kMaxPathAddressBytes, kMaxCommandLineBytes - qsizetype(sizeof("MAIL FROM:<>") - 1));
// A byte 0-31 or 127 (CR, LF, NUL, tab …): none of them belongs in a one-line input.
bool hasControlCharacter(QByteArrayView text);

// The question asked when the body is over budget.
QString splitQuestion();
// Refusal of a split that would leave parts without text (the sender address is too long).
QString senderTooLongForSplitMessage();

// What a message goes out with, read at the moment it is sent.
struct Envelope {
    QByteArray to;
    QByteArray from;
    QByteArray subject;
};

// What the sequence needs from the compose window and its mail component.
class SendHost
{
public:
    virtual ~SendHost() = default;
    // The destination shown now, the sender address in the settings now, the PIN subject now.
    virtual Envelope envelopeNow() = 0;
    // Fills the mail component for one message and starts its transaction (SendText). The
    // component may report an error from inside this call.
    virtual void sendText(const Envelope& envelope, const QByteArray& body) = 0;
    virtual void setKeepConnectionOpen(bool keep) = 0;
    virtual void setStatus(const QString& text) = 0;
    // Appends one log record with this result text; may raise platform::PlatformError.
    virtual void appendLogRecord(const QByteArray& result) = 0;
    // The application's default error box for a platform error.
    virtual void reportFileError(const QString& text) = 0;
    virtual void showErrorBox(const BoxText& box) = 0;
    // A send of the window started (true) or finished (false).
    virtual void sendingChanged(bool sending) = 0;
    // The transaction that just ended (read in its OnDone) failed after the message's text went
    // out, before any answer to its "." (only where failures are kept: the record says so).
    virtual bool lastMayHaveBeenDelivered() const { return false; }
    // After a failed transaction (part `partIndex` of `partCount`), once its record is
    // written: the host may keep the message and `laterParts` (the chain's parts not yet
    // sent, in order) for a later retry. Returns how many it kept; the send then ends
    // here, so no later part goes out before the kept one. Returns kNotKept when the message
    // was one to keep but could not be kept (a full disk): the send ends as well, with none
    // of the chain's remaining parts kept or sent. Keeps nothing unless overridden.
    virtual int keepForRetry(int partIndex, int partCount, const QByteArrayList& laterParts)
    {
        (void)partIndex;
        (void)partCount;
        (void)laterParts;
        return 0;
    }
};

inline constexpr int kNotKept = -1;

// The box of a chain cut short because its failed part could not be kept: which parts went
// out and which did not (`firstUnsent` is the failed part; it and the rest did not).
BoxText chainNotKeptBox(const QList<int>& sentParts, int firstUnsent, int partCount);

// The state of a send, kept by the sequence and read by the window (the split preview shows
// the parts, the status names the part being sent).
struct SendState {
    std::array<QByteArray, 10> Parts; // slots 1..9
    int PartCount = 0;
    int PartIndex = 0;
    int ErrorCount = 0;
    int Queued = 0; // messages of this send put into the outbox
};

class SendSequence
{
public:
    explicit SendSequence(SendHost& host) : m_host(host) {}

    const SendState& state() const { return m_state; }
    // The Send command starts counting errors afresh, before its checks.
    void resetErrorCount() { m_state.ErrorCount = 0; }

    // A send of this window runs: from its start until its final status text.
    bool sending() const { return m_sending; }

    // The whole body as one message: PartCount 1, PartIndex 1.
    void sendWhole(const Envelope& envelope, const QByteArray& body);
    // Replaces the parts of the last split: slot k holds part k, the others are empty.
    void storeParts(const QByteArrayList& parts);
    // Starts the chain of the stored parts 1..n.
    void sendChain(int n);
    // One step on: the next part, or the final status.
    void SendNextPart();

    // The component's OnDone with its LastError. Ignored when no send of this window runs
    // (the later close of a kept connection). A log file that cannot be written is
    // reported and the step goes on, so a chain never stops half-sent.
    void SendMail1Done(int lastError);
    // The component's OnMailError: the box of the code, while a send runs.
    // `reply`: the server's reply that caused it (SendMail::LastReply). Only the first report
    // of a transaction shows a box; a permanent refusal of the recipient or of the login ends
    // the rest of a chain, which that box and the record name.
    void SendMail1MailError(int code, const QByteArray& addinfo = {}, const mail::ServerReply& reply = {});

    // Asks to stop the running send; true when the component is to be told to cancel.
    // The cancelled transaction counts as an error and no later part is sent.
    bool cancel();

private:
    void start();
    void finish();
    void sendPart(const Envelope& envelope, const QByteArray& body);
    // The parts after this one that a permanent refusal leaves unsent; 0 when none.
    int partsStopped(const mail::ServerReply& reply) const;

    SendHost& m_host;
    SendState m_state;
    bool m_sending = false;
    bool m_cancelRequested = false;
    bool m_canceledBoxShown = false;
    // The failure reported for the running transaction: one box, and its record.
    bool m_failureShown = false;
    int m_failureCode = 0;
    mail::ServerReply m_failureReply;
    // A refused certificate's reason and fields (made safe), for the record as for the box.
    QByteArray m_failureCertificate;
    int m_stopAfter = 0;    // parts of the chain left unsent by a permanent refusal
    QList<int> m_sentParts; // the parts of this send that went out
};

} // namespace delivery
