// The outbox's retries: takes the messages that are due, one at a time in chain order, and
// sends each through a mail component of its own with the server in force at that moment;
// writes the send log's record like any send; removes a delivered message, reschedules or
// gives up a failed one. Everything runs on the Qt event loop but the writes that wait for the
// disk; nothing here waits, except a message's final "." for its in-flight mark (see below).
//
// A run takes the list of chains once and walks it; each chain's files are read again when
// its turn comes (and after each of its messages), so what other processes deliver or
// reschedule meanwhile is seen, and chains added meanwhile are taken at the end of the
// walk. Nothing reads the whole outbox per message. The walk works in slices of a few
// milliseconds between which the event loop runs. Within a chain only the first message
// still waiting may go; the parts after it wait for it, and when it is given up they are
// given up with it: a tail never goes without its head. A message another process holds
// is skipped (the command line's --flush waits for it instead, so that it can tell
// whether the outbox ended up empty).
//
// Delivered means accepted: at the server's answer to the final "." the file is marked
// accepted, the Succeed record written and the file removed, in that order, on the file
// thread, and QUIT waits for them;
// whatever follows (a cancel, a failure reply to QUIT, a reset) changes nothing. A process
// killed within that step leaves a message marked accepted, which the next run only
// records (once more, when the kill came after the record) and removes. As an attempt starts
// the file is marked as in flight, and its final "." does not go out before the mark is on the
// disk (its text does, meanwhile).
// The writes that wait for the disk run on a file thread of the driver's own, in order; the
// walk goes on once they are done. A process killed between the server's
// commit and the accepted mark leaves the message still marked in flight: the next
// attempt writes a record that the earlier one was interrupted, sends it again and keeps
// a note that it may have been delivered twice (SMTP cannot close that window).
#pragma once

#include "delivery/Outbox.h"
#include "delivery/OutboxPolicy.h"
#include "delivery/SendLog.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;
namespace mail
{
class SendMail;
}

namespace delivery
{

using mail::SendMail;
class FileWorker;

// The record of an attempt found still in flight (its process died after marking it): its
// outcome is unknown.
inline constexpr char kInterruptedResult[] = "Interrupted In Flight (may already have been delivered)";

struct ServerInForce {
    QByteArray name;
    quint16 port = 25;
};

struct RetryOptions {
    // Read as each message goes out: a server setting fixed meanwhile is used at once.
    std::function<ServerInForce()> server;
    // Called as each message goes out, before the server is set: gives the component the rest
    // of the delivery in force (security, login, its secret provider).
    std::function<void(SendMail&)> prepare;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Writes one record of the send log; may raise platform::PlatformError. The record of a
    // message the server has accepted is written from the driver's file thread (the others on
    // the event loop's): it must touch nothing that belongs to the event loop's thread.
    std::function<void(const LogRecord&)> writeLog;
    // Where a file error goes (the default error box, standard error).
    std::function<void(const QString&)> reportError;
    // A message queued longer ago than this is given up (read at each run; 0: never).
    std::function<qint64()> maxAgeSeconds = [] { return qint64(kDefaultMaxAgeHours) * 3600; };
    // A transaction that has not ended after this long is cancelled and counts as a
    // passing failure: the component itself has no limit once connected.
    int transactionLimitMs = 5 * 60 * 1000;
    // A run that meets a message another process holds waits for it (up to the limit).
    bool waitForOthers = false;
    int othersWaitLimitMs = 6 * 60 * 1000;
};

class RetryDriver : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        Due,     // waiting messages whose next attempt has come (the timer)
        Waiting, // every waiting message, due or not (start-up)
        All,     // every message, given-up ones too, unless someone tried it since the run began
    };

    RetryDriver(Outbox& box, RetryOptions options, QObject* parent = nullptr);
    ~RetryDriver() override;

    // Starts a run; asked while one runs, the request is run after it.
    void run(Mode mode);
    // Ends the run: a transaction not yet accepted is cancelled and its message stays as it
    // was (noted as perhaps delivered when its "." had gone out); an accepted one is already
    // recorded and removed. No further message is started and no request queued is run;
    // runFinished follows (at once when nothing is in flight).
    void stop();
    // A run of these messages and of the parts before them in their chains, due or not.
    void retryNow(const QStringList& ids);
    bool running() const { return m_active; }

    // After every run, wake for the next due message (at least once a minute, to notice
    // messages other processes add).
    void setAutomatic(bool on);
    // When the automatic run comes next (invalid when none is planned).
    QDateTime plannedWake() const { return m_plannedWake; }

    // What the last run did.
    struct Tally {
        int delivered = 0;
        int failed = 0;   // given up by this run
        int deferred = 0; // failed for a passing reason and rescheduled
        bool operator==(const Tally&) const = default;
    };
    const Tally& tally() const { return m_tally; }

    // The component the driver sends with (tests look at its settings).
    SendMail* mail() const { return m_mail; }

