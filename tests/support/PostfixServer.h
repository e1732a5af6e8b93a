// A private Postfix instance as a second real mail server for the tests: Debian's postfix, run as
// root with a configuration directory of its own in a temporary directory, listening on
// 127.0.0.1 at a free port and delivering every message for example.com and docomo.ne.jp into one
// Maildir there. Nothing of the system's own mail set-up is read or touched.
//
//   if (!PostfixServer::available()) GTEST_SKIP() << PostfixServer::unavailableReason();
//   PostfixServer postfix;                      // started; stopped by the destructor
//   ASSERT_TRUE(postfix.isRunning()) << qPrintable(postfix.errorText());
//   ... send to someone@example.com at 127.0.0.1:postfix.port() ...
//   ASSERT_TRUE(postfix.waitForMessages(1));
//   postfix.messageFiles()                      // the delivered messages, oldest first
//
// Every wait is bounded.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PostfixServer
{
public:
    // Running as root with /usr/sbin/postfix and its "postfix" user installed.
    static bool available();
    static QString unavailableReason();

    PostfixServer();
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    bool isRunning() const { return m_running; }
    QString errorText() const { return m_error; }
    quint16 port() const { return m_port; }

    // The delivered messages (Maildir "new"), oldest first.
    QStringList messageFiles() const;
    // Waits until at least `count` messages are delivered or the time is up.
    bool waitForMessages(int count, int timeoutMs = 20000) const;
    // Postfix's own log of this instance.
    QString logText() const;

private:
    bool postfix(const QStringList& arguments, QString* output = nullptr) const;

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};
