#include "mail/SendMail.h"

#include "mail/MessageText.h"
#include "mail/MimeBodyUtf8.h"
#include "mail/MimeText.h"
#include "platform/LocalName.h"
#include "platform/SocketLibrary.h"
#include "platform/SpoolFile.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

namespace mail
{

namespace
{

constexpr qsizetype kMaxLine = 253; // a command or header line, CR LF not counted
constexpr int kReceiveChunk = 2048;
// Reading stops after this many chunks for one notification and goes on at the next turn of
// the event loop: a server that sends without pause must not keep a cancel, a timer or a
// signal waiting.
constexpr int kChunksPerNotification = 8;
constexpr qsizetype kBodyBlock = 2048;          // body blocks, each with its progress report
constexpr qsizetype kFlushAt = 256 * 1024;      // gathered output handed to the socket at this size
constexpr qsizetype kReleaseEvery = 256 * 1024; // a mapped body's pages given back behind the sender
constexpr int kWaitMs = 200;                    // longest sleep of the send loop between checks
const QByteArray kBoundary = QByteArrayLiteral("==============ghyurgtfy573======___");

// RFC 5321 4.5.3.2: the times a client allows the server, in seconds.
constexpr int kRfcCommandReply = 5 * 60; // greeting, replies to HELO, MAIL, RCPT (and QUIT)
constexpr int kRfcDataReply = 2 * 60;    // reply to DATA
constexpr int kRfcDataBlock = 3 * 60;    // each block of data taken by the connection
constexpr int kRfcDotReply = 10 * 60;    // reply to the final "."
constexpr int kLongestTimeout = std::numeric_limits<int>::max() / 1000;
// After a failure, and when a kept connection is given up, the server's reply to QUIT is
// awaited this long at most.
constexpr int kQuitWaitMs = 2000;
// Lines of one failure reply gathered before the failure is reported without the rest.
constexpr qsizetype kRefusalLines = kMaxServerTextLines + 1;

// The body's lines joined by CR LF (listText), read block by block without joining them: a
// block inside one line is that line's own bytes, only a block across a line end is put
// together in `scratch`. A 10 MB body is then never copied whole before it is sent.
class JoinedLines
{
public:
    explicit JoinedLines(const QByteArrayList& lines) : m_lines(lines) {}

    qsizetype size() const
    {
        qsizetype total = 0;
        for (const QByteArray& l : m_lines)
            total += l.size() + 2;
        return total;
    }

    // The next n bytes (there must be that many left).
    const char* next(qsizetype n, char* scratch)
    {
        const QByteArray& line = m_lines.at(m_entry);
        if (m_offset + n <= line.size()) {
            const char* p = line.constData() + m_offset;
            m_offset += n;
            return p;
        }
        for (qsizetype got = 0; got < n;) {
            const QByteArray& l = m_lines.at(m_entry);
            if (m_offset < l.size()) {
                const qsizetype k = qMin(n - got, l.size() - m_offset);
                std::memcpy(scratch + got, l.constData() + m_offset, size_t(k));
                got += k;
                m_offset += k;
                continue;
            }
            scratch[got++] = m_offset == l.size() ? '\r' : '\n';
            if (++m_offset == l.size() + 2) {
                ++m_entry;
                m_offset = 0;
            }
        }
        return scratch;
    }

    // Gives back the pages of what has been read, where a line lies in a file's mapping
    // (platform::SpoolFile): a large body is then never all in memory while it is sent.
    void releaseRead()
    {
        for (; m_released.entry < m_lines.size(); m_released = Place{m_released.entry + 1, 0}) {
            const QByteArray& l = m_lines.at(m_released.entry);
            const qsizetype end = m_released.entry < m_entry ? l.size() : qMin(m_offset, l.size());
            platform::releaseMapped(l.constData() + m_released.offset, end - m_released.offset);
            if (m_released.entry == m_entry) {
                m_released.offset = end;
                break;
            }
        }
    }

private:
    const QByteArrayList m_lines; // shared, not copied: a handler may change MailText meanwhile
    qsizetype m_entry = 0;
    qsizetype m_offset = 0; // in the entry and its CR LF
    struct Place {
        qsizetype entry = 0;
        qsizetype offset = 0;
    };
    Place m_released; // where releaseRead() stopped
};

// Errors that mean the connection itself is gone.
bool isConnectionLoss(quint16 socketError)
{
    using namespace platform;
    return socketError == WSAECONNRESET || socketError == WSAECONNABORTED || socketError == WSAENETRESET ||
           socketError == WSAENOTCONN || socketError == WSAESHUTDOWN;
}

} // namespace

SendMail::SendMail(QObject* owner) : TStarSocket(owner)
{
    OnMessage = [this](WindowMessage& message) { handleMessage(message); };
    SMTP_Port = 25;
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, [this] { handleReplyTimeout(); });
}

SendMail::~SendMail()
{
    // Nothing of this class may run while the base takes the socket and the window down.
    OnMessage = nullptr;
    OnConnected = nullptr;
    OnDataAvailable = nullptr;
    OnDisconnected = nullptr;
    OnTimeout = nullptr;
    OnTlsDone = nullptr;
    wipeSecret();
}

void SendMail::setAction(TMailAction action)
{
    switch (action) {
    case TMailAction::Send_Mail:
        StartTransaction();
        break;
    case TMailAction::Cancel_SendMail:
        if (m_busy && m_messageAccepted) {
            // The server has the message: stopping now changes nothing about that. The
            // transaction ends as delivered (it has ended already when the connection is kept).
            if (!m_finishPending)
                endAcceptedTransaction();
            break;
        }
        if (m_busy && m_failureReported) {
            // The failure is reported and QUIT is on its way: the failure stays the result.
            AbortTransaction();
            break;
        }
        LastError = Err_Canceled;
        AbortTransaction();
        break;
    case TMailAction::None:
        break;
    }
}

void SendMail::setWinsockStarted(bool value)
{
    if (value)
        StartWinsock();
    else
        UnloadWinsock();
}

TAttachmentOptions* SendMail::attachmentOptions(int slot) const
{
    if (slot < 1 || slot > kAttachmentSlots)
        return nullptr;
    return m_attachmentOptions[size_t(slot - 1)].get();
}

