#include "delivery/Retry.h"

#include "delivery/OutboxKeeper.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace mail;

namespace delivery
{

namespace
{

constexpr int kMaxWakeMs = 60 * 1000;
constexpr int kOthersPollMs = 200;
// The longest the walk keeps the event loop waiting; a window's main thread stays responsive.
constexpr qint64 kSliceMs = 8;
constexpr qint64 kSweepEverySeconds = 10 * 60;

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// One thread that runs file jobs in the order given. A write that waits for the disk (fsync)
// can take tens of milliseconds, far more on a busy disk: the event loop (the window's main
// thread) does not wait for it.
class FileWorker
{
public:
    explicit FileWorker(QObject* receiver) : m_receiver(receiver), m_thread([this] { loop(); }) {}
    ~FileWorker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        m_thread.join(); // the jobs queued still run: each leaves the outbox whole
    }
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    // `done` runs on the receiver's thread with the job's error text.
    void post(std::function<void()> job, std::function<void(const QString&)> done)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(Job{std::move(job), std::move(done)});
        }
        m_wake.notify_one();
    }

private:
    struct Job {
        std::function<void()> work;
        std::function<void(const QString&)> done;
    };
    void loop()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            QString error;
            try {
                job.work();
            } catch (const platform::PlatformError& e) {
                error = e.text();
            }
            // What the job held (a claim and its lock) goes before anyone hears it is done.
            job.work = nullptr;
            QMetaObject::invokeMethod(
                m_receiver, [done = std::move(job.done), error] { done(error); }, Qt::QueuedConnection);
        }
    }

    QPointer<QObject> m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_ending = false;
    std::thread m_thread; // last: started once the rest is there
};

// Runs `step`; a file error it raises goes to the driver's report instead (the run goes on),
// and false says the step did not complete.
template <class F> bool RetryDriver::guarded(F&& step) const
{
    try {
        step();
        return true;
    } catch (const platform::PlatformError& e) {
        report(e.text());
        return false;
    }
}

RetryDriver::RetryDriver(Outbox& box, RetryOptions options, QObject* parent)
    : QObject(parent), m_box(box), m_options(std::move(options))
{
    m_mail = new SendMail(this);
    m_mail->setObjectName(QStringLiteral("RetryMail"));
    m_mail->KeepConnectionOpen = false; // every retry ends its connection with QUIT
    m_mail->TimeoutConnect = 0;
    m_mail->TimeoutArp = 0;
    m_mail->OnMailInfo = [this](QObject*, SendMailInfo info, const QByteArray& addinfo) {
        m_watch.info(info, addinfo);
        if (!m_inFlight || !m_claim)
            return;
        if (info == Info_MailSent && !m_accepted)
            accept();
    };
    m_mail->OnMailError = [this](QObject*, SendMailError error, const QByteArray& addinfo) {
        m_watch.error(error, addinfo);
    };
    m_mail->OnDone = [this](QObject*) {
        if (!m_inFlight)
            return;
        if (m_acceptPending)
            m_doneWhileAccepting = true; // ended (a close, a cancel) before the accepted step returned
        else
            finishMessage();
    };
    m_mail->setWinsockStarted(true);

    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (!m_inFlight)
            return;
        m_watchdogFired = true;
        m_mail->setAction(TMailAction::Cancel_SendMail);
    });
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &RetryDriver::step);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, [this] {
        m_plannedWake = {};
        run(Mode::Due);
    });
    m_files = std::make_unique<FileWorker>(this);
}

void RetryDriver::postFile(std::function<void()> job, std::function<void(const QString&)> then,
                           bool holdsWalk)
{
    if (holdsWalk)
        ++m_pendingFiles;
    m_files->post(std::move(job), [this, then = std::move(then), holdsWalk](const QString& error) {
        if (then)
            then(error);
        else if (!error.isEmpty())
            report(error);
        if (holdsWalk)
            fileJobDone();
    });
}

void RetryDriver::fileJobDone()
{
    if (--m_pendingFiles == 0 && m_active && !m_inFlight)
        postStep(); // the walk goes on once the files say what happened
}

