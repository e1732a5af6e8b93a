// SendMail against the real SMTP server of the tests (aiosmtpd on loopback).
//
// BM_KeptConnectionMessages: compose-window messages sent one after another over one kept
//   connection; items_per_second is messages per second (the server's own pace included).
// BM_TenMegabyteBodyCpuVsCurl: the CPU time (user + system) SendMail spends sending a message with
//   a 10 MB body, against the CPU time of curl sending the very same message bytes to the same
//   server; counters sendmail_cpu_ms, curl_cpu_ms and ratio (SendMail / curl, target <= 1.5).
//   sendmail_wall_ms is the send's elapsed time: the Python server reads far slower than the
//   client writes, so for most of it the send loop waits on a full socket, and the gap between
//   the two figures is the time it slept rather than spun.
//
// Run: build-dir/bench/bench_mail_send   (needs /usr/bin/python3 with aiosmtpd and /usr/bin/curl)
#include "config/Settings.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <memory>
#include <vector>

extern char** environ;

namespace
{

const QByteArray kSender = QByteArrayLiteral("sender@example.jp");
const QByteArray kDest = QByteArrayLiteral("09012345678@d.vodafone.ne.jp");

double cpuMs(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time of the calling thread: all of SendMail's work runs on it.
double threadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return cpuMs(u);
}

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

QByteArray tenMegabyteBody()
{
    // Japanese text lines in Shift_JIS with now and then a line that needs a transparency dot.
    const QByteArray line(
        "\x8d\xa1\x93\xfa\x82\xcd\x90\xb0\x82\xea\x81\x41\x96\xbe\x93\xfa\x82\xcd\x89\x4a"
        "\x82\xe7\x82\xb5\x82\xa2\x81\x42 10:00 meeting at the station, bring the tickets.");
    QByteArray body;
    body.reserve(10 * 1024 * 1024 + 256);
    for (int i = 0; body.size() < 10 * 1024 * 1024; ++i) {
        if (i % 50 == 0)
            body += '.';
        body += line;
        body += "\r\n";
    }
    body.chop(2);
    return body;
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

void BM_TenMegabyteBodyCpuVsCurl(benchmark::State& state)
{
    RealSmtpServer server;
    QTemporaryDir tmp;
    if (!server.isRunning() || !tmp.isValid()) {
        state.SkipWithError("no SMTP server");
        return;
    }
    mail::SendMail mail;
    int done = 0;
    mail.OnDone = [&done](QObject*) { ++done; };
    mail.setSMTP_Server("127.0.0.1");
    mail.SMTP_Port = server.port();
    const QByteArray body = tenMegabyteBody();

    // The message bytes curl is to send are the ones the server received from SendMail.
    fillLikeComposeWindow(mail, body);
    if (!sendOne(mail, done, 120000) || !server.waitForMessages(1)) {
        state.SkipWithError("the warm-up message did not go through");
        return;
    }
    const QString file = tmp.filePath(QStringLiteral("message.eml"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(server.messages().first().content) < 0) {
            state.SkipWithError("cannot write the message file");
            return;
        }
    }
    const QByteArray url = "smtp://127.0.0.1:" + QByteArray::number(server.port());
    const QByteArray path = file.toLocal8Bit();
    std::vector<QByteArray> args{"curl",  "-s",          "-S",  "--url",         url, "--mail-from",
                                 kSender, "--mail-rcpt", kDest, "--upload-file", path};

    double ourTotal = 0;
    double wallTotal = 0;
    double curlTotal = 0;
    for (auto _ : state) {
        fillLikeComposeWindow(mail, body);
        QElapsedTimer wall;
        wall.start();
        const double start = threadCpuMs();
        if (!sendOne(mail, done, 120000)) {
            state.SkipWithError("a message did not go through");
            return;
        }
        const double ours = threadCpuMs() - start;
        wallTotal += double(wall.nsecsElapsed()) / 1e6;

        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start curl");
            return;
        }
        int status = 0;
        rusage usage{};
        // Pump while curl runs so that nothing of this process stands in its way.
        while (wait4(pid, &status, WNOHANG, &usage) == 0)
            peer::pumpFor(5);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const double theirs = cpuMs(usage);
        state.SetIterationTime(ours / 1e3);
        ourTotal += ours;
        curlTotal += theirs;
    }
    const double n = double(state.iterations());
    state.counters["sendmail_cpu_ms"] = ourTotal / n;
    state.counters["sendmail_wall_ms"] = wallTotal / n;
    state.counters["curl_cpu_ms"] = curlTotal / n;
    state.counters["ratio"] = curlTotal > 0 ? ourTotal / curlTotal : 0;
    state.counters["body_MB"] = double(body.size()) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_TenMegabyteBodyCpuVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