void SendMail::setAttachmentOptions(int slot, std::unique_ptr<TAttachmentOptions> options)
{
    if (slot >= 1 && slot <= kAttachmentSlots)
        m_attachmentOptions[size_t(slot - 1)] = std::move(options);
}

void SendMail::raiseInfo(SendMailInfo info, const QByteArray& addinfo)
{
    if (wantsInfo(info))
        OnMailInfo(this, info, addinfo);
}

void SendMail::fail(SendMailError code, const QByteArray& text, bool codeFirst, bool quitAfter)
{
    if (m_failureReported || m_aborted)
        return; // one failure per transaction: what happens while it is reported belongs to it
    m_failureReported = true;
    m_refusalLines.clear();
    if (codeFirst)
        LastError = code;
    if (quitAfter && Connected() && !stopped()) {
        // RFC 5321 4.1.1.10: the session still stands, so it is ended the way the server
        // expects rather than by a dropped connection. QUIT goes out before the report, whose
        // handler may wait for the user; its reply, the server's close or kQuitWaitMs end
        // the transaction.
        m_quitAfterFailure = true;
        m_state = State::QuitSent;
        SendLine(QByteArrayLiteral("QUIT"));
        flushOutput();
        if (!m_aborted)
            m_replyTimer.start(std::chrono::milliseconds(kQuitWaitMs));
    }
    if (OnMailError)
        OnMailError(this, code, text);
    LastError = code;
    if (!m_quitAfterFailure || !Connected() || m_connectionLost)
        AbortTransaction();
}

void SendMail::refuse(SendMailError code, const char* prefix, const QByteArray& line)
{
    if (m_refusalLines.isEmpty()) {
        m_refusalCode = code;
        m_refusalPrefix = prefix;
    }
    m_refusalLines.append(line);
    if (isContinuation(line) && m_refusalLines.size() < kRefusalLines)
        return; // the rest of the reply says why; it is shown too
    using Command = ServerReply::Command;
    Command command = Command::None;
    switch (m_state) {
    case State::Greeting:
        command = Command::Greeting;
        break;
    case State::HeloSent:
    case State::EhloSent:
        command = Command::Helo;
        break;
    case State::MailFromSent:
        command = Command::MailFrom;
        break;
    case State::RcptSent:
        command = Command::Rcpt;
        break;
    case State::DataSent:
        command = Command::Data;
        break;
    case State::MessageSent:
        command = Command::Message;
        break;
    case State::StartTlsSent:
        command = Command::StartTls;
        break;
    case State::AuthSent:
        command = Command::Auth;
        break;
    case State::QuitSent:
    case State::Finished:
    case State::TlsHandshake:
        command = Command::Quit;
        break;
    }
    QByteArrayList lines = m_refusalLines;
    if (command == Command::Data && m_recipientsRefused > 0 && m_recipientsRefused == m_recipientsSent) {
        // The server refuses DATA because it took no recipient: the refused address is why.
        command = Command::Rcpt;
        lines = m_recipientRefusal + lines;
    }
    m_failureReply = {command, lines};
    const QByteArray text = prefix + m_refusalLines.first();
    // 421 is the server closing the session itself: nothing more is said.
    const bool usable = !m_refusalLines.first().startsWith("421") && command != Command::Quit;
    fail(m_refusalCode, text, false, usable);
}

void SendMail::endQuitAfterFailure()
{
    m_quitAfterFailure = false;
    AbortTransaction();
}

void SendMail::QuitKeptConnection(int waitMs)
{
    if (m_busy || !Connected() || m_politeQuit)
        return;
    m_politeQuit = true;
    m_aborted = false;
    m_connectionLost = false;
    m_replies.clear();
    m_out.clear();
    // The reading code takes the reply in this state and ends the connection.
    m_state = State::QuitSent;
    OnDataAvailable = [this](QObject*) { ReceiveReplies(); };
    OnDisconnected = [this](QObject*) { Close(); };
    SendLine(QByteArrayLiteral("QUIT"));
    flushOutput();
    QElapsedTimer waited;
    waited.start();
    while (Connected() && m_politeQuit && waited.elapsed() < waitMs)
        waitForSocketEvent(int(qMax<qint64>(1, waitMs - waited.elapsed())));
    m_politeQuit = false;
    m_aborted = true; // what the server still sends belongs to no transaction
    m_state = State::Finished;
    Close();
}

// ---------------------------------------------------------------------------------------------
// Transaction control

void SendMail::StartTransaction()
{
    if (m_busy) {
        raiseInfo(Info_Busy, {});
        return;
    }
    if (m_finishPending) {
        // The end of an idle kept connection is still on its way: it belongs to no transaction
        // now, and must not end this one.
        ++m_staleFinishes;
        m_finishPending = false;
    }
    OnTimeout = [this](QObject*) { handleTimeout(); };
    m_aborted = false;
    m_messageAccepted = false;
    m_connectionLost = false;
    m_writingData = false;
    m_keptUnconfirmed = false;
    m_readPassedOver = false;
    m_out.clear();
    m_failureReply = {};
    m_refusalLines.clear();
    m_recipientRefusal.clear();
    m_recipientsSent = 0;
    m_recipientsRefused = 0;
    m_failureReported = false;
    m_quitAfterFailure = false;
    m_busy = true;
    m_toSkip = m_ccSkip = m_bccSkip = 0;

    if (!CheckOnly && !takeFirstRecipient()) {
        fail(Err_NoRecipient, QByteArray(kNoRecipient), true);
        return;
    }
    if (refuseHostileRequest())
        return;
    if (Connected())
        continueOnKeptConnection();
    else
        openConnection();
}

