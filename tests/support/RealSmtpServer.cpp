#include "RealSmtpServer.h"

#include "TlsPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace
{

constexpr int kStartTimeoutMs = 15000;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The server writes byte strings as latin-1 text: every code point is the byte of that value.
QByteArray bytesOf(const QJsonValue& v)
{
    return v.toString().toLatin1();
}

} // namespace

RealSmtpServer::Options RealSmtpServer::submission(const QByteArray& user, const QByteArray& password,
                                                   const QByteArray& token, const QByteArray& certificate)
{
    Options o;
    o.certificate = certificate;
    o.starttlsPort = true;
    o.tlsPort = true;
    o.user = user;
    o.password = password;
    o.token = token;
    return o;
}

RealSmtpServer::RealSmtpServer() : RealSmtpServer(Options{}) {}

RealSmtpServer::RealSmtpServer(const Options& options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    QStringList args{QStringLiteral(QP_TEST_SOURCE_DIR "/support/smtp_server.py"), QStringLiteral("--dir"),
                     m_dir.path(), QStringLiteral("--timeout"), QString::number(options.idleTimeoutSeconds)};
    if (!options.recordContent)
        args << QStringLiteral("--no-content");
    if (options.discard)
        args << QStringLiteral("--discard");
    if (!options.certificate.isEmpty()) {
        const QByteArray base = peer::TestCertificates::directory() + '/' + options.certificate;
        if (peer::TestCertificates::directory().isEmpty()) {
            m_error = QStringLiteral("no test certificates: ") + peer::TestCertificates::errorText();
            return;
        }
        args << QStringLiteral("--cert") << QString::fromLocal8Bit(base + ".pem") << QStringLiteral("--key")
             << QString::fromLocal8Bit(base + ".key");
    }
    if (options.starttlsPort)
        args << QStringLiteral("--starttls-port");
    if (options.tlsPort)
        args << QStringLiteral("--tls-port");
    args << QStringLiteral("--user") << QString::fromLatin1(options.user);
    if (!options.password.isEmpty())
        args << QStringLiteral("--password") << QString::fromLatin1(options.password);
    if (!options.token.isEmpty())
        args << QStringLiteral("--token") << QString::fromLatin1(options.token);
    for (const QByteArray& m : options.exclude)
        args << QStringLiteral("--exclude") << QString::fromLatin1(m);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The submission ports come first, the plain port's line ends the start-up.
    const auto portLine = [&out]() -> qsizetype {
        qsizetype at = out.startsWith("PORT ") ? 0 : out.indexOf("\nPORT ");
        if (at < 0)
            return -1;
        if (at > 0)
            ++at;
        return out.indexOf('\n', at) < 0 ? -1 : at;
    };
    while (portLine() < 0 && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        out += m_process.readAllStandardOutput();
    }
    for (const QByteArray& l : out.split('\n')) {
        if (l.startsWith("STARTTLS_PORT "))
            m_starttlsPort = quint16(l.mid(14).trimmed().toUInt());
        else if (l.startsWith("TLS_PORT "))
            m_tlsPort = quint16(l.mid(9).trimmed().toUInt());
    }
    const qsizetype at = portLine();
    const QByteArray line = at < 0 ? QByteArray() : out.mid(at, out.indexOf('\n', at) - at).trimmed();
    bool ok = false;
    if (line.startsWith("PORT "))
        m_port = quint16(line.mid(5).toUInt(&ok));
    if (!ok || m_port == 0) {
        m_error = QStringLiteral("the SMTP server did not report its port: ") + QString::fromLatin1(out);
        m_port = 0;
    }
}

RealSmtpServer::~RealSmtpServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool RealSmtpServer::isRunning() const
{
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QString RealSmtpServer::errorText() const
{
    return m_error;
}

quint16 RealSmtpServer::port() const
{
    return m_port;
}

QString RealSmtpServer::directory() const
{
    return m_dir.path();
}

QList<QByteArray> RealSmtpServer::eventLines() const
{
    QList<QByteArray> lines = readFile(m_dir.filePath(QStringLiteral("events.jsonl"))).split('\n');
    // A line still being written has no line end yet; only complete lines count.
    lines.removeLast();
    return lines;
}

QList<RealSmtpServer::Message> RealSmtpServer::messages() const
{
    QList<Message> result;
    for (const QByteArray& line : eventLines()) {
        const QJsonObject ev = QJsonDocument::fromJson(line).object();
        if (!ev.contains(QStringLiteral("message")))
            continue;
        const QString base =
            m_dir.filePath(QStringLiteral("msg-%1").arg(ev.value(QStringLiteral("message")).toInt()));
        const QJsonObject meta = QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object();
        Message m;
        m.connection = meta.value(QStringLiteral("conn")).toInt();
        m.helo = bytesOf(meta.value(QStringLiteral("helo")));
        m.mailFrom = bytesOf(meta.value(QStringLiteral("mail_from")));
        for (const QJsonValue r : meta.value(QStringLiteral("rcpt_tos")).toArray())
            m.rcptTos << bytesOf(r);
        m.content = readFile(base + QStringLiteral(".eml"));
        m.wire = readFile(base + QStringLiteral(".wire"));
        result << m;
    }
    return result;
}

QList<RealSmtpServer::Command> RealSmtpServer::commands() const
{
    QList<Command> result;
    for (const QByteArray& line : eventLines()) {
        const QJsonObject ev = QJsonDocument::fromJson(line).object();
        if (ev.contains(QStringLiteral("command")))
            result << Command{ev.value(QStringLiteral("conn")).toInt(),
                              bytesOf(ev.value(QStringLiteral("command")))};
    }
    return result;
}

int RealSmtpServer::connectionCount() const
{
    int n = 0;
    for (const QByteArray& line : eventLines())
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("event")).toString() ==
            QLatin1String("open"))
            ++n;
    return n;
}

int RealSmtpServer::closedConnectionCount() const
{
    int n = 0;
    for (const QByteArray& line : eventLines())
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("event")).toString() ==
            QLatin1String("close"))
            ++n;
    return n;
}

bool RealSmtpServer::waitForMessages(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
