// Send sequence of the compose window: the Send command, SendMail1 and its events, the
// split send with its preview, and stopping a running send. What is decided lives in
// sendseq::SendSequence (SendSequence.h); this file reads the widgets and drives the component.
#include "app/Unit1.h"

#include "app/QuillpodApp.h"
#include "app/SendSequence.h"
#include "app/Unit6.h"
#include "app/Unit7.h"
#include "mail/SendMail.h"
#include "platform/Failure.h"
#include "platform/GuiDialogs.h"
#include "text/SplitText.h"
#include "tools/Unit4.h"

#include <QAction>
#include <QToolButton>

// The window's side of the send sequence: reads the window and the settings when asked,
// fills SendMail1, shows the boxes. Owned by the compose window as a QObject child.
class ComposeSend : public QObject, public sendseq::SendHost {
public:
    explicit ComposeSend(TForm1* form)
        : QObject(form), m_form(form),
          m_sequence(*this, {form->Parts, form->PartCount, form->PartIndex, form->ErrorCount})
    {
        setObjectName(QStringLiteral("ComposeSend"));
    }

    sendseq::SendSequence& sequence() { return m_sequence; }

    sendseq::Envelope envelopeNow() override
    {
        return {m_form->destinationAddress(), TForm1::senderAddress(), sendseq::pinSubject(m_form->pin())};
    }

    void sendText(const sendseq::Envelope& e, const QByteArray& body) override
    {
        SendMail* mail = m_form->SendMail1;
        mail->Headers = sendseq::mailHeaders(Form4 ? Form4->AppVersion : QByteArray(), m_form->ExpressFlag);
        mail->FROM_Address = e.from;
        mail->ListTo.clear();
        mail->TO_Address.clear(); // a recipient left from an earlier transaction never goes out
        mail->ListTo.append(e.to);
        mail->Subject = e.subject;
        mail->MailText = QByteArrayList{body}; // one entry, its CR LF inside
        mail->setSMTP_Server(TForm1::smtpServer());
        mail->setAction(TMailAction::Send_Mail);
    }

    void setKeepConnectionOpen(bool keep) override { m_form->SendMail1->KeepConnectionOpen = keep; }
    void setStatus(const QString& text) override { m_form->setStatus(text); }

    void appendLogRecord(const QByteArray& result) override
    {
        if (!Form6)
            return;
        const SendMail* mail = m_form->SendMail1;
        Form6->AppendLogRecord(LogRecord{result, m_form->destinationAddress(), m_form->pin(), mail->FROM_Address,
                                         mail->SMTP_Server(), mail->MailText});
    }

    void reportFileError(const QString& text) override { qp::reportError(text); }
    void showErrorBox(const sendseq::BoxText& box) override { dialogs::stopError(box.title, box.text); }

    void sendingChanged(bool sending) override
    {
        m_form->SpeedButton2->setEnabled(!sending);
        m_form->Send1->setEnabled(!sending);
        m_form->CancelSend1->setEnabled(sending);
    }

    // SplitSend: cut the body, let the user look at the parts, send them on OK.
    void splitSend(const QByteArray& from)
    {
        const QByteArrayList parts = text::SplitText(m_form->body(), from.size(), m_form->SplitType);
        if (!text::allPartsCarryText(parts)) {
            m_sequence.storeParts({});
            dialogs::warn(sendseq::senderTooLongForSplitMessage());
            return;
        }
        m_sequence.storeParts(parts);
        if (Form7 && Form7->exec() == QDialog::Accepted)
            m_sequence.sendChain(int(parts.size()));
    }

private:
    TForm1* m_form;
    sendseq::SendSequence m_sequence;
};

namespace {

ComposeSend* composeSend(const TForm1* form)
{
    return dynamic_cast<ComposeSend*>(
        form->findChild<QObject*>(QStringLiteral("ComposeSend"), Qt::FindDirectChildrenOnly));
}

} // namespace

void TForm1::createSendMail()
{
    SendMail1 = new SendMail(this);
    SendMail1->setObjectName(QStringLiteral("SendMail1"));
    SendMail1->SMTP_Port = 25;
    SendMail1->KeepConnectionOpen = true;
    SendMail1->TimeoutConnect = 0;
    SendMail1->TimeoutArp = 0;
    auto* host = new ComposeSend(this);
    SendMail1->OnMailError = [host](QObject*, SendMailError error, const QByteArray&) {
        qp::guarded([&] { host->sequence().SendMail1MailError(error); });
    };
    SendMail1->OnDone = [this, host](QObject*) {
        qp::guarded([&] { host->sequence().SendMail1Done(SendMail1->LastError); });
    };
    SendMail1->setWinsockStarted(true);
}

void TForm1::BitBtn1Click()
{
    ComposeSend* host = composeSend(this);
    if (!host || host->sequence().sending())
        return; // one send at a time; Send is disabled meanwhile
    setStatus(QString());
    ErrorCount = 0;

    const sendseq::Inputs in{body(), destinationAddress(), pin(), senderAddress(), smtpServer()};
    if (const auto failed = sendseq::checkInputs(in)) {
        setStatus(failed->status);
        dialogs::warn(failed->message);
        return;
    }
    const QString unmappable = bodyUnmappable();
    if (!unmappable.isEmpty()) {
        dialogs::warn(unmappableMessage(unmappable, true));
        return;
    }
    const sendseq::Envelope envelope{in.to, in.from, sendseq::pinSubject(in.pin)};

    if (overBudget()) {
        const dialogs::Answer answer = dialogs::show(dialogs::Box{
            QStringLiteral("確認"),
            sendseq::splitQuestion(),
            dialogs::Icon::Question,
            {{QStringLiteral("はい(&Y)"), dialogs::Answer::Yes},
             {QStringLiteral("いいえ(&N)"), dialogs::Answer::No},
             {QStringLiteral("キャンセル"), dialogs::Answer::Cancel}},
            true,
            true});
        if (answer == dialogs::Answer::Yes) {
            host->splitSend(envelope.from);
            return;
        }
        if (answer != dialogs::Answer::No)
            return;
    }
    host->sequence().sendWhole(envelope, in.body);
}

void TForm1::CancelSendClick()
{
    ComposeSend* host = composeSend(this);
    if (host && host->sequence().cancel())
        SendMail1->setAction(TMailAction::Cancel_SendMail);
}
