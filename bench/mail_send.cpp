// SendMail against the real SMTP server of the tests (aiosmtpd on loopback).
//
// BM_KeptConnectionMessages: compose-window messages sent one after another over one kept
//   connection; items_per_second is messages per second (the server's own pace included).
//   The Python server sets this pace: the figure says the component keeps up with it, not
//   how fast the component is.
// SendMail's CPU against curl's is measured like with like (both whole processes, against a C
// server faster than either) by bench/starttls_bench.sh, its "SendMail alone" rows.
//
// Run: build-dir/bench/bench_mail_send   (needs /usr/bin/python3 with aiosmtpd)
#include "config/Settings.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

const QByteArray kSender = QByteArrayLiteral("sender@example.jp");
const QByteArray kDest = QByteArrayLiteral("09012345678@d.vodafone.ne.jp");

void fillLikeComposeWindow(mail::SendMail& mail, const QByteArray& body)
{
    mail.Headers = delivery::mailHeaders(config::kAppVersion, false);
    mail.FROM_Address = kSender;
    mail.ListTo = {kDest};
    mail.TO_Address.clear();
    mail.Subject = "#1234";
    mail.MailText = {body};
}

// Runs one send to its OnDone; false if it failed or did not end in time.
bool sendOne(mail::SendMail& mail, int& done, int timeoutMs)
{
    const int before = done;
    mail.setAction(mail::TMailAction::Send_Mail);
    return peer::pumpUntil([&] { return done > before; }, timeoutMs) && mail.LastError == mail::Err_None;
}

void BM_KeptConnectionMessages(benchmark::State& state)
{
    RealSmtpServer server;
    if (!server.isRunning()) {
        state.SkipWithError(qPrintable(server.errorText()));
        return;
    }
    mail::SendMail mail;
    int done = 0;
    mail.OnDone = [&done](QObject*) { ++done; };
    mail.setSMTP_Server("127.0.0.1");
    mail.SMTP_Port = server.port();
    mail.KeepConnectionOpen = true;
    const QByteArray body("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x42 see you at ten.");
    // The connection, greeting and HELO are made once, outside the measurement.
    fillLikeComposeWindow(mail, body);
    if (!sendOne(mail, done, 10000)) {
        state.SkipWithError("the first message did not go through");
        return;
    }
    for (auto _ : state) {
        fillLikeComposeWindow(mail, body);
        if (!sendOne(mail, done, 10000)) {
            state.SkipWithError("a message did not go through");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = server.connectionCount();
}
BENCHMARK(BM_KeptConnectionMessages)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

} // namespace