RetryDriver::~RetryDriver()
{
    // The component goes before the claim it may be sending: no handler may run on a half
    // destroyed driver.
    m_mail->OnMailInfo = nullptr;
    m_mail->OnMailError = nullptr;
    m_mail->OnDone = nullptr;
    delete m_mail;
    m_mail = nullptr;
}

void RetryDriver::report(const QString& text) const
{
    if (m_options.reportError)
        m_options.reportError(text);
}

void RetryDriver::run(Mode mode)
{
    startRun(Request{mode, false, {}});
}

void RetryDriver::retryNow(const QStringList& ids)
{
    Request r{Mode::All, true, {}};
    for (const QString& id : ids)
        r.ids.insert(id);
    startRun(r);
}

void RetryDriver::startRun(const Request& request)
{
    if (m_stopping)
        return;
    if (m_active) {
        // Merged into one request after this run: the widest mode, the union of limits.
        if (!m_next) {
            m_next = request;
            return;
        }
        m_next->mode = std::max(m_next->mode, request.mode);
        if (!request.limited)
            m_next->limited = false;
        if (m_next->limited)
            m_next->ids.unite(request.ids);
        else
            m_next->ids.clear();
        return;
    }
    m_wake.stop();
    m_plannedWake = {};
    m_active = true;
    m_request = request;
    m_runStart = m_options.clock().toUTC();
    m_maxAge = m_options.maxAgeSeconds ? m_options.maxAgeSeconds() : 0;
    m_tried.clear();
    m_waitingSince = {};
    m_tally = {};
    m_chains.clear();
    m_chainIndex = 0;
    m_seenChains.clear();
    m_heldElsewhere = false;
    m_earliestDue = {};
    m_earliestKnown = !request.limited;
    // What a dead writer left is old by definition: looked for now and then, not at every
    // run of the timer.
    if (!m_lastSweep.isValid() || m_lastSweep.secsTo(m_runStart) >= kSweepEverySeconds ||
        m_lastSweep > m_runStart) {
        m_lastSweep = m_runStart;
        // A look into every chain's directory: on the file thread, and the walk begins after it.
        postFile([directory = m_box.directory(), now = m_runStart] { Outbox(directory).sweep(now); });
    }
    m_chains = m_box.chains();
    postStep(); // waits for the file jobs pending
}

void RetryDriver::stop()
{
    m_stopping = true;
    m_next.reset();
    m_automatic = false;
    m_wake.stop();
    m_plannedWake = {};
    if (m_inFlight) {
        // Its OnDone ends the message and then the run.
        m_mail->setAction(TMailAction::Cancel_SendMail);
        return;
    }
    if (m_active && m_pendingFiles == 0) {
        m_stepTimer.stop();
        finishRun();
    } // else the last pending file job's step ends the run
}

void RetryDriver::postStep(int ms)
{
    // Restarting the single-shot timer replaces a step already pending, so no two are ever queued.
    // Even with 0 ms the step runs from the event loop and not inside the caller.
    m_stepTimer.start(ms);
}

bool RetryDriver::expired(const Message& m, const QDateTime& now) const
{
    // An age equal to the limit already counts: with a limit of 3600, a message queued at 10:00:00
    // expires at 11:00:00. A limit of 0 or a missing queue time means it does not expire.
    return m_maxAge > 0 && m.firstQueued.isValid() && m.firstQueued.secsTo(now) >= m_maxAge;
}

bool RetryDriver::inScope(const Message& m) const
{
    if (!m_request.limited)
        return true;
    for (const QString& id : m_request.ids) {
        const QString chain = id.section(u'/', 0, 0);
        // An id reads "chain/part" and admits that part and the ones before it, as they must go
        // first: "abc/3" lets parts 1 to 3 of abc through and stops at part 4.
        if (chain.toLatin1() == m.chain && id.section(u'/', 1, 1).toInt() >= m.part)
            return true;
    }
    return false;
}

bool RetryDriver::eligible(const Outbox::Entry& e, const QDateTime& now) const
{
    const Message& m = e.message;
    switch (m_request.mode) {
    case Mode::Due: {
        // An id without an entry gives an invalid date, which means no hold. Only Due honours
        // holds; the other two modes try the message regardless.
        const QDateTime notBefore = m_notBefore.value(e.id);
        return !m.failed && m.nextAttempt <= now && (!notBefore.isValid() || notBefore <= now);
    }
    case Mode::Waiting:
        return !m.failed;
    case Mode::All:
        // Someone (another --flush, the window) has tried it since this run began.
        return !(m.lastAttempt.isValid() && m.lastAttempt > m_runStart);
    }
    return false;
}

