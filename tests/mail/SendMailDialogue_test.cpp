// The SMTP dialogue of SendMail against the scripted loopback peer: failure replies and their
// codes, the recipient walk, multi-line and split replies, closes and resets, cancels, busy
// requests, kept connections, hostile input and the resolver paths. Every scenario ends with
// exactly one OnDone per accepted request.
#include "MailHarness.h"
#include "mail/MessageText.h"
#include "mail/SendMail.h"
#include "platform/SocketLibrary.h"
#include "platform/SocketSeams.h"
#include "support/ScriptedPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace mail;

using mailtest::MailEvents;
using mailtest::Report;
using peer::ScriptedPeer;
using peer::Step;

namespace
{

QByteArrayList linesStartingWith(const QList<QByteArray>& lines, const QByteArray& prefix)
{
    QByteArrayList out;
    for (const QByteArray& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

// Greeting to the go-ahead after DATA for one recipient.
peer::Script upToData(int recipients = 1)
{
    // The expected texts are beginnings of lines, so a caller's addresses do not matter here. The
    // script stops with the 354 sent and leaves the data phase to the caller, who appends the rest
    // with concat. With two recipients the RCPT and 250 pair occurs twice.
    peer::Script s{Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                   Step::expect("MAIL FROM:<"), Step::reply("250 ok")};
    for (int i = 0; i < recipients; ++i) {
        s.push_back(Step::expect("RCPT TO:<"));
        s.push_back(Step::reply("250 ok"));
    }
    s.push_back(Step::expect("DATA"));
    s.push_back(Step::reply("354 go ahead"));
    return s;
}

class SendMailDialogue : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Resolver and faults belong to the process, not to the test's component, so they would
        // leak into the next test if left set. The wait lets lookups still running finish before
        // that. A resolver that captures locals of a test body needs its own wait there, because
        // those locals are gone when this runs.
        platform::SocketSeams::setResolver({});
        platform::SocketSeams::resetFaults();
        platform::SocketSeams::waitForLookups(2000);
    }
    SendMail mail;
    // Declared after the component it observes, so that it is destroyed first and does not outlive
    // it.
    MailEvents events{mail};
};

TEST_F(SendMailDialogue, PropertiesStartWithTheirDefaults)
{
    EXPECT_TRUE(mail.SMTP_Server().isEmpty());
    EXPECT_EQ(mail.SMTP_Port, 25);
    EXPECT_EQ(mail.Action(), TMailAction::None);
    EXPECT_FALSE(mail.KeepConnectionOpen);
    EXPECT_FALSE(mail.WinsockStarted());
    EXPECT_EQ(mail.TimeoutConnect, 0);
    EXPECT_EQ(mail.TimeoutArp, 0);
    EXPECT_EQ(mail.LastError, Err_None);
    EXPECT_FALSE(mail.isBusy());
    for (const QByteArray* s :
         {&mail.FROM_Name, &mail.FROM_Address, &mail.TO_Name, &mail.TO_Address, &mail.Subject})
        EXPECT_TRUE(s->isEmpty());
    for (const QByteArrayList* l :
         {&mail.MailText, &mail.Listcc, &mail.ListBcc, &mail.ListTo, &mail.Attachments, &mail.Headers})
        EXPECT_TRUE(l->isEmpty());
    mail.setVersion("other");
    EXPECT_EQ(mail.Version(), QByteArray("SendMail 1.3.9"));
    for (int slot : {0, 1, 256, 257})
        EXPECT_EQ(mail.attachmentOptions(slot), nullptr);
    // Ownership moves into the component, so the plain pointer is kept to check that slot 256, the
    // last one there is, hands back the very same object.
    auto options = std::make_unique<TAttachmentOptions>();
    TAttachmentOptions* raw = options.get();
    mail.setAttachmentOptions(256, std::move(options));
    EXPECT_EQ(mail.attachmentOptions(256), raw);
    mail.setAttachmentOptions(257, std::make_unique<TAttachmentOptions>()); // no such slot: dropped
    EXPECT_EQ(mail.attachmentOptions(257), nullptr);

    mail.setWinsockStarted(true);
    EXPECT_TRUE(mail.WinsockStarted());
    mail.setWinsockStarted(false);
    EXPECT_FALSE(mail.WinsockStarted());
}

// A request that cannot run still follows the normal course: error event, then one OnDone from the
// event loop. The action is already back at None when setAction returns, while the OnDone count is
// still 0, so the code after a request can finish before the handler runs.
TEST_F(SendMailDialogue, NoRecipientFailsWithoutConnectingAndOnDoneComesFromTheLoop)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.ListTo.clear();
    mail.setAction(TMailAction::Send_Mail);
    EXPECT_EQ(mail.Action(), TMailAction::None);
    EXPECT_EQ(events.done, 0) << "OnDone must be posted, not called from inside the request";
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_NoRecipient);
    EXPECT_EQ(events.errors[0].text, QByteArray("Mail Destination Error"));
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_NoRecipient});
    // Not busy inside OnDone means that the handler may start the next request directly, as
    // several tests below do.
    EXPECT_EQ(events.busyAtDone, std::vector<bool>{false});
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(events.senderOk);
}

// --- failure replies -------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    peer::Script script;
    QByteArray errorText; // after "Unexpected response: "
    QByteArray lastLine;  // start of the last line the peer received; empty: it received nothing
                          // (the greeting of 421 closes; a 554 greeting closed at once)
};

