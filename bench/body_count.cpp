// The character count of a 1 MB body as every change of the body runs it: the editor's text
// to Shift_JIS with line breaks as CR LF, then ChrCount, with and without one character that
// Shift_JIS lacks somewhere in the middle (target: at most 1.2 times the count without).
//
// BM_CountFromEditor/<odd>: from a plain-text editor like the compose window's body (the
//   text read out of the widget is part of what each change costs).
// BM_CountFromText/<odd>: from the text alone, so the conversion's share shows on its own.
// BM_CountUnmappableRatio/<editor>/<odd>: the comparison itself, interleaved: each iteration
//   counts the body without and then with the odd character (from the editor or from the
//   text); counter "ratio" is the median of the per-iteration ratios with / without.
// odd: 0 none, 1 an emoji (outside the Basic Multilingual Plane), 2 a Hangul syllable
// (inside it, missing from the table).
#include "platform/Codec.h"
#include "support/PairedRatio.h"
#include "text/Budget.h"

#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

namespace
{

const QByteArray kSender = QByteArrayLiteral("sender20@example.org");

QString oneMegabyteBody(int odd)
{
    QString text;
    const QString line =
        QStringLiteral("今日は晴れ、明日は雨らしい。 10:00 meeting at the station, bring the tickets.\n");
    const qsizetype lineBytes = platform::toSjis(line).size() + 1; // the break goes out as CR LF
    for (qsizetype bytes = 0; bytes < (1 << 20); bytes += lineBytes)
        text += line;
    if (odd == 1)
        text.insert(text.size() / 2, QString::fromUtf8("\xF0\x9F\x98\x80"));
    else if (odd == 2)
        text.insert(text.size() / 2, QString::fromUtf8("\xED\x95\x9C"));
    return text;
}

int countOf(const QString& plain)
{
    return text::ChrCount(kSender, platform::toSjis(QString(plain).replace(u'\n', QStringLiteral("\r\n"))));
}

void BM_CountFromEditor(benchmark::State& state)
{
    QPlainTextEdit editor;
    editor.setPlainText(oneMegabyteBody(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(countOf(editor.toPlainText()));
    state.counters["count"] = countOf(editor.toPlainText());
}
BENCHMARK(BM_CountFromEditor)->DenseRange(0, 2)->ArgName("odd")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountFromText(benchmark::State& state)
{
    const QString text = oneMegabyteBody(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(countOf(text));
    state.counters["count"] = countOf(text);
}
BENCHMARK(BM_CountFromText)->DenseRange(0, 2)->ArgName("odd")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountUnmappableRatio(benchmark::State& state)
{
    const QString clean = oneMegabyteBody(0);
    const QString odd = oneMegabyteBody(int(state.range(1)));
    if (state.range(0)) {
        QPlainTextEdit without, with;
        without.setPlainText(clean);
        with.setPlainText(odd);
        bench::pairedRatio(
            state, [&] { benchmark::DoNotOptimize(countOf(without.toPlainText())); },
            [&] { benchmark::DoNotOptimize(countOf(with.toPlainText())); });
    } else {
        bench::pairedRatio(
            state, [&] { benchmark::DoNotOptimize(countOf(clean)); },
            [&] { benchmark::DoNotOptimize(countOf(odd)); });
    }
}
BENCHMARK(BM_CountUnmappableRatio)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"editor", "odd"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

} // namespace
