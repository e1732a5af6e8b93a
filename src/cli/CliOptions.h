// The command line of quillpod-send, read into one plain record. Texts that travel in a
// message (addresses, PIN, phone-book name) are already Shift_JIS bytes here; paths stay
// QString until the component needs them.
#pragma once

#include "config/Settings.h"
#include "mail/Auth.h"
#include "mail/Submission.h"
#include "text/SplitType.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli
{

// Exit statuses.
inline constexpr int kExitSent = 0;   // every message was sent (or nothing needed sending)
inline constexpr int kExitFailed = 1; // some transaction failed
inline constexpr int kExitInput = 2;  // the command line or an input check refused the run
inline constexpr int kExitQueued = 3; // kept in the outbox (--queue), or still waiting there (--flush)

// The answer to the over-budget question, given in advance.
enum class OverBudgetAnswer { Ask, Split, Whole };

struct Options {
    QString bodyFile; // empty or "-": standard input
    std::optional<QByteArray> to;
    std::optional<QByteArray> book;
    std::optional<QByteArray> pin;
    OverBudgetAnswer overBudget = OverBudgetAnswer::Ask;
    text::SplitKind splitType = text::SplitKind::SkyWalker;
    bool express = false;
    QStringList attachments;
    std::optional<QByteArray> from;
    std::optional<QByteArray> server;
    // Delivery through a provider: each option given overrides its key of the settings
    // (config/Delivery.h, CliSecrets.h); the secrets themselves are never stored here.
    std::optional<quint16> port;
    // Seconds every server reply may take; unset: the settings' ReplyTimeout, else RFC 5321's times.
    std::optional<int> timeout;
    // The name HELO and EHLO greet with; unset: the settings' HeloName, else the host's own.
    std::optional<QByteArray> heloName;
    // The message format; unset: the settings' Charset.
    std::optional<config::CharsetSetting> charset;
    std::optional<mail::SecurityMode> security;
    std::optional<QString> user;
    std::optional<mail::AuthMethod> auth;
    QString passwordCommand;
    int passwordFd = -1;
    std::optional<QString> tokenCommand;
    std::optional<QString> caFile;
    std::optional<QByteArray> fingerprint; // as given; checked to be a SHA-256 fingerprint
    QString home;
    bool dryRun = false;
    bool verbose = false;
    bool quiet = false;
    // The outbox (CliOutbox.h).
    bool queue = false; // a send that fails for a passing reason is kept for a retry
    bool flush = false; // try every message in the outbox now
    bool list = false;  // one line per message in the outbox
    bool check = false; // the connection test (CliCheck.h): no message, no log record
};

// What the command line asks for.
struct Parsed {
    enum class Kind { Run, Help, Version, Error } kind = Kind::Run;
    Options options;
    QString text; // the help text, or why the command line was refused
};

// arguments as QCoreApplication::arguments() gives them (the program name first).
Parsed parseArguments(const QStringList& arguments);

} // namespace cli
