// One message sent by SendMail, filled as quillpod-send fills it (delivery::fillAndSend, no
// information handler, as with -q), over STARTTLS or plain SMTP, then the process ends: the
// mail component and the TLS layer without quillpod-send's body intake, count and log.
// bench/starttls_bench.sh starts it once per round beside curl and quillpod-send, so its
// figure includes the start of a process as theirs do; it links the core library alone, as
// quillpod-send links no more than the core and the command line.
//
//   QP_BENCH_PORT      the server's port on 127.0.0.1 (bench/tools/smtp_sink)
//   QP_BENCH_BODY      the body: Shift_JIS bytes with CR LF line ends, sent as they are
//   QP_BENCH_SECURITY  "starttls" (default) or "none"
//   QP_BENCH_CA        the PEM file of the authority that signed the server's certificate
//   QP_BENCH_LOGIN     USER:PASSWORD to log in with AUTH PLAIN (optional)
//
// Prints "send_cpu_ms=<this thread's CPU from the start of the transaction to its end>";
// exits 1 if the message was not sent.
#include "config/Settings.h"
#include "delivery/SendSequence.h"
#include "delivery/SendText.h"
#include "mail/SendMail.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

namespace
{

double threadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench_starttls_send: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = quint16(qEnvironmentVariableIntValue("QP_BENCH_PORT"));
    const QByteArray bodyFile = qgetenv("QP_BENCH_BODY");
    const QByteArray security = qEnvironmentVariableIsSet("QP_BENCH_SECURITY")
                                    ? qgetenv("QP_BENCH_SECURITY")
                                    : QByteArrayLiteral("starttls");
    const QByteArray login = qgetenv("QP_BENCH_LOGIN");
    if (port == 0 || bodyFile.isEmpty())
        return fail("run by bench/starttls_bench.sh (QP_BENCH_PORT, QP_BENCH_BODY, QP_BENCH_CA)");
    QFile file(QString::fromLocal8Bit(bodyFile));
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read QP_BENCH_BODY");
    const QByteArray body = file.readAll();

    mail::SendMail mail;
    int done = 0;
    mail.OnDone = [&done](QObject*) { ++done; };
    mail.SMTP_Port = port;
    mail.KeepConnectionOpen = false;
    mail.TimeoutConnect = 0;
    mail.TimeoutArp = 0;
    mail.setWinsockStarted(true);
    if (security == "starttls") {
        mail.Security = mail::SecurityMode::StartTls;
        mail.TLS_CaFile = qgetenv("QP_BENCH_CA");
    } else if (security != "none") {
        return fail("QP_BENCH_SECURITY is starttls or none");
    }
    const qsizetype colon = login.indexOf(':');
    if (colon > 0) {
        mail.AUTH_User = login.first(colon);
        const QByteArray password = login.sliced(colon + 1);
        mail.OnSecret = [password](mail::AuthMechanism) { return std::optional<QByteArray>(password); };
    }

    const double start = threadCpuMs();
    delivery::fillAndSend(mail, {"09012345678@jp-t.ne.jp", "sender@example.org", {}}, "127.0.0.1",
                          config::kAppVersion, false, body);
    const QDeadlineTimer deadline(120000);
    while (done == 0 && !deadline.hasExpired())
        mail.waitForSocketEvent(200);
    const double cpu = threadCpuMs() - start;
    if (done == 0 || mail.LastError != mail::Err_None)
        return fail("the send did not succeed");
    std::printf("send_cpu_ms=%.3f\n", cpu);
    return 0;
}
