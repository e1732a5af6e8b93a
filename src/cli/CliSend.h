// quillpod-send's run: the compose window's Send command without the window. The inputs come
// from the command line, the program home's settings and phone book; the checks, the budget,
// the split, the chain and the log records are the compose window's own (sendseq, text,
// SendLog), and the messages go out through SendMail with the compose window's settings.
#pragma once

#include "cli/CliOptions.h"

#include <QByteArray>
#include <QString>

namespace cli
{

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

private:
    void writeErr(const QByteArray& bytes) const;

    bool m_quiet;
    mutable bool m_progressOpen = false;
};

// A line of the program's own error text: "quillpod-send: " and the text.
QString programError(const QString& text);

// Everything up to the transaction: home, settings, phone book, body, checks, budget,
// split; then the dry run's printout or the send. Returns the exit status. Needs a
// QCoreApplication; runs its event loop while sending.
int run(const Options& options, const Console& console);

} // namespace cli
