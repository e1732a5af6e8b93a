// The connection test of 詳細設定 and `quillpod-send --check`: one dialogue with the server as
// far as a send would go before MAIL FROM (connect, greeting, EHLO or HELO, STARTTLS or TLS,
// the login when a user is set), then QUIT. Each step is reported as passed or failed with the
// server's own words; the certificate and the extensions the server offers are kept for
// showing. No message is sent and nothing is logged.
//
//   mail is set up as for a send (server, port, security, login, certificate checks);
//   ConnectionCheck check(mail);
//   check.start([](const CheckReport& r) { show(reportLines(r)); });
#pragma once

#include "mail/Capabilities.h"
#include "platform/TlsChannel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace mail
{
class SendMail;
}

namespace delivery
{

struct CheckStep {
    QString name; // 接続, 挨拶, EHLO, HELO, STARTTLS, TLS, ログイン, QUIT
    bool passed = false;
    QByteArray words; // the server's reply line, or the failure's text; ASCII in practice
};

struct CheckReport {
    std::vector<CheckStep> steps;
    std::optional<platform::CertificateInfo> certificate; // the TLS session's server certificate
    std::optional<mail::Capabilities> capabilities;       // of the last EHLO reply
    bool passed() const;
};

class ConnectionCheck
{
public:
    // Takes over the component's events for the run; they are left unassigned afterwards.
    explicit ConnectionCheck(mail::SendMail& mail);
    ~ConnectionCheck();
    ConnectionCheck(const ConnectionCheck&) = delete;
    ConnectionCheck& operator=(const ConnectionCheck&) = delete;

    // Starts the dialogue and returns; `done` is called once, from the event loop.
    void start(std::function<void(const CheckReport&)> done);
    void cancel();
    bool running() const { return m_running; }

private:
    void info(quint8 code, const QByteArray& text);
    void error(quint8 code, const QByteArray& text);
    void finished();
    void add(const QString& name, bool passed, const QByteArray& words);
    QString stepOfState() const;

    mail::SendMail& m_mail;
    CheckReport m_report;
    std::function<void(const CheckReport&)> m_done;
    bool m_running = false;
    bool m_failed = false;
    QByteArray m_lastReply;
};

// The report as lines for a person: one per step ("成功 接続: 127.0.0.1:587"), then the
// certificate and the extensions. Control characters in the server's words are shown as ^X.
QStringList reportLines(const CheckReport& report);

} // namespace delivery
