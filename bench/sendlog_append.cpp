// Appending a send-log record must cost the same on a 100 MB log as on an empty one,
// and ChrChange must stay fast on a long body.
#include "delivery/SendLog.h"
#include "gui/ComposeWindow.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <QFile>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

namespace
{

const delivery::LogRecord kRecord{{},
                                  "09012345678@jp-t.ne.jp",
                                  "1234",
                                  "me@example.org",
                                  "smtp.example.org",
                                  {"a short message\r\nof two lines"}};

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
    delivery::SendLog log(path);
    log.load();
    for (auto _ : state)
        log.AppendLogRecord(kRecord);
    state.SetLabel(std::to_string(state.range(0)) + " MB log");
}
BENCHMARK(BM_AppendLogRecord)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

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
