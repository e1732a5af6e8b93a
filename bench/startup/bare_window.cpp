// The reference for the start-up benchmark: the least a Qt Widgets program does before its
// window is on screen — one window holding one plain text edit, shown, with nothing read
// from disk. It reports the same line as the program's start-up probe (Application.cpp),
// measured the same way, so bench/startup_bench.sh can put the two side by side.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{

class StartupProbe : public QObject
{
public:
    StartupProbe(QWindow* window, qint64 launchedUs) : QObject(window), m_launchedUs(launchedUs)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window->isExposed() && m_mappedUs < 0) {
            m_mappedUs = nowUs() - m_launchedUs;
            m_mappedCpuUs = cpuUs();
            // Idle: the event loop about to wait with nothing left to do, as the program's probe.
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                    [this] { report(); });
        }
        return false;
    }

private:
    static qint64 nowUs()
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    static qint64 cpuUs()
    {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return qint64(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000;
    }

    void report()
    {
        if (m_reported)
            return;
        m_reported = true;
        // Mapped and ready are one moment here: the reference has nothing to make after its window.
        std::printf(
            "mapped_us=%lld cpu_us=%lld ready_us=%lld ready_cpu_us=%lld idle_us=%lld idle_cpu_us=%lld\n",
            static_cast<long long>(m_mappedUs), static_cast<long long>(m_mappedCpuUs),
            static_cast<long long>(m_mappedUs), static_cast<long long>(m_mappedCpuUs),
            static_cast<long long>(nowUs() - m_launchedUs), static_cast<long long>(cpuUs()));
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    qint64 m_launchedUs;
    qint64 m_mappedUs = -1;
    qint64 m_mappedCpuUs = -1;
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPlainTextEdit(&window));
    window.resize(460, 380);
    window.show();
    if (const QByteArray launched = qgetenv("QUILLPOD_STARTUP_PROBE"); !launched.isEmpty())
        new StartupProbe(window.windowHandle(), launched.toLongLong());
    return QApplication::exec();
}
