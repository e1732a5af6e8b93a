/*
 * Runs one test dialogue over a borrowed SendMail and turns its events into a list of passed or
 * failed steps. start() switches the component to CheckOnly, hooks its three events and sets it
 * going; info() and error() then feed add(), and finished() closes the run and hands over the
 * report. info() and stepOfState() name a step by the state the component is in while the event
 * runs. The SendMail must outlive the check, because the destructor still writes to it.
 * reportLines() needs only the report, not a check.
 */
#include "delivery/ConnectionCheck.h"

#include "mail/MailCodes.h"
#include "mail/ReplyReader.h"
#include "mail/SendMail.h"
#include "mail/ServerText.h"

namespace delivery
{

namespace
{

using mail::SendMail;
using State = SendMail::State;

// Server text for a terminal or a box, made safe as every other place shows it.
QString shown(const QByteArray& text)
{
    return QString::fromLatin1(mail::safeServerText(text)); // safe text is ASCII
}

QString yesNo(bool b)
{
    return b ? QStringLiteral("あり") : QStringLiteral("なし");
}

const QString kConnect = QStringLiteral("接続");
const QString kGreeting = QStringLiteral("挨拶");
const QString kLogin = QStringLiteral("ログイン");

} // namespace

bool CheckReport::passed() const
{
    // A run that stopped early can hold nothing but passed steps, for example 接続, 挨拶 and EHLO
    // before a cancel. Only a list that ends with QUIT went all the way.
    if (steps.empty() || steps.back().name != QStringLiteral("QUIT"))
        return false;
    for (const CheckStep& s : steps)
        if (!s.passed)
            return false;
    return true;
}

ConnectionCheck::ConnectionCheck(SendMail& mail) : m_mail(mail) {}

ConnectionCheck::~ConnectionCheck()
{
    if (m_running) {
        // Cleared before the cancel, so that a run ended by destruction does not reach finished()
        // and call `done`.
        m_mail.OnDone = nullptr;
        m_mail.setAction(mail::TMailAction::Cancel_SendMail);
    }
    // The handlers capture this, so none may stay behind in a component that lives on.
    m_mail.OnMailInfo = nullptr;
    m_mail.OnMailError = nullptr;
    m_mail.OnDone = nullptr;
    m_mail.CheckOnly = false;
}

void ConnectionCheck::start(std::function<void(const CheckReport&)> done)
{
    // Steps, certificate and capabilities of an earlier run must not mix with the new ones.
    m_report = {};
    m_done = std::move(done);
    m_failed = false;
    m_running = true;
    m_mail.CheckOnly = true;
    m_mail.KeepConnectionOpen = false;
    m_mail.setMailInfoCodes(0xFFFFFFFFu);
    m_mail.OnMailInfo = [this](QObject*, mail::SendMailInfo code, const QByteArray& text) {
        info(code, text);
    };
    m_mail.OnMailError = [this](QObject*, mail::SendMailError code, const QByteArray& text) {
        error(code, text);
    };
    m_mail.OnDone = [this](QObject*) { finished(); };
    // Comes last: the handlers and m_running must be in place before the first event, as
    // finished() ignores an end while m_running is false.
    m_mail.setAction(mail::TMailAction::Send_Mail);
}

void ConnectionCheck::cancel()
{
    if (m_running)
        m_mail.setAction(mail::TMailAction::Cancel_SendMail);
}

void ConnectionCheck::add(const QString& name, bool passed, const QByteArray& words)
{
    m_report.steps.push_back({name, passed, words});
    // Stays true once any step has failed; finished() reads it to avoid adding a second failure
    // for the same run.
    m_failed = m_failed || !passed;
}

void ConnectionCheck::info(quint8 code, const QByteArray& text)
{
    switch (code) {
    case mail::Info_Connected:
        add(kConnect, true, m_mail.ServerIP + ':' + QByteArray::number(m_mail.SMTP_Port));
        return;
    case mail::Info_TlsEstablished:
        // Kept apart from the steps, so the certificate can still be shown when a later step such
        // as the login fails.
        m_report.certificate = m_mail.tlsResult().certificate;
        add(QStringLiteral("TLS"), true, "TLS session with " + text);
        return;
    case mail::Info_Capabilities:
        m_report.capabilities = m_mail.capabilities();
        return;
    case mail::Info_Reply:
        break;
    default:
        return;
    }
    // The reply belongs to the command the component waits on.
    if (text.isEmpty() || mail::isContinuation(text))
        return;
    // Continuation lines were dropped above, so an EHLO answer of several lines makes one step,
    // judged and worded by its last line.
    const bool ok = !mail::isFailureReply(text);
    switch (m_mail.state()) {
    case State::Greeting:
        return add(kGreeting, ok, text);
    case State::HeloSent:
        return add(QStringLiteral("HELO"), ok, text);
    case State::EhloSent:
        return add(QStringLiteral("EHLO"), ok, text);
    case State::StartTlsSent:
        // Stricter than the other commands: a 250 here is no failure reply, yet the step fails,
        // because only 220 tells the client to begin TLS.
        return add(QStringLiteral("STARTTLS"), ok && text.startsWith("220"), text);
    case State::AuthSent:
        // A 334 is a challenge in the middle of the login, so it makes no step; the reply that
        // ends the exchange, such as 235 or 535, does.
        if (!text.startsWith("334"))
            add(kLogin, ok, text);
        return;
    case State::QuitSent:
        return add(QStringLiteral("QUIT"), ok, text);
    default:
        return;
    }
}

QString ConnectionCheck::stepOfState() const
{
    switch (m_mail.state()) {
    case State::Greeting:
        return kGreeting;
    case State::HeloSent:
        return QStringLiteral("HELO");
    case State::EhloSent:
        return QStringLiteral("EHLO");
    case State::StartTlsSent:
        return QStringLiteral("STARTTLS");
    case State::TlsHandshake:
        return QStringLiteral("TLS");
    case State::AuthSent:
        return kLogin;
    case State::QuitSent:
        return QStringLiteral("QUIT");
    default:
        return kConnect;
    }
}

void ConnectionCheck::error(quint8 code, const QByteArray& text)
{
    // A failure reply has been reported with its step already; only a failure of our own
    // (a certificate, a bound, a lost connection) becomes a step here.
    if (!m_report.steps.empty() && !m_report.steps.back().passed)
        return;
    // The state gives only a first guess; codes that belong to one step override it below,
    // whatever the component was waiting on.
    QString step = stepOfState();
    switch (code) {
    case mail::Err_TlsHandshake:
    case mail::Err_Certificate:
        step = QStringLiteral("TLS");
        break;
    case mail::Err_StartTlsNotOffered:
        step = QStringLiteral("STARTTLS");
        break;
    case mail::Err_AuthRefused:
    case mail::Err_NoAuthMechanism:
    case mail::Err_AuthUnencrypted:
    case mail::Err_NoSecret:
    case mail::Err_AuthChallenges:
        step = kLogin;
        break;
    default:
        // With no step recorded, not even the connection was reported, so the failure counts as 接続
        // whatever the state says.
        if (m_report.steps.empty())
            step = kConnect;
        break;
    }
    add(step, false, text);
}

void ConnectionCheck::finished()
{
    // A second OnDone finds m_running false and stops here, which keeps `done` to one call per
    // run.
    if (!m_running)
        return;
    m_running = false;
    m_mail.CheckOnly = false;
    // Catches a run that ended with an error code but left no failed step, which would otherwise
    // show no reason. Codes above kLastMailError add no step.
    if (!m_failed && m_mail.LastError != mail::Err_None && m_mail.LastError <= mail::kLastMailError)
        add(stepOfState(), false,
            QByteArrayLiteral("ended with code ") + QByteArray::number(m_mail.LastError));
    // Report and callback move to locals first, so `done` may call start() again: that resets
    // m_report and m_done without touching what is being delivered.
    const CheckReport report = m_report;
    const auto done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(report);
}

QStringList reportLines(const CheckReport& report)
{
    QStringList lines;
    for (const CheckStep& s : report.steps)
        lines << (s.passed ? QStringLiteral("成功 ") : QStringLiteral("失敗 ")) + s.name +
                     QStringLiteral(": ") + shown(s.words);
    // An empty fingerprint counts as no certificate, and all four lines are left out.
    if (report.certificate && !report.certificate->sha256.isEmpty()) {
        const platform::CertificateInfo& c = *report.certificate;
        lines << QStringLiteral("証明書の発行先: ") + shown(c.subject)
              << QStringLiteral("証明書の発行者: ") + shown(c.issuer)
              << QStringLiteral("証明書の有効期間: ") + shown(c.notBefore) + QStringLiteral(" から ") +
                     shown(c.notAfter)
              << QStringLiteral("SHA-256 フィンガープリント: ") +
                     QString::fromLatin1(platform::formatSha256Fingerprint(c.sha256));
    }
    if (report.capabilities) {
        const mail::Capabilities& c = *report.capabilities;
        QString size = QStringLiteral("告知なし");
        // Three cases: no SIZE offered keeps 告知なし, SIZE with limit 0 reads 制限なし, and a limit of
        // 1000 reads "1000 バイト".
        if (c.sizeGiven)
            size = c.sizeLimit > 0 ? QString::number(c.sizeLimit) + QStringLiteral(" バイト")
                                   : QStringLiteral("制限なし");
        lines << QStringLiteral("最大サイズ: ") + size
              << QStringLiteral("認証方式: ") + (c.authMechanisms.isEmpty()
                                                     ? QStringLiteral("なし")
                                                     : QString::fromLatin1(c.authMechanisms.join(' ')))
              << QStringLiteral("8BITMIME: ") + yesNo(c.eightBitMime)
              << QStringLiteral("SMTPUTF8: ") + yesNo(c.smtpUtf8)
              << QStringLiteral("PIPELINING: ") + yesNo(c.pipelining)
              << QStringLiteral("DSN: ") + yesNo(c.dsn);
    }
    // The verdict comes from passed(), so a cancelled run ends with the failure line even when
    // every step listed above it says 成功.
    lines << (report.passed() ? QStringLiteral("接続テストに成功しました。")
                              : QStringLiteral("接続テストに失敗しました。"));
    return lines;
}

} // namespace delivery
