#include "cli/CliOutbox.h"

#include "cli/CliOptions.h"
#include "cli/CliSecrets.h"
#include "cli/SignalCancel.h"

#include "config/Settings.h"
#include "delivery/OutboxText.h"
#include "delivery/Retry.h"
#include "delivery/SendLog.h"
#include "delivery/SendSequence.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/ProgramHome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace mail;

namespace cli
{

namespace
{

// The longest a signalled flush takes to end.
constexpr int kStopWithinMs = 80;

QString stateOf(const delivery::Outbox::Entry& e)
{
    if (e.damaged)
        return QStringLiteral("damaged");
    return e.message.failed ? QStringLiteral("failed") : QStringLiteral("waiting");
}

// One line per message, tab-separated: id, state, attempts, next attempt, destination,
// last error, first line of the body.
int listOutbox(const Console& console)
{
    const delivery::Outbox box(delivery::Outbox::homeDirectory());
    for (const delivery::Outbox::Entry& e : box.list()) {
        const delivery::Message& m = e.message;
        console.out(QStringList{e.id, stateOf(e), QString::number(m.attempts),
                                delivery::localTimeText(m.nextAttempt), delivery::shownText(m, m.to),
                                delivery::listErrorText(e), delivery::shownText(m, m.firstLine())}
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
    if (const auto refused = planDelivery(o, &delivery))
        return console.refuse(*refused);
    const quint16 port = config::effectivePort(delivery.delivery);
    auto serverNow = [&o, port] {
        return delivery::ServerInForce{o.server.value_or(config::read().server), port};
    };
    const QByteArray server = serverNow().name;
    if (server.isEmpty()) {
        const auto failed = delivery::checkInputs({"-", "-", {}, "-", {}});
        console.error(failed->status + QStringLiteral(": ") + failed->message);
        return kExitInput;
    }
    delivery::Outbox box(delivery::Outbox::homeDirectory());
    if (box.count() > 0) {
        if (const auto refused = readKeyringPassword(server, &delivery))
            return console.refuse(*refused);
    }
    const QString logPath = platform::filePath(platform::kLogName);
    delivery::RetryOptions options;
    options.server = serverNow;
    options.writeLog = [logPath](const delivery::LogRecord& record) {
        delivery::appendLogRecord(logPath, record);
    };
    options.reportError = [&console](const QString& text) { console.error(text); };
    options.maxAgeSeconds = [] { return qint64(config::readQueueHours()) * 3600; };
    // Another process sending a message now: wait for it, to know how the outbox ends up.
    options.waitForOthers = true;
    delivery::RetryDriver driver(box, options);
    applyDelivery(*driver.mail(), delivery); // its port is the server's in force, the same
    QObject::connect(
        &driver, &delivery::RetryDriver::messageFinished,
        [&console](const QString& id, const delivery::Message& m, delivery::Verdict verdict, int code) {
            QString what;
            switch (verdict) {
            case delivery::Verdict::Delivered:
                what = QStringLiteral("送信完了");
                break;
            case delivery::Verdict::Transient:
            case delivery::Verdict::Permanent:
                what = QString::fromLatin1(delivery::resultText(code));
                what += m.failed ? QStringLiteral(" (送信できませんでした)")
                                 : QStringLiteral(" (次回 ") + delivery::localTimeText(m.nextAttempt) + u')';
                break;
            }
            console.note(id + QStringLiteral(" ") + delivery::shownText(m, m.to) + QStringLiteral(": ") +
                         what);
        });
    QObject::connect(&driver, &delivery::RetryDriver::runFinished, [] { QCoreApplication::exit(0); });
    // SIGINT and SIGTERM end the flush as they end a send: the transaction in flight is
    // cancelled (an accepted one is already recorded and removed), its message keeps its
    // file, and the process ends at once; a second signal ends it without all that.
    bool interrupted = false;
    QTimer cutOff;
    cutOff.setSingleShot(true);
    QObject::connect(&cutOff, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    SignalCancel stopSignals([&] {
        interrupted = true;
        driver.stop();
        // Every file is whole at any moment; a server slow to take the cancel is not waited for.
        cutOff.start(kStopWithinMs);
    });
    driver.run(delivery::RetryDriver::Mode::All);
    if (driver.running())
        QCoreApplication::exec();
    if (interrupted) {
        console.error(
            programError(QStringLiteral("interrupted; %1 message(s) still in the outbox").arg(box.count())));
        return box.count() > 0 ? kExitQueued : kExitSent;
    }

    bool waiting = false;
    bool left = false;
    for (const delivery::Outbox::Entry& e : box.list()) {
        left = true;
        waiting = waiting || (!e.damaged && !e.message.failed);
    }
    return !left ? kExitSent : waiting ? kExitQueued : kExitFailed;
}

} // namespace

FailureQueue::FailureQueue(SendMail& mail, const Console& console)
    : m_console(console), m_box(delivery::Outbox::homeDirectory()),
      m_keeper(mail, m_box, [] { return QDateTime::currentDateTimeUtc(); })
{
}

int FailureQueue::keep(int partIndex, int partCount, const QByteArrayList& laterParts,
                       const delivery::Keeper::LaterEnvelope& later)
{
    try {
        return m_keeper.keepIfTransient(partIndex, partCount, laterParts, later);
    } catch (const platform::PlatformError& e) {
        m_console.error(programError(e.text()));
        return delivery::kNotKept;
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
        platform::setOverride(o.home);
    }
    try {
        return o.list ? listOutbox(console) : flushOutbox(o, console);
    } catch (const platform::PlatformError& e) {
        console.error(programError(e.text()));
        return kExitFailed;
    }
}

} // namespace cli
