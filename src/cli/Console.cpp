/*
 * Writes the run's text to the terminal and keeps it from running into an unfinished progress
 * line: whole lines bound for standard error close that line first, while standard output skips
 * this step. The dialogue printer collects sent bytes until a line feed arrives, then decodes and
 * prints complete lines through the same error path.
 */
#include "cli/Console.h"

#include "mail/ServerText.h"
#include "platform/Codec.h"
#include "text/Budget.h"

#include <cstdio>

namespace cli
{

void Console::writeErr(const QByteArray& bytes) const
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void Console::out(const QString& line) const
{
    const QByteArray bytes = (line + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void Console::note(const QString& line) const
{
    if (!m_quiet)
        error(line);
}

void Console::error(const QString& line) const
{
    endProgress();
    writeErr((line + u'\n').toLocal8Bit());
}

void Console::rawError(const QByteArray& bytes) const
{
    endProgress();
    writeErr(bytes);
}

void Console::progress(const QString& text) const
{
    // The carriage return lays each update over the last one and no line feed follows, so
    // m_progressOpen records that the line still has to be ended.
    writeErr((u'\r' + text).toLocal8Bit());
    m_progressOpen = true;
}

void Console::endProgress() const
{
    if (!m_progressOpen)
        return;
    m_progressOpen = false;
    writeErr(QByteArrayLiteral("\n"));
}

int Console::refuse(const Refusal& refusal) const
{
    error(refusal.text);
    return refusal.status;
}

QString programError(const QString& text)
{
    return QStringLiteral("quillpod-send: ") + text;
}

void DialoguePrinter::reply(const QByteArray& line)
{
    // Sent data may still lack its line feed when a reply arrives; printing that rest first keeps
    // the dialogue in order.
    flushPartialLine();
    m_console.rawError("S: " + mail::safeServerText(line) + '\n');
}

void DialoguePrinter::sent(const QByteArray& data)
{
    // A write may end inside a line or a two-byte character, so bytes wait here until their line
    // is complete. With AB CR LF CD pending, AB is printed, from becomes 4 and CD stays for the
    // next call.
    m_pending += data;
    qsizetype from = 0;
    for (qsizetype lf = m_pending.indexOf('\n'); lf >= 0; lf = m_pending.indexOf('\n', from)) {
        print("C: ", QByteArrayView(m_pending).sliced(from, lf - from));
        from = lf + 1;
    }
    m_pending.remove(0, from);
}

void DialoguePrinter::flushPartialLine()
{
    if (m_pending.isEmpty())
        return;
    print("C: ", m_pending);
    m_pending.clear();
}

void DialoguePrinter::print(const char* prefix, QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    m_console.rawError(prefix + platform::fromSjis(line.toByteArray()).toLocal8Bit() + '\n');
}

void printDryRun(const Console& console, qint64 count, const QByteArrayList& parts, bool utf8)
{
    // With no parts this is the whole printout.
    console.out(QStringLiteral("count %1 of %2").arg(count).arg(text::kBudget));
    for (qsizetype k = 0; k < parts.size(); ++k) {
        console.out(QStringLiteral("part %1/%2, %3 bytes").arg(k + 1).arg(parts.size()).arg(parts[k].size()));
        console.out((utf8 ? QString::fromUtf8(parts[k]) : platform::fromSjis(parts[k]))
                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

} // namespace cli
