// SendMail against servers that misbehave without failing outright: one that floods continuation
// lines, ones that stop answering or stop reading, one that answers early in the middle of the
// data, ones that reset the connection after accepting the message, and one that closes the
// connection after every message of a chain.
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

// One message accepted, then the connection ends the way `end` says.
peer::Script acceptedThen(const peer::Script& end)
{
    return concat(upToData(), concat({Step::expectData(), Step::reply("250 accepted")}, end));
}

// --- a flood of continuation lines -------------------------------------------------------------

TEST(SendMailFlood, ContinuationLinesWithoutEndLeaveTheEventLoopFreeForACancel)
{
    // The writer runs on a thread of its own, so the flood never pauses for the client.
    ScriptedPeer server({Step::floodLines("220-flooding the greeting without end", 8000), Step::hang()});
    SendMail mail;
    mailtest::fillSimpleMessage(mail, server.port());
    constexpr int kCancelAt = 2000;
    int lines = 0;
    int linesAtCancel = -1;
    int done = 0;
    bool floodingAtCancel = false;
    mail.OnMailInfo = [&](QObject*, SendMailInfo info, const QByteArray&) {
        if (info != Info_Reply || ++lines != kCancelAt)
            return;
        // The cancel comes through the event loop, as a click or a signal does.
        QTimer::singleShot(0, &mail, [&] {
            linesAtCancel = lines;
            floodingAtCancel = server.flooding();
            mail.setAction(TMailAction::Cancel_SendMail);
        });
    };
    mail.OnDone = [&](QObject*) { ++done; };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(peer::pumpUntil([&] { return done > 0; }, 20000));
    // The loop gets its turn after a bounded amount of input (a few notifications' worth of
    // lines), not only once the server pauses.
    EXPECT_LT(linesAtCancel - kCancelAt, 10000) << "lines read before the event loop ran again";
    EXPECT_TRUE(floodingAtCancel) << "the cancel had to wait for the flood to end";
    EXPECT_EQ(mail.LastError, Err_Canceled);
    EXPECT_TRUE(peer::pumpUntil([&] { return !server.flooding(); }, 5000));
    EXPECT_TRUE(server.floodEndedByClient()) << "the connection stayed open under the flood";
    peer::pumpFor(100);
    EXPECT_EQ(done, 1);
}

// --- servers that stop answering ---------------------------------------------------------------

struct SilentCase {
    const char* name;
    peer::Script script;
    bool bigBody; // a body far larger than the socket buffers hold
};

void PrintTo(const SilentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SilentServer : public ::testing::TestWithParam<SilentCase>
{
};

TEST_P(SilentServer, WaitEndsAfterReplyTimeoutWithItsOwnCode)
{
    ScriptedPeer server(GetParam().script);
    SendMail mail;
    MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    if (GetParam().bigBody)
        mail.MailText = {QByteArray(16 * 1024 * 1024, 'x')};
    mail.ReplyTimeout = 1;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 8000));
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_ReplyTimeout);
    EXPECT_EQ(events.errors[0].text, QByteArray("Reply timed out"));
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_ReplyTimeout});
    EXPECT_EQ(events.infoCount(Info_MailSent), 0);
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    if (GetParam().bigBody) {
        EXPECT_FALSE(server.received().contains("\r\n.\r\n")) << "the message must not have been ended";
    }
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentServer,
    ::testing::Values(
        SilentCase{"no_greeting", {Step::hang()}, false},
        SilentCase{"no_reply_to_helo", {Step::reply("220 hi"), Step::expect("HELO "), Step::hang()}, false},
        SilentCase{"no_reply_to_mail",
                   {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"), Step::expect("MAIL"),
                    Step::hang()},
                   false},
        SilentCase{"no_reply_to_rcpt",
                   {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"), Step::expect("MAIL"),
                    Step::reply("250 ok"), Step::expect("RCPT"), Step::hang()},
                   false},
        SilentCase{"no_reply_to_data",
                   {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"), Step::expect("MAIL"),
                    Step::reply("250 ok"), Step::expect("RCPT"), Step::reply("250 ok"), Step::expect("DATA"),
                    Step::hang()},
                   false},
        SilentCase{"no_reply_to_the_dot", concat(upToData(), {Step::expectData(), Step::hang()}), false},
        // The peer reads again after a while, to see what arrived and that the client closed.
        SilentCase{
            "data_no_longer_read",
            concat(upToData(), {Step::stopReading(), Step::pause(2500), Step::resumeReading(), Step::hang()}),
            true},
        // Each line comes well within the time, but the reply never ends: the wait is for the
        // whole reply, not for the next byte.
        SilentCase{"greeting_trickles_without_end",
                   {Step::reply("220-one"), Step::pause(400), Step::reply("220-two"), Step::pause(400),
                    Step::reply("220-three"), Step::pause(400), Step::reply("220-four"), Step::pause(400),
                    Step::reply("220-five"), Step::hang()},
                   false}),
    support::caseName);