// The first RCPT TO goes to TO_Address. When it is set, it is put in front of ListTo; otherwise
// it is the first entry of the first list that has one, which stays in its list and is skipped
// by the recipient walk.
bool SendMail::takeFirstRecipient()
{
    if (!TO_Address.isEmpty()) {
        ListTo.prepend(TO_Address + '|' + TO_Name);
        m_toSkip = 1;
        return true;
    }
    const auto takeFirst = [this](const QByteArrayList& list, int& skip) {
        if (list.isEmpty())
            return;
        const Recipient r = SplitRecipient(list.first());
        TO_Address = r.address;
        TO_Name = r.name;
        skip = 1;
    };
    takeFirst(ListTo, m_toSkip);
    if (TO_Address.isEmpty())
        takeFirst(Listcc, m_ccSkip);
    if (TO_Address.isEmpty())
        takeFirst(ListBcc, m_bccSkip);
    return !TO_Address.isEmpty();
}

// A CR, LF or NUL in an address would end the MAIL FROM or RCPT TO line early and let the rest
// of the text become a command of its own; such a request is refused before anything is sent.
bool SendMail::refuseHostileRequest()
{
    const auto listHostile = [](const QByteArrayList& list) {
        for (const QByteArray& entry : list)
            if (hasLineBreak(SplitRecipient(entry).address))
                return true;
        return false;
    };
    if (hasLineBreak(TO_Address) || listHostile(ListTo) || listHostile(Listcc) || listHostile(ListBcc)) {
        fail(Err_NoRecipient, QByteArray(kNoRecipient), true);
        return true;
    }
    if (hasLineBreak(FROM_Address)) {
        fail(Err_InvalidAddress, QByteArray(kInvalidAddress), true);
        return true;
    }
    // A user name no allowed mechanism can carry is refused before the connection is opened.
    if (const QByteArray refusal = userRefusal(AUTH_Mechanisms, AUTH_User); !refusal.isEmpty()) {
        fail(Err_NoSecret, kNoSecret + QByteArray(": ") + refusal, true);
        return true;
    }
    return false;
}

// A connection kept open: greeting and HELO are behind us, the synthetic reply " " sends MAIL
// FROM at once.
void SendMail::continueOnKeptConnection()
{
    m_state = State::HeloSent;
    m_replies.clear();
    m_replyBounds.clear();
    m_keptUnconfirmed = true;
    m_replyBusy = true;
    ProcessReply(QByteArrayLiteral(" "));
    m_replyBusy = false;
    // A reply that came while the step ran waits in the socket; its notification was passed
    // over, so read now.
    if (!stopped())
        ReceiveReplies();
}

void SendMail::openConnection()
{
    setWinsockStarted(true);
    if (!Started()) {
        fail(Err_Winsock, QByteArray(kWinsockNotStarted), false);
        return;
    }
    OnConnected = [this](QObject*) { HandleConnected(); };
    OnDataAvailable = [this](QObject*) { ReceiveReplies(); };
    OnDisconnected = [this](QObject*) { HandleDisconnected(); };
    OnTlsDone = [this](QObject*) { handleTlsDone(); };
    OpenSocket();
    if (CheckSocketStatus())
        return;
    if (!ServerIP.isEmpty()) {
        SetAddressText(ServerIP);
        SetPort(SMTP_Port);
        Connect();
        CheckSocketStatus();
    } else {
        raiseInfo(Info_Resolving, ServerName);
        LookupHost(ServerName);
        CheckSocketStatus();
    }
}

void SendMail::LookupDone()
{
    if (m_aborted)
        return;
    if (CheckSocketStatus())
        return;
    UseLookupAddress();
    SetPort(SMTP_Port);
    ServerIP = AddressText();
    raiseInfo(Info_Resolved, ServerIP);
    Connect();
    CheckSocketStatus();
}

void SendMail::handleTimeout()
{
    if (m_aborted)
        return;
    if (m_failureReported) {
        endQuitAfterFailure();
        return;
    }
    fail(Err_Timeout, QByteArray(kCountdownExpired), true);
}

bool SendMail::CheckSocketStatus()
{
    if (m_aborted)
        return false;
    if (SocketError() == 0) {
        if (!m_failureReported)
            LastError = Err_None;
        return false;
    }
    if (m_politeQuit) {
        m_politeQuit = false; // the connection is gone: nothing more to wait for
        return true;
    }
    if (m_failureReported) {
        // The connection failed while the failure was reported or QUIT awaited: it ends here.
        endQuitAfterFailure();
        return true;
    }
    // Once the server has accepted the message it is delivered: a reset after that, or a QUIT
    // that cannot be sent, is no failure of the transaction.
    if (m_messageAccepted) {
        endAcceptedTransaction();
        return true;
    }
    if (isConnectionLoss(SocketError()) && reopenKeptConnection())
        return true;
    const Failure f = fromSocketError(SocketError());
    fail(f.code, f.text, true);
    return true;
}

void SendMail::AbortTransaction()
{
    if (m_aborted)
        return;
    TO_Address.clear();
    TO_Name.clear();
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    m_aborted = true;
    m_keptUnconfirmed = false;
    m_replyTimer.stop();
    wipeSecret();
    m_out.clear(); // output gathered for this transaction goes nowhere
    Close();
    // One finish message per end: a transaction whose end is already on its way (the server
    // closed, or accepted with the connection kept) is not ended twice.
    if (!m_finishPending)
        postFinished();
}

// A kept connection that turns out closed or reset before the new transaction had any reply on
// it (a server that closes after each message, or one that gave up on the idle connection just
// as it was reused): nothing of the message has been taken, so it goes out on a new connection,
// once; a second loss is a failure like any other.
bool SendMail::reopenKeptConnection()
{
    if (!m_keptUnconfirmed)
        return false;
    m_keptUnconfirmed = false;
    m_replyTimer.stop();
    Close();
    raiseInfo(Info_Disconnected, {});
    m_out.clear();
    m_replies.clear();
    m_replyBounds.clear();
    openConnection();
    return true;
}

// The message has been accepted and the connection ends now: closed here after the reply to
// QUIT (a server need not close it, and some never do), closed or reset by the server, or lost.
// The transaction ends with success.
void SendMail::endAcceptedTransaction()
{
    if (m_connectionLost)
        return;
    m_replyTimer.stop();
    Close();
    LastError = Err_None;
    m_connectionLost = true; // a close notification still on its way is passed over
    m_out.clear();
    m_state = State::Finished;
    // With the connection kept open the transaction ended at the acceptance already; while the
    // owner has not yet heard of that end it stays the only one, so a chain's next part, started
    // from that OnDone, is not ended by a second one.
    if (!m_finishPending)
        postFinished();
    // Last: the handler may start the next transaction.
    raiseInfo(Info_Disconnected, {});
}

