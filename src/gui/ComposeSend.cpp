// Send sequence of the compose window: the Send command, SendMail1 and its events, the
// split send with its preview, stopping a running send, and keeping a failed one in the
// outbox (the settings' box "送信できなかったメッセージを送信待ちに入れる"), and the delivery of 詳細設定
// (port, security, login) with the login's secret, fetched before a send starts. What is
// decided lives in delivery::SendSequence (SendSequence.h) and config/Delivery.h; this file
// reads the widgets and drives the component.
#include "gui/ComposeWindow.h"

#include "config/Delivery.h"
#include "config/Keyring.h"
#include "config/SecretCommand.h"
#include "config/Settings.h"
#include "delivery/Outbox.h"
#include "delivery/OutboxKeeper.h"
#include "delivery/SendSequence.h"
#include "delivery/SendText.h"
#include "gui/DeliveryDialog.h"
#include "gui/Dialogs.h"
#include "gui/LogViewer.h"
#include "gui/OutboxWindow.h"
#include "gui/PasswordPrompt.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "gui/ToolKit.h"
#include "mail/MimeText.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "text/SplitText.h"

#include <QAction>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace gui
{

namespace
{
// The status bar's count follows what other processes (quillpod-send) do to the outbox too.
constexpr int kCountPollMs = 3000;
} // namespace

// The window's side of the send sequence: reads the window and the settings when asked,
// starts SendMail1, shows the boxes. Owned by the compose window as a QObject child.
class ComposeSend : public QObject, public delivery::SendHost
{
public:
    explicit ComposeSend(ComposeWindow* form) : QObject(form), m_form(form), m_sequence(*this)
    {
        setObjectName(QStringLiteral("ComposeSend"));
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, form, &ComposeWindow::refreshOutboxCount);
        poll->start(kCountPollMs);
    }

    delivery::SendSequence& sequence() { return m_sequence; }

    delivery::Envelope envelopeNow() override
    {
        return {m_form->destinationAddress(), m_form->senderAddress(), delivery::pinSubject(m_form->pin())};
    }
    void sendText(const delivery::Envelope& e, const QByteArray& body) override
    {
        if (m_keeper)
            m_keeper->beginMessage(e.to, m_form->pin());
        applyDelivery();
        m_form->SendText(e.to, e.from, e.subject, body);
    }
    void setKeepConnectionOpen(bool keep) override { m_form->SendMail1->KeepConnectionOpen = keep; }
    void setStatus(const QString& text) override { m_form->setStatus(text); }
    void appendLogRecord(const QByteArray& result) override
    {
        const auto& appendLog = m_form->peers().appendLog;
        if (!appendLog)
            return;
        const mail::SendMail* mail = m_form->SendMail1;
        delivery::LogRecord record{result,
                                   m_form->destinationAddress(),
                                   m_form->pin(),
                                   mail->FROM_Address,
                                   mail->SMTP_Server(),
                                   mail->MailText};
        record.utf8 = mail->MimeMessage;
        appendLog(record);
    }
    void reportFileError(const QString& text) override { platform::reportError(text); }
    void showErrorBox(const delivery::BoxText& box) override
    {
        if (box.trustFingerprint.isEmpty())
            return gui::stopError(box.title, box.text);
        // OK first: the box's default is to trust nothing.
        const gui::Answer answer =
            gui::show({box.title,
                       box.text,
                       gui::Icon::Stop,
                       {{QStringLiteral("OK"), gui::Answer::Ok},
                        {QStringLiteral("この証明書を信頼する..."), gui::Answer::Yes}}});
        if (answer != gui::Answer::Yes)
            return;
        const QString question =
            QStringLiteral("次の証明書を信頼して、そのフィンガープリントを詳細設定に保存しますか？\n\n") +
            box.trustDetails +
            QStringLiteral(
                "\n\n保存すると、このサーバーではこの証明書だけを受け付けます（発行者と有効期間は"
                "確かめません）。プロバイダーが公表しているフィンガープリントと同じか確かめてください。");
        if (gui::show({QStringLiteral("証明書を信頼する"),
                       question,
                       gui::Icon::Question,
                       {{QStringLiteral("OK"), gui::Answer::Ok},
                        {QStringLiteral("キャンセル"), gui::Answer::Cancel}}}) != gui::Answer::Ok)
            return;
        if (SettingsInForce* settings = m_form->peers().settings)
            platform::guarded([&] { settings->trustFingerprint(box.trustFingerprint); });
    }
    bool lastMayHaveBeenDelivered() const override
    {
        return m_keeper && m_keeper->lastMayHaveBeenDelivered();
    }
    int keepForRetry(int partIndex, int partCount, const QByteArrayList& laterParts) override
    {
        if (!m_keeper)
            return 0;
        const delivery::Envelope e = envelopeNow();
        int kept = 0;
        try {
            kept = m_keeper->keepIfTransient(partIndex, partCount, laterParts,
                                             {e.to, m_form->pin(), e.from, e.subject});
        } catch (const platform::PlatformError& error) {
            platform::reportError(error.text());
            return delivery::kNotKept;
        }
        if (kept > 0) {
            m_form->refreshOutboxCount();
            emit m_form->outboxChanged();
        }
        return kept;
    }
    void sendingChanged(bool sending) override
    {
        // The box is read as a send starts; no handler of SendMail1 runs at that moment, so
        // the keeper may wrap them or give them back.
        if (sending) {
            const ComposeWindow::Peers& peers = m_form->peers();
            const bool keep = peers.outbox && peers.settings && peers.settings->queueFailed();
            if (keep && !m_keeper)
                m_keeper = std::make_unique<delivery::Keeper>(*m_form->SendMail1, *peers.outbox,
                                                              [] { return QDateTime::currentDateTimeUtc(); });
            else if (!keep)
                m_keeper.reset();
        }
        showSending(sending);
        if (!sending)
            wipeSecret(); // held for the send only
    }

    // --- the login's secret ---

    // Runs `start` (which starts the send) once the secret the login needs is at hand: a
    // token from the token command, a password from this run, the keyring or the user. Send
    // is disabled meanwhile; a cancel, or the user declining the password, starts nothing.
    void startSend(std::function<void()> start)
    {
        wipeSecret();
        const config::Delivery d = deliveryNow();
        const int attempt = ++m_attempt;
        auto go = [this, attempt, start = std::move(start)](std::optional<QByteArray> secret) {
            if (attempt != m_attempt)
                return; // cancelled meanwhile
            m_preparing = false;
            m_form->setStatus(QString());
            showSending(false);
            if (secret)
                m_secret = *secret;
            platform::guarded(start);
        };
        switch (config::secretKind(d)) {
        case config::SecretKind::None:
            go(std::nullopt);
            return;
        case config::SecretKind::Token:
            if (d.tokenCommand.isEmpty()) {
                go(std::nullopt); // nothing to run: the login ends with "no password or token"
                return;
            }
            beginPreparing(QStringLiteral("トークンを取得しています..."));
            delete m_tokenRun;
            m_tokenRun = new QObject(this); // the command's run: a cancel ends the command with it
            config::runCommandFirstLine(d.tokenCommand, m_tokenRun,
                                        [this, go = std::move(go)](config::CommandAnswer a) mutable {
                                            if (!a.line)
                                                m_secretFailure = "the token command: " + a.failure.toUtf8();
                                            go(std::move(a.line));
                                        });
            return;
        case config::SecretKind::Password:
            break;
        }
        const QByteArray server = m_form->smtpServer();
        m_key = config::keyFor(server, d.user);
        const QString login = d.user + QStringLiteral(" (") + platform::fromSjis(server) + u')';
        beginPreparing(QStringLiteral("キーリングからパスワードを読み込んでいます..."));
        config::fetchPassword(
            m_key, this,
            [this, login](config::AskReason reason, const QString& words) {
                return PasswordPrompt::ask(m_form, reason, login, words);
            },
            [go = std::move(go), this](std::optional<QByteArray> password) mutable {
                if (password)
                    go(std::move(password));
                else
                    cancelPreparing(); // declined: like Cancel in the over-budget question, nothing is sent
            });
    }

    bool preparing() const { return m_preparing; }
    // Stops a send whose secret is still being fetched.
    bool cancelPreparing()
    {
        if (!m_preparing)
            return false;
        ++m_attempt;
        m_preparing = false;
        delete m_tokenRun;
        m_form->setStatus(QString());
        showSending(false);
        return true;
    }

    // The server refused the login: a password typed in this run is asked for again next time.
    void loginRefused()
    {
        if (!m_key.isEmpty())
            config::SessionSecrets::instance().forget(m_key);
    }

    // SendMail1 takes the delivery in force before each message (and when it changes). A
    // connection kept open from a send made with other settings is not reused: it may lack
    // the encryption or the login now asked for. While the delivery has never held a setting
    // the component stays as it was made (port 25, or what an owner gave it).
    void applyDelivery()
    {
        mail::SendMail* mail = m_form->SendMail1;
        const config::Delivery d = deliveryNow();
        if (mail->isBusy() || (!m_applied && d == config::Delivery{}))
            return;
        if (!(m_applied.value_or(config::Delivery{}) == d) && mail->Connected())
            mail->Close();
        m_applied = d;
        config::applyDelivery(*mail, d,
                              [this](mail::AuthMechanism, QObject*, const mail::SecretAnswer& answer) {
                                  if (m_secret.isEmpty())
                                      return answer(std::nullopt, m_secretFailure);
                                  answer(QByteArray(m_secret.constData(), m_secret.size()), {});
                              });
    }

private:
    config::Delivery deliveryNow() const
    {
        const SettingsInForce* settings = m_form->peers().settings;
        return settings ? settings->delivery() : config::Delivery{};
    }

    void wipeSecret()
    {
        m_secret.fill('\0');
        m_secret.clear();
        m_secretFailure.clear();
    }

    void beginPreparing(const QString& status)
    {
        m_preparing = true;
        m_form->setStatus(status);
        showSending(true);
    }

    void showSending(bool sending)
    {
        m_form->SpeedButton2->setEnabled(!sending);
        m_form->Send1->setEnabled(!sending);
        m_form->CancelSend1->setEnabled(sending);
    }

    ComposeWindow* m_form;
    delivery::SendSequence m_sequence;
    std::unique_ptr<delivery::Keeper> m_keeper; // while the settings' box is on
    std::optional<config::Delivery> m_applied;  // the delivery SendMail1 was last given
    QByteArray m_secret;                        // the login's password or token, for one send
    QByteArray m_secretFailure;                 // why there is none (the token command's failure)
    QString m_key;                              // the keyring key of the last password fetched
    bool m_preparing = false;                   // the secret of a send is being fetched
    int m_attempt = 0;                          // a fetch whose number is stale is dropped
    QPointer<QObject> m_tokenRun;               // owns the token command while it runs
};