// Marks the message given up; false when it could not be (held elsewhere, unwritable).
bool RetryDriver::giveUp(const QString& id)
{
    std::unique_ptr<Claim> claim = m_box.claim(id);
    if (!claim)
        return false;
    Message m = claim->message();
    if (m.failed)
        return true;
    m.failed = true;
    if (!guarded([&] { claim->update(m); }))
        return false;
    ++m_tally.failed;
    emit changed();
    return true;
}

// The parts after a given-up one can never go without it: they are given up too, and go
// again only with it (the user's retry, --flush).
void RetryDriver::giveUpRest(const QList<Outbox::Entry>& entries, qsizetype from)
{
    for (qsizetype k = from; k < entries.size(); ++k) {
        if (!entries[k].damaged && !entries[k].message.failed)
            giveUp(entries[k].id);
    }
}

void RetryDriver::noteDue(const Outbox::Entry& e)
{
    if (e.damaged || e.message.failed)
        return;
    QDateTime due = e.message.nextAttempt;
    const QDateTime notBefore = m_notBefore.value(e.id);
    if (notBefore.isValid() && notBefore > due)
        due = notBefore;
    if (!m_earliestDue.isValid() || due < m_earliestDue)
        m_earliestDue = due;
}

RetryDriver::Walk RetryDriver::walkChain(const QString& chain, const QDateTime& now)
{
    const bool forced = m_request.mode == Mode::All;
    const QList<Outbox::Entry> entries = m_box.chainEntries(chain);
    // The chain's messages in part order; the first one still waiting stops the walk.
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const Outbox::Entry& e = entries[k];
        if (e.damaged)
            return Walk::Next; // unreadable: it keeps its place until the user deletes it
        const Message& m = e.message;
        if (m.acceptedAt.isValid()) {
            finishAccepted(e.id);
            continue; // the next part may go
        }
        if (!inScope(m))
            return Walk::Next;
        if (m_tried.contains(e.id)) {
            if (m.failed)
                giveUpRest(entries, k + 1);
            else
                noteDue(e);
            return Walk::Next;
        }
        if (m.failed && !forced) {
            giveUpRest(entries, k + 1);
            return Walk::Next;
        }
        if (!forced && expired(m, now)) {
            if (giveUp(e.id))
                giveUpRest(entries, k + 1);
            return Walk::Next;
        }
        if (!eligible(e, now)) {
            noteDue(e);
            return Walk::Next;
        }
        Outbox::ClaimResult result = Outbox::ClaimResult::Gone;
        std::unique_ptr<Claim> claim = m_box.claim(e.id, &result);
        switch (result) {
        case Outbox::ClaimResult::Busy:
            m_heldElsewhere = true;
            return Walk::Next;
        case Outbox::ClaimResult::Gone:
            return Walk::Again; // someone delivered or removed it: look again
        case Outbox::ClaimResult::Damaged:
            return Walk::Next;
        case Outbox::ClaimResult::Claimed:
            if (!(claim->message() == m))
                return Walk::Again; // changed since it was read: decide on what it is now
            startSending(std::move(claim));
            return Walk::Sent;
        }
        return Walk::Next;
    }
    return Walk::Next;
}

