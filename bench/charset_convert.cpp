// The body of a standard message against today's classic conversion, on the 10 MB body of
// bench/body_intake.cpp (UTF-8 on disk), interleaved (bench/support/PairedRatio.h):
//
// BM_StandardAgainstClassic/0: A = cli::readBody (the file converted to Shift_JIS as it is read,
//   the width changes counted on the way), B = what quillpod-send does with the same file for a
//   standard message: cli::readStandardBody, which reads it, counts its budget and width
//   changes, chooses the charset and encodes the body SendMail then writes as it stands (here
//   UTF-8 in base64 because of the full-width hyphen). Target: B at most 1.1 times A; the label
//   says whether the median ratio meets it.
// BM_StandardAgainstClassic/1: the same over a body JIS X 0208 holds (ISO-2022-JP, 7bit).
// BM_CounterImage: the 384 counter of the compose window on a 64 KB body, A = today's
//   platform::toSjis then ChrCount, B = budget image then ChrCount.
#include "cli/BodyInput.h"
#include "platform/Codec.h"
#include "support/PairedRatio.h"
#include "text/Budget.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{

QByteArray body(bool jisOnly, qsizetype size)
{
    const QString lines[] = {
        QStringLiteral("今日は晴れ、明日は雨らしい。 10:00 meeting at the station, bring the tickets."),
        QStringLiteral("Order 4711: 3 boxes, shipped 2024-05-01, tracking JP123456789."),
        jisOnly ? QStringLiteral("駅前の喫茶店で待っています。電話は０９０の１２３４の５６７８まで。")
                : QStringLiteral("駅前の喫茶店で待っています。電話は０９０－１２３４－５６７８まで。")};
    QByteArray block;
    for (int i = 0; i < 64; ++i)
        for (const QString& line : lines)
            block += line.toUtf8() + "\r\n";
    QByteArray out;
    while (out.size() < size)
        out += block;
    return out;
}

void BM_StandardAgainstClassic(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("body.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(body(state.range(0) == 1, 12'200'000)) < 0) {
            state.SkipWithError("cannot write the body");
            return;
        }
    }
    qint64 sink = 0;
    bench::pairedRatio(
        state,
        [&] {
            QString unmappable;
            const cli::Body b = cli::readBody(path, &unmappable);
            sink += b.text.size() + b.switches;
        },
        [&] {
            const cli::StandardBody b = cli::readStandardBody(path);
            sink += b.text.size() + b.budgetBytes + b.switches + b.mime.lines.size();
        });
    benchmark::DoNotOptimize(sink);
    constexpr double kTarget = 1.1;
    const double ratio = state.counters["ratio"];
    state.SetLabel(ratio <= kTarget ? "target B <= 1.1x A: met" : "target B <= 1.1x A: NOT met");
}
BENCHMARK(BM_StandardAgainstClassic)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

void BM_CounterImage(benchmark::State& state)
{
    const QString text = QString::fromUtf8(body(false, 64 * 1024));
    const QByteArray sender = "sender20@example.org";
    qint64 sink = 0;
    bench::pairedRatio(
        state, [&] { sink += text::ChrCount(sender, platform::toSjis(text)); },
        [&] { sink += text::ChrCount(sender, platform::budgetImage(text)); });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CounterImage)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