// Cuts the final line end, then takes what follows the last one left: "HELO a\r\nQUIT\r\n" becomes
// "HELO a\r\nQUIT", the line end is found at 6 and mid(8) gives "QUIT". With a single line
// lastIndexOf gives -1 and 0 is added; mid(-1) then returns the whole text.
QByteArray lastLineOf(const QByteArray& received)
{
    // Text without a line end gets a marker that no expected beginning matches, so a half-written
    // command fails the comparison instead of passing for a line.
    if (!received.endsWith("\r\n"))
        return received.isEmpty() ? QByteArray() : QByteArray("<no line end>");
    const QByteArray body = received.chopped(2);
    return body.mid(body.lastIndexOf("\r\n") + (body.contains("\r\n") ? 2 : 0));
}

// gtest finds this overload by argument lookup when it prints a parameter; without it a failing
// case would show the struct as raw bytes. The same holds for the other PrintTo functions below.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FailureReply : public SendMailDialogue, public ::testing::WithParamInterface<FailureCase>
{
};

// The session still stands after such a refusal (421 excepted): QUIT is the last thing sent.
TEST_P(FailureReply, EndsWithCode13AndTheLineThenQuits)
{
    const FailureCase& c = GetParam();
    ScriptedPeer server(c.script);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.errors[0].text, "Unexpected response: " + c.errorText);
    EXPECT_EQ(mail.LastError, Err_UnexpectedResponse);
    // The lines received are final once the client has closed; reading them earlier could miss a
    // QUIT still on its way.
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    // Nothing but QUIT goes out after the failure reply.
    if (c.lastLine.isEmpty())
        EXPECT_TRUE(server.received().isEmpty());
    else
        EXPECT_TRUE(lastLineOf(server.received()).startsWith(c.lastLine))
            << lastLineOf(server.received()).constData();
}

// Three rows differ from a plain refusal. "-ERR what" has no code at all and counts as a failure.
// "550-first line" ends the request although the reply goes on, and its second line must not
// change the error. A recipient refused with 550 is no failure in itself: the client still sends
// DATA, and the 554 to that is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReply,
    ::testing::Values(
        FailureCase{"greeting_421_close", {Step::reply("421 too busy"), Step::close()}, "421 too busy", {}},
        FailureCase{"greeting_554_close", {Step::reply("554 go away"), Step::close()}, "554 go away", {}},
        FailureCase{"helo_refused",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("501 bad name"),
                     Step::expect("QUIT"), Step::reply("221 bye"), Step::close()},
                    "501 bad name",
                    "QUIT"},
        FailureCase{"mail_from_refused",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"),
                     Step::expect("MAIL FROM:<"), Step::reply("553 not you"), Step::expect("QUIT"),
                     Step::reply("221 bye"), Step::close()},
                    "553 not you",
                    "QUIT"},
        FailureCase{"multiline_failure_first_line_ends_it",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"),
                     Step::expect("MAIL FROM:<"), Step::reply("550-first line"),
                     Step::reply("550 second line"), Step::expect("QUIT"), Step::reply("221 bye"),
                     Step::close()},
                    "550-first line",
                    "QUIT"},
        FailureCase{"dash_reply",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("-ERR what"),
                     Step::expect("QUIT"), Step::reply("221 bye"), Step::close()},
                    "-ERR what",
                    "QUIT"},
        FailureCase{"data_refused",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"),
                     Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"), Step::reply("250 ok"),
                     Step::expect("DATA"), Step::reply("554 no data today"), Step::expect("QUIT"),
                     Step::reply("221 bye"), Step::close()},
                    "554 no data today",
                    "QUIT"},
        FailureCase{"message_refused",
                    concat(upToData(), {Step::expectData(), Step::reply("552 too big"), Step::expect("QUIT"),
                                        Step::reply("221 bye"), Step::close()}),
                    "552 too big", "QUIT"},
        FailureCase{"only_recipient_rejected_then_data_refused",
                    {Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 ok"),
                     Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                     Step::reply("550 no such user"), Step::expect("DATA"),
                     Step::reply("554 no valid recipients"), Step::expect("QUIT"), Step::reply("221 bye"),
                     Step::close()},
                    "554 no valid recipients",
                    "QUIT"}),
    support::caseName);

// --- replies that do not fail ---------------------------------------------------------------

TEST_F(SendMailDialogue, MultiLineGreetingAndSplitLineAreEachProcessedOnceWhole)
{
    // The steps cover several ways a reply can arrive: two lines in one write, one line in two
    // writes, an empty line, continuation lines before the last. A client that answered a line
    // early or twice would send HELO or MAIL FROM again and miss an expect step. The 250 in answer
    // to DATA shows that a success code other than 354 also lets the message go.
    peer::Script s{Step::raw("220-one\r\n220-two\r\n"),
                   Step::replySplit("220 three", 2),
                   Step::expect("HELO "),
                   Step::raw("\r\n"), // an empty line is no reply: nothing is sent for it
                   Step::replySplit("250-hello there", 2),
                   Step::replySplit("250 fine", 3),
                   Step::expect("MAIL"),
                   Step::reply("250 ok"),
                   Step::expect("RCPT"),
                   Step::reply("250 ok"),
                   Step::expect("DATA"),
                   Step::reply("250 no 354 needed"),
                   Step::expectData(),
                   Step::reply("250 accepted"),
                   Step::expect("QUIT"),
                   Step::reply("221 bye"),
                   Step::close()};
    ScriptedPeer server(s);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_None});
    EXPECT_EQ(events.infoTexts(Info_Reply).mid(0, 6),
              (QByteArrayList{"220-one", "220-two", "220 three", "", "250-hello there", "250 fine"}));
    EXPECT_EQ(linesStartingWith(server.lines(), "HELO ").size(), 1);
    EXPECT_EQ(linesStartingWith(server.lines(), "MAIL FROM:").size(), 1);
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(server.data().size(), 1);
    EXPECT_TRUE(server.data()[0].endsWith("\r\nhello\r\n\r\n"));
}

