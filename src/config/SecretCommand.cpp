#include "config/SecretCommand.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace config
{

namespace
{

// In a process group of its own, so that stopping the command stops what it started too (a
// token command is often a pipeline, or a helper that waits for a browser): a `sleep` left
// behind with parent 1 would outlive the send that asked for it.
void startShell(QProcess& p, const QString& command)
{
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A command that reads its input sees the end at once instead of waiting for the limit.
    p.closeWriteChannel();
}

// SIGKILL to the whole group first (the shell may be gone already while its children run),
// then to the shell itself, which is reaped at once.
void stopGroup(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    if (const qint64 pid = p.processId(); pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    p.kill();
    p.waitForFinished(1000);
}

// The first line as it comes in, never more than the bound plus its line end held; what follows
// the first line end is read and dropped.
struct Output {
    QByteArray head;
    bool lineEnded = false;

    ~Output() { head.fill('\0'); }
    // False once the first line is known to be over the bound.
    bool take(QByteArray chunk)
    {
        if (!lineEnded) {
            const qsizetype end = chunk.indexOf('\n');
            head.append(end < 0 ? chunk : chunk.left(end + 1));
            lineEnded = end >= 0;
        }
        chunk.fill('\0');
        // A CR before the LF is not part of the line.
        return firstLine(head).size() <= kMaxSecretLineBytes;
    }
};

} // namespace

QByteArray firstLine(const QByteArray& text)
{
    const qsizetype end = text.indexOf('\n');
    QByteArray line = end < 0 ? text : text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

void runCommandFirstLine(const QString& command, QObject* context, std::function<void(CommandAnswer)> done,
                         int limitMs)
{
    // The process belongs to the context, so it ends with it, and so does everything it
    // started; the answer is given once, and not at all once the context is going (a process
    // killed by its destruction still says it has finished).
    auto* p = new QProcess(context);
    QObject::connect(context, &QObject::destroyed, p, [p] { stopGroup(*p); });
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    auto output = std::make_shared<Output>();
    QPointer<QObject> alive(context);
    auto answer = [p, alive, done = std::move(done)](CommandAnswer a) mutable {
        if (!done || !alive)
            return;
        auto call = std::move(done);
        done = nullptr;
        p->disconnect();
        p->deleteLater();
        call(std::move(a));
    };
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    auto tooLong = [p, shared] {
        p->disconnect();
        stopGroup(*p);
        (*shared)({std::nullopt,
                   QStringLiteral("its first line is longer than %1 bytes").arg(kMaxSecretLineBytes)});
    };
    auto read = [p, output] { return output->take(p->readAllStandardOutput()); };
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [read, tooLong] {
        if (!read())
            tooLong();
    });
    QObject::connect(
        p, &QProcess::finished, p, [p, shared, read, tooLong, output](int code, QProcess::ExitStatus status) {
            if (!read())
                return tooLong();
            if (status != QProcess::NormalExit)
                return (*shared)({std::nullopt, QStringLiteral("it was ended by a signal")});
            if (code != 0)
                return (*shared)({std::nullopt, QStringLiteral("it exited with status %1").arg(code)});
            QByteArray line = firstLine(output->head);
            if (line.isEmpty())
                return (*shared)({std::nullopt, QStringLiteral("it printed nothing")});
            (*shared)({std::move(line), {}});
        });
    QObject::connect(p, &QProcess::errorOccurred, p, [shared](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            (*shared)({std::nullopt, QStringLiteral("it could not be started")});
    });
    QObject::connect(limit, &QTimer::timeout, p, [p, shared, limitMs] {
        p->disconnect();
        stopGroup(*p);
        (*shared)({std::nullopt, QStringLiteral("it did not finish within %1 s").arg(limitMs / 1000.0)});
    });
    limit->start(limitMs);
    startShell(*p, command);
}

} // namespace config