void ComposeWindow::createSendMail()
{
    SendMail1 = new mail::SendMail(this);
    SendMail1->setObjectName(QStringLiteral("SendMail1"));
    SendMail1->SMTP_Port = 25;
    SendMail1->KeepConnectionOpen = true;
    SendMail1->TimeoutConnect = 0;
    SendMail1->TimeoutArp = 0;
    // The settings' ReplyTimeout, else RFC 5321's times: a server that stops answering
    // ends the send instead of leaving it waiting.
    SendMail1->ReplyTimeout = config::readReplyTimeout();
    SendMail1->OnMailError = [this](QObject* sender, mail::SendMailError error, const QByteArray& addinfo) {
        platform::guarded([&] { SendMail1MailError(sender, error, addinfo); });
    };
    SendMail1->OnDone = [this](QObject* sender) { platform::guarded([&] { SendMail1Done(sender); }); };
    m_send = new ComposeSend(this);
    SendMail1->setWinsockStarted(true);
}

bool ComposeWindow::sending() const
{
    return m_send && m_send->sequence().sending();
}

const delivery::SendState& ComposeWindow::sendState() const
{
    return m_send->sequence().state();
}

QByteArray ComposeWindow::part(int k) const
{
    const auto& parts = sendState().Parts;
    return k >= 0 && size_t(k) < parts.size() ? parts[size_t(k)] : QByteArray();
}