TEST_F(SendMailDialogue, TypicalEventOrderForAHostName)
{
    // The lookup is answered here with error 0 and the loopback address in network byte order, so
    // the event list does not depend on the name service of the machine.
    platform::SocketSeams::setResolver([](const QByteArray&) {
        return platform::LookupResult{0, {htonl(INADDR_LOOPBACK)}};
    });
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setSMTP_Server("mail.example.jp");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    // Lookup, connect, then reply/command pairs; the seven header lines, the body with its
    // size and progress, the empty line and "."; acceptance, QUIT, its reply, the close.
    const std::vector<quint8> expected{15, 14, 0, 1, 2, 1, 2, 1,  2, 9,  1, 2, // to DATA
                                       1,  2,  2, 2, 2, 2, 2, 10, 2, 11, 2, 2, // data phase
                                       1,  4,  2, 1, 3};
    // The whole sequence is compared, so an extra, missing or reordered event fails. In the first
    // row 15 and 14 frame the lookup, 0 is the connect, and 1 and 2 then alternate; the 9 follows
    // the 2 of its RCPT line, so a recipient is reported after the sending of its command.
    EXPECT_EQ(events.infoCodes(), expected);
    EXPECT_EQ(events.infoTexts(Info_Resolving), QByteArrayList{"mail.example.jp"});
    EXPECT_EQ(events.infoTexts(Info_Resolved), QByteArrayList{"127.0.0.1"});
    EXPECT_EQ(events.infoTexts(Info_Connected), QByteArrayList{"127.0.0.1"});
    EXPECT_EQ(events.infoTexts(Info_Recipient), QByteArrayList{"to@example.jp"});
    EXPECT_EQ(events.infoTexts(Info_BodySize), QByteArrayList{"7"});
    EXPECT_EQ(events.infoTexts(Info_BodyProgress), QByteArrayList{"7"});
    const QByteArrayList sent = events.infoTexts(Info_Sending);
    EXPECT_EQ(sent.first(), "HELO " + mail.LocalHostName() + "\r\n");
    EXPECT_EQ(sent[1], QByteArray("MAIL FROM:<from@example.jp>\r\n"));
    EXPECT_EQ(sent.last(), QByteArray("QUIT\r\n"));
    // The looked-up address is kept for the next request.
    EXPECT_EQ(mail.ServerIP, QByteArray("127.0.0.1"));
}

TEST_F(SendMailDialogue, RejectedRecipientRaisesInfo8ForEachLineAndTheWalkGoesOn)
{
    // The refusal of b@x has two lines, and both raise the event with the same address. DATA must
    // wait for the second one, the line without the dash; a client that moved on at the first
    // would take "550 user here" for the answer to DATA and fail.
    peer::Script s{Step::reply("220 hi"),
                   Step::expect("HELO "),
                   Step::reply("250 ok"),
                   Step::expect("MAIL"),
                   Step::reply("250 ok"),
                   Step::expect("RCPT TO:<a@x>"),
                   Step::reply("250 ok"),
                   Step::expect("RCPT TO:<b@x>"),
                   Step::reply("550-no such"),
                   Step::reply("550 user here"),
                   Step::expect("DATA"),
                   Step::reply("354 go"),
                   Step::expectData(),
                   Step::reply("250 ok"),
                   Step::expect("QUIT"),
                   Step::reply("221 bye"),
                   Step::close()};
    ScriptedPeer server(s);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.ListTo = {"a@x", "b@x"};
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(events.infoTexts(Info_RecipientRejected), (QByteArrayList{"b@x", "b@x"}));
    EXPECT_EQ(events.infoTexts(Info_Recipient), (QByteArrayList{"a@x", "b@x"}));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    // A refused recipient leaves LastError alone, so a program has to watch for the event to learn
    // of it.
    EXPECT_EQ(mail.LastError, Err_None);
}

// --- the recipient walk ------------------------------------------------------------------

struct WalkCase {
    const char* name;
    QByteArray toAddress, toName;
    QByteArrayList to, cc, bcc;
    QByteArrayList rcpts; // RCPT TO addresses in order
    // The request itself can change the list: an address from TO_Address is put in front as
    // "address|name", so an empty name leaves "a@x|".
    QByteArrayList listToAfter;
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecipientWalk : public SendMailDialogue, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(RecipientWalk, OneRcptPerRecipientInListOrderThenData)
{
    const WalkCase& c = GetParam();
    ScriptedPeer server(peer::smtpAccepting(int(c.rcpts.size())));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.TO_Address = c.toAddress;
    mail.TO_Name = c.toName;
    mail.ListTo = c.to;
    mail.Listcc = c.cc;
    mail.ListBcc = c.bcc;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    QByteArrayList expected;
    for (const QByteArray& a : c.rcpts)
        expected << "RCPT TO:<" + a + ">";
    EXPECT_EQ(linesStartingWith(server.lines(), "RCPT"), expected);
    EXPECT_EQ(events.infoTexts(Info_Recipient), c.rcpts);
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mail.ListTo, c.listToAfter);
    // Bcc recipients never show in the message text.
    ASSERT_EQ(server.data().size(), 1);
    // Entries may have the form "address|name", and the search uses the part before the bar. The
    // whole entry with its bar would hardly occur in a header, so looking for that would pass
    // without proving anything.
    for (const QByteArray& b : c.bcc)
        EXPECT_FALSE(server.data()[0].contains(b.split('|').first()));
}

