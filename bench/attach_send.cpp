// One message with one attachment sent by SendMail to an SMTP server on loopback, per
// iteration; reports the attachment's throughput and the process's peak resident set.
//
// bench/attach_bench.sh runs it against a server of its own (QP_BENCH_PORT) with a given file
// (QP_BENCH_FILE), once per file size and encoding, and compares the time with curl. Without
// those it starts the test fixture's aiosmtpd and sends a generated 8 MB file.
// QP_BENCH_ENCODING picks the part: unset or 1 an entry without options (base64, as the
// compose window's attachments go), otherwise a slot with that Encoding (0: detected from
// the file, 2 Quoted-Printable, 3 plain text, 4 uuencode).
#include "mail/AttachmentOptions.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace
{

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in kilobytes here
}

void BM_SendAttachment(benchmark::State& state)
{
    std::unique_ptr<RealSmtpServer> ownServer;
    QTemporaryDir tmp;
    quint16 port = quint16(qEnvironmentVariableIntValue("QP_BENCH_PORT"));
    QByteArray file = qgetenv("QP_BENCH_FILE");
    if (port == 0) {
        RealSmtpServer::Options options;
        options.recordContent = false;
        ownServer = std::make_unique<RealSmtpServer>(options);
        if (!ownServer->isRunning()) {
            state.SkipWithError("aiosmtpd did not start");
            return;
        }
        port = ownServer->port();
    }
    if (file.isEmpty()) {
        file = QFile::encodeName(tmp.filePath(QStringLiteral("attachment.bin")));
        QFile f(QString::fromLocal8Bit(file));
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the attachment");
            return;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 7919) >> 3);
        for (int i = 0; i < 8; ++i)
            f.write(block);
    }
    const qint64 size = QFile(QString::fromLocal8Bit(file)).size();
    const QByteArray encodingText = qgetenv("QP_BENCH_ENCODING");
    const int encoding = encodingText.isEmpty() ? mail::kEncodingBase64 : encodingText.toInt();

    mail::SendMail mail;
    int done = 0;
    mail.OnDone = [&](QObject*) { ++done; };
    mail.setSMTP_Server(QByteArrayLiteral("127.0.0.1"));
    mail.SMTP_Port = port;
    mail.FROM_Address = QByteArrayLiteral("from@example.jp");

    for (auto _ : state) {
        done = 0;
        mail.ListTo = {QByteArrayLiteral("to@example.jp")};
        mail.MailText = {QByteArrayLiteral("attached")};
        mail.Attachments = {file};
        if (encoding != mail::kEncodingBase64) {
            auto options = std::make_unique<mail::TAttachmentOptions>();
            options->Path = file;
            options->Encoding = quint8(encoding);
            mail.setAttachmentOptions(1, std::move(options));
        }
        mail.setAction(mail::TMailAction::Send_Mail);
        if (!peer::pumpUntil([&] { return done > 0; }, 600000) || mail.LastError != mail::Err_None) {
            state.SkipWithError("the send did not succeed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_MB"] = double(size) / (1 << 20);
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}

BENCHMARK(BM_SendAttachment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
