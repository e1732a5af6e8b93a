// Text compaction ("ダイエット") of a large body.
//
// BM_Compaction/<MB>/<all>: compactBody on the body's bytes, what the compaction window's OK
//   runs between reading and writing the body. all 0 = the default switches (trailing
//   blanks, blank lines), 1 = all five. Target: linear in the size; 10 MB at most 0.2 s.
// BM_CompactionScaling: linearity, interleaved: each iteration compacts the 1 MB body ten
//   times and then the 10 MB body once; counter "ratio" (median of the per-iteration ratios)
//   is 1.0 for a cost exactly linear in the size.
// BM_CompactionLines/<MB>/<all>: the same result through the list of lines (bodyLines ->
//   CompactText -> joinBodyLines), for comparison: one heap block per line.
// BM_CompactionThroughEditor/<MB>: the window's whole OK on a plain-text editor like the
//   compose window's body, through the compose window's own conversions: the editor's text to
//   Shift_JIS, compaction, the result back into the editor.
// BM_EditorRoundTrip/<MB>: the same without the compaction, so that the editor's own share
//   (taking and laying out the text) is not taken for the compaction's.
// BM_CompactionInTheWindow: the user's own path, interleaved: the compose window of the running
//   program (shown, word-wrapped at its width) holds the body, and the compaction window's OK
//   runs as the user's click does (body out of the editor, the check for characters Shift_JIS
//   lacks, compaction, the result back into the editor and its recount); each iteration does
//   it ten times on the 1 MB body and once on the 10 MB body, the body put back untimed
//   in between. Targets: ratio ≤ 1.1 (linear) and the 10 MB OK ≤ 100 ms. Wall time, and the
//   process's CPU time beside it (ratio_cpu, cpu_ms_10MB).
// BM_DocumentBuildScaling: the floor under the window's figure, interleaved as above: Qt's
//   QTextDocument alone (no widget, no layout) taking the compacted text of ten 1 MB bodies
//   and of one 10 MB body with setPlainText, one block per line. The document's cost per
//   block grows with its size (its block and fragment trees), so no editor built on it is
//   linear or under its time.
//
// The body: lines of Japanese and ASCII text with trailing blanks, between them empty lines
// and lines of nothing but blanks, the kind of text the passes exist for.
#include "gui/Application.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/EditorText.h"
#include "gui/ToolKit.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/PairedRatio.h"
#include "support/TempHome.h"
#include "text/CompactText.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{

QByteArray body(qsizetype megabytes)
{
    const QByteArray text =
        platform::toSjis(QStringLiteral("　今日の予定：10時に駅前で集合、切符を忘れずに。  "));
    const QByteArray ascii("Meeting moved to 15:00, room 4.\t ");
    QByteArray out;
    const qsizetype size = megabytes << 20;
    out.reserve(size + 256);
    for (int i = 0; out.size() < size; ++i) {
        out += (i % 2 ? ascii : text) + "\r\n";
        if (i % 3 == 0)
            out += "\r\n";
        if (i % 5 == 0)
            out += "   \r\n";
        if (i % 7 == 0)
            out += "\r\n\r\n\r\n";
    }
    return out;
}

text::CompactOptions switches(int which)
{
    if (which == 0)
        return text::CompactOptions{};
    return text::CompactOptions{true, true, true, true, true};
}

template <class Compact> void compaction(benchmark::State& state, Compact compact)
{
    const QByteArray in = body(state.range(0));
    const text::CompactOptions o = switches(int(state.range(1)));
    qsizetype outSize = 0;
    for (auto _ : state) {
        const QByteArray out = compact(in, o);
        outSize = out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(state.iterations() * in.size());
    state.counters["in_MB"] = double(in.size()) / (1 << 20);
    state.counters["out_MB"] = double(outSize) / (1 << 20);
}

void BM_Compaction(benchmark::State& state)
{
    compaction(state,
               [](const QByteArray& in, const text::CompactOptions& o) { return text::compactBody(in, o); });
}
BENCHMARK(BM_Compaction)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"MB", "all"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CompactionScaling(benchmark::State& state)
{
    const QByteArray small = body(1);
    const QByteArray large = body(10);
    const text::CompactOptions o;
    bench::pairedRatio(
        state,
        [&] {
            for (int i = 0; i < 10; ++i)
                benchmark::DoNotOptimize(text::compactBody(small, o).size());
        },
        [&] { benchmark::DoNotOptimize(text::compactBody(large, o).size()); });
}
BENCHMARK(BM_CompactionScaling)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_CompactionLines(benchmark::State& state)
{
    compaction(state, [](const QByteArray& in, const text::CompactOptions& o) {
        return text::joinBodyLines(text::CompactText(text::bodyLines(in), o));
    });
}
BENCHMARK(BM_CompactionLines)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"MB", "all"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The compose window's body() and setBody(), on a bare editor.
template <class Transform> void throughEditor(benchmark::State& state, Transform transform)
{
    const QString original = gui::widgetText(body(state.range(0)));
    QPlainTextEdit editor;
    for (auto _ : state) {
        state.PauseTiming();
        editor.setPlainText(original);
        state.ResumeTiming();
        const QByteArray in = gui::bytesOfWidgetText(editor.toPlainText());
        const QByteArray out = transform(in);
        gui::replacePlainText(&editor, gui::widgetText(out));
    }
}

void BM_CompactionThroughEditor(benchmark::State& state)
{
    throughEditor(state, [](const QByteArray& in) { return text::compactBody(in, text::CompactOptions{}); });
}
BENCHMARK(BM_CompactionThroughEditor)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EditorRoundTrip(benchmark::State& state)
{
    throughEditor(state, [](const QByteArray& in) { return in; });
}
BENCHMARK(BM_EditorRoundTrip)->Arg(1)->Arg(10)->ArgName("MB")->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall and process CPU seconds.
struct Times {
    double wall = 0;
    double cpu = 0;
    Times& operator+=(const Times& t)
    {
        wall += t.wall;
        cpu += t.cpu;
        return *this;
    }
};

double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class Stopwatch
{
public:
    Times elapsed() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(),
                processCpu() - m_cpu};
    }

