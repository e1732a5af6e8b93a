#include "config/SecretCommand.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include <unistd.h>

namespace config
{

namespace
{

std::optional<QByteArray> takeLine(QProcess& p)
{
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QByteArray out = p.readAllStandardOutput();
    QByteArray line = firstLine(out);
    out.fill('\0');
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

void startShell(QProcess& p, const QString& command)
{
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A command that reads its input sees the end at once instead of waiting for the limit.
    p.closeWriteChannel();
}

// The command of a window: in a process group of its own, so that stopping it stops what it
// started too (a token command is often a pipeline or a helper that waits for a browser).
// The blocking form of quillpod-send keeps its command in the terminal's group, where a
// command may ask on the terminal.
void startShellAlone(QProcess& p, const QString& command)
{
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    startShell(p, command);
}

void stopGroup(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    if (const qint64 pid = p.processId(); pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    p.kill();
    p.waitForFinished(1000);
}

} // namespace

QByteArray firstLine(const QByteArray& text)
{
    const qsizetype end = text.indexOf('\n');
    QByteArray line = end < 0 ? text : text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

std::optional<QByteArray> commandFirstLine(const QString& command, int limitMs)
{
    QProcess p;
    startShell(p, command);
    if (!p.waitForStarted(10000))
        return std::nullopt;
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    return takeLine(p);
}

void runCommandFirstLine(const QString& command, QObject* context,
                         std::function<void(std::optional<QByteArray>)> done, int limitMs)
{
    // The process belongs to the context, so it ends with it, and so does everything it
    // started; the answer is given once, and not at all once the context is going (a process
    // killed by its destruction still says it has finished).
    auto* p = new QProcess(context);
    QObject::connect(context, &QObject::destroyed, p, [p] { stopGroup(*p); });
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    QPointer<QObject> alive(context);
    auto answer = [p, alive, done = std::move(done)](const std::optional<QByteArray>& line) mutable {
        if (!done || !alive)
            return;
        auto call = std::move(done);
        done = nullptr;
        p->deleteLater();
        call(line);
    };
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    QObject::connect(p, &QProcess::finished, p, [p, shared] { (*shared)(takeLine(*p)); });
    QObject::connect(p, &QProcess::errorOccurred, p, [shared](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            (*shared)(std::nullopt);
    });
    QObject::connect(limit, &QTimer::timeout, p, [p, shared] {
        p->disconnect();
        stopGroup(*p);
        (*shared)(std::nullopt);
    });
    limit->start(limitMs);
    startShellAlone(*p, command);
}

} // namespace config
