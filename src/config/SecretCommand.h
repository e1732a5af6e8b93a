// A secret taken from a command the user names (a token command, quillpod-send's
// --password-command): the first line of what `/bin/sh -c command` prints, as msmtp's
// passwordeval. Nothing here keeps or prints the secret; the output read is wiped.
//
// The command is held to two bounds, whoever runs it (the window, the outbox's retries,
// quillpod-send): its first line is at most kMaxSecretLineBytes long, and it runs in a process
// group of its own that is ended whole, at once, when the time limit comes or the one who
// asked goes (a cancel, SIGTERM). Nothing waits for it: the answer comes on the event loop.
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
// The longest first line taken (line end not counted). A password or an access token is far
// shorter; a command that prints more is refused instead of being sent on an AUTH line.
inline constexpr qsizetype kMaxSecretLineBytes = 4096;

// The first line of `text` without its line end (LF or CR LF).
QByteArray firstLine(const QByteArray& text);

// What a command gave: its first line, or none and why (words for a box, stderr and the log;
// never the output itself).
struct CommandAnswer {
    std::optional<QByteArray> line;
    QString failure;
};

// Runs the command: `done` runs on the event loop once the command has ended, been stopped at
// the limit or refused for its output's length. The line is none if the command cannot run,
// exits non-zero, prints nothing, prints a first line longer than kMaxSecretLineBytes, or takes
// longer than `limitMs`. Nothing runs when `context` is gone by then; its going ends the
// command's whole process group at once. Standard error goes where ours goes; standard input
// is closed.
void runCommandFirstLine(const QString& command, QObject* context, std::function<void(CommandAnswer)> done,
                         int limitMs = kCommandLimitMs);

} // namespace config