// In all_lists the names after the bar do not reach the RCPT lines. cc_only_first_not_twice starts
// the walk with an empty To list, where the step from one list to the next could name c1@x a
// second time. The row with a TO_Address is the one where ListTo differs afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientWalk,
    ::testing::Values(
        WalkCase{
            "to_address_inserted_before_list", "a@x", "", {"b@x"}, {}, {}, {"a@x", "b@x"}, {"a@x|", "b@x"}},
        WalkCase{"three_to_entries",
                 "",
                 "",
                 {"1@x", "2@x", "3@x"},
                 {},
                 {},
                 {"1@x", "2@x", "3@x"},
                 {"1@x", "2@x", "3@x"}},
        WalkCase{"cc_only_first_not_twice", "", "", {}, {"c1@x", "c2@x|Two"}, {}, {"c1@x", "c2@x"}, {}},
        WalkCase{"all_lists",
                 "",
                 "",
                 {"t@x|Taro"},
                 {"c@x"},
                 {"b1@x", "b2@x|Hidden"},
                 {"t@x", "c@x", "b1@x", "b2@x"},
                 {"t@x|Taro"}},
        WalkCase{"bcc_only", "", "", {}, {}, {"b@x"}, {"b@x"}, {}}),
    support::caseName);

TEST_F(SendMailDialogue, LongAddressMakesARcptLineCutTo253Bytes)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    const QByteArray address = QByteArray(250, 'a') + "@x";
    mail.ListTo = {address};
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    const QByteArrayList rcpt = linesStartingWith(server.lines(), "RCPT");
    ASSERT_EQ(rcpt.size(), 1);
    EXPECT_EQ(rcpt[0], ("RCPT TO:<" + address + ">").left(253));
}

// --- closes, resets, floods ------------------------------------------------------------------

struct CloseCase {
    const char* name;
    peer::Script script;
    bool accepted; // the server accepted the message before closing
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerClose : public SendMailDialogue, public ::testing::WithParamInterface<CloseCase>
{
};

// The reply to the finished message is the turning point: once its 250 has come, the mail is the
// server's, and a close without a reply to QUIT, or even before the peer has read one, is no
// failure. The disconnect is reported once in both cases.
TEST_P(ServerClose, BeforeAcceptanceIsCode17AfterItNoError)
{
    ScriptedPeer server(GetParam().script);
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(events.infoCount(Info_Disconnected), 1);
    if (GetParam().accepted) {
        EXPECT_TRUE(events.errors.empty());
        EXPECT_EQ(mail.LastError, Err_None);
    } else {
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].code, Err_PrematureDisconnect);
        EXPECT_EQ(events.errors[0].text, QByteArray("Prematurely Disconnected"));
        EXPECT_EQ(mail.LastError, Err_PrematureDisconnect);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerClose,
    ::testing::Values(
        CloseCase{"after_greeting", {Step::reply("220 hi"), Step::close()}, false},
        CloseCase{"during_dialogue",
                  {Step::reply("220 hi"), Step::expect("HELO"), Step::reply("250 ok"), Step::expect("MAIL"),
                   Step::close()},
                  false},
        CloseCase{"after_data_before_reply", concat(upToData(), {Step::expectData(), Step::close()}), false},
        CloseCase{"after_acceptance_without_quit_reply",
                  concat(upToData(), {Step::expectData(), Step::reply("250 accepted"), Step::expect("QUIT"),
                                      Step::close()}),
                  true},
        CloseCase{"after_acceptance_before_quit",
                  concat(upToData(), {Step::expectData(), Step::reply("250 accepted"), Step::close()}),
                  true}),
    support::caseName);

TEST_F(SendMailDialogue, ResetOrCloseInTheMiddleOfTheDataEndsOnceWithOneError)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        SendMail m;
        MailEvents ev(m);
        ScriptedPeer server(concat(upToData(), {Step::pause(30), reset ? Step::reset() : Step::close()}));
        mailtest::fillSimpleMessage(m, server.port());
        // Far more than the socket buffers hold, so that the send loop is still writing.
        m.MailText = {QByteArray(16 * 1024 * 1024, 'x')};
        m.setAction(TMailAction::Send_Mail);
        ASSERT_TRUE(ev.waitDone(1, 20000));
        EXPECT_EQ(ev.done, 1);
        ASSERT_EQ(ev.errors.size(), 1u);
        if (reset) {
            EXPECT_EQ(ev.errors[0].code, Err_ConnectionReset);
            EXPECT_EQ(ev.errors[0].text, QByteArray("Connection reset by remote side"));
        } else {
            // The close shows as the close notification (17) or, when the send loop writes
            // into the closed connection first, as the reset that answers it (7).
            EXPECT_TRUE(ev.errors[0].code == Err_PrematureDisconnect ||
                        ev.errors[0].code == Err_ConnectionReset)
                << int(ev.errors[0].code);
        }
        EXPECT_EQ(ev.infoCount(Info_MailSent), 0);
    }
}

