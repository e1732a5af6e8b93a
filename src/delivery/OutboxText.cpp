/*
 * Turns a message's stored state into short texts for the user, some in English and some in
 * Japanese. Each function only reads the entry or message passed in, and nothing is kept between
 * calls. The list text is built from the smaller ones: error, local time and delivery note.
 * Message content stays as bytes until it is decoded with the charset the message's standard flag
 * selects.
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
    // A code that has no result text is shown as its bare number.
    if (text.isEmpty())
        text = QString::number(m.lastCode);
    if (!m.lastReply.isEmpty())
        text += QStringLiteral(" (") + platform::fromSjis(m.lastReply) + u')';
    return text;
}

QString maybeDeliveredNote(const Message& m)
{
    if (!m.maybeDeliveredSince.isValid())
        return QStringLiteral("-");
    return QStringLiteral("may already have been delivered once (in flight since %1)")
        .arg(localTimeText(m.maybeDeliveredSince));
}

QString maybeDeliveredNoteJa(const Message& m)
{
    // Empty here, where the English note gives a dash.
    if (!m.maybeDeliveredSince.isValid())
        return {};
    return QStringLiteral("%1の送信が途中で中断されたため、すでに一度届いている可能性があります")
        .arg(localTimeText(m.maybeDeliveredSince));
}

QString damageTextJa(Damage damage)
{
    switch (damage) {
    case Damage::None:
        return {};
    case Damage::NotOutboxFile:
        return QStringLiteral("送信待ちのファイルではありません");
    case Damage::Truncated:
        return QStringLiteral("ファイルが途中で切れています");
    case Damage::Malformed:
        return QStringLiteral("ファイルの項目が壊れています");
    case Damage::WrongName:
        return QStringLiteral("ファイル名と内容が一致しません");
    case Damage::Unreadable:
        return QStringLiteral("ファイルを読み取れません");
    case Damage::TooLarge:
        return QStringLiteral("ファイルが大きすぎます");
    }
    return {};
}

QString listErrorText(const Outbox::Entry& e)
{
    // Damage is tested first, then acceptance; either replaces the last error entirely.
    if (e.damaged)
        return QStringLiteral("damaged: ") + damageText(e.damage);
    if (e.message.acceptedAt.isValid())
        return QStringLiteral("accepted by the server at %1; the next flush removes it")
            .arg(localTimeText(e.message.acceptedAt));
    // Later notes are appended, so a first attempt still running reads "-; in flight since
    // 2026/03/01 19:01:00".
    QString text = lastErrorText(e.message);
    if (e.message.inFlightSince.isValid())
        text += QStringLiteral("; in flight since %1").arg(localTimeText(e.message.inFlightSince));
    if (e.message.maybeDeliveredSince.isValid())
        text += QStringLiteral("; ") + maybeDeliveredNote(e.message);
    return text;
}

QString nextAttemptText(const Outbox::Entry& e)
{
    if (e.damaged)
        return QStringLiteral("読み取れません");
    // Must precede the time: a message given up keeps its old nextAttempt, which no longer means a
    // planned try.
    if (e.message.failed)
        return QStringLiteral("送信できませんでした");
    return localTimeText(e.message.nextAttempt);
}

QString shownText(const Message& m, const QByteArray& bytes)
{
    return m.standard ? QString::fromUtf8(bytes) : platform::fromSjis(bytes);
}

QByteArray messageText(const Message& m)
{
    // Joined as raw bytes, so one charset must fit all fields.
    return "To : " + m.to + "\r\nPIN: #" + m.pin + "\r\nFrom: " + m.from + "\r\n\r\n" + m.body;
}

} // namespace delivery
