/*
 * Turns kept messages into display text, taking dates from the send log's own formatter and
 * decoding the server's reply from Shift_JIS, while messageText joins raw bytes without converting
 * them.
 */
#include "delivery/OutboxText.h"

#include "delivery/SendLog.h"
#include "delivery/SendSequence.h"
#include "platform/Codec.h"

namespace delivery
{

QString localTimeText(const QDateTime& when)
{
    return when.isValid() ? QString::fromLatin1(logDateTime(when.toLocalTime())) : QStringLiteral("-");
}

QString lastErrorText(const Message& m)
{
    if (m.lastCode == 0)
        return QStringLiteral("-");
    QString text = QString::fromLatin1(delivery::resultText(m.lastCode));
    // A code without a result text falls back to its number, so the column is not left blank.
    if (text.isEmpty())
        text = QString::number(m.lastCode);
    if (!m.lastReply.isEmpty())
        text += QStringLiteral(" (") + platform::fromSjis(m.lastReply) + u')';
    return text;
}

QString nextAttemptText(const Outbox::Entry& e)
{
    if (e.damaged)
        return QStringLiteral("読み取れません");
    if (e.message.failed)
        return QStringLiteral("送信できませんでした");
    return localTimeText(e.message.nextAttempt);
}

QByteArray messageText(const Message& m)
{
    return "To : " + m.to + "\r\nPIN: #" + m.pin + "\r\nFrom: " + m.from + "\r\n\r\n" + m.body;
}

} // namespace delivery