struct AfterAcceptanceCase {
    const char* name;
    peer::Script script;
};

void PrintTo(const AfterAcceptanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndAfterAcceptance : public ::testing::TestWithParam<AfterAcceptanceCase>
{
};

// Once the server has answered 250 to ".", the message is delivered: whatever the connection does
// afterwards, the transaction succeeded, and a resend would deliver it twice.
TEST_P(EndAfterAcceptance, IsSuccessAndTheClientClosesTheConnection)
{
    ScriptedPeer server(GetParam().script);
    SendMail mail;
    MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.ReplyTimeout = 1;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 8000));
    EXPECT_EQ(events.done, 1);
    EXPECT_TRUE(events.errors.empty()) << int(events.errors.empty() ? 0 : events.errors[0].code);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_None});
    EXPECT_EQ(events.infoCount(Info_MailSent), 1);
    EXPECT_EQ(events.infoCount(Info_Disconnected), 1);
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    ASSERT_EQ(server.data().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndAfterAcceptance,
    ::testing::Values(
        AfterAcceptanceCase{"reply_221_and_never_close",
                            acceptedThen({Step::expect("QUIT"), Step::reply("221 bye"), Step::hang()})},
        AfterAcceptanceCase{"no_reply_to_quit", acceptedThen({Step::expect("QUIT"), Step::hang()})},
        AfterAcceptanceCase{"reset_right_after_250", acceptedThen({Step::reset()})},
        AfterAcceptanceCase{"reset_instead_of_221", acceptedThen({Step::expect("QUIT"), Step::reset()})},
        AfterAcceptanceCase{"reset_after_221",
                            acceptedThen({Step::expect("QUIT"), Step::reply("221 bye"), Step::reset()})}),
    support::caseName);

// --- an early reply in the middle of the data ----------------------------------------------------

TEST(SendMailEarlyReply, FailureReplyWhileTheDataIsWrittenStopsTheSend)
{
    // The server refuses the message at once and reads no more of it: waiting for the socket to
    // take the rest would never end.
    ScriptedPeer server(
        concat(upToData(), {Step::stopReading(), Step::reply("554 5.3.4 message refused, stop sending"),
                            Step::pause(1500), Step::resumeReading(), Step::hang()}));
    SendMail mail;
    MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {QByteArray(16 * 1024 * 1024, 'x')};
    mail.ReplyTimeout = 60; // the reply must end it, not the timeout
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 10000));
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.errors[0].text,
              QByteArray("Unexpected response: 554 5.3.4 message refused, stop sending"));
    EXPECT_TRUE(events.infoTexts(Info_Reply).contains("554 5.3.4 message refused, stop sending"));
    EXPECT_EQ(events.infoCount(Info_MailSent), 0);
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    EXPECT_FALSE(server.received().contains("\r\n.\r\n"));
}

// --- kept connections the server closes --------------------------------------------------------

// Sends `bodies` as a chain over one component, each part started from the OnDone of the one
// before, the connection kept open for every part but the last (as the send sequence does).
void sendChain(SendMail& mail, MailEvents& events, quint16 port, const QByteArrayList& bodies)
{
    const auto sendPart = [&mail, port, bodies](int index) {
        mailtest::fillSimpleMessage(mail, port);
        mail.MailText = {bodies[index]};
        mail.KeepConnectionOpen = index + 1 < bodies.size();
        mail.setAction(TMailAction::Send_Mail);
    };
    events.afterDone = [&events, sendPart, bodies] {
        if (events.done < int(bodies.size()))
            sendPart(events.done);
    };
    sendPart(0);
}

