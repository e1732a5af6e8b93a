// Per-attachment options of the mail sender: one record per slot of SendMail's table, slot k
// belonging to the k-th entry of Attachments. A record put into a slot is owned by the component.
#pragma once

#include <QByteArray>

// Encoding values: 0 chooses automatically from the file's bytes.
enum : quint8 {
    kEncodingAuto = 0,
    kEncodingBase64 = 1,
    kEncodingQuotedPrintable = 2,
    kEncodingPlainText = 3,
    kEncodingUuencode = 4,
};

struct TAttachmentOptions {
    QByteArray Name;        // at most 255 bytes; empty: the file name of Path
    quint8 Encoding = kEncodingAuto;
    QByteArray ContentType; // at most 80 bytes; empty: "application/octet-stream"
    QByteArray Disposition; // at most 30 bytes; empty: "attachment"
    QByteArray Description; // at most 255 bytes; empty: no Content-Description line
    QByteArray Path;        // at most 255 bytes: the file to send
};
