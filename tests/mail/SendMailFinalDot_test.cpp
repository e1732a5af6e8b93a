// The final "." held back by its owner (holdFinalDot): the text goes out, the "." only once
// released, whenever that comes (before the text is out, while it goes, after); a reply or a
// close while it waits ends the transaction without it; and the hold never outlives its
// transaction.
#include "MailHarness.h"
#include "mail/SendMail.h"
#include "support/ScriptedPeer.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace mail;

using mailtest::MailEvents;
using peer::ScriptedPeer;
using peer::Step;

namespace
{

peer::Script upToData()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
            Step::expect("MAIL FROM:<"),   Step::reply("250 ok"), Step::expect("RCPT TO:<"),
            Step::reply("250 ok"),         Step::expect("DATA"),  Step::reply("354 go ahead")};
}

const QByteArray kEnd = "\r\n.\r\n";

// When the owner releases the "."
enum class Release {
    AtBodySize,     // from the report that the body begins: the text is not out yet
    WhileWriting,   // from a handler inside the send loop that runs the event loop
    AfterTextIsOut, // once the peer has the whole text
};

struct ReleaseCase {
    const char* name;
    Release when;
    qsizetype bodyBytes;
};

class HeldDot : public ::testing::TestWithParam<ReleaseCase>
{
};

TEST_P(HeldDot, TheDotFollowsTheWholeTextOnlyOnceReleased)
{
    const ReleaseCase& c = GetParam();
    SendMail mail;
    MailEvents events(mail);
    ScriptedPeer server(
        peer::concat(upToData(), {Step::expectData(), Step::reply("250 accepted"), Step::expect("QUIT"),
                                  Step::reply("221 bye"), Step::close()}));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {QByteArray(c.bodyBytes, 'y')};
    bool released = false;
    bool waitingAtRelease = true;
    auto record = mail.OnMailInfo;
    mail.OnMailInfo = [&](QObject* sender, SendMailInfo info, const QByteArray& text) {
        record(sender, info, text);
        if (released)
            return;
        if (c.when == Release::AtBodySize && info == Info_BodySize) {
            released = true;
            waitingAtRelease = mail.finalDotWaiting();
            mail.releaseFinalDot();
        } else if (c.when == Release::WhileWriting && info == Info_BodyProgress) {
            released = true;
            QTimer::singleShot(0, &mail, [&] {
                // Run from the message queue the send loop pumps: the text is still going out.
                waitingAtRelease = mail.finalDotWaiting();
                mail.releaseFinalDot();
            });
        }
    };
    mail.holdFinalDot();
    mail.setAction(TMailAction::Send_Mail);
    if (c.when == Release::AfterTextIsOut) {
        const QByteArray tail = QByteArray(64, 'y') + "\r\n\r\n";
        ASSERT_TRUE(peer::pumpUntil([&] { return server.received().endsWith(tail); }, 20000));
        peer::pumpFor(150);
        EXPECT_TRUE(mail.finalDotWaiting());
        EXPECT_FALSE(server.received().endsWith(kEnd)) << "the dot went out while held";
        EXPECT_EQ(events.infoCount(Info_MailSent), 0);
        mail.releaseFinalDot();
    }
    ASSERT_TRUE(events.waitDone(1, 20000));
    if (c.when != Release::AfterTextIsOut) {
        EXPECT_TRUE(released);
        EXPECT_FALSE(waitingAtRelease) << "released before the writer reached the end";
    }
    EXPECT_EQ(events.lastErrorAtDone.back(), Err_None);
    EXPECT_EQ(events.infoCount(Info_MailSent), 1);
    ASSERT_EQ(server.data(0).size(), 1);
    EXPECT_TRUE(server.data(0)[0].endsWith(QByteArray(64, 'y') + "\r\n\r\n"))
        << "the whole text before the dot";
    EXPECT_EQ(server.received().count(kEnd), 1);
    EXPECT_FALSE(mail.finalDotWaiting());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Mail, HeldDot,
                         ::testing::Values(ReleaseCase{"at_body_size", Release::AtBodySize, 300},
                                           // Far more than the socket buffers hold: the loop waits.
                                           ReleaseCase{"while_writing", Release::WhileWriting, 8 << 20},
                                           ReleaseCase{"after_text_is_out", Release::AfterTextIsOut, 300}),
                         support::caseName);

// What the server does while the "." waits ends the transaction; nothing it says there is
// taken for the answer to a "." that never went out.
struct WhileHeldCase {
    const char* name;
    peer::Script afterText;
    SendMailError error;
};

class WhileHeld : public ::testing::TestWithParam<WhileHeldCase>
{
};

TEST_P(WhileHeld, EndsTheTransactionWithoutTheDot)
{
    const WhileHeldCase& c = GetParam();
    SendMail mail;
    MailEvents events(mail);
    peer::Script script = upToData();
    script.push_back(Step::expect("From:"));
    script.insert(script.end(), c.afterText.begin(), c.afterText.end());
    ScriptedPeer server(script);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {"held"};
    mail.holdFinalDot();
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 20000));
    EXPECT_EQ(events.lastErrorAtDone.back(), c.error);
    EXPECT_EQ(events.infoCount(Info_MailSent), 0);
    EXPECT_FALSE(server.received().contains(kEnd));
    EXPECT_FALSE(mail.finalDotWaiting());
    // Released after the end: nothing more goes out, and the next message is not held.
    mail.releaseFinalDot();
    EXPECT_FALSE(server.received().contains(kEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Mail, WhileHeld,
    ::testing::Values(
        // A well-formed success line: the one answer that would wrongly deliver the message.
        WhileHeldCase{"success_reply",
                      {Step::pause(100), Step::reply("250 too early"), Step::hang()},
                      Err_UnexpectedResponse},
        WhileHeldCase{"failure_reply",
                      {Step::pause(100), Step::reply("554 no more data"), Step::hang()},
                      Err_UnexpectedResponse},
        WhileHeldCase{"close", {Step::pause(100), Step::close()}, Err_PrematureDisconnect}),
    support::caseName);

TEST(HeldDotLifetime, AHoldEndsWithItsTransaction)
{
    // The first transaction fails while its "." is held and is never released; the second,
    // not held, must end with its "." as always.
    SendMail mail;
    MailEvents events(mail);
    ScriptedPeer server(peer::concat(upToData(), {Step::expect("From:"), Step::pause(50), Step::close()}));
    server.addConnection(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    events.afterDone = [&] {
        if (events.done != 1)
            return;
        mailtest::fillSimpleMessage(mail, server.port());
        mail.MailText = {"the second message"};
        mail.setAction(TMailAction::Send_Mail);
    };
    mail.holdFinalDot();
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(2, 20000));
    EXPECT_NE(events.lastErrorAtDone.front(), Err_None);
    EXPECT_EQ(events.lastErrorAtDone.back(), Err_None);
    EXPECT_EQ(events.infoCount(Info_MailSent), 1);
    ASSERT_EQ(server.data(1).size(), 1);
    EXPECT_TRUE(server.data(1)[0].endsWith("the second message\r\n\r\n"));
}

} // namespace
