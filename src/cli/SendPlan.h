// quillpod-send's options resolved into what a run sends: the command line over the program
// home's settings and phone book, the body read and checked, the budget counted and the split
// made, all before the first byte goes out.
#pragma once

#include "cli/CliOptions.h"
#include "cli/CliSecrets.h"
#include "cli/Console.h"
#include "mail/MimeText.h"
#include "platform/SpoolFile.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

namespace cli
{

// Everything a run sends, decided before the first byte goes out.
struct Plan {
    QByteArray to;
    QByteArray pin;
    QByteArray from;
    QByteArray server;
    int replyTimeout = 0;  // seconds; 0: RFC 5321's times
    DeliveryPlan delivery; // port, security, login (CliSecrets.h)
    bool express = false;
    // Where body's bytes lie when it is spooled (cli::Body::spool); declared first, it goes last.
    std::shared_ptr<platform::SpoolFile> bodySpool;
    QByteArray body;
    bool bodyCrLf = false;   // the body's line breaks are known to be CR LF only
    QString unicodeBody;     // a standard message's body as read (body holds its UTF-8)
    mail::MimeBody mimeBody; // a standard message's whole body as SendMail writes it of `body`
    qint64 budgetBytes = 0;  // the body's length as the budget counts it
    qint64 count = 0;        // ChrCount of the sender and the body, against text::kBudget
    QByteArrayList parts;    // empty: the body goes whole
    QStringList attachments;
    bool queue = false;
    // The standard message (UTF-8 texts) rather than the classic bytes.
    bool standard = false;
};

// The home (--home), the settings, the phone book, the body, the Send command's checks in
// its order and with its texts, the budget and the over-budget answer. The keyring is not
// asked here: a dry run never needs it. Switches the program home when --home is given.
std::variant<Plan, Refusal> resolvePlan(const Options& options);

} // namespace cli
