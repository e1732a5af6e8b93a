#include "delivery/OutboxKeeper.h"

#include "mail/MimeText.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace mail;

namespace delivery
{

namespace
{

// The file an attachment path names, found the way the encoders find it: the path as
// Shift_JIS first, then as the file system's own bytes.
QString attachmentFile(const QByteArray& path)
{
    const QString sjis = platform::fromSjis(path);
    if (QFileInfo::exists(sjis))
        return sjis;
    const QString raw = QFile::decodeName(path);
    return QFileInfo::exists(raw) ? raw : sjis;
}

QByteArray lastSegment(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

Message messageFromComponent(const SendMail& mail, const QByteArray& to, const QByteArray& pin)
{
    Message m;
    m.to = to;
    m.pin = pin;
    m.from = mail.FROM_Address;
    m.subject = mail.Subject;
    m.headers = mail.Headers;
    // The entries joined by CR LF give the same text as the list: each entry ends in CR LF.
    m.body = mail.MailText.join("\r\n");
    m.standard = mail.MimeMessage;
    if (m.standard) {
        m.messageId = mail.Message_ID;
        m.inReplyTo = mail.In_Reply_To;
        m.date = mail.Date;
    }
    for (qsizetype i = 0; i < mail.Attachments.size(); ++i) {
        const QByteArray& path = mail.Attachments[i];
        Attachment a;
        a.fileName = lastSegment(path);
        const TAttachmentOptions* options =
            i < SendMail::kAttachmentSlots ? mail.attachmentOptions(int(i) + 1) : nullptr;
        if (options) {
            a.withOptions = true;
            a.name = options->Name;
            a.encoding = options->Encoding;
            a.contentType = options->ContentType;
            a.disposition = options->Disposition;
            a.description = options->Description;
            a.fileName = lastSegment(options->Path.isEmpty() ? path : options->Path);
        }
        const QString file = attachmentFile(options && !options->Path.isEmpty() ? options->Path : path);
        QFile f(file);
        if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly))
            platform::throwCannotOpen(file);
        a.bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            platform::throwCannotOpen(file);
        m.attachments.append(a);
    }
    return m;
}

void fillComponent(SendMail& mail, const Message& m, const QString& attachmentDir)
{
    mail.Headers = m.headers;
    mail.FROM_Address = m.from;
    mail.ListTo = QByteArrayList{m.to};
    mail.TO_Address.clear();
    mail.Subject = m.subject;
    mail.MailText = QByteArrayList{m.body};
    // A file without these fields is a classic message: they are cleared for it.
    mail.MimeMessage = m.standard;
    mail.Message_ID = m.messageId;
    mail.In_Reply_To = m.inReplyTo;
    mail.Date = m.date;
    mail.Attachments.clear();
    for (int slot = 1; slot <= SendMail::kAttachmentSlots; ++slot) {
        if (mail.attachmentOptions(slot))
            mail.setAttachmentOptions(slot, nullptr);
    }
    // The encoders name a part after the last segment of its path: the copy keeps that
    // segment's bytes, in a directory of its own whose path is plain ASCII, so the path as
    // Shift_JIS (the encoders' first reading) names exactly the file written here.
    QByteArray dir = QFile::encodeName(attachmentDir);
    if (!dir.endsWith('/'))
        dir += '/';
    for (qsizetype i = 0; i < m.attachments.size(); ++i) {
        const Attachment& a = m.attachments[i];
        const QByteArray sub = dir + QByteArray::number(i) + '/';
        const QByteArray path = sub + a.fileName;
        const QString file = platform::fromSjis(path);
        if (!QFileInfo(platform::fromSjis(sub)).isDir() && !QDir().mkpath(platform::fromSjis(sub)))
            platform::throwCannotWrite(file);
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(a.bytes) != a.bytes.size() ||
            !f.flush())
            platform::throwCannotWrite(file);
        mail.Attachments.append(path);
        if (a.withOptions && i < SendMail::kAttachmentSlots) {
            auto options = std::make_unique<TAttachmentOptions>();
            options->Path = path;
            options->Name = a.name;
            options->Encoding = a.encoding;
            options->ContentType = a.contentType;
            options->Disposition = a.disposition;
            options->Description = a.description;
            mail.setAttachmentOptions(int(i) + 1, std::move(options));
        }
    }
}