// What the component now waits for, and for how long.
void SendMail::awaitReply()
{
    if (stopped() || !Connected()) {
        m_replyTimer.stop();
        return;
    }
    switch (m_state) {
    case State::Greeting:
    case State::HeloSent:
    case State::MailFromSent:
    case State::RcptSent:
    case State::QuitSent:
    case State::EhloSent:
    case State::StartTlsSent:
    case State::TlsHandshake:
    case State::AuthSent:
        return armReplyTimer(kRfcCommandReply);
    case State::DataSent:
        return armReplyTimer(kRfcDataReply);
    case State::MessageSent:
        return armReplyTimer(kRfcDotReply);
    case State::Finished:
        m_replyTimer.stop(); // an idle kept connection: nothing is awaited
        return;
    }
}

void SendMail::armReplyTimer(int rfcSeconds)
{
    const int seconds = ReplyTimeout > 0 ? qMin(int(ReplyTimeout), kLongestTimeout) : rfcSeconds;
    m_replyTimer.start(std::chrono::seconds(seconds));
}

void SendMail::handleReplyTimeout()
{
    if (stopped())
        return;
    if (m_failureReported) {
        endQuitAfterFailure(); // no reply to QUIT: the failure stands
        return;
    }
    if (m_messageAccepted) {
        endAcceptedTransaction(); // QUIT unanswered: the message is delivered all the same
        return;
    }
    fail(Err_ReplyTimeout, QByteArray(kReplyTimedOut), true);
}

void SendMail::postFinished()
{
    m_dotHeld = false;
    m_dotWaiting = false;
    m_quitHeld = false;
    m_quitWaiting = false;
    dropSecretRequest(); // a secret still being fetched is not needed any more
    m_finishPending = true;
    postToWindow(kTransactionFinished);
}

void SendMail::handleMessage(WindowMessage& message)
{
    if (message.Msg != kTransactionFinished)
        return;
    if (m_staleFinishes > 0) {
        --m_staleFinishes;
        return;
    }
    if (m_stepDepth > 0) {
        // The message queue is being run from inside a step (a send loop waiting for the
        // socket). OnDone may start the next transaction, which must not happen under a step of
        // this one; it runs once the step has returned to the message loop.
        m_finishDeferred = true;
        return;
    }
    m_finishPending = false;
    m_busy = false;
    if (OnDone)
        OnDone(this);
}

// ---------------------------------------------------------------------------------------------
// The dialogue

void SendMail::HandleConnected()
{
    if (m_aborted)
        return;
    if (CheckSocketStatus())
        return;
    m_state = State::Greeting;
    raiseInfo(Info_Connected, ServerIP);
    m_replies.clear();
    m_replyBounds.clear();
    m_messageAccepted = false;
    m_connectionLost = false;
    m_secured = false;
    if (Security == SecurityMode::ImplicitTls)
        startImplicitTls();
    awaitReply();
}

void SendMail::ReceiveReplies()
{
    // Not connected: a notification of a connection given up already (replaced, or closed here).
    if (!Connected() || stopped())
        return;
    if (m_replyBusy) {
        // A step runs. While it writes the message, a reply means the server has given up on the
        // data; otherwise the reading loop that runs the step reads the data afterwards.
        if (m_writingData)
            readDuringData();
        else
            m_readPassedOver = true;
        return;
    }
    char chunk[kReceiveChunk];
    for (int read = 0; read < kChunksPerNotification; ++read) {
        if (stopped())
            return;
        m_readPassedOver = false;
        const int n = Receive(chunk, kReceiveChunk);
        if (CheckSocketStatus())
            return;
        const qsizetype length = n > 0 ? qstrnlen(chunk, size_t(n)) : 0;
        if (length == 0)
            return;
        m_replies.append(QByteArrayView(chunk, length));
        if (!processReplyLines())
            return;
    }
    // More may be waiting. Its notification comes by itself after the last Receive, unless a
    // step took it since; then the reading goes on from the event loop's next turn.
    if (m_readPassedOver && !stopped()) {
        m_readPassedOver = false;
        QMetaObject::invokeMethod(
            this, [this] { ReceiveReplies(); }, Qt::QueuedConnection);
    }
}

bool SendMail::processReplyLines()
{
    QByteArray line;
    for (;;) {
        const ReplyReader::Result r = m_replies.next(line);
        if (r == ReplyReader::Result::NeedMore)
            return true;
        if (r == ReplyReader::Result::Overlong) {
            // A server that sends line after line without an end could fill memory; what it
            // sent so far is shown and the transaction ends here, whatever its state.
            raiseInfo(Info_Reply, line);
            m_failureReply = {ServerReply::Command::None, {line}};
            fail(Err_UnexpectedResponse, kUnexpectedResponse + line, false);
            return false;
        }
        if (m_dotWaiting) {
            // A reply while the "." is held back cannot be the one to it: as within the data.
            raiseInfo(Info_Reply, line);
            m_failureReply = {ServerReply::Command::Message, {line}};
            fail(Err_UnexpectedResponse, kUnexpectedResponse + line, false);
            return false;
        }
        m_keptUnconfirmed = false; // the connection answers
        m_replyBusy = true;
        ProcessReply(line);
        m_replyBusy = false;
        if (stopped())
            return false;
    }
}

// One chunk for each notification that comes while the message is written.
void SendMail::readDuringData()
{
    char chunk[kReceiveChunk];
    const int n = Receive(chunk, kReceiveChunk);
    if (CheckSocketStatus())
        return;
    const qsizetype length = n > 0 ? qstrnlen(chunk, size_t(n)) : 0;
    if (length > 0)
        m_replies.append(QByteArrayView(chunk, length));
    stopOnEarlyReply();
}