TEST(SendMailKeptConnection, ChainReachesAServerThatEndsTheConnectionAfterEveryMessage)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset after each message" : "close after each message");
        const peer::Script oneMessage = acceptedThen({reset ? Step::reset() : Step::close()});
        ScriptedPeer server(oneMessage);
        server.addConnection(oneMessage);
        server.addConnection(oneMessage);
        SendMail mail;
        MailEvents events(mail);
        const QByteArrayList bodies{"[1/3] first part", "[2/3] second part", "[3/3] third part"};
        sendChain(mail, events, server.port(), bodies);
        ASSERT_TRUE(events.waitDone(3, 10000));
        EXPECT_EQ(events.done, 3);
        EXPECT_EQ(events.lastErrorAtDone, (std::vector<SendMailError>{Err_None, Err_None, Err_None}));
        EXPECT_TRUE(events.errors.empty()) << int(events.errors.empty() ? 0 : events.errors[0].code);
        ASSERT_EQ(server.connections(), 3);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(server.data(i).size(), 1) << i;
            EXPECT_TRUE(server.data(i)[0].endsWith("\r\n" + bodies[i] + "\r\n\r\n")) << i;
        }
        EXPECT_TRUE(server.mismatches().isEmpty())
            << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(SendMailKeptConnection, DeadKeptConnectionIsReplacedOnceOnly)
{
    // The second message finds its kept connection closed and opens one more; when that one is
    // lost too, the message fails instead of trying again and again.
    ScriptedPeer server(acceptedThen({Step::close()}));
    SendMail mail;
    MailEvents events(mail);
    sendChain(mail, events, server.port(), {"first", "second"});
    ASSERT_TRUE(events.waitDone(2, 10000));
    EXPECT_EQ(events.done, 2);
    ASSERT_EQ(events.lastErrorAtDone.size(), 2u);
    EXPECT_EQ(events.lastErrorAtDone[0], Err_None);
    EXPECT_TRUE(events.lastErrorAtDone[1] == Err_PrematureDisconnect ||
                events.lastErrorAtDone[1] == Err_ConnectionReset)
        << int(events.lastErrorAtDone[1]);
    EXPECT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(server.connections(), 2);
}

TEST(SendMailKeptConnection, EndOfAnIdleConnectionDoesNotEndTheNextTransaction)
{
    // The server closes the idle kept connection, and the owner sends again at once, before the
    // OnDone of that close has come: that OnDone belongs to no running transaction and must not
    // end the new one before its message is delivered.
    ScriptedPeer server(acceptedThen({Step::pause(100), Step::close()}));
    server.addConnection(peer::smtpAccepting());
    SendMail mail;
    MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    bool resent = false;
    const auto recordInfo = mail.OnMailInfo;
    mail.OnMailInfo = [&](QObject* sender, SendMailInfo info, const QByteArray& text) {
        recordInfo(sender, info, text);
        if (info != Info_Disconnected || resent)
            return;
        resent = true;
        mailtest::fillSimpleMessage(mail, server.port());
        mail.MailText = {"sent again"};
        mail.KeepConnectionOpen = false;
        mail.setAction(TMailAction::Send_Mail);
    };
    std::vector<int> deliveredAtDone;
    events.afterDone = [&] { deliveredAtDone.push_back(int(server.data(1).size())); };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(2, 10000));
    peer::pumpFor(300);
    ASSERT_TRUE(resent);
    EXPECT_EQ(events.done, 2);
    EXPECT_EQ(events.lastErrorAtDone, (std::vector<SendMailError>{Err_None, Err_None}));
    EXPECT_EQ(deliveredAtDone, (std::vector<int>{0, 1})) << "an OnDone came before the message was delivered";
    EXPECT_TRUE(events.errors.empty());
}

} // namespace