TEST_F(SendMailDialogue, RequestMadeInOnDoneAfterAResetInTheDataRunsOnItsOwn)
{
    // The reset reaches the component while its send loop is writing; the next request, made
    // from OnDone, must not inherit any of the unsent data.
    ScriptedPeer server(concat(upToData(), {Step::pause(30), Step::reset()}));
    // Script for the second connection; a component that sent leftovers of the first message would
    // not fit it. Index 1 in the checks below reads this connection.
    server.addConnection(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {QByteArray(16 * 1024 * 1024, 'x')};
    events.afterDone = [&] {
        // OnDone comes for the second request as well. Without this guard it would start a third,
        // and so on.
        if (events.done != 1)
            return;
        mailtest::fillSimpleMessage(mail, server.port());
        mail.MailText = {"the second message"};
        mail.setAction(TMailAction::Send_Mail);
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(2, 20000));
    EXPECT_EQ(events.done, 2);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.lastErrorAtDone.back(), Err_None);
    ASSERT_EQ(server.connections(), 2);
    ASSERT_EQ(server.data(1).size(), 1);
    // The data of the second connection must start with its own first header and end with its own
    // body; a rest of the 16 MiB of "x" would show at one of the two ends.
    EXPECT_TRUE(server.data(1)[0].startsWith("From:  <from@example.jp>\r\n"));
    EXPECT_TRUE(server.data(1)[0].endsWith("\r\n\r\nthe second message\r\n\r\n"));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SendMailDialogue, CancelFromAHandlerThatRunsTheEventLoopLeavesNothingBehind)
{
    ScriptedPeer server(concat(upToData(), {Step::hang()}));
    server.addConnection(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    // Marks the header lines of the first message. The second has no subject, so the word in its
    // data would have to come from what the first one left behind.
    mail.Subject = "#0001";
    int doneInsideHandler = -1;
    auto recordInfo = mail.OnMailInfo;
    mail.OnMailInfo = [&](QObject* sender, SendMailInfo info, const QByteArray& text) {
        recordInfo(sender, info, text);
        // The body size is reported after the header lines and before the body goes out. The
        // variable starts at -1, so the handler cancels once and later reports just pass through
        // to the recorder.
        if (info == Info_BodySize && doneInsideHandler < 0) {
            // A progress handler that cancels and keeps its window alive by running the loop.
            mail.setAction(TMailAction::Cancel_SendMail);
            // A nested event loop would deliver an OnDone posted too early, while the transaction
            // is still on the stack. The count read right after it must therefore be 0.
            QCoreApplication::processEvents();
            doneInsideHandler = events.done;
        }
    };
    events.afterDone = [&] {
        if (events.done != 1)
            return;
        mailtest::fillSimpleMessage(mail, server.port());
        mail.Subject.clear();
        mail.setAction(TMailAction::Send_Mail);
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(2));
    EXPECT_EQ(doneInsideHandler, 0) << "OnDone ran inside the transaction's own step";
    EXPECT_EQ(events.lastErrorAtDone, (std::vector<SendMailError>{Err_Canceled, Err_None}));
    ASSERT_EQ(server.connections(), 2);
    // The header lines gathered before the cancel went nowhere, least of all to the next server.
    ASSERT_FALSE(server.lines(1).isEmpty());
    EXPECT_TRUE(server.lines(1).first().startsWith("HELO "));
    ASSERT_EQ(server.data(1).size(), 1);
    EXPECT_FALSE(server.data(1)[0].contains("Subject"));
    EXPECT_FALSE(server.received(0).contains("Subject"));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SendMailDialogue, ReplyWithoutLineEndBeyond4096BytesIsCode13WithTheFirst512)
{
    // 3 MiB without a line end: the client cannot wait for the line to finish, so it must give up
    // by length. The error quotes 512 bytes of it, which keeps the text short however much has
    // arrived.
    ScriptedPeer server({Step::flood(3 * 1024 * 1024, 'x'), Step::hang()});
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.errors[0].text, "Unexpected response: " + QByteArray(512, 'x'));
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    EXPECT_TRUE(server.lines().isEmpty()); // no HELO: the flood was no greeting
}

// --- connection failures -----------------------------------------------------------------

TEST_F(SendMailDialogue, RefusedPortIsCode12)
{
    mailtest::fillSimpleMessage(mail, peer::refusedPort());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_ConnectionRefused);
    EXPECT_EQ(events.errors[0].text, QByteArray("Connection Refused"));
    EXPECT_EQ(events.infoCount(Info_Connected), 0);
}

TEST_F(SendMailDialogue, ConnectCountdownEndsWithCode8OnTheThirdTick)
{
    // A refused connection would end at once with another code; the countdown needs one that stays
    // pending. Where such a listener cannot be made, the test is skipped.
    peer::UnansweredListener listener;
    if (!listener.ready())
        GTEST_SKIP() << "could not make a loopback listener that leaves a SYN unanswered";
    mailtest::fillSimpleMessage(mail, listener.port());
    mail.TimeoutConnect = 3;
    QElapsedTimer clock;
    clock.start();
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(1, 10000));
    // With ticks a second apart the third falls near 3000 ms and the second near 2000, so 2500
    // separates them and leaves room for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 2500); // not on the first or second tick
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_Timeout);
    EXPECT_EQ(events.errors[0].text, QByteArray("Connection timed out"));
}

TEST_F(SendMailDialogue, NameThatDoesNotResolveIsCode16)
{
    platform::SocketSeams::setResolver([](const QByteArray&) {
        return platform::LookupResult{platform::WSAHOST_NOT_FOUND, {}};
    });
    mailtest::fillSimpleMessage(mail, 25);
    mail.setSMTP_Server("no-such-host.invalid");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_AddressResolution);
    EXPECT_EQ(events.errors[0].text, QByteArray("Address resolution error"));
    EXPECT_EQ(events.infoTexts(Info_Resolving), QByteArrayList{"no-such-host.invalid"});
    EXPECT_EQ(events.infoCount(Info_Resolved), 0);
}

TEST_F(SendMailDialogue, NamesUpTo253CharactersAreLookedUpWholeLongerOnesFailWith16)
{
    // Filled on the lookup worker and read here, so the test must wait for the lookups before it
    // looks; the wait also keeps the list alive until the resolver has finished with it.
    QByteArrayList asked;
    platform::SocketSeams::setResolver([&asked](const QByteArray& name) {
        asked << name; // runs on the lookup worker; read only after waitForLookups
        return platform::LookupResult{0, {htonl(INADDR_LOOPBACK)}};
    });
    // A label with its dot has 63 characters, four make 252, and the final "z" brings the name to
    // exactly 253, the longest that may be looked up. The second part adds one more and gets 254.
    const QByteArray label = QByteArray(62, 'a') + '.';
    const QByteArray name253 = (label + label + label + label).left(252) + 'z';
    ASSERT_EQ(name253.size(), 253);
    {
        ScriptedPeer server(peer::smtpAccepting());
        mailtest::fillSimpleMessage(mail, server.port());
        mail.setSMTP_Server(name253);
        mail.setAction(TMailAction::Send_Mail);
        ASSERT_TRUE(events.waitDone());
        EXPECT_TRUE(events.errors.empty());
        ASSERT_TRUE(platform::SocketSeams::waitForLookups(2000));
        EXPECT_EQ(asked, QByteArrayList{name253});
    }
    {
        SendMail m;
        MailEvents ev(m);
        mailtest::fillSimpleMessage(m, 25);
        m.setSMTP_Server(name253 + 'z');
        m.setAction(TMailAction::Send_Mail);
        ASSERT_TRUE(ev.waitDone());
        ASSERT_EQ(ev.errors.size(), 1u);
        EXPECT_EQ(ev.errors[0].code, Err_AddressResolution);
        ASSERT_TRUE(platform::SocketSeams::waitForLookups(2000));
        // The count is still the one from the first part. The error code is the same as for a name
        // that fails to resolve, so the count is what shows that no lookup took place.
        EXPECT_EQ(asked.size(), 1) << "a name that is too long must not be looked up";
    }
}