// A reply before the whole message is out: the server has refused it before its end (typically a
// 5xx, after which it reads no more, so the rest would never be taken). The transaction ends
// with that line, as with a failure reply.
bool SendMail::stopOnEarlyReply()
{
    QByteArray line;
    if (m_replies.next(line) == ReplyReader::Result::NeedMore)
        return false;
    raiseInfo(Info_Reply, line);
    // The message is not terminated: the session cannot go on, so no QUIT.
    m_failureReply = {ServerReply::Command::Message, {line}};
    fail(Err_UnexpectedResponse, kUnexpectedResponse + line, false);
    return true;
}

void SendMail::HandleDisconnected()
{
    // Not connected: the close of a connection given up already (replaced, or closed here).
    if (m_aborted || m_connectionLost || !Connected())
        return;
    if (m_politeQuit) {
        m_politeQuit = false;
        return;
    }
    if (m_failureReported) {
        // The close after a failure already reported (the server's answer to QUIT, or its own
        // end after a refusal): no second failure.
        endQuitAfterFailure();
        return;
    }
    if (CheckSocketStatus())
        return;
    if (m_messageAccepted)
        return endAcceptedTransaction();
    if (reopenKeptConnection())
        return;
    m_replyTimer.stop();
    raiseInfo(Info_Disconnected, {});
    if (OnMailError)
        OnMailError(this, Err_PrematureDisconnect, QByteArray(kPrematureDisconnect));
    LastError = Err_PrematureDisconnect;
    // The transaction is over: a send loop that this notification interrupted stops without a
    // further report instead of writing into the closed socket.
    m_connectionLost = true;
    m_out.clear();
    postFinished();
}

void SendMail::ProcessReply(const QByteArray& line)
{
    ++m_stepDepth;
    interpretReply(line);
    if (--m_stepDepth == 0 && m_finishDeferred) {
        m_finishDeferred = false;
        postToWindow(kTransactionFinished);
    }
}

void SendMail::interpretReply(const QByteArray& line)
{
    raiseInfo(Info_Reply, line);
    if (!withinReplyBounds(line))
        return;
    // An empty line is no reply at all: nothing to act on.
    if (line.isEmpty())
        return;
    if (m_politeQuit || m_quitAfterFailure) {
        // The reply to QUIT: whatever it says, the session is over once it is complete.
        if (!isContinuation(line)) {
            if (m_politeQuit)
                m_politeQuit = false;
            else
                endQuitAfterFailure();
        }
        return;
    }
    if (!m_refusalLines.isEmpty()) {
        // The further lines of a failure reply, whatever their first character.
        refuse(m_refusalCode, m_refusalPrefix, line);
        return;
    }
    if (m_state == State::QuitSent && m_messageAccepted && isFailureReply(line)) {
        // A failure reply to QUIT (421 closing) after the message was accepted: delivered all
        // the same.
        if (!isContinuation(line))
            endAcceptedTransaction();
        return;
    }
    if (takeSubmissionReply(line))
        return;
    if (isFailureReply(line)) {
        // A refused recipient does not end the transaction; the walk goes on.
        if (m_state != State::RcptSent) {
            refuse(Err_UnexpectedResponse, kUnexpectedResponse, line);
            return;
        }
        if (m_recipientRefusal.isEmpty() || isContinuation(m_recipientRefusal.last())) {
            if (m_recipientRefusal.size() < kRefusalLines)
                m_recipientRefusal.append(line);
        }
        if (!isContinuation(line))
            ++m_recipientsRefused;
        raiseInfo(Info_RecipientRejected, m_currentRecipient);
    }
    if (isContinuation(line))
        return;
    actOnFinalReply();
    // The component now waits for the server's answer: everything gathered goes out first.
    flushOutput();
    awaitReply();
}

void SendMail::actOnFinalReply()
{
    switch (m_state) {
    case State::Greeting:
        return onGreeting();
    case State::HeloSent:
        return onHeloAccepted();
    case State::MailFromSent:
        return onMailFromAccepted();
    case State::RcptSent:
        return onRecipientReply();
    case State::DataSent:
        return onDataGoAhead();
    case State::MessageSent:
        return onMessageAccepted();
    case State::QuitSent:
        return onQuitReply();
    case State::Finished:
        return; // a stray line on an idle kept connection
    case State::EhloSent:
    case State::StartTlsSent:
    case State::TlsHandshake:
    case State::AuthSent:
        return; // takeSubmissionReply had them
    }
}

void SendMail::onGreeting()
{
    const QByteArray name = greetingName(usesSubmission());
    if (hasLineBreak(name)) {
        // This machine's name would break the HELO line: refuse rather than send it.
        fail(Err_Internal, QByteArray(kInternal), true);
        return;
    }
    if (usesSubmission())
        return sendEhlo();
    SendLine(QByteArrayLiteral("HELO ") + name);
    m_state = State::HeloSent;
}

// HELO_Name when set. Otherwise HELO keeps the host name it always sent; EHLO, new with the
// submission dialogue, greets as RFC 5321 4.1.4 asks: the fully qualified name, or failing
// one, the address literal of this end of the connection (a provider refuses a bare name).
QByteArray SendMail::greetingName(bool extended)
{
    if (!HELO_Name.isEmpty())
        return HELO_Name;
    const QByteArray host = LocalHostName();
    if (!extended)
        return host;
    const QByteArray fqdn = platform::localFullyQualifiedName(host);
    if (!fqdn.isEmpty())
        return fqdn;
    const QByteArray address = LocalAddressText();
    return address.isEmpty() ? host : '[' + address + ']';
}

void SendMail::onHeloAccepted()
{
    if (CheckOnly) {
        // Nothing to deliver: what would come now is MAIL FROM.
        m_messageAccepted = true; // the server may close after QUIT without a failure
        SendLine(QByteArrayLiteral("QUIT"));
        m_state = State::QuitSent;
        return;
    }
    SendLine(QByteArrayLiteral("MAIL FROM:<") + FROM_Address + '>');
    m_state = State::MailFromSent;
}

// The first RCPT TO, to TO_Address; then the walk starts at the first list with entries left.
void SendMail::onMailFromAccepted()
{
    SendLine(QByteArrayLiteral("RCPT TO:<") + TO_Address + '>');
    if (stopped())
        return;
    m_currentRecipient = TO_Address;
    ++m_recipientsSent;
    m_recipientIndex = -1;
    m_recipientList = 1;
    m_recipientLast = int(ListTo.size()) - m_toSkip - 1;
    while (m_recipientLast == -1)
        advanceRecipientList();
    raiseInfo(Info_Recipient, TO_Address);
    m_state = State::RcptSent;
}

