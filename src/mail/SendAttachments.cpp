// Attachment parts of a multipart message (one per entry of Attachments), written through
// SendMail's send primitives.
#include "mail/Encoders.h"
#include "mail/SendMail.h"

// The encoders' sink over the component: its send primitives, its OnMailInfo and the test
// that ends a part when the transaction is aborted or the connection is gone.
class AttachmentWriter : public attach::AttachmentSink
{
public:
    explicit AttachmentWriter(SendMail& mail) : m_mail(mail) {}

    void sendLine(QByteArrayView text) override { m_mail.SendLine(text); }
    void sendBytes(QByteArrayView bytes) override { m_mail.SendBytes(bytes.data(), bytes.size()); }
    void mailInfo(quint8 info, const QByteArray& addinfo) override { m_mail.raiseInfo(info, addinfo); }
    void mailInfoNumber(quint8 info, qint64 value) override
    {
        if (m_mail.hasInfoHandler())
            m_mail.raiseInfo(info, QByteArray::number(value));
    }
    bool aborted() const override { return m_mail.stopped(); }

    void writeParts();

private:
    SendMail& m_mail;
};

void AttachmentWriter::writeParts()
{
    attach::AttachmentEncoder encoder(*this, m_mail.Boundary, m_mail.QpLineLength);
    // Handlers run while the parts go out (OnMailInfo, and whatever the send loop lets the
    // message queue run): the list and the slots are read afresh for each entry, and the
    // values a part uses are copies.
    const QByteArrayList entries = m_mail.Attachments;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (aborted())
            return;
        // Entries past the last slot have none, like an entry whose slot is empty.
        TAttachmentOptions* options =
            i < SendMail::kAttachmentSlots ? m_mail.AttachmentOptions[size_t(i)].get() : nullptr;
        if (!options) {
            if (!encoder.SendBase64Part(entries[i], {}, "attachment", {}, "application/octet-stream"))
                m_mail.raiseInfo(Info_AttachmentFailed, entries[i]);
            continue;
        }

        if (options->Encoding == kEncodingAuto)
            options->Encoding = attach::DetectEncoding(options->Path);
        if (options->ContentType.isEmpty())
            options->ContentType = "application/octet-stream";
        if (options->Disposition.isEmpty())
            options->Disposition = "attachment";

        const QByteArray path = options->Path;
        const QByteArray name = options->Name;
        const QByteArray disposition = options->Disposition;
        const QByteArray description = options->Description;
        const QByteArray contentType = options->ContentType;
        bool ok = true;
        switch (options->Encoding) {
        case kEncodingBase64:
            ok = encoder.SendBase64Part(path, name, disposition, description, contentType);
            break;
        case kEncodingQuotedPrintable:
            ok = encoder.SendQuotedPrintablePart(path, name, disposition, description, contentType);
            break;
        case kEncodingPlainText:
            ok = encoder.SendPlainTextPart(path, name, disposition, description, contentType);
            break;
        case kEncodingUuencode:
            ok = encoder.SendUuencodedPart(path, name, disposition, description, contentType);
            break;
        default:
            continue; // an encoding this component does not know: no part, no report
        }
        if (!ok)
            m_mail.raiseInfo(Info_AttachmentFailed, path);
    }
}

void SendMail::SendAttachments()
{
    AttachmentWriter(*this).writeParts();
}
