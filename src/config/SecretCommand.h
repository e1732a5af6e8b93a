// A secret taken from a command the user names (a token command, quillpod-send's
// --password-command): the first line of what `/bin/sh -c command` prints, as msmtp's
// passwordeval. Nothing here keeps or prints the secret; the output read is wiped.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace config
{

// How long a command may take before it counts as having printed nothing.
inline constexpr int kCommandLimitMs = 60000;

// The first line of `text` without its line end (LF or CR LF).
QByteArray firstLine(const QByteArray& text);

// Runs the command and waits for it: its first line; none if it cannot run, exits non-zero,
// takes longer than `limitMs` or prints nothing. Its standard error goes where ours goes.
std::optional<QByteArray> commandFirstLine(const QString& command, int limitMs = kCommandLimitMs);

// The same without waiting: `done` runs on the event loop once the command has ended (or been
// stopped at the limit). Nothing runs when `context` is gone by then; its going stops the
// command and whatever the command started.
void runCommandFirstLine(const QString& command, QObject* context,
                         std::function<void(std::optional<QByteArray>)> done, int limitMs = kCommandLimitMs);

} // namespace config
