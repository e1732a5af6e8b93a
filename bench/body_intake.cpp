// quillpod-send's body intake on the 10 MB body of bench/starttls_bench.sh (Japanese and ASCII
// lines, UTF-8 on disk), each step as the command runs it, with what bounds it from below:
//
// BM_ReadBody: cli::readBody, the conversion as the file is read, the budget's count of width
//   changes included.
// BM_EncodeUtf8/0..2: the encoder alone over the body in memory, into a buffer it keeps: the
//   mixed body, its Japanese line alone, its ASCII line alone (where the time of each kind of
//   text goes).
// BM_IcuWhole: the conversion the compose window runs (QStringDecoder, normalizeLineBreaks,
//   platform::toSjis through ICU) over the file read whole: what the command did before.
// BM_ReadOnly: the file read whole and nothing else (platform::readAll), the floor of any intake.
// BM_CountModeSwitches: the count alone over the converted body, as a separate pass costs it.
// BM_AppendLogRecord: the record of the converted body appended to a log in a fresh directory
//   (the file's pages are new each time, as a growing log's are).
#include "cli/BodyInput.h"
#include "delivery/SendLog.h"
#include "platform/FileIO.h"
#include "platform/SjisEncoder.h"
#include "text/Budget.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

namespace
{

// About 10 MB once in Shift_JIS, in whole lines.
QByteArray tenMegabytes()
{
    const QString lines[] = {
        QStringLiteral("今日は晴れ、明日は雨らしい。 10:00 meeting at the station, bring the tickets."),
        QStringLiteral("Order 4711: 3 boxes, shipped 2024-05-01, tracking JP123456789."),
        QStringLiteral("駅前の喫茶店で待っています。電話は０９０－１２３４－５６７８まで。")};
    QByteArray block;
    for (int i = 0; i < 64; ++i) {
        for (const QString& line : lines)
            block += line.toUtf8() + "\r\n";
    }
    QByteArray body;
    while (body.size() < 12'200'000)
        body += block;
    return body;
}

struct BodyFile {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
    BodyFile()
    {
        path = dir.filePath(QStringLiteral("body.txt"));
        QFile f(path);
        const QByteArray body = tenMegabytes();
        if (f.open(QIODevice::WriteOnly))
            bytes = f.write(body);
    }
};

const BodyFile& bodyFile()
{
    static const BodyFile file;
    return file;
}

void BM_ReadBody(benchmark::State& state)
{
    const BodyFile& file = bodyFile();
    qint64 count = 0;
    for (auto _ : state) {
        QString unmappable;
        const cli::Body body = cli::readBody(file.path, &unmappable);
        count = text::ChrCount("sender@example.org", body.text.size(), body.switches);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * file.bytes);
    state.counters["count"] = double(count);
}
BENCHMARK(BM_ReadBody)->Unit(benchmark::kMillisecond);

// About 12 MB of UTF-8: one line over and over.
QByteArray oneLineBody(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + "\r\n";
    QByteArray body;
    while (body.size() < 12'200'000)
        body += bytes;
    return body;
}

void BM_EncodeUtf8(benchmark::State& state)
{
    static const QByteArray bodies[] = {
        tenMegabytes(),
        oneLineBody(QStringLiteral("駅前の喫茶店で待っています。電話は０９０－１２３４－５６７８まで。")),
        oneLineBody(QStringLiteral("Order 4711: 3 boxes, shipped 2024-05-01, tracking JP123456789."))};
    const QByteArray& body = bodies[state.range(0)];
    QByteArray out;
    out.reserve(body.size() + body.size() / 16 + 64);
    for (auto _ : state) {
        out.resize(0);
        platform::SjisEncoder encoder(platform::SjisEncoder::Breaks::CrLf);
        if (!encoder.encodeUtf8(body, out))
            state.SkipWithError("not UTF-8");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_EncodeUtf8)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_IcuWhole(benchmark::State& state)
{
    const BodyFile& file = bodyFile();
    for (auto _ : state) {
        QString unmappable;
        const QByteArray body = cli::bodyFromFileWhole(platform::readAll(file.path), &unmappable);
        benchmark::DoNotOptimize(text::ChrCount("sender@example.org", body));
    }
    state.SetBytesProcessed(state.iterations() * file.bytes);
}
BENCHMARK(BM_IcuWhole)->Unit(benchmark::kMillisecond);

void BM_ReadOnly(benchmark::State& state)
{
    const BodyFile& file = bodyFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::readAll(file.path).size());
    state.SetBytesProcessed(state.iterations() * file.bytes);
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

void BM_CountModeSwitches(benchmark::State& state)
{
    QString unmappable;
    const QByteArray body = cli::readBody(bodyFile().path, &unmappable).text;
    for (auto _ : state)
        benchmark::DoNotOptimize(text::CountModeSwitches(body));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_CountModeSwitches)->Unit(benchmark::kMillisecond);

void BM_AppendLogRecord(benchmark::State& state)
{
    QString unmappable;
    const cli::Body body = cli::readBody(bodyFile().path, &unmappable);
    delivery::LogRecord record{{},         "09012345678@jp-t.ne.jp", {}, "sender@example.org", "127.0.0.1",
                               {body.text}};
    record.bodyCrLf = body.crLf;
    std::optional<QTemporaryDir> dir;
    for (auto _ : state) {
        state.PauseTiming();
        dir.emplace(); // the last one goes here, outside the timing
        const QString path = dir->filePath(QStringLiteral("Quillpod.log"));
        state.ResumeTiming();
        delivery::appendLogRecord(path, record);
    }
    state.SetBytesProcessed(state.iterations() * body.text.size());
}
BENCHMARK(BM_AppendLogRecord)->Unit(benchmark::kMillisecond);

} // namespace
