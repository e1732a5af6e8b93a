/*
 * Tests the connection a send would use, without sending anything. Options and settings are
 * resolved into a server and a delivery plan, both are put into a SendMail, and a ConnectionCheck
 * drives that object from the Qt event loop. Refusals before the connection return at once;
 * afterwards the report callback sets the exit status and ends the loop.
 */
#include "cli/CliCheck.h"

#include "cli/CliOptions.h"
#include "cli/CliSecrets.h"
#include "cli/CliSend.h"
#include "config/Settings.h"
#include "delivery/ConnectionCheck.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"
#include "platform/Failure.h"
#include "platform/ProgramHome.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cli
{

namespace
{

int refuse(const Console& console, const QString& text)
{
    console.error(QStringLiteral("quillpod-send: ") + text);
    return kExitInput;
}

} // namespace

int runCheck(const Options& o, const Console& console)
{
    if (!o.home.isEmpty()) {
        if (!QFileInfo(o.home).isDir())
            return refuse(console, QStringLiteral("the home %1 is not a directory").arg(o.home));
        // Comes before the first config read below, so that the settings are those of this home.
        platform::setOverride(o.home);
    }
    QByteArray server;
    DeliveryPlan plan;
    try {
        server = o.server.value_or(config::read().server);
        if (const auto refused = planDelivery(o, &plan))
            return console.refuse(*refused);
    } catch (const platform::PlatformError& e) {
        return refuse(console, e.text());
    }
    // The dashes fill the other inputs, which leaves the server as the one to be refused, in the
    // wording of a send.
    if (server.isEmpty() || delivery::hasControlCharacter(server)) {
        const auto failed = delivery::checkInputs({"-", "-", {}, "-", server});
        console.error(failed->status + QStringLiteral(": ") + failed->message);
        return kExitInput;
    }
    if (const auto refused = readKeyringPassword(server, &plan))
        return console.refuse(*refused);

    mail::SendMail mail;
    mail.ReplyTimeout = o.timeout.value_or(config::readReplyTimeout());
    applyDelivery(mail, plan);
    mail.setSMTP_Server(server);
    mail.setWinsockStarted(true);
    delivery::ConnectionCheck check(mail);
    int status = kExitFailed;
    check.start([&](const delivery::CheckReport& report) {
        for (const QString& line : delivery::reportLines(report))
            console.out(line);
        status = report.passed() ? kExitSent : kExitFailed;
        QCoreApplication::quit();
    });
    // A check that has already finished called quit() before exec(), where it has no effect, and
    // the loop would then never end.
    if (check.running())
        QCoreApplication::exec();
    return status;
}

} // namespace cli
