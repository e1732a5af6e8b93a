#include "support/PostfixServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString kPostfix = QStringLiteral("/usr/sbin/postfix");

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool accepting(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(500);
    s.abort();
    return ok;
}

} // namespace

bool PostfixServer::available()
{
    return unavailableReason().isEmpty();
}

QString PostfixServer::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("a private Postfix instance needs root");
    if (!QFileInfo(kPostfix).isExecutable())
        return QStringLiteral("postfix is not installed");
    if (!::getpwnam("postfix") || !::getgrnam("postdrop"))
        return QStringLiteral("the postfix user or the postdrop group is missing");
    return {};
}

PostfixServer::PostfixServer()
{
    if (!available()) {
        m_error = unavailableReason();
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    const QString root = m_dir.path();
    const passwd* user = ::getpwnam("postfix");
    // Postfix's daemons run as its own user: they must reach the directory and own what they write.
    ::chmod(QFile::encodeName(root).constData(), 0755);
    for (const char* sub : {"etc", "queue", "data", "mail"})
        QDir(root).mkdir(QString::fromLatin1(sub));
    for (const char* owned : {"data", "mail"})
        if (::chown(QFile::encodeName(root + u'/' + QString::fromLatin1(owned)).constData(), user->pw_uid,
                    user->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the directories to postfix");
            return;
        }
    m_port = freePort();
    const QByteArray dir = QFile::encodeName(root);
    const QByteArray main = "compatibility_level = 3.6\n"
                            "queue_directory = " +
                            dir + "/queue\ndata_directory = " + dir +
                            "/data\n"
                            "mail_owner = postfix\nsetgid_group = postdrop\n"
                            "myhostname = postfix.test\nmydomain = test\nmyorigin = postfix.test\n"
                            "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
                            "mydestination =\nmynetworks = 127.0.0.0/8\nrelay_domains =\n"
                            "alias_maps =\nalias_database =\nlocal_recipient_maps =\nbiff = no\n"
                            "smtputf8_enable = no\n"
                            "virtual_mailbox_domains = example.com, docomo.ne.jp\n"
                            "virtual_mailbox_base = " +
                            dir +
                            "/mail\n"
                            "virtual_mailbox_maps = static:inbox/\n"
                            "virtual_uid_maps = static:" +
                            QByteArray::number(user->pw_uid) +
                            "\nvirtual_gid_maps = static:" + QByteArray::number(user->pw_gid) +
                            "\nvirtual_minimum_uid = 1\n"
                            "maillog_file_prefixes = " +
                            dir + "\nmaillog_file = " + dir + "/postfix.log\n";
    const QByteArray master = "127.0.0.1:" + QByteArray::number(m_port) +
                              " inet n - n - - smtpd\n"
                              "pickup unix n - n 60 1 pickup\n"
                              "cleanup unix n - n - 0 cleanup\n"
                              "qmgr unix n - n 300 1 qmgr\n"
                              "rewrite unix - - n - - trivial-rewrite\n"
                              "bounce unix - - n - 0 bounce\n"
                              "defer unix - - n - 0 bounce\n"
                              "trace unix - - n - 0 bounce\n"
                              "verify unix - - n - 1 verify\n"
                              "flush unix n - n 1000? 0 flush\n"
                              "proxymap unix - - n - - proxymap\n"
                              "smtp unix - - n - - smtp\n"
                              "showq unix n - n - - showq\n"
                              "error unix - - n - - error\n"
                              "retry unix - - n - - error\n"
                              "discard unix - - n - - discard\n"
                              "virtual unix - n n - - virtual\n"
                              "anvil unix - - n - 1 anvil\n"
                              "scache unix - - n - 1 scache\n"
                              "postlog unix-dgram n - n - 1 postlogd\n";
    if (m_port == 0 || !writeFile(root + QStringLiteral("/etc/main.cf"), main) ||
        !writeFile(root + QStringLiteral("/etc/master.cf"), master)) {
        m_error = QStringLiteral("cannot write the configuration");
        return;
    }
    QString output;
    if (!postfix({QStringLiteral("start")}, &output)) {
        m_error = QStringLiteral("postfix start failed: ") + output + logText();
        return;
    }
    QDeadlineTimer deadline(20000);
    while (!accepting(m_port)) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("postfix did not listen on its port: ") + logText();
            return;
        }
        QThread::msleep(50);
    }
    m_running = true;
}

PostfixServer::~PostfixServer()
{
    const QString pidFile = m_dir.path() + QStringLiteral("/queue/pid/master.pid");
    QFile f(pidFile);
    const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
    postfix({QStringLiteral("stop")});
    // The master and its children end before the directory goes.
    QDeadlineTimer deadline(10000);
    while (pid > 0 && ::kill(pid, 0) == 0 && !deadline.hasExpired())
        QThread::msleep(50);
    if (pid > 0 && ::kill(pid, 0) == 0)
        ::kill(pid, SIGKILL);
}

bool PostfixServer::postfix(const QStringList& arguments, QString* output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kPostfix, QStringList{QStringLiteral("-c"), m_dir.path() + QStringLiteral("/etc")} + arguments);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

QStringList PostfixServer::messageFiles() const
{
    QDir inbox(m_dir.path() + QStringLiteral("/mail/inbox/new"));
    QStringList files;
    for (const QFileInfo& info : inbox.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed))
        files << info.absoluteFilePath();
    return files;
}

bool PostfixServer::waitForMessages(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (messageFiles().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString PostfixServer::logText() const
{
    QFile f(m_dir.path() + QStringLiteral("/postfix.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
