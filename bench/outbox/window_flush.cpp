// bench/outbox_bench.sh's window: the real program's windows (offscreen) on a program home
// whose outbox holds the queued messages; the start-up retry delivers them through the
// server of the home's settings. Prints one line:
//   WINDOW messages=<n> seconds=<wall> cpu=<user+system> longest_ms=<longest stretch the
//   main thread did not get to a 1 ms timer> over50=<stretches longer than 50 ms>
//   longest_cpu_ms=<the main thread's CPU time within that stretch> longest_waits=<its
//   voluntary context switches then (it waited for something)> longest_preempted=<its
//   involuntary ones (other threads had the core)>
// The stretches are measured from the retry's start to the empty outbox. With --shown the
// outbox window (送信待ち) is open meanwhile, as a user watching the messages go would have it.
#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "gui/Application.h"
#include "gui/OutboxWindow.h"
#include "platform/ProgramHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

namespace
{

struct ThreadTimes {
    qint64 cpuUs = 0;
    long waits = 0;
    long preempted = 0;
};

ThreadTimes threadTimes()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec,
            u.ru_nvcsw, u.ru_nivcsw};
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const bool shown = argc == 3 && qstrcmp(argv[2], "--shown") == 0;
    if (argc != 2 && !shown) {
        std::fprintf(stderr, "usage: bench_outbox_window HOME [--shown]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    platform::setOverride(QString::fromLocal8Bit(argv[1]));
    const int total = delivery::Outbox(delivery::Outbox::homeDirectory()).count();

    gui::Application app(QStringList{});
    delivery::RetryDriver* retry = app.retry();
    if (shown)
        app.outboxWindow()->show();
    QElapsedTimer clock;
    clock.start();
    qint64 started = -1, last = 0, longest = 0;
    int over50 = 0;
    double cpuAtStart = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    ThreadTimes lastTimes, longestTimes;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const ThreadTimes times = threadTimes();
        if (started < 0) {
            if (!retry->running())
                return;
            started = now;
            cpuAtStart = cpuSeconds();
        } else {
            if (now - last > longest) {
                longest = now - last;
                longestTimes = {times.cpuUs - lastTimes.cpuUs, times.waits - lastTimes.waits,
                                times.preempted - lastTimes.preempted};
            }
            over50 += now - last > 50 ? 1 : 0;
        }
        last = now;
        lastTimes = times;
    });
    QObject::connect(retry, &delivery::RetryDriver::runFinished, [&] {
        if (delivery::Outbox(delivery::Outbox::homeDirectory()).count() == 0 || started >= 0)
            QCoreApplication::exit(0);
    });
    probe.start();
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    const int rc = QCoreApplication::exec();
    const double seconds = double(clock.elapsed() - started) / 1000.0;
    std::printf("WINDOW messages=%d left=%d seconds=%.3f cpu=%.3f longest_ms=%lld over50=%d "
                "longest_cpu_ms=%lld longest_waits=%ld longest_preempted=%ld\n",
                total, delivery::Outbox(delivery::Outbox::homeDirectory()).count(), seconds,
                cpuSeconds() - cpuAtStart, static_cast<long long>(longest), over50,
                static_cast<long long>(longestTimes.cpuUs / 1000), longestTimes.waits,
                longestTimes.preempted);
    return rc;
}
