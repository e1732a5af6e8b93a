// quillpod-send's terminal: where each kind of text goes, the line a refused run ends with, the
// SMTP dialogue of -v and the dry run's printout.
#pragma once

#include "cli/CliOptions.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace cli
{

// Why a run ends before anything is sent: its exit status and the whole line standard error
// gets.
struct Refusal {
    int status = kExitInput;
    QString text;
};

// Where the run writes. Standard output carries only what was asked for (the dry run, the
// help); everything else goes to standard error, so a script can keep the two apart.
class Console
{
public:
    explicit Console(bool quiet) : m_quiet(quiet) {}

    bool quiet() const { return m_quiet; }
    // A line of the program's own texts, in the terminal's encoding.
    void out(const QString& line) const;
    void note(const QString& line) const; // unless quiet
    void error(const QString& line) const;
    // Bytes as they are (the SMTP dialogue).
    void rawError(const QByteArray& bytes) const;

    // Progress shares the error stream: a line in progress is ended before any other text.
    void progress(const QString& text) const;
    void endProgress() const;

    // Writes the refusal's line; returns its exit status.
    int refuse(const Refusal& refusal) const;

private:
    void writeErr(const QByteArray& bytes) const;

    bool m_quiet;
    mutable bool m_progressOpen = false;
};

// A line of the program's own error text: "quillpod-send: " and the text.
QString programError(const QString& text);

// The refusal of a command line or setting the run cannot go on with: the program's own text.
inline Refusal inputRefusal(const QString& text)
{
    return {kExitInput, programError(text)};
}

// The SMTP dialogue on standard error (-v): reply lines as "S: ", what is sent as "C: ", a
// line at a time however the component cuts its writes, Shift_JIS shown in the terminal's
// encoding.
class DialoguePrinter
{
public:
    explicit DialoguePrinter(const Console& console) : m_console(console) {}

    // The server's words reach the terminal only made safe (escape sequences in caret notation).
    void reply(const QByteArray& line);
    void sent(const QByteArray& data);
    void flushPartialLine();

private:
    void print(const char* prefix, QByteArrayView line);

    const Console& m_console;
    QByteArray m_pending; // the start of a line not yet ended
};

// The dry run's printout on standard output: the count against the budget and, for a
// split, every part as it goes out (line breaks as the terminal's).
void printDryRun(const Console& console, qint64 count, const QByteArrayList& parts, bool utf8);

} // namespace cli