TEST_F(SendMailDialogue, LocalhostIsLookedUpForReal)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    // With no resolver installed the system's own lookup runs. The result must be the IPv4
    // loopback address, where the peer listens.
    mail.setSMTP_Server("localhost");
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(events.infoTexts(Info_Resolved), QByteArrayList{"127.0.0.1"});
    EXPECT_EQ(server.data().size(), 1);
}

TEST_F(SendMailDialogue, LibraryThatCannotStartIsCode1)
{
    platform::SocketSeams::Faults faults;
    // Makes the start of the socket library fail. The setting is process-wide and TearDown removes
    // it. The request must end before a connection is made, which the count at the end confirms.
    faults.failLoad = true;
    platform::SocketSeams::setFaults(faults);
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_Winsock);
    EXPECT_EQ(events.errors[0].text, QByteArray("Winsock not initiliazed"));
    EXPECT_EQ(server.connections(), 0);
}

// --- hostile input -------------------------------------------------------------------------

struct HostileCase {
    const char* name;
    // Applied after the simple message has been filled in, so that a single property is spoilt and
    // the error can be put down to it.
    std::function<void(SendMail&)> spoil;
    SendMailError code;
    const char* text;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileAddress : public SendMailDialogue, public ::testing::WithParamInterface<HostileCase>
{
};

// A line break in an address would end the SMTP command and turn the rest into a command of its
// own: "a@x>\r\nRSET" would give an RCPT line and then RSET. The request is therefore refused as a
// whole, with no connection made, and not just the one recipient skipped.
TEST_P(HostileAddress, LineBreakInAnAddressRefusesTheRequestBeforeConnecting)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    GetParam().spoil(mail);
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, GetParam().code);
    EXPECT_EQ(events.errors[0].text, QByteArray(GetParam().text));
    EXPECT_EQ(server.connections(), 0);
}

// CR alone, LF alone, both together and NUL are covered, across the recipient fields and the
// sender. The NUL row gives the length 5, since the constructor without one would stop at the NUL
// and pass on a plain "d@x". A bad sender has a code of its own, 3, against 18 for recipients.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAddress,
    ::testing::Values(
        HostileCase{"to_address_crlf", [](SendMail& m) { m.TO_Address = "a@x>\r\nRSET"; }, 18,
                    "Mail Destination Error"},
        HostileCase{"list_to_lf", [](SendMail& m) { m.ListTo << "b@x\nDATA"; }, 18, "Mail Destination Error"},
        HostileCase{"cc_cr", [](SendMail& m) { m.Listcc = {"c@x\rQUIT|Name"}; }, 18,
                    "Mail Destination Error"},
        HostileCase{"bcc_nul", [](SendMail& m) { m.ListBcc = {QByteArray("d@x\0e", 5)}; }, 18,
                    "Mail Destination Error"},
        HostileCase{"sender_lf", [](SendMail& m) { m.FROM_Address = "f@x>\nRCPT TO:<victim@x"; }, 3,
                    "Invalid address specified"}),
    support::caseName);

// --- cancels and busy requests -----------------------------------------------------------

TEST_F(SendMailDialogue, CancelWhileBusyIsCode14WithoutErrorEvent)
{
    ScriptedPeer server({Step::reply("220 hi"), Step::expect("HELO "), Step::hang()});
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    // The HELO line at the peer proves that the dialogue is under way, with the client waiting for
    // a reply that never comes. A cancel made at once could hit the connect phase instead.
    ASSERT_TRUE(peer::pumpUntil([&] { return server.lines().size() == 1; }));
    mail.setAction(TMailAction::Cancel_SendMail);
    // LastError and the emptied ListTo are visible as soon as setAction returns; OnDone follows
    // from the event loop. A cancel raises no error event, so a program learns of it through
    // LastError in OnDone.
    EXPECT_EQ(mail.LastError, Err_Canceled);
    EXPECT_TRUE(mail.ListTo.isEmpty());
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(events.lastErrorAtDone, std::vector<SendMailError>{Err_Canceled});
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    // A second cancel of the aborted transaction changes nothing and brings no OnDone.
    mail.setAction(TMailAction::Cancel_SendMail);
    // An absence cannot be waited for, so the loop runs for a while to let a wrong second OnDone
    // arrive.
    peer::pumpFor(100);
    EXPECT_EQ(events.done, 1);
}