void RetryDriver::step()
{
    if (!m_active || m_inFlight || m_pendingFiles > 0)
        return; // the last of the pending file jobs steps again
    if (m_stopping) {
        finishRun();
        return;
    }
    const QDateTime now = m_options.clock().toUTC();
    const ServerInForce server = m_options.server ? m_options.server() : ServerInForce{};
    if (server.name.isEmpty()) {
        // Nowhere to send to: the messages keep their schedule until a server is set.
        m_earliestKnown = false;
        finishRun();
        return;
    }

    QElapsedTimer slice;
    slice.start();
    for (;;) {
        while (m_chainIndex < m_chains.size()) {
            if (slice.elapsed() >= kSliceMs) {
                postStep(); // the event loop's turn
                return;
            }
            const QString& chain = m_chains[m_chainIndex];
            m_seenChains.insert(chain);
            switch (walkChain(chain, now)) {
            case Walk::Sent:
                return;
            case Walk::Again:
                postStep();
                return;
            case Walk::Next:
                ++m_chainIndex;
                break;
            }
        }
        // Chains queued since the walk began.
        QStringList fresh;
        for (const QString& chain : m_box.chains()) {
            if (!m_seenChains.contains(chain))
                fresh.append(chain);
        }
        if (fresh.isEmpty())
            break;
        m_chains = fresh;
        m_chainIndex = 0;
    }

    if (m_heldElsewhere && m_options.waitForOthers) {
        if (!m_waitingSince.isValid())
            m_waitingSince = now;
        if (m_waitingSince.msecsTo(now) < m_options.othersWaitLimitMs) {
            // Walked again from the start: the holder may deliver, reschedule or drop it.
            m_heldElsewhere = false;
            m_chains = m_box.chains();
            m_chainIndex = 0;
            m_seenChains.clear();
            postStep(kOthersPollMs);
            return;
        }
    }
    finishRun();
}

std::optional<LogRecord> RetryDriver::logRecord(const QByteArray& result, const Message& m) const
{
    if (!m_options.writeLog)
        return std::nullopt;
    const QByteArray server =
        m_mail->SMTP_Server().isEmpty() && m_options.server ? m_options.server().name : m_mail->SMTP_Server();
    LogRecord record{result, m.to, m.pin, m.from, server, QByteArrayList{m.body}};
    record.utf8 = m.standard;
    return record;
}

void RetryDriver::writeRecord(const QByteArray& result, const Message& m)
{
    const std::optional<LogRecord> record = logRecord(result, m);
    if (record)
        guarded([&] { m_options.writeLog(*record); });
}

// A process died after the server accepted this message: its record (perhaps written
// already) and the removal are done now. It is not sent again.
void RetryDriver::finishAccepted(const QString& id)
{
    std::unique_ptr<Claim> claim = m_box.claim(id);
    if (!claim || !claim->message().acceptedAt.isValid())
        return;
    const Message m = claim->message();
    writeRecord({}, m);
    if (!guarded([&] { claim->remove(); }))
        return;
    ++m_tally.delivered;
    m_tried.insert(id);
    emit messageFinished(id, m, Verdict::Delivered, 0);
    emit changed();
}

void RetryDriver::markWritten(quint64 attempt, const QString& error)
{
    if (!error.isEmpty())
        report(error);
    if (attempt != m_attempt || !m_inFlight)
        return; // that attempt has ended
    // On the disk before the "." goes: a power cut from here on must leave the mark, or the
    // message would go again with no word that it may have arrived. Unwritable, the message
    // is sent unmarked, as before there was a mark (the report says why).
    if (error.isEmpty())
        m_markedInFlight = m_inFlightMarkTime;
    m_mail->releaseFinalDot();
}

void RetryDriver::accept()
{
    // The message is the server's now: the file first says so (a process killed from here on
    // leaves a message that the next run only records and removes), then the record, then
    // the file goes. No moment leaves a failure record or a copy to send again. The three run
    // on the file thread (a rename, an append and an unlink can each block on a busy disk);
    // QUIT and the message's end wait for them, so the file is gone before the session ends.
    m_accepted = true;
    m_acceptPending = true;
    Message m = m_claim->message();
    m.acceptedAt = m_options.clock().toUTC();
    std::optional<LogRecord> record = logRecord({}, m_current);
    struct Outcome {
        QStringList errors;
        QString directory;
    };
    auto outcome = std::make_shared<Outcome>();
    // The mark and the removal need to survive a kill only here, at once: the page cache
    // outlives the process. What a power cut must not undo is the removal, flushed to the disk
    // by the file thread right after; before it is, the file comes back at worst marked in
    // flight (on the disk since before the "."), and goes again with the note that it may have
    // arrived.
    postFile(
        [claim = m_claim, m, record = std::move(record), write = m_options.writeLog, outcome] {
            // Each goes on after a failure of the one before, as the record and the removal
            // always have: the message is delivered whatever the outbox's files say.
            const auto attempt = [&outcome](auto&& job) {
                try {
                    job();
                } catch (const platform::PlatformError& e) {
                    outcome->errors.append(e.text());
                }
            };
            attempt([&] { claim->update(m, false); });
            if (record)
                attempt([&] { write(*record); });
            attempt([&] { outcome->directory = claim->remove(false); });
        },
        [this, outcome](const QString&) {
            for (const QString& error : outcome->errors)
                report(error);
            if (!outcome->directory.isEmpty()) {
                // The walk need not wait for it: the file is gone for every reader already, and
                // the next message's mark, queued after it on the file thread, cannot reach the
                // disk first.
                postFile(
                    [directory = outcome->directory] {
                        if (!platform::syncDirectory(directory))
                            platform::throwCannotWrite(directory);
                    },
                    {}, false);
            }
            m_acceptPending = false;
            emit changed();
            m_mail->releaseQuit();
            if (m_doneWhileAccepting) {
                m_doneWhileAccepting = false;
                finishMessage();
            }
        });
}