void SendMail::onRecipientReply()
{
    if (stopped())
        return;
    sendNextRecipient();
}

void SendMail::onDataGoAhead()
{
    m_writingData = true;
    armReplyTimer(kRfcDataBlock);
    WriteMessage();
    if (!stopped()) {
        m_state = State::MessageSent;
        // Until its last byte is out, a reply cannot be the one to "." and stops the send.
        flushOutput();
    }
    m_writingData = false;
    if (m_dotWaiting && !m_dotHeld)
        sendHeldDot(); // released while the text went out
}

void SendMail::onMessageAccepted()
{
    if (stopped())
        return;
    raiseInfo(Info_MailSent, {});
    m_messageAccepted = true;
    if (KeepConnectionOpen) {
        // The transaction ends with the connection open. A later stray success line on it must
        // not end a transaction a second time.
        m_state = State::Finished;
        postFinished();
    } else if (m_quitHeld) {
        // Whatever the server says meanwhile is taken as its answer to QUIT: the transaction
        // ends delivered. The reply timer runs: an owner that never releases cannot hang it.
        m_quitWaiting = true;
        m_state = State::QuitSent;
    } else {
        SendLine(QByteArrayLiteral("QUIT"));
        m_state = State::QuitSent;
    }
}

void SendMail::releaseQuit()
{
    m_quitHeld = false;
    if (!m_quitWaiting)
        return;
    m_quitWaiting = false;
    if (stopped() || !Connected())
        return;
    SendLine(QByteArrayLiteral("QUIT"));
    m_state = State::QuitSent;
    flushOutput();
    awaitReply();
}

// Nothing more is said after the reply to QUIT: the connection is closed here.
void SendMail::onQuitReply()
{
    endAcceptedTransaction();
}

void SendMail::advanceRecipientList()
{
    ++m_recipientList;
    switch (m_recipientList) {
    case 2:
        m_recipientLast = int(Listcc.size()) - m_ccSkip - 1;
        break;
    case 3:
        m_recipientLast = int(ListBcc.size()) - m_bccSkip - 1;
        break;
    default:
        m_recipientList = 4;
        m_recipientLast = 0;
        break;
    }
}

void SendMail::sendNextRecipient()
{
    if (m_recipientList < 1 || m_recipientList > 3)
        return sendData();
    const QByteArrayList& list = m_recipientList == 1 ? ListTo : m_recipientList == 2 ? Listcc : ListBcc;
    const int skip = m_recipientList == 1 ? m_toSkip : m_recipientList == 2 ? m_ccSkip : m_bccSkip;
    if (m_recipientIndex >= m_recipientLast || m_recipientIndex + 1 + skip >= list.size()) {
        // The owner shortened the list under a running transaction: nothing is left to send in
        // it, and waiting for a reply to a command never sent would hang.
        m_recipientList = 4;
        m_recipientLast = 0;
        m_recipientIndex = -1;
        return sendData();
    }
    ++m_recipientIndex;
    m_currentRecipient = SplitRecipient(list.at(m_recipientIndex + skip)).address;
    SendLine(QByteArrayLiteral("RCPT TO:<") + m_currentRecipient + '>');
    ++m_recipientsSent;
    raiseInfo(Info_Recipient, m_currentRecipient);
    if (m_recipientIndex == m_recipientLast) {
        m_recipientLast = -1;
        while (m_recipientLast == -1)
            advanceRecipientList();
        m_recipientIndex = -1;
    }
}

void SendMail::sendData()
{
    SendLine(QByteArrayLiteral("DATA"));
    m_state = State::DataSent;
}

// ---------------------------------------------------------------------------------------------
// Message text

void SendMail::WriteMessage()
{
    m_boundary = kBoundary;
    m_transparency.begin();
    m_dataPhase = true;
    struct DataPhaseEnd {
        bool& flag;
        ~DataPhaseEnd() { flag = false; }
    } dataPhaseEnd{m_dataPhase};

    if (MimeMessage) {
        if (!writeMimeHeaders())
            return;
        writeFeedData();
        if (!writeMimeBody() || !writeAttachments())
            return;
        writeEnd();
        return;
    }
    if (!writeHeaders())
        return;
    writeFeedData();
    if (!writeBody() || !writeAttachments())
        return;
    writeEnd();
}

