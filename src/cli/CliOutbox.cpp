#include "cli/CliOutbox.h"

#include "cli/CliOptions.h"
#include "cli/CliSecrets.h"

#include "config/Settings.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/ProgramHome.h"
#include "send/OutboxText.h"
#include "send/Retry.h"
#include "send/SendLog.h"
#include "send/SendSequence.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace mail;

namespace cli
{

namespace
{

QString programError(const QString& text)
{
    return QStringLiteral("quillpod-send: ") + text;
}

QString stateOf(const outbox::Outbox::Entry& e)
{
    if (e.damaged)
        return QStringLiteral("damaged");
    return e.message.failed ? QStringLiteral("failed") : QStringLiteral("waiting");
}

// One line per message, tab-separated: id, state, attempts, next attempt, destination,
// last error, first line of the body.
int listOutbox(const Console& console)
{
    const outbox::Outbox box(outbox::Outbox::homeDirectory());
    for (const outbox::Outbox::Entry& e : box.list()) {
        const outbox::Message& m = e.message;
        console.out(QStringList{e.id, stateOf(e), QString::number(m.attempts),
                                outbox::localTimeText(m.nextAttempt), codec::fromSjis(m.to),
                                outbox::lastErrorText(m), codec::fromSjis(m.firstLine())}
                        .join(u'\t'));
    }
    return kExitSent;
}

int flushOutbox(const Options& o, const Console& console)
{
    // The delivery (port, security, login) of the command line and the settings, decided
    // once; the server in force: the command line's, else the settings' as they are when
    // each message goes out.
    DeliveryPlan delivery;
    const QString refusal = planDelivery(o, &delivery);
    if (!refusal.isEmpty()) {
        console.error(programError(refusal));
        return kExitInput;
    }
    const quint16 port = settings::effectivePort(delivery.delivery);
    auto serverNow = [&o, port] {
        return outbox::ServerInForce{o.server.value_or(settings::read().server), port};
    };
    const QByteArray server = serverNow().name;
    if (server.isEmpty()) {
        const auto failed = sendseq::checkInputs({"-", "-", {}, "-", {}});
        console.error(failed->status + QStringLiteral(": ") + failed->message);
        return kExitInput;
    }
    outbox::Outbox box(outbox::Outbox::homeDirectory());
    if (!box.list().isEmpty()) {
        const QString noPassword = readKeyringPassword(server, &delivery);
        if (!noPassword.isEmpty()) {
            console.error(programError(noPassword));
            return kExitInput;
        }
    }
    const QString logPath = home::filePath(home::kLogName);
    outbox::RetryOptions options;
    options.server = serverNow;
    options.writeLog = [logPath](const LogRecord& record) { appendLogRecord(logPath, record); };
    options.reportError = [&console](const QString& text) { console.error(text); };
    options.maxAgeSeconds = [] { return qint64(settings::readQueueHours()) * 3600; };
    // Another process sending a message now: wait for it, to know how the outbox ends up.
    options.waitForOthers = true;
    outbox::RetryDriver driver(box, options);
    applyDelivery(*driver.mail(), delivery); // its port is the server's in force, the same
    QObject::connect(
        &driver, &outbox::RetryDriver::messageFinished,
        [&console](const QString& id, const outbox::Message& m, outbox::Verdict verdict, int code) {
            QString what;
            switch (verdict) {
            case outbox::Verdict::Delivered:
                what = QStringLiteral("送信完了");
                break;
            case outbox::Verdict::Transient:
            case outbox::Verdict::Permanent:
                what = QString::fromLatin1(sendseq::resultText(code));
                what += m.failed ? QStringLiteral(" (送信できませんでした)")
                                 : QStringLiteral(" (次回 ") + outbox::localTimeText(m.nextAttempt) + u')';
                break;
            }
            console.note(id + QStringLiteral(" ") + codec::fromSjis(m.to) + QStringLiteral(": ") + what);
        });
    QObject::connect(&driver, &outbox::RetryDriver::runFinished, [] { QCoreApplication::exit(0); });
    driver.run(outbox::RetryDriver::Mode::All);
    if (driver.running())
        QCoreApplication::exec();

    bool waiting = false;
    bool left = false;
    for (const outbox::Outbox::Entry& e : box.list()) {
        left = true;
        waiting = waiting || (!e.damaged && !e.message.failed);
    }
    return !left ? kExitSent : waiting ? kExitQueued : kExitFailed;
}

} // namespace

FailureQueue::FailureQueue(SendMail& mail, const Console& console)
    : m_console(console), m_box(outbox::Outbox::homeDirectory()),
      m_keeper(mail, m_box, [] { return QDateTime::currentDateTimeUtc(); })
{
}

int FailureQueue::keep(int partIndex, int partCount, const QByteArrayList& laterParts,
                       const outbox::Keeper::LaterEnvelope& later)
{
    try {
        return m_keeper.keepIfTransient(partIndex, partCount, laterParts, later);
    } catch (const qp::PlatformError& e) {
        m_console.error(programError(e.text()));
        return 0;
    }
}

int queuedExitStatus(int errorCount, int queued, bool otherFailure)
{
    if (queued <= 0)
        return errorCount > 0 || otherFailure ? kExitFailed : kExitSent;
    // One failure made the kept messages; any other one was not kept.
    return errorCount > 1 || otherFailure ? kExitFailed : kExitQueued;
}

int runOutbox(const Options& o, const Console& console)
{
    if (!o.home.isEmpty()) {
        if (!QFileInfo(o.home).isDir()) {
            console.error(programError(QStringLiteral("the home %1 is not a directory").arg(o.home)));
            return kExitInput;
        }
        home::setOverride(o.home);
    }
    try {
        return o.list ? listOutbox(console) : flushOutbox(o, console);
    } catch (const qp::PlatformError& e) {
        console.error(programError(e.text()));
        return kExitFailed;
    }
}

} // namespace cli
