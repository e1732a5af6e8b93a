// Attachment parts of a multipart message (one per entry of Attachments), written through
// SendMail's send primitives.
#include "mail/Encoders.h"
#include "mail/SendMail.h"

namespace mail
{

namespace
{

// A slot's record gets the encoding its file needs and the default type and disposition,
// written back so that the next send request finds them set.
void completeOptions(TAttachmentOptions& options)
{
    if (options.Encoding == kEncodingAuto)
        options.Encoding = DetectEncoding(options.Path);
    if (options.ContentType.isEmpty())
        options.ContentType = "application/octet-stream";
    if (options.Disposition.isEmpty())
        options.Disposition = "attachment";
}

} // namespace

// The encoders' sink over the component: its send primitives, its OnMailInfo and the test
// that ends a part when the transaction is aborted or the connection is gone.
class AttachmentWriter : public AttachmentSink
{
public:
    explicit AttachmentWriter(SendMail& mail) : m_mail(mail) {}

    void sendLine(QByteArrayView text) override { m_mail.SendLine(text); }
    void sendBytes(QByteArrayView bytes) override { m_mail.SendBytes(bytes.data(), bytes.size()); }
    void sendLines(QByteArrayView lines) override { m_mail.SendLines(lines); }
    void sendText(QByteArrayView text) override { m_mail.SendText(text); }
    char* textRoom(qsizetype size) override { return m_mail.TextRoom(size); }
    void sendRoomText(qsizetype size, bool lineBeginsWithDot) override
    {
        m_mail.SendRoomText(size, lineBeginsWithDot);
    }
    void mailInfo(quint8 info, const QByteArray& addinfo) override { m_mail.raiseInfo(info, addinfo); }
    void mailInfoNumber(quint8 info, qint64 value) override
    {
        if (m_mail.wantsInfo(info))
            m_mail.raiseInfo(info, QByteArray::number(value));
    }
    bool aborted() const override { return m_mail.stopped(); }
    bool wantsInfo(quint8 info) const override { return m_mail.wantsInfo(info); }

    void writeParts();

private:
    void writePart(AttachmentEncoder& encoder, qsizetype index, const QByteArray& entry);

    SendMail& m_mail;
};

void AttachmentWriter::writeParts()
{
    AttachmentEncoder encoder(*this, m_mail.m_boundary, m_mail.m_qpLineLength);
    encoder.setStandardMessage(m_mail.MimeMessage);
    // Handlers run while the parts go out (OnMailInfo, and whatever the send loop lets the
    // message queue run): the list and the slots are read afresh for each entry, and the
    // values a part uses are copies.
    const QByteArrayList entries = m_mail.Attachments;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (aborted())
            return;
        writePart(encoder, i, entries[i]);
    }
}

void AttachmentWriter::writePart(AttachmentEncoder& encoder, qsizetype index, const QByteArray& entry)
{
    // Entries past the last slot have none, like an entry whose slot is empty.
    TAttachmentOptions* options =
        index < SendMail::kAttachmentSlots ? m_mail.m_attachmentOptions[size_t(index)].get() : nullptr;
    if (!options) {
        if (!encoder.SendBase64Part({entry, {}, "attachment", {}, "application/octet-stream"}))
            m_mail.raiseInfo(Info_AttachmentFailed, entry);
        return;
    }
    completeOptions(*options);
    const PartHeader part{options->Path, options->Name, options->Disposition, options->Description,
                          options->ContentType};
    bool ok = true;
    switch (options->Encoding) {
    case kEncodingBase64:
        ok = encoder.SendBase64Part(part);
        break;
    case kEncodingQuotedPrintable:
        ok = encoder.SendQuotedPrintablePart(part);
        break;
    case kEncodingPlainText:
        ok = encoder.SendPlainTextPart(part);
        break;
    case kEncodingUuencode:
        ok = encoder.SendUuencodedPart(part);
        break;
    default:
        return; // an encoding this component does not know: no part, no report
    }
    if (!ok)
        m_mail.raiseInfo(Info_AttachmentFailed, part.path);
}

void SendMail::SendAttachments()
{
    AttachmentWriter(*this).writeParts();
}

} // namespace mail