QString ComposeWindow::partText(int k) const
{
    const QByteArray bytes = part(k);
    return m_sendStandard ? gui::withWidgetLineBreaks(QString::fromUtf8(bytes)) : gui::widgetText(bytes);
}

void ComposeWindow::BitBtn1Click()
{
    if (!m_send || sending() || m_send->preparing())
        return; // one send at a time; Send is disabled meanwhile
    setStatus(QString());
    m_send->sequence().resetErrorCount();

    m_sendStandard = standardMessage();
    const delivery::Inputs in{m_sendStandard ? bodyText().toUtf8() : body(), destinationAddress(), pin(),
                              senderAddress(), smtpServer()};
    if (const auto failed = delivery::checkInputs(in)) {
        setStatus(failed->status);
        gui::warn(failed->message);
        return;
    }
    const QString unmappable = m_sendStandard ? QString() : bodyUnmappable();
    if (!unmappable.isEmpty()) {
        gui::warn(platform::unmappableMessage(platform::Refused::Send, unmappable));
        return;
    }
    const QByteArray subject = delivery::pinSubject(in.pin);

    if (overBudget()) {
        const gui::Answer answer = gui::show(gui::Box{QStringLiteral("確認"),
                                                      delivery::splitQuestion(),
                                                      gui::Icon::Question,
                                                      {{QStringLiteral("はい(&Y)"), gui::Answer::Yes},
                                                       {QStringLiteral("いいえ(&N)"), gui::Answer::No},
                                                       {QStringLiteral("キャンセル"), gui::Answer::Cancel}},
                                                      true,
                                                      true});
        if (answer == gui::Answer::Yes) {
            SplitSend(in.to, in.from, subject);
            return;
        }
        if (answer != gui::Answer::No)
            return;
    }
    m_send->startSend([this, envelope = delivery::Envelope{in.to, in.from, subject}, body = in.body] {
        m_send->sequence().sendWhole(envelope, body);
    });
}

