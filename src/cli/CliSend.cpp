/*
 * Runs one send from start to exit status: resolves the options into a plan or a refusal, then
 * prints it or sends it.
 */
#include "cli/CliSend.h"

#include "cli/CliSecrets.h"
#include "cli/CommandLineSend.h"
#include "cli/SendPlan.h"

#include <variant>

namespace cli
{

int run(const Options& o, const Console& console)
{
    std::variant<Plan, Refusal> resolved = resolvePlan(o);
    if (const Refusal* refused = std::get_if<Refusal>(&resolved))
        return console.refuse(*refused);
    Plan& plan = std::get<Plan>(resolved);
    if (o.dryRun) {
        printDryRun(console, plan.count, plan.parts, plan.standard);
        return kExitSent;
    }
    // Must come before CommandLineSend, whose constructor passes the plan's secrets on.
    if (const auto refused = readKeyringPassword(plan.server, &plan.delivery))
        return console.refuse(*refused);
    CommandLineSend send(plan, console, o.verbose);
    return send.exec();
}

} // namespace cli