void RetryDriver::startSending(std::unique_ptr<Claim> claim)
{
    m_claim = std::move(claim);
    // The files the claim is done with are closed on the file thread: the last close of a
    // replaced or removed file frees its inode, which can wait tens of milliseconds for a busy
    // disk's journal.
    m_claim->retireDescriptorsTo([files = m_files.get()](platform::FileDescriptor fd) {
        auto held = std::make_shared<platform::FileDescriptor>(std::move(fd));
        files->post([held] { held->reset(); }, [](const QString&) {});
    });
    m_current = m_claim->message();
    m_currentId = m_current.id();
    m_waitingSince = {};
    m_watchdogFired = false;
    m_accepted = false;
    m_acceptPending = false;
    m_doneWhileAccepting = false;
    m_markedInFlight = {};
    m_watch.finish(0);
    const ServerInForce server = m_options.server ? m_options.server() : ServerInForce{};
    const bool filled = guarded([&] {
        QString attachmentDir;
        if (!m_current.attachments.isEmpty()) {
            // The copies' directory must be plain ASCII (see fillComponent).
            const QString base = isAscii(QDir::tempPath()) ? QDir::tempPath() : m_box.directory();
            m_attachments =
                std::make_unique<QTemporaryDir>(base + QStringLiteral("/.quillpod-attach-XXXXXX"));
            if (!m_attachments->isValid() || !isAscii(m_attachments->path()))
                platform::throwCannotWrite(base);
            attachmentDir = m_attachments->path();
        }
        fillComponent(*m_mail, m_current, attachmentDir);
    });
    if (!filled) {
        m_notBefore.insert(m_currentId, m_options.clock().toUTC().addSecs(backoffSeconds(1)));
        m_tried.insert(m_currentId);
        m_claim.reset();
        m_attachments.reset();
        postStep();
        return;
    }
    if (m_options.prepare)
        m_options.prepare(*m_mail);
    m_mail->setSMTP_Server(server.name);
    m_mail->SMTP_Port = server.port;
    if (m_current.inFlightSince.isValid()) {
        // A process died with this message in flight: the server may have it. That attempt
        // gets its record now, the message a note, and it goes again.
        writeRecord(kInterruptedResult, m_current);
        Message m = m_current;
        m.maybeDeliveredSince = m.inFlightSince;
        m.inFlightSince = {};
        ++m.attempts;
        if (!m.lastAttempt.isValid() || m.lastAttempt < m.maybeDeliveredSince)
            m.lastAttempt = m.maybeDeliveredSince;
        if (guarded([&] { m_claim->update(m); }))
            m_current = m;
        emit changed();
    }
    // The in-flight mark goes to the disk while the dialogue and the text run; only the final
    // "." waits for it (markWritten).
    Message marked = m_current;
    marked.inFlightSince = m_options.clock().toUTC();
    m_inFlightMarkTime = marked.inFlightSince;
    const std::shared_ptr<Claim> held = m_claim;
    const quint64 attempt = ++m_attempt;
    postFile([held, marked] { held->update(marked); },
             [this, attempt](const QString& error) { markWritten(attempt, error); });
    m_inFlight = true;
    if (m_options.transactionLimitMs > 0)
        m_watchdog.start(m_options.transactionLimitMs);
    m_mail->holdFinalDot();
    m_mail->holdQuit();
    m_mail->setAction(TMailAction::Send_Mail);
}

