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

// The process groups of the commands now running, for the last resort below. Slots are written
// on the event loop's thread only; the handler only reads them.
constexpr int kGroupSlots = 16;
volatile sig_atomic_t g_groups[kGroupSlots] = {};

// A signal that would end the program as by default (no handler of the program's own is in
// place, as in a window, or before quillpod-send's) would leave the commands' groups running
// with parent 1: they are ended first, then the signal takes its default course.
extern "C" void endGroupsAndDie(int signal)
{
    for (int i = 0; i < kGroupSlots; ++i)
        if (const pid_t group = pid_t(g_groups[i]); group > 0)
            ::kill(-group, SIGKILL);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installLastResort()
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {
        };
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue; // the program's own handler, or an ignored signal: theirs to decide
        struct sigaction action {
        };
        action.sa_handler = &endGroupsAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void registerGroup(pid_t group)
{
    installLastResort();
    for (int i = 0; i < kGroupSlots; ++i)
        if (g_groups[i] == 0) {
            g_groups[i] = group;
            return;
        }
}

void unregisterGroup(pid_t group)
{
    for (int i = 0; i < kGroupSlots; ++i)
        if (g_groups[i] == group)
            g_groups[i] = 0;
}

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

// Its answers stop (the one given stands); its end still ends what it left behind.
void silence(QProcess* p)
{
    QObject::disconnect(p, &QProcess::finished, nullptr, nullptr);
    QObject::disconnect(p, &QProcess::readyReadStandardOutput, nullptr, nullptr);
    QObject::disconnect(p, &QProcess::errorOccurred, nullptr, nullptr);
}

// What the shell left in its group when it ended (a `cmd &` it did not wait for) goes with it.
void endLeftovers(pid_t group)
{
    if (group > 0) {
        ::kill(-group, SIGKILL);
        unregisterGroup(group);
    }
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
        silence(p);
        p->deleteLater();
        call(std::move(a));
    };
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    auto tooLong = [p, shared] {
        silence(p);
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
        p, &QProcess::finished, p, [shared, read, tooLong, output](int code, QProcess::ExitStatus status) {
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
        silence(p);
        stopGroup(*p);
        (*shared)({std::nullopt, QStringLiteral("it did not finish within %1 s").arg(limitMs / 1000.0)});
    });
    // The group is the shell's pid (setpgid(0, 0) in the child); known once it has started.
    auto group = std::make_shared<pid_t>(0);
    QObject::connect(p, &QProcess::started, p, [p, group] {
        *group = pid_t(p->processId());
        registerGroup(*group);
    });
    QObject::connect(p, &QObject::destroyed, [group] { endLeftovers(*group); });
    limit->start(limitMs);
    startShell(*p, command);
}

} // namespace config
