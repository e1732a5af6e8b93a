// A nine-part chain from the compose window to Debian's aiosmtpd on loopback: the whole
// round (question, preview, nine transactions over one connection kept open between parts,
// QUIT after the last) per iteration, reported as time per message. Also the cost of
// cutting the body.
#include "gui/ComposeWindow.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"
#include "text/SplitText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

namespace
{

void BM_NinePartChain(benchmark::State& state)
{
    TempHome home;
    DialogRecorder dialogs;
    RealSmtpServer::Options options;
    options.recordContent = false;
    RealSmtpServer server(options);
    if (!server.isRunning()) {
        state.SkipWithError("aiosmtpd did not start");
        return;
    }
    gui::Application app({});
    settingsDialog()->Edit1->setText(QStringLiteral("sender20@example.org"));
    settingsDialog()->Edit2->setText(QStringLiteral("127.0.0.1"));
    composeWindow()->SendMail1->SMTP_Port = server.port();
    composeWindow()->setDestinationAddress("09012345678@jp-t.ne.jp");
    composeWindow()->setBody(QByteArray(5000, 'a')); // nine full parts of 349 bytes

    // Presses OK in the preview as soon as it shows.
    QTimer okPresser;
    okPresser.setInterval(0);
    QObject::connect(&okPresser, &QTimer::timeout, [&] {
        if (splitPreviewDialog()->isVisible()) {
            okPresser.stop();
            splitPreviewDialog()->BitBtn1->click();
        }
    });

    int64_t messages = 0;
    for (auto _ : state) {
        const int before = server.connectionCount();
        dialogs.answerNext(gui::Answer::Yes);
        okPresser.start();
        composeWindow()->BitBtn1Click();
        if (!peer::pumpUntil([] { return composeWindow()->SpeedButton2->isEnabled(); }, 30000) ||
            composeWindow()->status() != QStringLiteral("送信完了")) {
            state.SkipWithError("the chain did not finish cleanly");
            break;
        }
        if (server.connectionCount() != before + 1) {
            state.SkipWithError("the chain used more than one connection");
            break;
        }
        messages += 9;
    }
    state.counters["per_message"] =
        benchmark::Counter(double(messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(messages);
}
BENCHMARK(BM_NinePartChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitText(benchmark::State& state)
{
    QByteArray body;
    while (body.size() < state.range(0))
        body += platform::toSjis(QStringLiteral("今日は晴れ、明日は雨らしい。10時に会いましょう。\r\n"));
    for (auto _ : state)
        benchmark::DoNotOptimize(text::SplitText(body, 20, text::SplitKind::SkyWalker));
    state.SetBytesProcessed(state.iterations() * std::min<int64_t>(body.size(), 9 * 384));
}
BENCHMARK(BM_SplitText)->Arg(800)->Arg(5000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
