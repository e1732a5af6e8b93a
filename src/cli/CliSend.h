// quillpod-send's run: the compose window's Send command without the window. The inputs come
// from the command line, the program home's settings and phone book (SendPlan.h); the checks,
// the budget, the split, the chain and the log records are the compose window's own (sendseq,
// text, SendLog), and the messages go out through SendMail with the compose window's settings
// (CommandLineSend.h). What the run writes and where is Console.h's.
#pragma once

#include "cli/CliOptions.h"
#include "cli/Console.h"

namespace cli
{

// Everything up to the transaction: home, settings, phone book, body, checks, budget,
// split; then the dry run's printout or the send. Returns the exit status. Needs a
// QCoreApplication; runs its event loop while sending.
int run(const Options& options, const Console& console);

} // namespace cli