TEST_F(SendMailDialogue, CancelWhileIdleAfterSuccessBringsOneOnDoneAfterFailureNone)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(mail.LastError, Err_None);
    // The cancel of an idle component depends on how the last request ended. After a success it
    // brings a second OnDone with Err_Canceled; after a failure, tested below with a second
    // component, it sets LastError but brings no OnDone.
    mail.setAction(TMailAction::Cancel_SendMail);
    EXPECT_TRUE(mail.ListTo.isEmpty());
    ASSERT_TRUE(events.waitDone(2));
    EXPECT_EQ(events.done, 2);
    EXPECT_EQ(events.lastErrorAtDone.back(), Err_Canceled);
    EXPECT_TRUE(events.errors.empty());

    SendMail failed;
    MailEvents ev(failed);
    mailtest::fillSimpleMessage(failed, peer::refusedPort());
    failed.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(ev.waitDone());
    ASSERT_EQ(failed.LastError, Err_ConnectionRefused);
    failed.setAction(TMailAction::Cancel_SendMail);
    EXPECT_EQ(failed.LastError, Err_Canceled);
    peer::pumpFor(150);
    EXPECT_EQ(ev.done, 1);
    EXPECT_EQ(ev.errors.size(), 1u);
}

TEST_F(SendMailDialogue, SecondRequestWhileBusyIsInfo13AndChangesNothing)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(mail.isBusy());
    // The component is busy as soon as the first setAction returns, so this second request cannot
    // slip in. It is answered with one Info_Busy and is not queued: a single MAIL line and a
    // single connection show this.
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(events.infoTexts(Info_Busy), QByteArrayList{""});
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(linesStartingWith(server.lines(), "MAIL").size(), 1);
    EXPECT_EQ(server.connections(), 1);
}

// --- kept connections --------------------------------------------------------------------

peer::Script keptDialogue(int messages, const peer::Script& afterwards)
{
    // Greeting and HELO come once, then the commands of a message repeat on the same connection.
    // There is no QUIT step, as the client leaves a kept connection open after a message; the
    // steps in "afterwards" say what the peer does once the messages are through.
    peer::Script s{Step::reply("220 hi"), Step::expect("HELO "), Step::reply("250 hello")};
    for (int i = 0; i < messages; ++i)
        s.insert(s.end(), {Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                           Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                           Step::expectData(), Step::reply("250 accepted")});
    s.insert(s.end(), afterwards.begin(), afterwards.end());
    return s;
}

TEST_F(SendMailDialogue, KeptConnectionCarriesTwoMessagesAndItsIdleCloseBringsOneMoreOnDone)
{
    ScriptedPeer server(keptDialogue(2, {Step::pause(100), Step::close()}));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    // The second request is made from inside the first OnDone, as a chain of parts does.
    events.afterDone = [&] {
        if (events.done != 1)
            return;
        mail.TO_Address.clear(); // the first request left its recipient there
        mail.ListTo = {"second@example.jp"};
        mail.MailText = {"second body"};
        mail.setAction(TMailAction::Send_Mail);
    };
    mail.setAction(TMailAction::Send_Mail);
    // Two requests and the idle close: the peer closes 100 ms after the second message, and that
    // brings an OnDone with no request behind it. Code that counts OnDone calls to count messages
    // has to allow for it.
    ASSERT_TRUE(events.waitDone(3));
    EXPECT_EQ(events.done, 3);
    EXPECT_EQ(events.lastErrorAtDone, (std::vector<SendMailError>{Err_None, Err_None, Err_None}));
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(linesStartingWith(server.lines(), "HELO").size(), 1);
    EXPECT_EQ(linesStartingWith(server.lines(), "RCPT"),
              (QByteArrayList{"RCPT TO:<to@example.jp>", "RCPT TO:<second@example.jp>"}));
    EXPECT_TRUE(linesStartingWith(server.lines(), "QUIT").isEmpty());
    ASSERT_EQ(server.data().size(), 2);
    EXPECT_TRUE(server.data()[1].endsWith("\r\nsecond body\r\n\r\n"));
    // The second transaction began with the synthetic reply " " and then MAIL FROM.
    const QByteArrayList replies = events.infoTexts(Info_Reply);
    ASSERT_TRUE(replies.contains(" "));
    EXPECT_EQ(replies.count(" "), 1);
    EXPECT_EQ(events.infoCount(Info_MailSent), 2);
    EXPECT_EQ(events.infoCount(Info_Disconnected), 1);
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SendMailDialogue, FailureReplyOnTheIdleKeptConnectionIsCode13AndOneMoreOnDone)
{
    // The 421 comes 100 ms after the message has been accepted, so the first OnDone reports
    // success and the failure reaches the program in a second one.
    ScriptedPeer server(keptDialogue(1, {Step::pause(100), Step::reply("421 shutting down"), Step::close()}));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone(2));
    EXPECT_EQ(events.done, 2);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, Err_UnexpectedResponse);
    EXPECT_EQ(events.errors[0].text, QByteArray("Unexpected response: 421 shutting down"));
    EXPECT_EQ(events.lastErrorAtDone, (std::vector<SendMailError>{Err_None, Err_UnexpectedResponse}));
    EXPECT_EQ(events.infoCount(Info_Disconnected), 0); // the close after the abort is ignored
}

TEST_F(SendMailDialogue, StraySuccessLineOnTheIdleConnectionEndsNothing)
{
    ScriptedPeer server(keptDialogue(1, {Step::pause(50), Step::reply("250 by the way"), Step::hang()}));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.KeepConnectionOpen = true;
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    // The stray line is sent after about 50 ms; 250 ms leave it time to arrive and to do harm if
    // it can. The count of Info_MailSent stays at 1, so a 250 on the idle connection is not taken
    // for the acceptance of another message.
    peer::pumpFor(250);
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(events.infoCount(Info_MailSent), 1);
    EXPECT_TRUE(events.infoTexts(Info_Reply).contains("250 by the way"));
}

// --- body data and its reports -----------------------------------------------------------

