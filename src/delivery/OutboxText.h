// How a kept message is shown: the outbox window's columns and --list's fields, and the
// text the window opens. Shift_JIS bytes stay bytes; times are local.
#pragma once

#include "delivery/Outbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace delivery
{

// The local date and time as the send log writes them ("2026/03/01 19:01:00"), "-" when
// there is none.
QString localTimeText(const QDateTime& when);

// The last error as the send log names it ("Connection Rejected Error"), with the server's
// reply in brackets when one ended the attempt; "-" before any attempt failed.
QString lastErrorText(const Message& message);

// What --list shows in the last-error field: the last error, for a damaged entry its reason
// ("damaged: truncated"), and the note of a message that may have gone out once already.
QString listErrorText(const Outbox::Entry& entry);

// The note of a message whose earlier attempt may have reached the server, "-" for none
// (English for --list, Japanese for the window).
QString maybeDeliveredNote(const Message& message);
QString maybeDeliveredNoteJa(const Message& message);
// Why a damaged entry cannot be read, for the window.
QString damageTextJa(Damage damage);

// The next attempt, or why there is none.
QString nextAttemptText(const Outbox::Entry& entry);

// The message's own bytes (its destination, body, text) as text: UTF-8 for a standard
// message, Shift_JIS for a classic one.
QString shownText(const Message& message, const QByteArray& bytes);

// The message as it goes out, headed like its log record: "To : ", "PIN: #", "From: ",
// then an empty line and the body. CR LF line ends.
QByteArray messageText(const Message& message);

} // namespace delivery