signals:
    // One message was tried: delivered, rescheduled or given up.
    void messageFinished(const QString& id, const delivery::Message& message, delivery::Verdict verdict,
                         int lastError);
    // The outbox changed (a message removed or rewritten).
    void changed();
    void runFinished();

private:
    struct Request {
        Mode mode = Mode::Due;
        bool limited = false;
        QSet<QString> ids;
    };
    enum class Walk { Next, Sent, Again };
    void startRun(const Request& request);
    void step();
    Walk walkChain(const QString& chain, const QDateTime& now);
    void giveUpRest(const QList<Outbox::Entry>& entries, qsizetype from);
    void noteDue(const Outbox::Entry& e);
    void markWritten(quint64 attempt, const QString& error);
    void finishAccepted(const QString& id);
    void accept();
    // Runs `job` (which must touch nothing of the driver's) on the file thread after the jobs
    // before it; `then` follows on the driver's thread with the job's error text (empty when
    // none). No walk step runs while a job that `holdsWalk` is pending (what the walk reads
    // next may depend on it; a flush of what is written already does not).
    void postFile(std::function<void()> job, std::function<void(const QString&)> then = {},
                  bool holdsWalk = true);
    void fileJobDone();
    std::optional<LogRecord> logRecord(const QByteArray& result, const Message& m) const;
    void writeRecord(const QByteArray& result, const Message& m);
    void finishRun();
    void startSending(std::unique_ptr<Claim> claim);
    void finishMessage();
    bool giveUp(const QString& id);
    void scheduleWake(bool scan);
    bool expired(const Message& m, const QDateTime& now) const;
    bool eligible(const Outbox::Entry& e, const QDateTime& now) const;
    bool inScope(const Message& m) const;
    void postStep(int ms = 0);
    void report(const QString& text) const;
    template <class F> bool guarded(F&& step) const;

    Outbox& m_box;
    RetryOptions m_options;
    SendMail* m_mail = nullptr;
    TransactionWatch m_watch;

    bool m_active = false;
    Request m_request;
    std::optional<Request> m_next;
    QDateTime m_runStart;
    qint64 m_maxAge = 0;
    QSet<QString> m_tried;
    QHash<QString, QDateTime> m_notBefore; // a message whose new state could not be written
    QDateTime m_waitingSince;              // for a message held elsewhere
    Tally m_tally;
    QStringList m_chains; // the walk: chains still to visit, oldest first
    qsizetype m_chainIndex = 0;
    QSet<QString> m_seenChains;
    bool m_heldElsewhere = false;
    bool m_stopping = false;
    QDateTime m_earliestDue; // of the messages the walk left waiting
    bool m_earliestKnown = false;
    QDateTime m_lastSweep;

    std::shared_ptr<Claim> m_claim; // shared with the file jobs that write it
    Message m_current;
    QString m_currentId;
    std::unique_ptr<QTemporaryDir> m_attachments;
    bool m_inFlight = false;
    bool m_accepted = false;           // the server answered 250 to the final "."
    bool m_acceptPending = false;      // its mark, record and removal still run on the file thread
    bool m_doneWhileAccepting = false; // the transaction ended meanwhile: its end waits for them
    QDateTime m_markedInFlight;        // when this attempt marked its file
    bool m_watchdogFired = false;
    QTimer m_watchdog;
    QTimer m_stepTimer;

    bool m_automatic = false;
    QTimer m_wake;
    QDateTime m_plannedWake;

    // The writes that wait for the disk (fsync) run here, off the thread of the event loop.
    int m_pendingFiles = 0;
    QDateTime m_inFlightMarkTime;        // of the running message's mark, written at its start
    quint64 m_attempt = 0;               // counts the attempts started, to match a mark to its own
    std::unique_ptr<FileWorker> m_files; // last: goes first, finishing its jobs
};

} // namespace delivery
