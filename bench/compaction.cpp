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
//   compose window's body: the editor's text to Shift_JIS, compaction, the result back
//   into the editor.
// BM_EditorRoundTrip/<MB>: the same without the compaction, so that the editor's own share
//   (taking and laying out the text) is not taken for the compaction's.
// BM_CompactionInTheWindow: the user's own path, interleaved: the compose window of the running
//   program (shown, word-wrapped at its width) holds the body, and the compaction window's OK
//   runs as the user's click does (body out of the editor, the check for characters Shift_JIS
//   lacks, compaction, the result back into the editor and its recount); each iteration does
//   it ten times on the 1 MB body and once on the 10 MB body, the body put back untimed
//   in between. Targets: ratio ≤ 1.1 (linear) and the 10 MB OK ≤ 100 ms.
//
// The body: lines of Japanese and ASCII text with trailing blanks, between them empty lines
// and lines of nothing but blanks, the kind of text the passes exist for.
#include "gui/Application.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/PairedRatio.h"
#include "support/TempHome.h"
#include "text/CompactText.h"

#include <QCoreApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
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
    const QString original =
        platform::fromSjis(body(state.range(0))).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QPlainTextEdit editor;
    for (auto _ : state) {
        state.PauseTiming();
        editor.setPlainText(original);
        state.ResumeTiming();
        const QByteArray in = platform::toSjis(editor.toPlainText().replace(u'\n', QStringLiteral("\r\n")));
        const QByteArray out = transform(in);
        editor.setPlainText(platform::fromSjis(out).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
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

void BM_CompactionInTheWindow(benchmark::State& state)
{
    TempHome home;
    DialogRecorder dialogs;
    gui::Application app({});
    gui::ComposeWindow* compose = composeWindow();
    compose->resize(640, 480);
    compose->show();
    QCoreApplication::processEvents();
    const QString small = platform::fromSjis(body(1)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString large = platform::fromSjis(body(10)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto okOn = [&](const QString& text) {
        compose->Memo1->setPlainText(text);
        QCoreApplication::processEvents(); // the layout of the body put back is not the OK's
        const auto t0 = std::chrono::steady_clock::now();
        compactionDialog()->BitBtn1Click();
        QCoreApplication::processEvents(); // what the OK leaves to the event loop is the user's wait too
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> ratios, largeMs;
    for (auto _ : state) {
        double tenSmall = 0;
        for (int i = 0; i < 10; ++i)
            tenSmall += okOn(small);
        const double one = okOn(large);
        state.SetIterationTime(one);
        ratios.push_back(one / tenSmall);
        largeMs.push_back(one * 1e3);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(largeMs.begin(), largeMs.end());
    auto q = [](const std::vector<double>& v, double f) { return v[size_t(f * double(v.size() - 1))]; };
    state.counters["ratio"] = q(ratios, 0.5);
    state.counters["ratio_q1"] = q(ratios, 0.25);
    state.counters["ratio_q3"] = q(ratios, 0.75);
    state.counters["ms_10MB"] = q(largeMs, 0.5);
    const bool met = q(ratios, 0.5) <= 1.1 && q(largeMs, 0.5) <= 100;
    state.SetLabel(std::string("target: 10 MB / (10 x 1 MB) <= 1.1 and 10 MB <= 100 ms: ") +
                   (met ? "met" : "NOT met"));
    compose->hide();
}
BENCHMARK(BM_CompactionInTheWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
