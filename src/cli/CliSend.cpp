#include "cli/CliSend.h"

#include "cli/BodyInput.h"
#include "cli/CliOutbox.h"

#include "cli/CliSecrets.h"
#include "cli/SignalCancel.h"

#include "address/PhoneBook.h"
#include "config/Settings.h"
#include "delivery/SendLog.h"
#include "delivery/SendSequence.h"
#include "delivery/SendText.h"
#include "mail/MimeText.h"
#include "mail/SendMail.h"
#include "mail/ServerText.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"
#include "text/Budget.h"
#include "text/SplitText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace cli
{

// ---------------------------------------------------------------------------------------------
// Console

void Console::writeErr(const QByteArray& bytes) const
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void Console::out(const QString& line) const
{
    const QByteArray bytes = (line + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void Console::note(const QString& line) const
{
    if (!m_quiet)
        error(line);
}

void Console::error(const QString& line) const
{
    endProgress();
    writeErr((line + u'\n').toLocal8Bit());
}

void Console::rawError(const QByteArray& bytes) const
{
    endProgress();
    writeErr(bytes);
}

void Console::progress(const QString& text) const
{
    writeErr((u'\r' + text).toLocal8Bit());
    m_progressOpen = true;
}

void Console::endProgress() const
{
    if (!m_progressOpen)
        return;
    m_progressOpen = false;
    writeErr(QByteArrayLiteral("\n"));
}

QString programError(const QString& text)
{
    return QStringLiteral("quillpod-send: ") + text;
}

namespace
{

std::optional<address::PhoneBookEntry> findEntry(const QByteArray& name)
{
    address::PhoneBookList list;
    list.load(config::file());
    for (const QByteArray& line : list.lines()) {
        const address::PhoneBookEntry entry = address::splitLine(line);
        if (entry.Name == name)
            return entry;
    }
    return std::nullopt;
}

// A path as the attachment encoders open it: Shift_JIS like every text of the component,
// or the file system's own bytes when Shift_JIS cannot spell the name.
QByteArray componentPath(const QString& path)
{
    QString unmappable;
    const QByteArray sjis = platform::toSjis(path, &unmappable);
    return unmappable.isEmpty() ? sjis : QFile::encodeName(path);
}

// Everything a run sends, decided before the first byte goes out.
struct Plan {
    QByteArray to;
    QByteArray pin;
    QByteArray from;
    QByteArray server;
    int replyTimeout = 0;  // seconds; 0: RFC 5321's times
    DeliveryPlan delivery; // port, security, login (CliSecrets.h)
    bool express = false;
    QByteArray body;
    bool bodyCrLf = false;  // the body's line breaks are known to be CR LF only
    QString unicodeBody;    // a standard message's body as read (body holds its UTF-8)
    qint64 budgetBytes = 0; // the body's length as the budget counts it
    QByteArrayList parts;   // empty: the body goes whole
    QStringList attachments;
    bool queue = false;
    // The standard message (UTF-8 texts) rather than the classic bytes.
    bool standard = false;
};

// ---------------------------------------------------------------------------------------------
// The SMTP dialogue on standard error (-v): reply lines as "S: ", what is sent as "C: ", a
// line at a time however the component cuts its writes, Shift_JIS shown in the terminal's
// encoding.
class DialoguePrinter
{
public:
    explicit DialoguePrinter(const Console& console) : m_console(console) {}

    // The server's words reach the terminal only made safe (escape sequences in caret notation).
    void reply(const QByteArray& line)
    {
        flushPartialLine();
        m_console.rawError("S: " + mail::safeServerText(line) + '\n');
    }

    void sent(const QByteArray& data)
    {
        m_pending += data;
        qsizetype from = 0;
        for (qsizetype lf = m_pending.indexOf('\n'); lf >= 0; lf = m_pending.indexOf('\n', from)) {
            print("C: ", QByteArrayView(m_pending).sliced(from, lf - from));
            from = lf + 1;
        }
        m_pending.remove(0, from);
    }

    void flushPartialLine()
    {
        if (m_pending.isEmpty())
            return;
        print("C: ", m_pending);
        m_pending.clear();
    }

private:
    void print(const char* prefix, QByteArrayView line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        m_console.rawError(prefix + platform::fromSjis(line.toByteArray()).toLocal8Bit() + '\n');
    }

    const Console& m_console;
    QByteArray m_pending; // the start of a line not yet ended
};

// ---------------------------------------------------------------------------------------------
// The send sequence's host on the command line: the "window" is the plan, the status line
// and the boxes are standard error, the log is the program home's.
class CommandLineSend final : public delivery::SendHost
{
public:
    CommandLineSend(const Plan& plan, const Console& console, bool verbose)
        : m_plan(plan), m_console(console), m_logPath(platform::filePath(platform::kLogName)),
          m_sequence(*this), m_dialogue(console)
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
            m_mail.OnMailInfo = [this, verbose](QObject*, mail::SendMailInfo info,
                                                const QByteArray& addinfo) {
                mailInfo(verbose, info, addinfo);
            };
        // Without -v only the attachment codes below are read (7 only while the progress is
        // shown); the per-line reports of a large attachment are then never built. The
        // outbox reads the server's replies, so with --queue every code stays.
        if (!verbose && !plan.queue)
            m_mail.setMailInfoCodes(quint32(1u << mail::Info_AttachmentStart |
                                            1u << mail::Info_AttachmentSize |
                                            (m_showProgress ? 1u << mail::Info_AttachmentProgress : 0u) |
                                            1u << mail::Info_AttachmentFailed | 1u << mail::Info_MailSent));
        m_mail.setWinsockStarted(true);
        if (plan.queue)
            m_queue = std::make_unique<FailureQueue>(m_mail, console); // after the handlers it wraps
    }

    int exec()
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

    // --- delivery::SendHost ---
    delivery::Envelope envelopeNow() override
    {
        return {m_plan.to, m_plan.from, delivery::pinSubject(m_plan.pin)};
    }

    void sendText(const delivery::Envelope& e, const QByteArray& body) override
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
        delivery::fillAndSend(m_mail, e, m_plan.server, config::kAppVersion, m_plan.express, body);
    }

    void setKeepConnectionOpen(bool keep) override { m_mail.KeepConnectionOpen = keep; }

    void setStatus(const QString& text) override
    {
        if (text.isEmpty())
            return;
        // "送信完了" would claim that everything went right although a record is missing.
        if (m_logFailures > 0 && text == delivery::finishedStatus(0)) {
            m_console.error(
                programError(QStringLiteral("sent, but %1 log record(s) could not be written to %2")
                                 .arg(m_logFailures)
                                 .arg(m_logPath)));
            return;
        }
        m_console.note(text);
    }

    // Records are only appended: the process keeps no copy of the log.
    void appendLogRecord(const QByteArray& result) override
    {
        delivery::LogRecord record{
            result, m_plan.to, m_plan.pin, m_mail.FROM_Address, m_mail.SMTP_Server(), m_mail.MailText};
        // The whole body as read: its conversion made every line break CR LF.
        const QByteArrayList& text = m_mail.MailText;
        record.utf8 = m_plan.standard;
        record.bodyCrLf = m_plan.bodyCrLf && text.size() == 1 &&
                          text[0].constData() == m_plan.body.constData() &&
                          text[0].size() == m_plan.body.size();
        delivery::appendLogRecord(m_logPath, record);
    }

    // Only a log record fails this way: the message went out, its record did not.
    void reportFileError(const QString& text) override
    {
        ++m_logFailures;
        m_console.error(text);
    }

    void showErrorBox(const delivery::BoxText& box) override
    {
        m_console.error(box.title + QStringLiteral(": ") + box.text);
    }

    bool lastMayHaveBeenDelivered() const override { return m_queue && m_queue->lastMayHaveBeenDelivered(); }
    int keepForRetry(int partIndex, int partCount, const QByteArrayList& laterParts) override
    {
        const delivery::Envelope e = envelopeNow();
        return m_queue
                   ? m_queue->keep(partIndex, partCount, laterParts, {e.to, m_plan.pin, e.from, e.subject})
                   : 0;
    }

    void sendingChanged(bool sending) override
    {
        if (!sending)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

private:
    // The files go with the first message of a run; the parts after it carry text only.
    void attachToThisMessage(bool attach)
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
            options->Name = platform::toSjis(QFileInfo(file).fileName());
            options->Encoding = mail::kEncodingAuto;
            m_mail.setAttachmentOptions(slot, std::move(options));
        }
    }

    void mailInfo(bool verbose, mail::SendMailInfo info, const QByteArray& addinfo)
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

    void showProgress(qint64 done)
    {
        if (!m_showProgress || m_progressSize < 0)
            return;
        const int percent = m_progressSize == 0 ? 100 : int(qMin<qint64>(100, done * 100 / m_progressSize));
        if (percent == m_progressShown)
            return;
        m_progressShown = percent;
        m_console.progress(QStringLiteral("%1: %2%").arg(m_progressName).arg(percent));
    }

    const Plan& m_plan;
    const Console& m_console;
    mail::SendMail m_mail;
    QString m_logPath;
    delivery::SendSequence m_sequence;
    DialoguePrinter m_dialogue;
    std::unique_ptr<FailureQueue> m_queue;
    int m_messagesStarted = 0;
    QByteArray m_firstPartId;
    bool m_attachmentFailed = false;
    int m_logFailures = 0;
    bool m_showProgress = false;
    QString m_progressName;
    qint64 m_progressSize = -1;
    int m_progressShown = -1;
};

// The dry run's printout on standard output: the count against the budget and, for a
// split, every part as it goes out (line breaks as the terminal's).
void printDryRun(const Console& console, qint64 count, const QByteArrayList& parts, bool utf8)
{
    console.out(QStringLiteral("count %1 of %2").arg(count).arg(text::kBudget));
    for (qsizetype k = 0; k < parts.size(); ++k) {
        console.out(QStringLiteral("part %1/%2, %3 bytes").arg(k + 1).arg(parts.size()).arg(parts[k].size()));
        console.out((utf8 ? QString::fromUtf8(parts[k]) : platform::fromSjis(parts[k]))
                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

int refuse(const Console& console, const QString& text)
{
    console.error(text);
    return kExitInput;
}

} // namespace

int run(const Options& o, const Console& console)
{
    if (!o.home.isEmpty()) {
        if (!QFileInfo(o.home).isDir())
            return refuse(console,
                          programError(QStringLiteral("the home %1 is not a directory").arg(o.home)));
        platform::setOverride(o.home);
    }

    Plan plan;
    QString unmappable;
    qint64 switches = 0; // CountModeSwitches of the body, counted as it was read
    try {
        const config::Configuration configuration = config::read();
        if (o.book && delivery::hasControlCharacter(*o.book))
            return refuse(console, QStringLiteral("電話帳エラー: 名前に改行などの制御文字は使えません。"));
        if (o.book) {
            const auto entry = findEntry(*o.book);
            if (!entry)
                return refuse(console, programError(QStringLiteral("the phone book has no entry named \"%1\"")
                                                        .arg(platform::fromSjis(*o.book))));
            plan.to = entry->Address;
            plan.pin = entry->Pin;
        }
        if (o.to)
            plan.to = *o.to;
        if (o.pin)
            plan.pin = *o.pin;
        plan.from = o.from.value_or(configuration.myAddress);
        plan.server = o.server.value_or(configuration.server);
        plan.replyTimeout = o.timeout ? *o.timeout : config::readReplyTimeout();
        const QString refusal = planDelivery(o, &plan.delivery);
        if (!refusal.isEmpty())
            return refuse(console, programError(refusal));
        if (o.heloName)
            plan.delivery.delivery.heloName = *o.heloName;
        plan.express = o.express;
        plan.queue = o.queue;
        plan.standard = delivery::standardMessageFor(plan.to, o.charset.value_or(config::readCharset()));
        if (plan.standard) {
            UnicodeBody body = readUnicodeBody(o.bodyFile);
            if (!body.refusal.isEmpty())
                return refuse(console, body.refusal);
            plan.unicodeBody = std::move(body.text);
            const QByteArray image = platform::budgetImage(plan.unicodeBody);
            plan.budgetBytes = image.size();
            switches = text::CountModeSwitches(image);
            plan.body = plan.unicodeBody.toUtf8();
            plan.bodyCrLf = true;
        } else {
            Body body = readBody(o.bodyFile, &unmappable);
            if (!body.refusal.isEmpty())
                return refuse(console, body.refusal);
            plan.body = std::move(body.text);
            switches = body.switches;
            plan.bodyCrLf = body.crLf;
            plan.budgetBytes = plan.body.size();
        }
        // Line breaks made CR LF can outgrow what was read.
        if (plan.body.size() > text::kMaxBodyBytes)
            return refuse(console, QStringLiteral("メッセージエラー: ") + text::bodyTooLargeMessage());
    } catch (const platform::PlatformError& e) {
        return refuse(console, e.text());
    }

    // The Send command's checks, in its order and with its texts.
    if (const auto failed = delivery::checkInputs({plan.body, plan.to, plan.pin, plan.from, plan.server}))
        return refuse(console, failed->status + QStringLiteral(": ") + failed->message);
    if (!unmappable.isEmpty())
        return refuse(console, platform::unmappableMessage(platform::Refused::Send, unmappable));
    for (const QString& file : o.attachments) {
        const QFileInfo info(file);
        if (!info.isFile() || !info.isReadable())
            return refuse(console, platform::cannotOpenText(info.absoluteFilePath()));
        // The name travels in the part's header lines.
        if (delivery::hasControlCharacter(platform::toSjis(info.fileName())))
            return refuse(console,
                          QStringLiteral("添付ファイルエラー: ファイル名に改行などの制御文字は使えません。"));
    }
    plan.attachments = o.attachments;

    const qint64 count = text::ChrCount(plan.from, plan.budgetBytes, switches);
    if (text::overBudget(count)) {
        switch (o.overBudget) {
        case OverBudgetAnswer::Ask:
            return refuse(
                console,
                programError(QStringLiteral("the body is over budget (%1 of %2): give --split to send it in "
                                            "numbered parts (at most nine) or --whole to send it as it is")
                                 .arg(count)
                                 .arg(text::kBudget)));
        case OverBudgetAnswer::Split:
            if (plan.standard) {
                plan.parts.clear();
                for (const QString& part : text::SplitText(plan.unicodeBody, plan.from.size(), o.splitType))
                    plan.parts.append(part.toUtf8());
            } else {
                plan.parts = text::SplitText(plan.body, plan.from.size(), o.splitType);
            }
            if (!text::allPartsCarryText(plan.parts))
                return refuse(console, delivery::senderTooLongForSplitMessage());
            break;
        case OverBudgetAnswer::Whole:
            break;
        }
    }

    if (o.dryRun) {
        printDryRun(console, count, plan.parts, plan.standard);
        return kExitSent;
    }
    const QString noPassword = readKeyringPassword(plan.server, &plan.delivery);
    if (!noPassword.isEmpty())
        return refuse(console, programError(noPassword));
    CommandLineSend send(plan, console, o.verbose);
    return send.exec();
}

} // namespace cli
