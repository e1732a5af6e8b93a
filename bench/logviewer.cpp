// The log viewer on an empty log and on a 100 MB one: opening it (the window made, shown
// and painted, as the menu item does it) and appending a record while it is open (the
// record written and the new end painted, as a finished send does it). Both must cost the
// same whatever the log's size. Beside the times: the growth of the process's peak RSS
// over the runs, in MB.
#include "gui/LogViewer.h"
#include "platform/Codec.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

namespace
{

QByteArray someRecords()
{
    QByteArray out;
    for (int i = 0; i < 2000; ++i) {
        const delivery::LogRecord r{
            i % 7 ? QByteArray() : QByteArray("Connect Timeout Error"),
            "090" + QByteArray::number(10000000 + i) + "@jp-t.ne.jp",
            "1234",
            "me@example.org",
            "smtp.example.org",
            {platform::toSjis(QStringLiteral("こんにちは、明日の会議は15時からです。\nRoom 4."))}};
        out += delivery::formatLogRecord(r, QDateTime(QDate(2026, 12, 20), QTime(9, 5, i % 60)));
    }
    return out;
}

void writeLog(const QString& path, qint64 megabytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray chunk = someRecords();
    while (f.size() < megabytes * 1024 * 1024)
        f.write(chunk);
}

// kB from /proc/self/status.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Counts the paints of a widget, to be sure a run painted what it claims to.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_LogViewerOpen(benchmark::State& state)
{
    TempHome home;
    writeLog(home.path(platform::kLogName), state.range(0));
    const long before = statusKb("VmRSS:");
    resetPeakRss();
    for (auto _ : state) {
        gui::LogViewer viewer;
        viewer.resize(560, 420);
        PaintCounter counter(viewer.RichEdit1->viewport());
        viewer.show();
        QApplication::processEvents();
        if (counter.paints == 0)
            state.SkipWithError("the log was not painted");
    }
    state.counters["peak_rss_growth_MB"] = double(statusKb("VmHWM:") - before) / 1024.0;
    state.SetLabel(std::to_string(state.range(0)) + " MB log");
}
BENCHMARK(BM_LogViewerOpen)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_LogViewerAppend(benchmark::State& state)
{
    TempHome home;
    writeLog(home.path(platform::kLogName), state.range(0));
    gui::LogViewer viewer;
    viewer.resize(560, 420);
    PaintCounter counter(viewer.RichEdit1->viewport());
    viewer.show();
    QApplication::processEvents();
    const delivery::LogRecord record{{},
                                     "09012345678@jp-t.ne.jp",
                                     "1234",
                                     "me@example.org",
                                     "smtp.example.org",
                                     {platform::toSjis(QStringLiteral("短いメッセージ\nof two lines"))}};
    const long before = statusKb("VmRSS:");
    resetPeakRss();
    for (auto _ : state) {
        const int painted = counter.paints;
        viewer.AppendLogRecord(record);
        QApplication::processEvents();
        if (counter.paints == painted)
            state.SkipWithError("the new record was not painted");
    }
    state.counters["peak_rss_growth_MB"] = double(statusKb("VmHWM:") - before) / 1024.0;
    state.SetLabel(std::to_string(state.range(0)) + " MB log");
}
BENCHMARK(BM_LogViewerAppend)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
