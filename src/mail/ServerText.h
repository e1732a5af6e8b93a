// Text that came from the server (reply lines, anything a peer in the middle could forge before
// TLS), made safe to show: in a terminal, a message box or a log line. Every control byte is
// shown in caret notation as `cat -v` does (ESC is "^[", CR "^M", DEL "^?") and every byte from
// 128 on as "M-" followed by the same notation of its low seven bits, so nothing reaches the
// reader's terminal that it would act on (an OSC title, a screen clear, a C1 CSI) and what the
// server sent stays visible. The result is plain ASCII and is cut to a bounded length.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace mail
{

// Longest part of one server line that is shown, counted in the server's bytes.
inline constexpr qsizetype kMaxServerTextBytes = 300;
// Most lines of one reply that are shown; a longer reply ends in a line "...".
inline constexpr qsizetype kMaxServerTextLines = 8;

// One line of server text, shown safely: caret notation, at most kMaxServerTextBytes of the
// server's bytes, then "..." when there were more.
QByteArray safeServerText(QByteArrayView text);

// The lines of a reply, each through safeServerText, at most kMaxServerTextLines of them.
QByteArrayList safeServerLines(const QByteArrayList& lines);

} // namespace mail

namespace mail
{

// The server's reply that ended a transaction, as it came (not yet made safe): the command it
// answered and its lines. A refused recipient is the cause of the failure that follows when
// every RCPT TO was refused: its reply comes first, the reply to DATA after it.
struct ServerReply {
    enum class Command : quint8 { None, Greeting, Helo, MailFrom, Rcpt, Data, Message, StartTls, Auth, Quit };
    Command command = Command::None;
    QByteArrayList lines;

    bool isEmpty() const { return lines.isEmpty(); }
    // A 5xx reply: the same command will not succeed later either.
    bool permanent() const { return !lines.isEmpty() && lines.first().startsWith('5'); }
};

} // namespace mail
