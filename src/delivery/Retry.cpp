/*
 * Drives the outbox's retries as a chain of timer steps. A run starts in startRun, and each step
 * lists the outbox again, claims at most one message and hands it to startSending. The mail
 * component's callbacks then lead to finishMessage, which records the outcome and posts the next
 * step, until a step finds nothing to send and finishRun ends the run. m_active covers the whole
 * run and m_inFlight a single transaction, while m_claim holds the message from its claim until
 * its outcome is stored.
 */
#include "delivery/Retry.h"

#include "delivery/OutboxKeeper.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "platform/Failure.h"

#include <QDir>
#include <QTemporaryDir>

using namespace mail;

namespace delivery
{

namespace
{

constexpr int kMaxWakeMs = 60 * 1000;
constexpr int kOthersPollMs = 200;

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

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
        if (info != Info_MailSent || !m_claim)
            return;
        // Accepted: gone from the outbox before anything else can go wrong.
        try {
            m_claim->remove();
        } catch (const platform::PlatformError& e) {
            report(e.text());
        }
    };
    m_mail->OnMailError = [this](QObject*, SendMailError error, const QByteArray& addinfo) {
        m_watch.error(error, addinfo);
    };
    m_mail->OnDone = [this](QObject*) {
        if (m_inFlight)
            finishMessage();
    };
    m_mail->setWinsockStarted(true);

    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (!m_inFlight)
            return;
        // Set before the cancel, because finishMessage reads it to tell this cancel from the
        // user's, and the component may report done as a result of the next call.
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
    if (m_active) {
        // Merged into one request after this run: the widest mode, the union of limits.
        if (!m_next) {
            m_next = request;
            return;
        }
        // std::max relies on the order in which Mode is declared, Due < Waiting < All. A new mode
        // must be placed by how much it takes in.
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
    // Taken once for the whole run, since All compares each message's last attempt with this
    // moment. m_notBefore is not cleared with the per-run state below: its holds have to outlast
    // the run that set them.
    m_runStart = m_options.clock().toUTC();
    m_maxAge = m_options.maxAgeSeconds ? m_options.maxAgeSeconds() : 0;
    m_tried.clear();
    m_waitingSince = {};
    m_tally = {};
    try {
        m_box.sweep(m_runStart);
    } catch (const platform::PlatformError& e) {
        report(e.text());
    }
    postStep();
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
    // Someone else gave it up after the listing. The caller may move on to the next part, but this
    // run's tally does not count it.
    if (m.failed)
        return true;
    m.failed = true;
    try {
        claim->update(m);
    } catch (const platform::PlatformError& e) {
        report(e.text());
        return false;
    }
    ++m_tally.failed;
    emit changed();
    return true;
}

void RetryDriver::step()
{
    if (!m_active || m_inFlight)
        return;
    const QDateTime now = m_options.clock().toUTC();
    const QList<Outbox::Entry> entries = m_box.list();
    bool heldElsewhere = false;
    const bool forced = m_request.mode == Mode::All;
    const ServerInForce server = m_options.server ? m_options.server() : ServerInForce{};
    if (server.name.isEmpty()) {
        // Nowhere to send to: the messages keep their schedule until a server is set.
        finishRun();
        return;
    }

    // Each pass handles one group of adjacent entries with the same chain, so this relies on the
    // listing keeping a chain's messages together. In the inner loop, continue lets the next part
    // have its turn, while break blocks the rest of this chain only.
    for (qsizetype i = 0; i < entries.size();) {
        const QByteArray chain = entries[i].message.chain;
        qsizetype end = i;
        while (end < entries.size() && entries[end].message.chain == chain)
            ++end;
        // The chain's messages in part order; the first one still waiting stops the walk.
        for (qsizetype k = i; k < end; ++k) {
            const Outbox::Entry& e = entries[k];
            if (e.damaged)
                break; // unreadable: it keeps its place until the user deletes it
            const Message& m = e.message;
            if (!inScope(m))
                break;
            // Without this check, a Waiting run would pick a message it has just rescheduled again
            // at once and never end. It also holds back, for the rest of the run, a message that
            // was delivered but whose file could not be removed.
            if (m_tried.contains(e.id)) {
                if (m.failed)
                    continue;
                break;
            }
            if (m.failed && !forced)
                continue;
            if (!forced && expired(m, now)) {
                if (giveUp(e.id))
                    continue;
                break; // still waiting as far as the chain is concerned
            }
            if (!eligible(e, now))
                break;
            Outbox::ClaimResult result = Outbox::ClaimResult::Gone;
            std::unique_ptr<Claim> claim = m_box.claim(e.id, &result);
            switch (result) {
            case Outbox::ClaimResult::Busy:
                // Only noted here: the walk goes on to the other chains, and the wait below begins
                // once none of them has anything to send.
                heldElsewhere = true;
                break;
            case Outbox::ClaimResult::Gone:
                postStep(); // someone delivered or removed it: look again
                return;
            case Outbox::ClaimResult::Damaged:
                break;
            case Outbox::ClaimResult::Claimed:
                if (!(claim->message() == m)) {
                    postStep(); // changed since the listing: decide on what it is now
                    return;
                }
                startSending(std::move(claim));
                return;
            }
            // The breaks inside the switch leave only the switch. This one ends the chain's walk
            // for Busy and Damaged, so that later parts do not overtake the message.
            break;
        }
        i = end;
    }

    if (heldElsewhere && m_options.waitForOthers) {
        if (!m_waitingSince.isValid())
            m_waitingSince = now;
        // The time runs from the first step that found nothing but held messages, and startSending
        // resets it. With the defaults, the 6 minutes outlast the 5 that another driver's
        // transaction may take before its watchdog cancels it.
        if (m_waitingSince.msecsTo(now) < m_options.othersWaitLimitMs) {
            postStep(kOthersPollMs);
            return;
        }
    }
    finishRun();
}

void RetryDriver::startSending(std::unique_ptr<Claim> claim)
{
    m_claim = std::move(claim);
    m_current = m_claim->message();
    m_currentId = m_current.id();
    m_waitingSince = {};
    m_watchdogFired = false;
    m_watch.finish(0);
    const ServerInForce server = m_options.server ? m_options.server() : ServerInForce{};
    try {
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
    } catch (const platform::PlatformError& e) {
        report(e.text());
        // The stored message is left untouched, so its attempts and schedule do not change. The
        // hold in memory keeps Due runs from failing on it again right away, and m_tried lets this
        // run end.
        m_notBefore.insert(m_currentId, m_options.clock().toUTC().addSecs(backoffSeconds(1)));
        m_tried.insert(m_currentId);
        m_claim.reset();
        m_attachments.reset();
        postStep();
        return;
    }
    if (m_options.prepare)
        m_options.prepare(*m_mail);
    // Set after prepare, so the server read for this message wins over anything prepare put there.
    m_mail->setSMTP_Server(server.name);
    m_mail->SMTP_Port = server.port;
    // Must be true before Send_Mail: OnDone ignores a component that finishes while this is false,
    // and the run would then never go on.
    m_inFlight = true;
    if (m_options.transactionLimitMs > 0)
        m_watchdog.start(m_options.transactionLimitMs);
    m_mail->setAction(TMailAction::Send_Mail);
}

void RetryDriver::finishMessage()
{
    m_inFlight = false;
    m_watchdog.stop();
    const int code = m_mail->LastError;
    const Observed observed = m_watch.finish(code);
    Verdict verdict = classify(observed);
    // A message accepted just as the limit ran out stays delivered.
    if (verdict != Verdict::Delivered && m_watchdogFired)
        verdict = Verdict::Transient; // our own limit, not the user's cancel
    const QDateTime now = m_options.clock().toUTC();

    // The log comes before the outbox update, and its failure is only reported, so that a log that
    // cannot be written does not keep the message from being rescheduled.
    if (m_options.writeLog) {
        try {
            m_options.writeLog(LogRecord{delivery::resultText(code), m_current.to, m_current.pin,
                                         m_mail->FROM_Address, m_mail->SMTP_Server(), m_mail->MailText});
        } catch (const platform::PlatformError& e) {
            report(e.text());
        }
    }

    Message m = m_current;
    if (verdict == Verdict::Delivered) {
        ++m_tally.delivered;
        if (m_claim) {
            try {
                m_claim->remove(); // the acceptance was not reported (no information code)
            } catch (const platform::PlatformError& e) {
                report(e.text());
            }
        }
    } else if (m_claim) {
        ++m.attempts;
        m.lastAttempt = now;
        m.lastCode = code;
        m.lastReply = observed.rejectedReply.isEmpty() ? observed.failedReply : observed.rejectedReply;
        if (verdict == Verdict::Permanent) {
            m.failed = true;
        } else {
            m.nextAttempt = now.addSecs(backoffSeconds(m.attempts));
            // Age is checked again after a passing failure. An All run may send a message past its
            // limit, but if that attempt fails the message is given up again at once.
            m.failed = expired(m, now);
        }
        if (m.failed)
            ++m_tally.failed;
        else
            ++m_tally.deferred;
        try {
            m_claim->update(m);
        } catch (const platform::PlatformError& e) {
            report(e.text());
            // The file still holds the old, already due time. Without this hold, an automatic
            // driver would send the message again at every wake.
            m_notBefore.insert(m_currentId, now.addSecs(backoffSeconds(m.attempts)));
        }
    }
    // Claim and attachment copies go before the signals, so a slot that looks at the outbox does
    // not find the message still held by this driver. Destroying the QTemporaryDir deletes the
    // copies.
    m_claim.reset();
    m_attachments.reset();
    m_tried.insert(m_currentId);
    emit messageFinished(m_currentId, m, verdict, code);
    emit changed();
    postStep();
}

void RetryDriver::finishRun()
{
    // Cleared before the signal, so that a slot calling run() starts a run at once instead of
    // queuing one.
    m_active = false;
    emit runFinished();
    if (m_next) {
        // Copied out first, because startRun takes a reference and may itself fill m_next again.
        const Request next = *m_next;
        m_next.reset();
        startRun(next);
        return;
    }
    if (m_automatic)
        scheduleWake();
}

void RetryDriver::setAutomatic(bool on)
{
    m_automatic = on;
    if (!on) {
        m_wake.stop();
        m_plannedWake = {};
    } else if (!m_active) {
        scheduleWake();
    }
}

void RetryDriver::scheduleWake()
{
    const QDateTime now = m_options.clock().toUTC();
    qint64 delay = kMaxWakeMs;
    for (const Outbox::Entry& e : m_box.list()) {
        if (e.damaged || e.message.failed)
            continue;
        QDateTime due = e.message.nextAttempt;
        const QDateTime notBefore = m_notBefore.value(e.id);
        if (notBefore.isValid() && notBefore > due)
            due = notBefore;
        delay = std::min(delay, now.msecsTo(due));
    }
    // Due in 10 s gives 10000, due in an hour gives 60000, and overdue by 5 s gives -5000, raised
    // to 1000. The floor keeps an overdue message that cannot go yet, such as one held elsewhere,
    // from causing back-to-back runs.
    delay = std::clamp<qint64>(delay, 1000, kMaxWakeMs);
    m_plannedWake = now.addMSecs(delay);
    m_wake.start(int(delay));
}

} // namespace delivery