void RetryDriver::finishMessage()
{
    m_inFlight = false;
    m_watchdog.stop();
    const int code = m_mail->LastError;
    Observed observed = m_watch.finish(code);
    observed.accepted = observed.accepted || m_accepted;
    Verdict verdict = m_accepted ? Verdict::Delivered : classify(observed);
    if (verdict != Verdict::Delivered && (m_watchdogFired || m_stopping))
        verdict = Verdict::Transient; // our own limit or our own end, not the user's cancel
    const QDateTime now = m_options.clock().toUTC();
    // A failure reply to the "." says the server does not have it; no answer leaves it open.
    const bool afterDot = verdict != Verdict::Delivered && mayHaveBeenDelivered(observed);

    if (!m_accepted) {
        QByteArray result = delivery::resultText(code);
        if (afterDot && !result.isEmpty())
            result += kMaybeDeliveredSuffix;
        writeRecord(result, m_current);
    }

    Message m = m_current;
    if (verdict == Verdict::Delivered) {
        ++m_tally.delivered;
        if (m_claim && !m_accepted) {
            const std::shared_ptr<Claim> claim =
                m_claim; // the acceptance was not reported (no information code)
            postFile([claim] { claim->remove(); });
        }
    } else if (m_claim) {
        ++m.attempts;
        m.lastAttempt = now;
        m.lastCode = code;
        m.lastReply = observed.rejectedReply.isEmpty() ? observed.failedReply : observed.rejectedReply;
        m.inFlightSince = {};
        if (afterDot)
            m.maybeDeliveredSince = m_markedInFlight.isValid() ? m_markedInFlight : now;
        if (m_stopping) {
            // Abandoned by our own end: it keeps its turn for the next run.
        } else if (verdict == Verdict::Permanent) {
            m.failed = true;
        } else {
            m.nextAttempt = now.addSecs(backoffSeconds(m.attempts));
            m.failed = expired(m, now);
        }
        if (m.failed)
            ++m_tally.failed;
        else
            ++m_tally.deferred;
        const std::shared_ptr<Claim> claim = m_claim;
        postFile(
            [claim, m] { claim->update(m); },
            [this, id = m_currentId, later = now.addSecs(backoffSeconds(m.attempts))](const QString& error) {
                if (error.isEmpty())
                    return;
                report(error);
                m_notBefore.insert(id, later);
            });
    }
    m_claim.reset();
    m_attachments.reset();
    m_tried.insert(m_currentId);
    m_accepted = false;
    m_markedInFlight = {};
    emit messageFinished(m_currentId, m, verdict, code);
    emit changed();
    postStep();
}

void RetryDriver::finishRun()
{
    m_active = false;
    emit runFinished();
    if (m_stopping)
        return;
    if (m_next) {
        const Request next = *m_next;
        m_next.reset();
        startRun(next);
        return;
    }
    if (m_automatic)
        scheduleWake(!m_earliestKnown);
}

void RetryDriver::setAutomatic(bool on)
{
    m_automatic = on && !m_stopping;
    if (!m_automatic) {
        m_wake.stop();
        m_plannedWake = {};
    } else if (!m_active) {
        scheduleWake(true);
    }
}

void RetryDriver::scheduleWake(bool scan)
{
    const QDateTime now = m_options.clock().toUTC();
    qint64 delay = kMaxWakeMs;
    if (scan) {
        // Only the first message of each chain still waiting can be due.
        m_earliestDue = {};
        for (const QString& chain : m_box.chains()) {
            for (const Outbox::Entry& e : m_box.chainEntries(chain, 1))
                noteDue(e); // a damaged or given-up head holds its chain back
        }
    }
    if (m_earliestDue.isValid())
        delay = std::min(delay, now.msecsTo(m_earliestDue));
    delay = std::clamp<qint64>(delay, 1000, kMaxWakeMs);
    m_plannedWake = now.addMSecs(delay);
    m_wake.start(int(delay));
}

} // namespace delivery