namespace
{

// The mailbox as a header value after `used` characters (the field's name and ": "), folded
// within the fold width where it can be: between the name's words and before the address.
QByteArray mailbox(const QByteArray& name, const QByteArray& address, qsizetype used)
{
    const QString shown = QString::fromUtf8(withoutLineBreaks(name));
    if (shown.isEmpty())
        return address;
    const bool plain = std::all_of(shown.cbegin(), shown.cend(),
                                   [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    QByteArray words = encodedWords(shown, used);
    // A plain name goes in quotes, so that its dots, commas and the like stay inside it.
    if (plain) {
        QByteArray quoted = "\"";
        for (char c : shown.toLatin1()) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        words = encodedWords(QString::fromLatin1(quoted), used);
    }
    const QByteArray angle = " <" + address + '>';
    if (lastLineLength(words, used) + angle.size() > kFoldWidth)
        return words + "\r\n" + angle;
    return words + angle;
}

// "Name: value" with a non-ASCII value as encoded words; a line without ": " as it stands.
QByteArray standardHeaderLine(const QByteArray& line)
{
    const QByteArray clean = withoutLineBreaks(line);
    const qsizetype colon = clean.indexOf(": ");
    if (colon < 0)
        return clean;
    return clean.left(colon + 2) + encodedWords(QString::fromUtf8(clean.mid(colon + 2)), colon + 2);
}

} // namespace

bool SendMail::writeMimeHeaders()
{
    // The entries as one text: a line break between them; the last keeps its own ending.
    const bool prepared = MailText.size() == 1 && !m_preparedText.isNull() &&
                          MailText.first().constData() == m_preparedText.constData() &&
                          MailText.first().size() == m_preparedText.size();
    MimeBody body = prepared ? std::exchange(m_preparedBody, {}) : mimeBodyOfUtf8(MailText);
    m_preparedText = QByteArray();
    m_preparedBody = {};
    m_mimeBodyLines = std::exchange(body.lines, {});
    // A folded field goes out line by line, so that the cap on a line's length applies to each
    // of its lines and never cuts one of its words.
    const auto sendField = [this](const QByteArray& field) {
        for (const QByteArray& line : field.split('\n'))
            SendLine(line.endsWith('\r') ? QByteArrayView(line).chopped(1) : QByteArrayView(line));
    };

    sendField("From: " + mailbox(FROM_Name, FROM_Address, 6));
    for (const QByteArrayList* list : {&ListTo, &Listcc}) {
        const QByteArray field = list == &ListTo ? "To: " : "Cc: ";
        for (const QByteArray& entry : QByteArrayList(*list)) {
            if (stopped())
                return false;
            const Recipient r = SplitRecipient(entry);
            sendField(field + mailbox(r.name, r.address, field.size()));
        }
    }
    if (!Subject.isEmpty())
        sendField("Subject: " + encodedWords(QString::fromUtf8(withoutLineBreaks(Subject)), 9));
    SendLine("Date: " +
             (Date.isEmpty() ? rfc5322Date(QDateTime::currentDateTime()) : withoutLineBreaks(Date)));
    SendLine("Message-ID: " +
             (Message_ID.isEmpty() ? newMessageId(FROM_Address) : withoutLineBreaks(Message_ID)));
    if (!In_Reply_To.isEmpty()) {
        SendLine("In-Reply-To: " + withoutLineBreaks(In_Reply_To));
        SendLine("References: " + withoutLineBreaks(In_Reply_To));
    }
    SendLine("Mime-Version: 1.0");
    const QByteArray textType = "Content-Type: text/plain; charset=\"" + charsetName(body.charset) + '"';
    const QByteArray textEncoding = "Content-Transfer-Encoding: " + body.transferEncoding;
    if (Attachments.isEmpty()) {
        SendLine(textType);
        SendLine(textEncoding);
    } else {
        SendLine("Content-Type: multipart/mixed; boundary=\"" + m_boundary + '"');
    }
    for (const QByteArray& header : QByteArrayList(Headers))
        sendField(standardHeaderLine(header));
    SendLine({});
    if (!Attachments.isEmpty() && !MailText.isEmpty()) {
        SendLine("--" + m_boundary);
        SendLine(textType);
        SendLine(textEncoding);
        SendLine({});
    }
    return true;
}

void SendMail::setPreparedBody(const QByteArray& text, MimeBody body)
{
    m_preparedText = text;
    m_preparedBody = std::move(body);
}

bool SendMail::writeMimeBody()
{
    if (MailText.isEmpty())
        return true;
    const QByteArray lines = std::exchange(m_mimeBodyLines, {});
    const qsizetype size = lines.size();
    raiseInfo(Info_BodySize, QByteArray::number(size));
    for (qsizetype pos = 0; pos < size; pos += kBodyBlock) {
        if (stopped())
            return false;
        const qsizetype n = qMin(kBodyBlock, size - pos);
        SendBytes(lines.constData() + pos, n);
        if (wantsInfo(Info_BodyProgress))
            raiseInfo(Info_BodyProgress, QByteArray::number(pos + n));
    }
    // The line break before a delimiter belongs to the delimiter: one more keeps the text's own.
    if (!Attachments.isEmpty())
        SendLine({});
    return true;
}

bool SendMail::writeHeaders()
{
    SendLine("From: " + EncodeHeaderWord(withoutLineBreaks(FROM_Name)) + " <" + FROM_Address + '>');
    if (!writeRecipientHeaders(ListTo, "To: ", ";") || !writeRecipientHeaders(Listcc, "cc: ", {}))
        return false;
    if (!Subject.isEmpty())
        SendLine(EncodeHeaderLine("Subject: " + withoutLineBreaks(Subject)));
    SendLine("Mime-Version: 1.0");
    if (Attachments.isEmpty()) {
        SendLine("Content-Type: text/plain; charset=\"iso-2022-jp\"");
        SendLine("Content-Transfer-Encoding: 7bit");
    } else {
        SendLine("Content-Type: multipart/mixed; boundary=\"" + m_boundary + '"');
    }
    for (const QByteArray& header : QByteArrayList(Headers))
        SendLine(EncodeHeaderLine(withoutLineBreaks(header)));
    SendLine({});
    if (!Attachments.isEmpty() && !MailText.isEmpty()) {
        SendLine("--" + m_boundary);
        SendLine("Content-Type: text/plain; charset=\"iso-2022-jp\"");
        SendLine("Content-Transfer-Encoding: 7bit");
        SendLine({});
    }
    return true;
}

// One line per entry, in list order: the field, then the encoded display name and the address
// in angle brackets, or the bare address followed by `bareEnd` (";" after To:, nothing after cc:).
bool SendMail::writeRecipientHeaders(const QByteArrayList& list, QByteArrayView field, QByteArrayView bareEnd)
{
    for (const QByteArray& entry : QByteArrayList(list)) {
        if (stopped())
            return false;
        const Recipient r = SplitRecipient(entry);
        const QByteArray name = withoutLineBreaks(r.name);
        if (!name.isEmpty())
            SendLine(field.toByteArray() + EncodeHeaderWord(name) + " <" + r.address + '>');
        else
            SendLine(QByteArray(field.toByteArray() + r.address).append(bareEnd));
    }
    return true;
}

void SendMail::writeFeedData()
{
    m_feedMore = true;
    qint64 fed = 0;
    while (OnFeedData && m_feedMore && !stopped()) {
        m_feedBuffer.clear();
        OnFeedData(this, m_feedBuffer);
        if (m_feedBuffer.isEmpty()) {
            m_feedMore = false;
        } else {
            fed += m_feedBuffer.size();
            raiseInfo(Info_BodyProgress, QByteArray::number(fed));
            SendString(m_feedBuffer);
        }
    }
}

bool SendMail::writeBody()
{
    if (MailText.isEmpty())
        return true;
    JoinedLines text(MailText);
    const qsizetype size = text.size();
    raiseInfo(Info_BodySize, QByteArray::number(size));
    char scratch[kBodyBlock];
    for (qsizetype pos = 0; pos < size; pos += kBodyBlock) {
        if (stopped())
            return false;
        const qsizetype n = qMin(kBodyBlock, size - pos);
        SendBytes(text.next(n, scratch), n);
        if ((pos + n) % kReleaseEvery == 0)
            text.releaseRead();
        if (wantsInfo(Info_BodyProgress))
            raiseInfo(Info_BodyProgress, QByteArray::number(pos + n));
    }
    SendLine({});
    return true;
}

bool SendMail::writeAttachments()
{
    if (Attachments.isEmpty())
        return true;
    SendAttachments();
    if (stopped())
        return false;
    SendLine("--" + m_boundary + "--");
    SendLine({});
    return true;
}

void SendMail::writeEnd()
{
    if (stopped())
        return;
    // Data that did not end its last line (extra data without a line end) would otherwise
    // swallow the "." and leave the server waiting for the end of the message.
    m_transparency.finish(m_out);
    m_dataPhase = false;
    if (m_dotHeld) {
        m_dotWaiting = true; // the text goes out; the "." when the owner releases it
        return;
    }
    SendLine(".");
}

void SendMail::releaseFinalDot()
{
    m_dotHeld = false;
    // Released while the step writing the text still runs (from the message queue it pumps):
    // that step sends the "." after the last of the text.
    if (m_dotWaiting && !m_writingData)
        sendHeldDot();
}

void SendMail::sendHeldDot()
{
    m_dotWaiting = false;
    if (stopped() || !Connected())
        return;
    m_writingData = true; // a reply before the "." is handed over is one within the data
    SendLine(".");
    flushOutput();
    m_writingData = false;
    if (!stopped())
        awaitReply();
}

// ---------------------------------------------------------------------------------------------
// Send primitives

void SendMail::SendLine(QByteArrayView text)
{
    if (stopped())
        return;
    QByteArray line;
    line.reserve(qMin(text.size(), kMaxLine) + 2);
    line.append(text.first(qMin(text.size(), kMaxLine)));
    line.append("\r\n");
    SendString(line);
}

void SendMail::SendString(const QByteArray& text)
{
    if (stopped())
        return;
    raiseInfo(Info_Sending, text);
    queue(text.constData(), text.size());
}

void SendMail::SendBytes(const char* bytes, qsizetype count)
{
    if (stopped())
        return;
    if (wantsInfo(Info_Sending))
        raiseInfo(Info_Sending, QByteArray(bytes, count));
    queue(bytes, count);
}

void SendMail::SendLines(QByteArrayView lines)
{
    if (stopped())
        return;
    if (m_dataPhase)
        m_transparency.appendLines(lines, m_out);
    else
        m_out.append(lines.data(), lines.size());
    if (m_out.size() >= kFlushAt)
        flushOutput();
}

void SendMail::SendText(QByteArrayView text)
{
    if (stopped())
        return;
    if (wantsInfo(Info_Sending)) {
        raiseInfo(Info_Sending, text.toByteArray());
        if (stopped()) // the handler may have cancelled
            return;
    }
    if (m_dataPhase)
        m_transparency.appendText(text, m_out);
    else
        m_out.append(text.data(), text.size());
    if (m_out.size() >= kFlushAt)
        flushOutput();
}

char* SendMail::TextRoom(qsizetype size)
{
    // Only where no report needs a copy of the text: then it goes from the encoder to the
    // socket without one in between.
    if (stopped() || !m_dataPhase || wantsInfo(Info_Sending))
        return nullptr;
    m_roomStart = m_out.size();
    m_out.resize(m_roomStart + size);
    return m_out.data() + m_roomStart;
}

void SendMail::SendRoomText(qsizetype size, bool lineBeginsWithDot)
{
    Q_ASSERT(m_roomStart >= 0 && m_roomStart + size <= m_out.size());
    const qsizetype start = std::exchange(m_roomStart, -1);
    m_out.resize(start + size);
    if (stopped()) {
        m_out.resize(start);
        return;
    }
    if (lineBeginsWithDot || !m_transparency.acceptText(QByteArrayView(m_out).sliced(start))) {
        const QByteArray text = m_out.sliced(start);
        m_out.resize(start);
        m_transparency.encode(text, m_out);
    }
    if (m_out.size() >= kFlushAt)
        flushOutput();
}

void SendMail::queue(const char* data, qsizetype count)
{
    if (stopped())
        return;
    if (m_dataPhase)
        m_transparency.encode(QByteArrayView(data, count), m_out);
    else
        m_out.append(data, count);
    if (m_out.size() >= kFlushAt)
        flushOutput();
}

void SendMail::flushOutput()
{
    QByteArray out;
    out.swap(m_out);        // a step started from the message queue below gathers into a buffer of its own
    m_out.swap(m_spareOut); // the buffer of the last flush, its capacity kept
    // A login line is wiped however this ends; the buffer is kept for its capacity below.
    const bool secret = std::exchange(m_outHoldsSecret, false);
    const auto wipe = qScopeGuard([&out, secret] {
        if (secret)
            out.fill('\0');
    });
    qsizetype pos = 0;
    while (pos < out.size()) {
        pumpMessages();
        if (stopped())
            return;
        const int n = Send(out.constData() + pos, int(qMin<qsizetype>(out.size() - pos, 1 << 30)));
        pos += n;
        if (CheckSocketStatus())
            return;
        if (n > 0 && m_writingData)
            armReplyTimer(kRfcDataBlock); // each block of data has its own time
        if (n == 0 && pos < out.size()) {
            if (m_writingData && stopOnEarlyReply())
                return;                  // a reply that came with the go-ahead to DATA
            waitForSocketEvent(kWaitMs); // the socket takes nothing now: sleep until it can
        }
    }
    // Keep the memory for the next flush: a long message then needs no new allocation per block.
    if (secret)
        out.fill('\0');
    out.resize(0);
    if (m_spareOut.capacity() < out.capacity())
        m_spareOut.swap(out);
}

} // namespace mail
