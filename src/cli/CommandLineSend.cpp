#include "cli/CommandLineSend.h"

#include "cli/CliOutbox.h"
#include "cli/SignalCancel.h"

#include "config/Settings.h"
#include "delivery/SendLog.h"
#include "delivery/SendText.h"
#include "mail/MimeText.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/ProgramHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace cli
{

namespace
{

// A path as the attachment encoders open it: Shift_JIS like every text of the component,
// or the file system's own bytes when Shift_JIS cannot spell the name.
QByteArray componentPath(const QString& path)
{
    QString unmappable;
    const QByteArray sjis = platform::toSjis(path, &unmappable);
    return unmappable.isEmpty() ? sjis : QFile::encodeName(path);
}

} // namespace

CommandLineSend::CommandLineSend(const Plan& plan, const Console& console, bool verbose)
    : m_plan(plan), m_console(console), m_logPath(platform::filePath(platform::kLogName)), m_sequence(*this),
      m_dialogue(console)
{
    // The compose window's SendMail1, except that nothing is kept open at the end: the
    // process ends after the last message, so that one says QUIT.
    m_mail.ReplyTimeout = plan.replyTimeout;
    applyDelivery(m_mail, plan.delivery); // the port too
    m_mail.KeepConnectionOpen = false;
    m_mail.TimeoutConnect = 0;
    m_mail.TimeoutArp = 0;
    m_mail.OnMailError = [this](QObject*, mail::SendMailError error, const QByteArray& addinfo) {
        m_sequence.SendMail1MailError(error, addinfo, m_mail.LastReply());
    };
    m_mail.OnDone = [this](QObject*) { m_sequence.SendMail1Done(m_mail.LastError); };
    // Information codes cost a copy of every write: ask for them only when they are shown
    // or when an attachment may fail while it is sent (code 12), which must not pass as a
    // success. Next to the server's time the copies are lost in the noise.
    m_showProgress = !console.quiet() && ::isatty(STDERR_FILENO) && !plan.attachments.isEmpty();
    if (verbose || !plan.attachments.isEmpty())
        m_mail.OnMailInfo = [this, verbose](QObject*, mail::SendMailInfo info, const QByteArray& addinfo) {
            mailInfo(verbose, info, addinfo);
        };
    // Without -v only the attachment codes below are read (7 only while the progress is
    // shown); the per-line reports of a large attachment are then never built. The
    // outbox reads the server's replies, so with --queue every code stays.
    if (!verbose && !plan.queue)
        m_mail.setMailInfoCodes(quint32(1u << mail::Info_AttachmentStart | 1u << mail::Info_AttachmentSize |
                                        (m_showProgress ? 1u << mail::Info_AttachmentProgress : 0u) |
                                        1u << mail::Info_AttachmentFailed | 1u << mail::Info_MailSent));
    m_mail.setWinsockStarted(true);
    if (plan.queue)
        m_queue = std::make_unique<FailureQueue>(m_mail, console); // after the handlers it wraps
}

CommandLineSend::~CommandLineSend() = default;

int CommandLineSend::exec()
{
    SignalCancel cancel([this] {
        if (m_sequence.cancel())
            m_mail.setAction(mail::TMailAction::Cancel_SendMail);
    });
    if (m_plan.parts.isEmpty()) {
        m_sequence.sendWhole(envelopeNow(), m_plan.body);
    } else {
        m_sequence.storeParts(m_plan.parts);
        m_sequence.sendChain(int(m_plan.parts.size()));
    }
    if (m_sequence.sending())
        QCoreApplication::exec();
    // A chain cancelled between parts leaves its connection open: end it politely.
    m_mail.QuitKeptConnection();
    m_dialogue.flushPartialLine();
    m_console.endProgress();
    return queuedExitStatus(m_sequence.state().ErrorCount, m_sequence.state().Queued,
                            m_attachmentFailed || m_logFailures > 0);
}

delivery::Envelope CommandLineSend::envelopeNow()
{
    return {m_plan.to, m_plan.from, delivery::pinSubject(m_plan.pin)};
}

void CommandLineSend::sendText(const delivery::Envelope& e, const QByteArray& body)
{
    attachToThisMessage(m_messagesStarted == 0);
    ++m_messagesStarted;
    if (m_queue)
        m_queue->beginMessage(e.to, m_plan.pin);
    // Every part its own Message-ID; the later parts of a chain point back to the first.
    const QByteArray id = m_plan.standard ? mail::newMessageId(e.from) : QByteArray();
    if (m_messagesStarted == 1)
        m_firstPartId = id;
    delivery::setMessageIdentity(m_mail, m_plan.standard, id, m_firstPartId);
    // The whole body was made ready as it was read; a part is made when it goes.
    if (m_plan.standard && !m_plan.mimeBody.transferEncoding.isEmpty())
        m_mail.setPreparedBody(body, m_plan.mimeBody);
    delivery::fillAndSend(m_mail, e, m_plan.server, config::kAppVersion, m_plan.express, body);
}

void CommandLineSend::setStatus(const QString& text)
{
    if (text.isEmpty())
        return;
    // "送信完了" would claim that everything went right although a record is missing.
    if (m_logFailures > 0 && text == delivery::finishedStatus(0)) {
        m_console.error(programError(QStringLiteral("sent, but %1 log record(s) could not be written to %2")
                                         .arg(m_logFailures)
                                         .arg(m_logPath)));
        return;
    }
    m_console.note(text);
}

// Records are only appended: the process keeps no copy of the log.
void CommandLineSend::appendLogRecord(const QByteArray& result)
{
    delivery::LogRecord record{
        result, m_plan.to, m_plan.pin, m_mail.FROM_Address, m_mail.SMTP_Server(), m_mail.MailText};
    // The whole body as read: its conversion made every line break CR LF.
    const QByteArrayList& text = m_mail.MailText;
    record.utf8 = m_plan.standard;
    record.bodyCrLf = m_plan.bodyCrLf && text.size() == 1 && text[0].constData() == m_plan.body.constData() &&
                      text[0].size() == m_plan.body.size();
    delivery::appendLogRecord(m_logPath, record);
}

// Only a log record fails this way: the message went out, its record did not.
void CommandLineSend::reportFileError(const QString& text)
{
    ++m_logFailures;
    m_console.error(text);
}

void CommandLineSend::showErrorBox(const delivery::BoxText& box)
{
    m_console.error(box.title + QStringLiteral(": ") + box.text);
}

bool CommandLineSend::lastMayHaveBeenDelivered() const
{
    return m_queue && m_queue->lastMayHaveBeenDelivered();
}

int CommandLineSend::keepForRetry(int partIndex, int partCount, const QByteArrayList& laterParts)
{
    const delivery::Envelope e = envelopeNow();
    return m_queue ? m_queue->keep(partIndex, partCount, laterParts, {e.to, m_plan.pin, e.from, e.subject})
                   : 0;
}

void CommandLineSend::sendingChanged(bool sending)
{
    if (!sending)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// The files go with the first message of a run; the parts after it carry text only.
void CommandLineSend::attachToThisMessage(bool attach)
{
    m_mail.Attachments.clear();
    for (int slot = 1; slot <= mail::SendMail::kAttachmentSlots; ++slot) {
        if (m_mail.attachmentOptions(slot))
            m_mail.setAttachmentOptions(slot, nullptr);
    }
    if (!attach)
        return;
    int slot = 0;
    for (const QString& file : m_plan.attachments) {
        const QByteArray path = componentPath(QFileInfo(file).absoluteFilePath());
        m_mail.Attachments.append(path);
        if (++slot > mail::SendMail::kAttachmentSlots)
            continue; // beyond the table: base64 with the defaults
        auto options = std::make_unique<mail::TAttachmentOptions>();
        options->Path = path;
        // A standard message's texts are UTF-8, so its names can hold any character.
        options->Name = m_plan.standard ? QFileInfo(file).fileName().toUtf8()
                                        : platform::toSjis(QFileInfo(file).fileName());
        options->Encoding = mail::kEncodingAuto;
        m_mail.setAttachmentOptions(slot, std::move(options));
    }
}

void CommandLineSend::mailInfo(bool verbose, mail::SendMailInfo info, const QByteArray& addinfo)
{
    switch (info) {
    case mail::Info_Reply:
        if (verbose)
            m_dialogue.reply(addinfo);
        break;
    case mail::Info_Sending:
        if (verbose)
            m_dialogue.sent(addinfo);
        break;
    case mail::Info_AttachmentStart:
        m_progressName = QFileInfo(platform::fromSjis(addinfo)).fileName();
        m_progressSize = -1;
        m_progressShown = -1;
        break;
    case mail::Info_AttachmentSize:
        m_progressSize = addinfo.toLongLong();
        break;
    case mail::Info_AttachmentProgress:
        showProgress(addinfo.toLongLong());
        break;
    case mail::Info_AttachmentFailed:
        m_attachmentFailed = true;
        m_console.error(programError(platform::cannotOpenText(platform::fromSjis(addinfo))));
        break;
    case mail::Info_MailSent:
        m_console.endProgress();
        break;
    default:
        break;
    }
}

void CommandLineSend::showProgress(qint64 done)
{
    if (!m_showProgress || m_progressSize < 0)
        return;
    const int percent = m_progressSize == 0 ? 100 : int(qMin<qint64>(100, done * 100 / m_progressSize));
    if (percent == m_progressShown)
        return;
    m_progressShown = percent;
    m_console.progress(QStringLiteral("%1: %2%").arg(m_progressName).arg(percent));
}

} // namespace cli
