// quillpod-send --check: the connection test (delivery/ConnectionCheck.h) with the server, port,
// security, login and certificate checks of a send (the options over the settings). Prints
// each step and what was learnt on standard output; sends no message and writes no log record.
#pragma once

namespace cli
{

class Console;
struct Options;

// 0 when every step passed, 1 when one failed, 2 when the command line or the settings refuse
// the run before any connection.
int runCheck(const Options& options, const Console& console);

} // namespace cli
