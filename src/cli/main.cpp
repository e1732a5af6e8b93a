// quillpod-send: the compose window's Send from the command line (see CliSend.h).
#include "cli/CliCheck.h"
#include "cli/CliOptions.h"
#include "cli/CliOutbox.h"
#include "cli/CliSend.h"
#include "config/Settings.h"
#include "platform/Failure.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // A file-size limit (ulimit -f) makes a write fail, which is reported, rather than end the
    // process in the middle of a log record.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillpod-send"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(config::kAppVersion));

    const cli::Parsed parsed = cli::parseArguments(QCoreApplication::arguments());
    switch (parsed.kind) {
    case cli::Parsed::Kind::Help:
        cli::Console(false).out(parsed.text.trimmed());
        return cli::kExitSent;
    case cli::Parsed::Kind::Version:
        cli::Console(false).out(QStringLiteral("quillpod-send (Quillpod) ") +
                                QCoreApplication::applicationVersion());
        return cli::kExitSent;
    case cli::Parsed::Kind::Error:
        cli::Console(false).error(QStringLiteral("quillpod-send: ") + parsed.text +
                                  QStringLiteral("\nTry 'quillpod-send --help'."));
        return cli::kExitInput;
    case cli::Parsed::Kind::Run:
        break;
    }
    const cli::Console console(parsed.options.quiet);
    // A file error nobody catches ends up here rather than in a box.
    platform::setErrorReporter([&console](const QString& text) { console.error(text); });
    if (parsed.options.check)
        return cli::runCheck(parsed.options, console);
    if (parsed.options.flush || parsed.options.list)
        return cli::runOutbox(parsed.options, console);
    return cli::run(parsed.options, console);
}