TEST_F(SendMailDialogue, BodyBlocksAndFeedDataReportRunningCounts)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {QByteArray(4094, 'b')}; // 4096 bytes with its CR LF
    // The feed handler is called until it leaves its data empty. "first piece " has 12 bytes and
    // "second\r\n" 8, hence the progress values 12 and 20. The body counts from zero again, with
    // 2048 and 4096 for its two blocks, and the body size covers the body without the fed data.
    QByteArrayList pieces{"first piece ", "second\r\n"};
    mail.OnFeedData = [&pieces](QObject*, QByteArray& data) {
        if (!pieces.isEmpty())
            data = pieces.takeFirst();
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(events.infoTexts(Info_BodySize), QByteArrayList{"4096"});
    EXPECT_EQ(events.infoTexts(Info_BodyProgress), (QByteArrayList{"12", "20", "2048", "4096"}));
    ASSERT_EQ(server.data().size(), 1);
    EXPECT_TRUE(
        server.data()[0].endsWith("\r\n\r\nfirst piece second\r\n" + QByteArray(4094, 'b') + "\r\n\r\n"));
}

// The body goes out in blocks of 2048 bytes of its lines joined by CR LF, also where a block
// begins or ends inside a line end, at an empty line or exactly at a line's end: the same
// blocks, reports and bytes as if the whole text had been joined first.
TEST_F(SendMailDialogue, BodyLinesGoOutInBlocksOfTheirJoinedText)
{
    const QList<QByteArrayList> bodies{
        {QByteArray(5000, 'a')},                        // blocks inside one line
        {QByteArray(2046, 'a'), QByteArray(2046, 'b')}, // each line and its CR LF one block
        {QByteArray(2047, 'x'), QByteArray(3000, 'y')}, // CR and LF in different blocks
        {QByteArray(2048, 'x'), "", "z"},               // a line filling a block, then CR LF
        {QByteArray(2047, 'a'), "", "c", QByteArray(4100, 'd'), "", QByteArray(10, 'e')},
        {"", "", ""}, // nothing but line ends
    };
    // The same component sends all bodies, so its OnDone count keeps growing and the wait needs
    // the running number. The event list is cleared for each body, as the comparisons below look
    // at one message's reports.
    int sends = 0;
    for (const QByteArrayList& lines : bodies) {
        SCOPED_TRACE(testing::Message() << "lines: " << lines.size() << ", first " << lines.first().size());
        events.infos.clear();
        ScriptedPeer server(peer::smtpAccepting());
        mailtest::fillSimpleMessage(mail, server.port());
        mail.MailText = lines;
        mail.setAction(TMailAction::Send_Mail);
        ASSERT_TRUE(events.waitDone(++sends));
        ASSERT_TRUE(events.errors.empty());

        const QByteArray joined = listText(lines);
        QByteArrayList blocks;
        QByteArrayList counts;
        // Works out the expected blocks from the joined text. The first body has 5000 + 2 = 5002
        // bytes, which gives blocks of 2048, 2048 and 906 bytes and the counts 2048, 4096 and
        // 5002; qMin keeps the last count at the true size.
        for (qsizetype pos = 0; pos < joined.size(); pos += 2048) {
            blocks << joined.mid(pos, 2048);
            counts << QByteArray::number(qMin<qsizetype>(pos + 2048, joined.size()));
        }
        EXPECT_EQ(events.infoTexts(Info_BodySize), QByteArrayList{QByteArray::number(joined.size())});
        EXPECT_EQ(events.infoTexts(Info_BodyProgress), counts);
        const QByteArrayList sent = events.infoTexts(Info_Sending);
        // The sent texts begin with commands and header lines, so the body is located by its first
        // block. From there the blocks must follow one another without anything between.
        const qsizetype first = sent.indexOf(blocks.first());
        ASSERT_GE(first, 0);
        EXPECT_EQ(sent.mid(first, blocks.size()), blocks);
        ASSERT_EQ(server.data().size(), 1);
        EXPECT_TRUE(server.data()[0].endsWith("\r\n\r\n" + joined + "\r\n"));
    }
}

TEST_F(SendMailDialogue, FeedDataWithoutLineEndStillEndsTheMessage)
{
    ScriptedPeer server(peer::smtpAccepting());
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText.clear();
    bool given = false;
    mail.OnFeedData = [&given](QObject*, QByteArray& data) {
        if (!given)
            data = "no line end";
        given = true;
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(events.infoCount(Info_MailSent), 1);
    ASSERT_EQ(server.data().size(), 1);
    // The empty line sent before the final dot supplies the missing line end here, so the dot
    // still stands on a line of its own. With a body that ends in CR LF, the same step shows as an
    // extra empty line.
    EXPECT_TRUE(server.data()[0].endsWith("\r\n\r\nno line end\r\n"));
}

TEST_F(SendMailDialogue, CancelDuringTheDataPhaseLeavesTheMessageUnterminated)
{
    ScriptedPeer server(concat(upToData(), {Step::expectData(), Step::reply("250 accepted"), Step::hang()}));
    mailtest::fillSimpleMessage(mail, server.port());
    mail.MailText = {QByteArray(2048, 'c')};
    int fed = 0;
    mail.OnFeedData = [&](QObject*, QByteArray& data) {
        // Never runs dry: only an abort ends the loop. Cancel once the data has begun.
        data = QByteArray(4096, 'f');
        // The 100th call cancels from inside the handler, when 99 pieces of 4096 bytes have been
        // handed over. That fed stays at 100 shows that the loop asks for no more data after the
        // abort.
        if (++fed == 100)
            mail.setAction(TMailAction::Cancel_SendMail);
    };
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(mail.LastError, Err_Canceled);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(fed, 100);
    EXPECT_TRUE(peer::pumpUntil([&] { return server.clientClosed(); }));
    // In SMTP a message is complete at the line with the single dot. None may be sent after a
    // cancel, or half a message would be delivered as a whole one.
    EXPECT_TRUE(server.data().isEmpty()) << "the message must not have been ended";
    EXPECT_FALSE(server.received().contains("\r\n.\r\n"));
}

} // namespace
