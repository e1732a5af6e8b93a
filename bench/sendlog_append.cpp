// Appending a send-log record must cost the same on a 100 MB log as on an empty one, and its
// all-or-nothing append little more than writing the bytes; ChrChange must stay fast on a long
// body.
#include "delivery/SendLog.h"
#include "gui/ComposeWindow.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/PairedRatio.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <QFile>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace
{

const delivery::LogRecord kRecord{{},
                                  "09012345678@jp-t.ne.jp",
                                  "1234",
                                  "me@example.org",
                                  "smtp.example.org",
                                  {"a short message\r\nof two lines"}};

// The record of a short message, as the programs append it (the lock, the note beside the log
// while the bytes go in, the bytes, the note removed), on an empty and on a 100 MB log.
void BM_AppendLogRecord(benchmark::State& state)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 'x');
        for (int64_t i = 0; i < state.range(0); ++i)
            f.write(chunk);
    }
    for (auto _ : state)
        delivery::appendLogRecord(path, kRecord);
    state.SetLabel(std::to_string(state.range(0)) + " MB log");
}
BENCHMARK(BM_AppendLogRecord)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// What the all-or-nothing append costs beyond writing the bytes: each iteration appends the
// same record (a) with plain megabyte writes to one log and (b) through appendLogRecord to
// another, both logs growing. The ratio b / a is the price of the lock and the note. The second
// benchmark is the record as one write (how it went before) against the same megabyte writes.
const QDateTime kWhen(QDate(2026, 12, 20), QTime(9, 5, 7));

delivery::LogRecord longRecord(qsizetype bodyBytes)
{
    QByteArray body;
    body.reserve(bodyBytes + 64);
    while (body.size() < bodyBytes)
        body += "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd abc 123 of a long body\r\n";
    delivery::LogRecord r = kRecord;
    r.body = {body};
    r.bodyCrLf = true;
    return r;
}

void plainWrites(int fd, const QByteArray& bytes, qsizetype piece)
{
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        if (::write(fd, bytes.constData() + at, size_t(n)) != n)
            std::abort();
    }
}

void BM_AppendCostOverPlainWrites(benchmark::State& state)
{
    const delivery::LogRecord record = longRecord(qsizetype(state.range(0)) << 10);
    const QByteArray bytes = delivery::formatLogRecord(record, kWhen);
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    const int plain = ::open(QFile::encodeName(home.path(QStringLiteral("plain.log"))).constData(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bench::pairedRatio(
        state, [&] { plainWrites(plain, bytes, qsizetype(1) << 20); },
        [&] { delivery::appendLogRecord(path, record, kWhen); });
    ::close(plain);
    // A long record: the note's fixed cost (a small file made and removed) must vanish beside
    // the bytes. A short one: the fixed cost is the figure, beside a send's tens of milliseconds.
    if (state.range(0) >= 1024) {
        const bool met = state.counters["ratio"] <= 1.05;
        state.SetLabel(std::string("target: ≤ 1.05x plain 1 MB writes: ") + (met ? "met" : "NOT met"));
    } else {
        state.SetLabel("short record: the fixed cost of lock and note (b_ms), no target");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_AppendCostOverPlainWrites)
    ->Arg(1)
    ->Arg(10 << 10)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneWriteOverMegabyteWrites(benchmark::State& state)
{
    const QByteArray bytes = delivery::formatLogRecord(longRecord(qsizetype(10) << 20), kWhen);
    TempHome home;
    const int a = ::open(QFile::encodeName(home.path(QStringLiteral("a.log"))).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const int b = ::open(QFile::encodeName(home.path(QStringLiteral("b.log"))).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bench::pairedRatio(
        state, [&] { plainWrites(a, bytes, qsizetype(1) << 20); },
        [&] { plainWrites(b, bytes, bytes.size()); });
    ::close(a);
    ::close(b);
    state.SetLabel("10 MB record: one write / 1 MB writes");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_OneWriteOverMegabyteWrites)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChrChange64K(benchmark::State& state)
{
    TempHome home;
    DialogRecorder dialogs;
    gui::Application app({});
    QString body;
    while (body.size() < 32 * 1024) // 64 KB of Shift_JIS: mixed kana and ASCII lines
        body += QStringLiteral("こんにちは abc 123\n");
    composeWindow()->Memo1->setPlainText(body);
    for (auto _ : state)
        composeWindow()->ChrChange();
    state.SetBytesProcessed(state.iterations() * composeWindow()->body().size());
}
BENCHMARK(BM_ChrChange64K)->Unit(benchmark::kMicrosecond);

void BM_ChrCount64K(benchmark::State& state)
{
    QByteArray body;
    while (body.size() < 64 * 1024)
        body += QByteArray("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd abc 123\r\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(text::ChrCount("me@example.org", body));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ChrCount64K)->Unit(benchmark::kMicrosecond);

} // namespace
