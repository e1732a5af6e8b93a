// What the component keeps of the server's words and how it leaves a session: the reply that
// ended a transaction (LastReply) with the command it answered, one failure report per
// transaction, QUIT after a refusal that leaves the session standing, acceptance as the end of
// the matter whatever follows, and the name it greets with.
#include "MailHarness.h"
#include "mail/SendMail.h"
#include "platform/LocalName.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace mail;
using peer::Script;
using peer::Step;
using Command = ServerReply::Command;

namespace
{

Script untilRcpt()
{
    return {Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
            Step::expect("MAIL FROM:<"),   Step::reply("250 ok"), Step::expect("RCPT TO:<")};
}

Script acceptedData()
{
    Script s = untilRcpt();
    s.insert(s.end(),
             {Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"), Step::expectData()});
    return s;
}

struct RefusalCase {
    const char* name;
    Script script; // ends where the component must say QUIT (or not)
    Command command;
    QByteArrayList lines;
    bool quit; // QUIT follows the refusal
};
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(Refusal, KeepsTheReplyAndQuitsWhereTheSessionStands)
{
    const RefusalCase& c = GetParam();
    Script script = c.script;
    if (c.quit)
        script.insert(script.end(), {Step::expect("QUIT"), Step::reply("221 bye"), Step::close()});
    else
        script.push_back(Step::pause(300));
    peer::ScriptedPeer server(script);
    SendMail mail;
    mailtest::MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    // The report names the line that ended the dialogue: the refusal of DATA when every
    // recipient was refused (their reply, the cause, comes first in LastReply).
    EXPECT_EQ(events.errors[0].text,
              "Unexpected response: " + (c.command == Command::Rcpt ? c.lines.last() : c.lines.first()));
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_UnexpectedResponse});
    EXPECT_EQ(mail.LastReply().command, c.command);
    EXPECT_EQ(mail.LastReply().lines, c.lines);
    EXPECT_TRUE(server.mismatches().isEmpty()) << qPrintable(server.mismatches().join(u'|'));
    if (c.quit) {
        ASSERT_TRUE(peer::pumpUntil([&] { return server.finished(); }));
        EXPECT_EQ(server.lines().last(), "QUIT");
    } else {
        peer::pumpFor(100);
        EXPECT_FALSE(server.received().contains("QUIT")) << server.received().constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Refusal,
    ::testing::Values(
        RefusalCase{"greeting554",
                    {Step::reply("554 5.7.1 no service")},
                    Command::Greeting,
                    {"554 5.7.1 no service"},
                    true},
        RefusalCase{"helo504",
                    {Step::reply("220 ready"), Step::expect("HELO "), Step::reply("504 5.5.2 need fqdn")},
                    Command::Helo,
                    {"504 5.5.2 need fqdn"},
                    true},
        RefusalCase{"mail553",
                    {Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                     Step::expect("MAIL FROM:<"), Step::reply("553 5.7.1 not yours")},
                    Command::MailFrom,
                    {"553 5.7.1 not yours"},
                    true},
        // Every line of a reply of several lines is kept; the failure comes with its last.
        RefusalCase{
            "multiLineRcpt",
            untilRcpt() + Script{Step::reply("550-5.1.1 no such user\r\n550 5.1.1 see the help page"),
                                 Step::expect("DATA"), Step::reply("554 5.5.1 no valid recipients")},
            Command::Rcpt,
            {"550-5.1.1 no such user", "550 5.1.1 see the help page", "554 5.5.1 no valid recipients"},
            true},
        RefusalCase{"greylisted",
                    untilRcpt() + Script{Step::reply("450 4.2.0 greylisted"), Step::expect("DATA"),
                                         Step::reply("554 5.5.1 no valid recipients")},
                    Command::Rcpt,
                    {"450 4.2.0 greylisted", "554 5.5.1 no valid recipients"},
                    true},
        RefusalCase{"data554",
                    untilRcpt() +
                        Script{Step::reply("250 ok"), Step::expect("DATA"), Step::reply("554 5.7.1 not now")},
                    Command::Data,
                    {"554 5.7.1 not now"},
                    true},
        RefusalCase{"afterDot",
                    acceptedData() + Script{Step::reply("550 5.6.0 improper use of 8-bit data")},
                    Command::Message,
                    {"550 5.6.0 improper use of 8-bit data"},
                    true},
        // 421: the server ends the session itself; nothing more is said to it.
        RefusalCase{"closing421",
                    {Step::reply("421 4.3.2 shutting down")},
                    Command::Greeting,
                    {"421 4.3.2 shutting down"},
                    false}),
    support::caseName);

// A refusal after which the server closes at once, while the owner's handler still runs (a
// modal box): the close is part of the failure already reported, never a second one.
TEST(Replies, CloseWhileTheFailureIsReportedIsNoSecondFailure)
{
    peer::ScriptedPeer server({Step::reply("554 5.7.1 go away"), Step::close()});
    SendMail mail;
    mailtest::MailEvents events(mail);
    const auto record = mail.OnMailError;
    mail.OnMailError = [&](QObject* sender, SendMailError error, const QByteArray& text) {
        record(sender, error, text);
        peer::pumpFor(300); // the close arrives meanwhile
    };
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    peer::pumpFor(100);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_UnexpectedResponse});
    EXPECT_EQ(events.done, 1);
}

