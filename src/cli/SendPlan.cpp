/*
 * Turns the command line, settings, phone book and body into one finished Plan, or into a Refusal
 * at the first check that fails. Order matters: the home is switched before settings are read, the
 * recipient is settled before the message form is chosen, since that choice depends on the
 * address, and the budget is counted once sender and body are known. The body takes one of two
 * routes, standard text or classic bytes, which meet again at the size limit and the checks after
 * it.
 */
#include "cli/SendPlan.h"

#include "cli/BodyInput.h"

#include "address/PhoneBook.h"
#include "config/Settings.h"
#include "delivery/SendSequence.h"
#include "delivery/SendText.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/ProgramHome.h"
#include "text/Budget.h"
#include "text/SplitText.h"

#include <QFileInfo>

#include <optional>

namespace cli
{

namespace
{

// Names are compared byte for byte, so case counts, and among duplicates the first entry in the
// list wins.
std::optional<address::PhoneBookEntry> findEntry(const QByteArray& name)
{
    address::PhoneBookList list;
    list.load(config::file());
    for (const QByteArray& line : list.lines()) {
        const address::PhoneBookEntry entry = address::splitLine(line);
        if (entry.Name == name)
            return entry;
    }
    return std::nullopt;
}

// For texts that bring their own heading; unlike inputRefusal it puts no program name in front.
Refusal refusal(const QString& text)
{
    return {kExitInput, text};
}

} // namespace

std::variant<Plan, Refusal> resolvePlan(const Options& o)
{
    if (!o.home.isEmpty()) {
        if (!QFileInfo(o.home).isDir())
            return inputRefusal(QStringLiteral("the home %1 is not a directory").arg(o.home));
        platform::setOverride(o.home);
    }

    Plan plan;
    // Declared outside the try block because it is examined after it; only the classic route hands
    // it to a reader, so it stays empty for a standard message.
    QString unmappable;
    qint64 switches = 0; // CountModeSwitches of the body, counted as it was read
    try {
        const config::Configuration configuration = config::read();
        if (o.book && delivery::hasControlCharacter(*o.book))
            return refusal(QStringLiteral("電話帳エラー: 名前に改行などの制御文字は使えません。"));
        if (o.book) {
            const auto entry = findEntry(*o.book);
            if (!entry)
                return inputRefusal(QStringLiteral("the phone book has no entry named \"%1\"")
                                        .arg(platform::fromSjis(*o.book)));
            plan.to = entry->Address;
            plan.pin = entry->Pin;
        }
        // Each option replaces its own field and nothing else: with a phone book entry and an
        // address option but no pin option, the entry's pin stays.
        if (o.to)
            plan.to = *o.to;
        if (o.pin)
            plan.pin = *o.pin;
        plan.from = o.from.value_or(configuration.myAddress);
        plan.server = o.server.value_or(configuration.server);
        plan.replyTimeout = o.timeout ? *o.timeout : config::readReplyTimeout();
        if (auto refused = planDelivery(o, &plan.delivery))
            return *std::move(refused);
        // planDelivery is handed the whole structure, so the option's name is put in afterwards to
        // have the last word.
        if (o.heloName)
            plan.delivery.delivery.heloName = *o.heloName;
        plan.express = o.express;
        plan.queue = o.queue;
        plan.standard = delivery::standardMessageFor(plan.to, o.charset.value_or(config::readCharset()));
        if (plan.standard) {
            StandardBody body = readStandardBody(o.bodyFile);
            if (!body.refusal.isEmpty())
                return refusal(body.refusal);
            plan.unicodeBody = std::move(body.decoded); // only when it went through the text
            plan.body = std::move(body.text);
            plan.mimeBody = std::move(body.mime);
            plan.budgetBytes = body.budgetBytes;
            switches = body.switches;
            plan.bodyCrLf = true;
        } else {
            // A large body waits in the home's page cache rather than in this process; a small
            // one costs less in memory than a file made and mapped.
            const bool standardInput = o.bodyFile.isEmpty() || o.bodyFile == QLatin1String("-");
            const bool spool = standardInput || QFileInfo(o.bodyFile).size() >= kSpoolFrom;
            Body body = readBody(o.bodyFile, &unmappable, qsizetype(1) << 18,
                                 spool ? platform::directory() : QString());
            if (!body.refusal.isEmpty())
                return refusal(body.refusal);
            plan.bodySpool = std::move(body.spool);
            plan.body = std::move(body.text);
            switches = body.switches;
            plan.bodyCrLf = body.crLf;
            plan.budgetBytes = plan.body.size();
        }
        // Line breaks made CR LF can outgrow what was read.
        if (plan.body.size() > text::kMaxBodyBytes)
            return refusal(QStringLiteral("メッセージエラー: ") + text::bodyTooLargeMessage());
    } catch (const platform::PlatformError& e) {
        return refusal(e.text());
    }

    // The Send command's checks, in its order and with its texts.
    if (const auto failed = delivery::checkInputs({plan.body, plan.to, plan.pin, plan.from, plan.server}))
        return refusal(failed->status + QStringLiteral(": ") + failed->message);
    // Held back until the input checks have passed, so their complaint about a field comes before
    // one about characters in the body.
    if (!unmappable.isEmpty())
        return refusal(platform::unmappableMessage(platform::Refused::Send, unmappable));
    for (const QString& file : o.attachments) {
        const QFileInfo info(file);
        if (!info.isFile() || !info.isReadable())
            return refusal(platform::cannotOpenText(info.absoluteFilePath()));
        // The name travels in the part's header lines.
        if (delivery::hasControlCharacter(platform::toSjis(info.fileName())))
            return refusal(
                QStringLiteral("添付ファイルエラー: ファイル名に改行などの制御文字は使えません。"));
    }
    plan.attachments = o.attachments;

    plan.count = text::ChrCount(plan.from, plan.budgetBytes, switches);
    // The over-budget answer is consulted only when the count is too high: a short body given the
    // split option leaves parts empty and goes whole.
    if (text::overBudget(plan.count)) {
        switch (o.overBudget) {
        case OverBudgetAnswer::Ask:
            return inputRefusal(
                QStringLiteral("the body is over budget (%1 of %2): give --split to send it in "
                               "numbered parts (at most nine) or --whole to send it as it is")
                    .arg(plan.count)
                    .arg(text::kBudget));
        case OverBudgetAnswer::Split:
            if (plan.standard) {
                plan.parts.clear();
                // Null, not empty, marks a body that was not kept as text; it is then rebuilt from
                // the UTF-8 bytes.
                if (plan.unicodeBody.isNull())
                    plan.unicodeBody = QString::fromUtf8(plan.body);
                // The splitter works on decoded text and each part is encoded afterwards, so it
                // has no UTF-8 sequences to keep together.
                for (const QString& part : text::SplitText(plan.unicodeBody, plan.from.size(), o.splitType))
                    plan.parts.append(part.toUtf8());
                plan.mimeBody = {}; // each part is made its own
            } else {
                plan.parts = text::SplitText(plan.body, plan.from.size(), o.splitType);
            }
            // The splitter is given the sender's length, and a long sender can leave a part
            // without body text; the whole split is then refused.
            if (!text::allPartsCarryText(plan.parts))
                return refusal(delivery::senderTooLongForSplitMessage());
            break;
        case OverBudgetAnswer::Whole:
            break;
        }
    }
    plan.unicodeBody = QString(); // its UTF-8 (or its parts) goes out: no need to hold the text too
    return plan;
}

} // namespace cli
