// A real SMTP server for the happy paths: Debian's aiosmtpd (tests/support/smtp_server.py, run by
// /usr/bin/python3) listening on 127.0.0.1 at a port the system picks, recording what it receives
// in a temporary directory. It accepts HELO and 8-bit data, restores stuffed dots only at CR LF line
// starts and refuses a data line over 1000 bytes, as aiosmtpd does.
//
//   RealSmtpServer server;                        // started; stopped by the destructor
//   ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
//   mail.setSMTP_Server("127.0.0.1"); mail.setSMTP_Port(server.port());
//   ... run the send until OnDone ...
//   ASSERT_TRUE(server.waitForMessages(1));
//   server.messages()[0].content                  // the message as the server restored it
//   server.commands()                             // every command line seen, in order
//
// The recording is written by the server before it answers, so whatever the client has had a
// reply to can be read at once. Every wait is bounded and pumps the Qt event loop.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class RealSmtpServer
{
public:
    struct Options {
        bool recordContent = true;    // false: keep no message bytes (benchmarks with big bodies)
        int idleTimeoutSeconds = 300; // the server closes a connection idle this long
        // Submission ports (both need a certificate of TestCertificates, e.g. "good"): one that
        // requires STARTTLS and a login, one with TLS from the first byte and a login.
        QByteArray certificate;
        bool starttlsPort = false;
        bool tlsPort = false;
        QByteArray user = "user";
        QByteArray password;    // PLAIN and LOGIN accept user/password
        QByteArray token;       // XOAUTH2 and OAUTHBEARER accept user/token
        QByteArrayList exclude; // mechanisms not offered
        bool discard = false;   // record nothing (benchmarks)
    };
    // Both submission ports with `certificate`, a login required: `user` with `password`, or
    // with `token` for XOAUTH2 and OAUTHBEARER.
    static Options submission(const QByteArray& user, const QByteArray& password,
                              const QByteArray& token = {}, const QByteArray& certificate = "good");

    struct Message {
        int connection = 0;     // 1-based number of the connection that carried it
        QByteArray helo;        // argument of the HELO in force
        QByteArray mailFrom;    // MAIL FROM address, without the angle brackets
        QByteArrayList rcptTos; // RCPT TO addresses in order
        QByteArray content;     // the message as the server restored it (stuffed dots removed)
        QByteArray wire;        // the data-phase bytes as sent, stuffed dots and ".\r\n" included
    };

    struct Command {
        int connection = 0;
        QByteArray line; // the command line without its CR LF
    };

    RealSmtpServer();
    explicit RealSmtpServer(const Options& options);
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer&) = delete;
    RealSmtpServer& operator=(const RealSmtpServer&) = delete;

    bool isRunning() const;
    QString errorText() const; // why it did not start
    quint16 port() const;
    quint16 starttlsPort() const { return m_starttlsPort; }
    quint16 tlsPort() const { return m_tlsPort; }

    QList<Message> messages() const;   // every message accepted so far, in order
    QList<Command> commands() const;   // every command line received so far, in order
    int connectionCount() const;       // connections opened so far
    int closedConnectionCount() const; // connections the server has seen end

    // Runs the event loop until at least `count` messages are recorded or the time is up.
    bool waitForMessages(int count, int timeoutMs = 10000) const;

    QString directory() const;

private:
    QList<QByteArray> eventLines() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_starttlsPort = 0;
    quint16 m_tlsPort = 0;
    QString m_error;
};