void ComposeWindow::SendText(const QByteArray& to, const QByteArray& from, const QByteArray& subject,
                             const QByteArray& body)
{
    // Each message its own Message-ID; the later parts of a chain point back to the first.
    const QByteArray id = m_sendStandard ? mail::newMessageId(from) : QByteArray();
    if (m_send->sequence().state().PartIndex <= 1)
        m_firstPartId = id;
    delivery::setMessageIdentity(*SendMail1, m_sendStandard, id, m_firstPartId);
    delivery::fillAndSend(*SendMail1, {to, from, subject}, smtpServer(),
                          m_peers.settings ? m_peers.settings->appVersion() : QByteArray(), ExpressFlag,
                          body);
}

void ComposeWindow::applyDelivery()
{
    if (m_send)
        m_send->applyDelivery();
}

void ComposeWindow::SendMail1Done(QObject*)
{
    m_send->sequence().SendMail1Done(SendMail1->LastError);
}

void ComposeWindow::SendNextPart()
{
    m_send->sequence().SendNextPart();
}

void ComposeWindow::SendMail1MailError(QObject*, mail::SendMailError error, const QByteArray& addinfo)
{
    if (error == mail::Err_AuthRefused)
        m_send->loginRefused();
    m_send->sequence().SendMail1MailError(error, addinfo, SendMail1->LastReply());
}

// to and subject are read again as each part goes out (SendNextPart); the cut needs the
// sender's length only.
void ComposeWindow::SplitSend(const QByteArray&, const QByteArray& from, const QByteArray&)
{
    delivery::SendSequence& sequence = m_send->sequence();
    QByteArrayList parts;
    if (m_sendStandard) {
        for (const QString& part : text::SplitText(bodyText(), from.size(), SplitType))
            parts.append(part.toUtf8());
    } else {
        parts = text::SplitText(body(), from.size(), SplitType);
    }
    if (!text::allPartsCarryText(parts)) {
        sequence.storeParts({});
        gui::warn(delivery::senderTooLongForSplitMessage());
        return;
    }
    sequence.storeParts(parts);
    SplitPreviewDialog* preview = m_peers.splitPreview ? m_peers.splitPreview() : nullptr;
    if (preview && preview->exec() == QDialog::Accepted)
        m_send->startSend([this, n = int(parts.size())] { m_send->sequence().sendChain(n); });
}

void ComposeWindow::CancelSendClick()
{
    if (m_send && m_send->cancelPreparing())
        return;
    if (m_send && m_send->sequence().cancel())
        SendMail1->setAction(mail::TMailAction::Cancel_SendMail);
}

void ComposeWindow::Q1Click()
{
    OutboxWindow* window = m_peers.outboxWindow ? m_peers.outboxWindow() : nullptr;
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

void ComposeWindow::refreshOutboxCount()
{
    const int n = m_peers.outbox ? m_peers.outbox->count() : 0;
    const QString text = QStringLiteral("送信待ち: ") + QString::number(n);
    OutboxCount->setVisible(n > 0);
    if (OutboxCount->text() != text) {
        OutboxCount->setText(text);
        OutboxCount->setAccessibleName(text);
    }
}

} // namespace gui