// A server that never answers the QUIT after a refusal: the transaction ends within the
// bounded wait, with the refusal as its result.
TEST(Replies, UnansweredQuitAfterARefusalEndsWithinTheBound)
{
    peer::ScriptedPeer server({Step::reply("554 5.7.1 go away"), Step::expect("QUIT"), Step::hang()});
    SendMail mail;
    mailtest::MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    QElapsedTimer clock;
    clock.start();
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 6000));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_UnexpectedResponse});
    EXPECT_EQ(server.lines().last(), "QUIT");
}

// Once the server has answered 250 to the final ".", the message is delivered: whatever comes
// after it ends the transaction with LastError 0.
struct AfterAcceptance {
    const char* name;
    Script tail;     // after the 250 to the data
    bool cancelThen; // the owner cancels once the acceptance is reported
};
void PrintTo(const AfterAcceptance& c, std::ostream* os)
{
    *os << c.name;
}

class Accepted : public ::testing::TestWithParam<AfterAcceptance>
{
};

TEST_P(Accepted, IsDeliveredWhateverFollows)
{
    const AfterAcceptance& c = GetParam();
    peer::ScriptedPeer server(acceptedData() + Script{Step::reply("250 2.0.0 queued")} + c.tail);
    SendMail mail;
    mail.ReplyTimeout = 1; // the QUIT left unanswered
    mailtest::MailEvents events(mail);
    const auto info = mail.OnMailInfo;
    mail.OnMailInfo = [&](QObject* sender, SendMailInfo code, const QByteArray& text) {
        info(sender, code, text);
        if (code == Info_MailSent && c.cancelThen)
            QMetaObject::invokeMethod(
                &mail, [&] { mail.setAction(TMailAction::Cancel_SendMail); }, Qt::QueuedConnection);
    };
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 8000));
    peer::pumpFor(50);
    EXPECT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_None});
    EXPECT_EQ(events.done, 1);
    EXPECT_TRUE(mail.messageAccepted());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Accepted,
    ::testing::Values(
        AfterAcceptance{"quitRefused421", {Step::expect("QUIT"), Step::reply("421 4.4.2 closing")}, false},
        AfterAcceptance{"quitUnanswered", {Step::expect("QUIT"), Step::hang()}, false},
        AfterAcceptance{"resetAfterQuit", {Step::expect("QUIT"), Step::reset()}, false},
        AfterAcceptance{"cancelWhileQuitWaits", {Step::expect("QUIT"), Step::hang()}, true}),
    support::caseName);

// A connection kept open after the last message is ended with QUIT, its 221 awaited.
TEST(Replies, KeptConnectionIsQuitPolitely)
{
    peer::ScriptedPeer server(acceptedData() + Script{Step::reply("250 queued"), Step::expect("QUIT"),
                                                      Step::reply("221 bye"), Step::close()});
    SendMail mail;
    mailtest::MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_TRUE(mail.Connected());
    QElapsedTimer clock;
    clock.start();
    mail.QuitKeptConnection();
    EXPECT_LT(clock.elapsed(), 1500) << "the 221 ends the wait";
    EXPECT_FALSE(mail.Connected());
    ASSERT_TRUE(peer::pumpUntil([&] { return server.finished(); }));
    EXPECT_EQ(server.lines().last(), "QUIT");
    peer::pumpFor(50);
    EXPECT_EQ(events.done, 1) << "no event for the polite end";
    EXPECT_TRUE(events.errors.empty());
}

TEST(Replies, UnansweredQuitOfAKeptConnectionWaitsAtMostTheBound)
{
    peer::ScriptedPeer server(acceptedData() +
                              Script{Step::reply("250 queued"), Step::expect("QUIT"), Step::hang()});
    SendMail mail;
    mailtest::MailEvents events(mail);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    QElapsedTimer clock;
    clock.start();
    mail.QuitKeptConnection(500);
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(mail.Connected());
    EXPECT_EQ(server.lines().last(), "QUIT");
}

// The greeting name: HELO_Name for HELO and EHLO alike; without it HELO keeps the host name and
// EHLO says the fully qualified name or the local address literal.
TEST(Replies, GreetingNames)
{
    const struct {
        const char* name;
        QByteArray heloName;
        SecurityMode security;
        bool extended;
    } rows[] = {{"heloDefault", {}, SecurityMode::None, false},
                {"heloSet", "mail.example.jp", SecurityMode::None, false},
                {"ehloDefault", {}, SecurityMode::StartTls, true},
                {"ehloSet", "mail.example.jp", SecurityMode::StartTls, true}};
    for (const auto& row : rows) {
        // The peer refuses the greeting's reply so that nothing more is needed.
        peer::ScriptedPeer server({Step::reply("220 ready"), Step::expect(), Step::reply("502 no"),
                                   Step::expect(), Step::reply("221 bye"), Step::close()});
        SendMail mail;
        mailtest::MailEvents events(mail);
        mailtest::fillSimpleMessage(mail, server.port());
        mail.HELO_Name = row.heloName;
        mail.Security = row.security;
        mail.setAction(TMailAction::Send_Mail);
        ASSERT_TRUE(events.waitDone()) << row.name;
        ASSERT_FALSE(server.lines().isEmpty()) << row.name;
        QByteArray expected = row.heloName;
        if (expected.isEmpty() && !row.extended)
            expected = mail.LocalHostName();
        if (expected.isEmpty()) {
            expected = platform::localFullyQualifiedName(mail.LocalHostName());
            if (expected.isEmpty())
                expected = "[127.0.0.1]";
        }
        EXPECT_EQ(server.lines().first(), (row.extended ? "EHLO " : "HELO ") + expected) << row.name;
        EXPECT_EQ(mail.LastReply().command, Command::Helo) << row.name;
    }
}

} // namespace