private:
    std::chrono::steady_clock::time_point m_wall = std::chrono::steady_clock::now();
    double m_cpu = processCpu();
};

// Ten 1 MB runs against one 10 MB run, per iteration: the medians and quartiles of the ratio,
// wall and CPU, and of the 10 MB run's milliseconds.
class Scaling
{
public:
    void add(const Times& tenSmall, const Times& large)
    {
        m_ratio.push_back(large.wall / tenSmall.wall);
        m_cpuRatio.push_back(large.cpu / tenSmall.cpu);
        m_ms.push_back(large.wall * 1e3);
        m_cpuMs.push_back(large.cpu * 1e3);
    }
    // The median wall ratio.
    double report(benchmark::State& state)
    {
        state.counters["ratio"] = at(m_ratio, 0.5);
        state.counters["ratio_q1"] = at(m_ratio, 0.25);
        state.counters["ratio_q3"] = at(m_ratio, 0.75);
        state.counters["ratio_cpu"] = at(m_cpuRatio, 0.5);
        state.counters["ms_10MB"] = at(m_ms, 0.5);
        state.counters["cpu_ms_10MB"] = at(m_cpuMs, 0.5);
        return at(m_ratio, 0.5);
    }
    double largeMs() const { return at(m_ms, 0.5); }

private:
    static double at(std::vector<double> v, double f)
    {
        std::sort(v.begin(), v.end());
        return v[size_t(f * double(v.size() - 1))];
    }
    std::vector<double> m_ratio, m_cpuRatio, m_ms, m_cpuMs;
};

void BM_CompactionInTheWindow(benchmark::State& state)
{
    TempHome home;
    DialogRecorder dialogs;
    gui::Application app({});
    gui::ComposeWindow* compose = composeWindow();
    compose->resize(640, 480);
    compose->show();
    QCoreApplication::processEvents();
    const QString small = gui::widgetText(body(1));
    const QString large = gui::widgetText(body(10));
    auto okOn = [&](const QString& text) {
        compose->Memo1->setPlainText(text);
        QCoreApplication::processEvents(); // the layout of the body put back is not the OK's
        const Stopwatch watch;
        compactionDialog()->BitBtn1Click();
        QCoreApplication::processEvents(); // what the OK leaves to the event loop is the user's wait too
        return watch.elapsed();
    };
    Scaling scaling;
    for (auto _ : state) {
        Times tenSmall;
        for (int i = 0; i < 10; ++i)
            tenSmall += okOn(small);
        const Times one = okOn(large);
        state.SetIterationTime(one.wall);
        scaling.add(tenSmall, one);
    }
    const bool met = scaling.report(state) <= 1.1 && scaling.largeMs() <= 100;
    state.SetLabel(std::string("target: 10 MB / (10 x 1 MB) <= 1.1 and 10 MB <= 100 ms: ") +
                   (met ? "met" : "NOT met"));
    compose->hide();
}
BENCHMARK(BM_CompactionInTheWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DocumentBuildScaling(benchmark::State& state)
{
    const text::CompactOptions o;
    const QString small = gui::widgetText(text::compactBody(body(1), o));
    const QString large = gui::widgetText(text::compactBody(body(10), o));
    auto build = [](const QString& text) {
        QTextDocument document;
        const Stopwatch watch;
        document.setPlainText(text);
        return watch.elapsed();
    };
    Scaling scaling;
    for (auto _ : state) {
        Times tenSmall;
        for (int i = 0; i < 10; ++i)
            tenSmall += build(small);
        const Times one = build(large);
        state.SetIterationTime(one.wall);
        scaling.add(tenSmall, one);
    }
    scaling.report(state);
    state.counters["blocks_10MB"] = double(large.count(u'\n') + 1);
}
BENCHMARK(BM_DocumentBuildScaling)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