Keeper::Keeper(SendMail& mail, Outbox& box, Clock clock)
    : m_mail(mail), m_alive(&mail), m_box(box), m_clock(std::move(clock)), m_info(mail.OnMailInfo),
      m_error(mail.OnMailError), m_done(mail.OnDone)
{
    m_mail.OnMailInfo = [this](QObject* sender, SendMailInfo info, const QByteArray& addinfo) {
        m_watch.info(info, addinfo);
        if (info == Info_BodySize && !m_dataSentAt.isValid())
            m_dataSentAt = m_clock().toUTC();
        if (m_info)
            m_info(sender, info, addinfo);
    };
    m_mail.OnMailError = [this](QObject* sender, SendMailError error, const QByteArray& addinfo) {
        m_watch.error(error, addinfo);
        if (m_error)
            m_error(sender, error, addinfo);
    };
    m_mail.OnDone = [this](QObject* sender) {
        // Taken before the owner runs: its OnDone may start the next message at once, and a
        // failure of that one can be reported from inside the start.
        m_last = m_watch.finish(m_mail.LastError);
        if (m_done)
            m_done(sender);
    };
}

Keeper::~Keeper()
{
    if (!m_alive)
        return;
    m_mail.OnMailInfo = m_info;
    m_mail.OnMailError = m_error;
    m_mail.OnDone = m_done;
}

void Keeper::beginMessage(const QByteArray& to, const QByteArray& pin)
{
    m_to = to;
    m_pin = pin;
    m_dataSentAt = {};
}

bool Keeper::lastMayHaveBeenDelivered() const
{
    return mayHaveBeenDelivered(m_last);
}

int Keeper::keepIfTransient(int part, int parts, const QByteArrayList& laterParts, const LaterEnvelope& later)
{
    if (classify(m_last) != Verdict::Transient)
        return 0;
    const QDateTime now = m_clock().toUTC();
    const QDateTime next = now.addSecs(backoffSeconds(1));
    QList<Message> chain;
    Message failed = messageFromComponent(m_mail, m_to, m_pin);
    failed.part = part;
    failed.parts = parts;
    failed.firstQueued = now;
    failed.lastAttempt = now;
    failed.nextAttempt = next;
    failed.attempts = 1;
    failed.lastCode = m_last.code;
    failed.lastReply = m_last.rejectedReply.isEmpty() ? m_last.failedReply : m_last.rejectedReply;
    // Its text went out and no answer came: the server may have it, as a retry found in flight.
    if (mayHaveBeenDelivered(m_last))
        failed.maybeDeliveredSince = m_dataSentAt.isValid() ? m_dataSentAt : now;
    chain.append(failed);
    for (qsizetype i = 0; i < laterParts.size(); ++i) {
        Message m;
        m.part = part + int(i) + 1;
        m.parts = parts;
        m.to = later.to;
        m.pin = later.pin;
        m.from = later.from;
        m.subject = later.subject;
        m.headers = failed.headers;
        m.body = laterParts[i];
        // Never sent: each its own Message-ID now, kept from here on, and the chain's first
        // part and the Date of the send as its sent parts have them.
        m.standard = failed.standard;
        if (m.standard) {
            m.messageId = mail::newMessageId(m.from);
            m.inReplyTo = failed.inReplyTo.isEmpty() ? failed.messageId : failed.inReplyTo;
            m.date = failed.date;
        }
        m.firstQueued = now;
        m.nextAttempt = next;
        chain.append(m);
    }
    m_box.enqueue(chain, now);
    return int(chain.size());
}

} // namespace delivery
