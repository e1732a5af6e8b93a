// Which failures the outbox keeps, from the component's codes and the server's replies, and
// the schedule of attempts.
#include "delivery/OutboxPolicy.h"

#include <gtest/gtest.h>

using namespace mail;

using delivery::Observed;
using delivery::Verdict;

namespace
{

struct CodeCase {
    int code;
    Verdict verdict;
};

TEST(OutboxPolicy, EveryCodeOfTheComponentHasItsVerdict)
{
    const CodeCase cases[] = {
        {Err_None, Verdict::Delivered},
        {Err_Winsock, Verdict::Permanent},
        {Err_NetworkDown, Verdict::Transient},
        {Err_InvalidAddress, Verdict::Permanent},
        {Err_Internal, Verdict::Permanent},
        {Err_General, Verdict::Transient},
        {Err_ConnectionAborted, Verdict::Transient},
        {Err_ConnectionReset, Verdict::Transient},
        {Err_Timeout, Verdict::Transient},
        {Err_OutOfSockets, Verdict::Transient},
        {Err_NetworkUnreachable, Verdict::Transient},
        {Err_AddressNotAvailable, Verdict::Transient},
        {Err_ConnectionRefused, Verdict::Transient},
        {Err_Canceled, Verdict::Permanent},
        {Err_Other, Verdict::Permanent},
        {Err_AddressResolution, Verdict::Transient},
        {Err_PrematureDisconnect, Verdict::Transient},
        {Err_NoRecipient, Verdict::Permanent},
        {Err_HostUnreachable, Verdict::Transient},
        // The submission codes fail like the others; a login refused is decided by its reply.
        {mail::Err_TlsHandshake, Verdict::Permanent},
        {mail::Err_Certificate, Verdict::Permanent},
        {mail::Err_StartTlsNotOffered, Verdict::Permanent},
        {mail::Err_AuthRefused, Verdict::Permanent},
        {mail::Err_NoAuthMechanism, Verdict::Permanent},
        {mail::Err_AuthUnencrypted, Verdict::Permanent},
        {mail::Err_NoSecret, Verdict::Transient},
        {mail::Err_ReplyTimeout, Verdict::Transient},
        {mail::kLastMailError + 1, Verdict::Delivered}, // above the last code: success to the compose window
        {255, Verdict::Delivered},
    };
    for (const CodeCase& c : cases) {
        Observed o;
        o.code = c.code;
        EXPECT_EQ(delivery::classify(o), c.verdict) << "code " << c.code;
    }
}

struct ReplyCase {
    const char* name;
    QByteArray failedReply;
    QByteArray rejectedReply;
    Verdict verdict;
};

TEST(OutboxPolicy, AnUnexpectedResponseIsDecidedByTheReply)
{
    const ReplyCase cases[] = {
        {"greeting 421", "421 4.3.2 service not available", {}, Verdict::Transient},
        {"MAIL 451", "451 local error", {}, Verdict::Transient},
        {"data 452", "452 insufficient storage", {}, Verdict::Transient},
        {"data 554", "554 5.7.1 rejected as spam", {}, Verdict::Permanent},
        {"MAIL 550", "550 sender refused", {}, Verdict::Permanent},
        {"a dash line", "-weird", {}, Verdict::Permanent},
        // With the one recipient refused, DATA's refusal only follows: the recipient's reply decides.
        {"greylisted recipient", "554 5.5.1 no valid recipients", "450 4.2.0 greylisted", Verdict::Transient},
        {"unknown recipient", "503 5.5.1 need RCPT", "550 5.1.1 no such user", Verdict::Permanent},
    };
    for (const ReplyCase& c : cases) {
        Observed o;
        o.code = Err_UnexpectedResponse;
        o.failedReply = c.failedReply;
        o.rejectedReply = c.rejectedReply;
        EXPECT_EQ(delivery::classify(o), c.verdict) << c.name;
    }
}

// A refused login: "454 4.7.0" asks to come back later, "535 5.7.8" says the credentials are wrong.
TEST(OutboxPolicy, ARefusedLoginIsDecidedByTheServersReply)
{
    const std::pair<const char*, Verdict> cases[] = {
        {"454 4.7.0 Temporary authentication failure", Verdict::Transient},
        {"535 5.7.8 Authentication credentials invalid", Verdict::Permanent},
    };
    for (const auto& [reply, verdict] : cases) {
        delivery::TransactionWatch watch;
        watch.error(Err_AuthRefused, QByteArray(kAuthRefused) + reply);
        EXPECT_EQ(delivery::classify(watch.finish(Err_AuthRefused)), verdict) << reply;
    }
}

TEST(OutboxPolicy, AcceptanceRefusalAndALostAttachmentOutweighTheCode)
{
    // The server took the message, then QUIT failed or the connection dropped: sending it
    // again would deliver it twice.
    for (int code : {int(Err_UnexpectedResponse), int(Err_ConnectionReset), int(Err_Timeout)}) {
        Observed o;
        o.code = code;
        o.failedReply = "421 closing";
        o.accepted = true;
        EXPECT_EQ(delivery::classify(o), Verdict::Delivered) << code;
    }
    // A recipient refused for good, then the server hung up: the refusal decides.
    Observed hungUp;
    hungUp.code = Err_PrematureDisconnect;
    hungUp.rejectedReply = "550 5.1.1 no such user";
    EXPECT_EQ(delivery::classify(hungUp), Verdict::Permanent);
    hungUp.rejectedReply = "452 4.5.3 too many recipients";
    EXPECT_EQ(delivery::classify(hungUp), Verdict::Transient);

    Observed lost;
    lost.code = Err_ConnectionRefused;
    lost.attachmentFailed = true;
    EXPECT_EQ(delivery::classify(lost), Verdict::Permanent);
}

TEST(OutboxPolicy, TheWatchGathersOneTransactionAtATime)
{
    delivery::TransactionWatch watch;
    // A recipient refused with 450, then DATA refused: what the events said.
    watch.info(Info_Reply, "250 ok");
    watch.info(Info_Reply, "450 4.2.0 greylisted");
    watch.info(Info_RecipientRejected, "to@example.jp");
    watch.info(Info_Reply, "554 no valid recipients");
    watch.error(Err_UnexpectedResponse, "Unexpected response: 554 no valid recipients");
    Observed o = watch.finish(Err_UnexpectedResponse);
    EXPECT_EQ(o.code, Err_UnexpectedResponse);
    EXPECT_EQ(o.rejectedReply, "450 4.2.0 greylisted");
    EXPECT_EQ(o.failedReply, "554 no valid recipients");
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(delivery::classify(o), Verdict::Transient);

    // The next transaction starts with nothing of the last.
    watch.info(Info_MailSent, {});
    o = watch.finish(Err_None);
    EXPECT_TRUE(o.accepted);
    EXPECT_TRUE(o.rejectedReply.isEmpty());
    EXPECT_TRUE(o.failedReply.isEmpty());
    o = watch.finish(Err_ConnectionRefused);
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(delivery::classify(o), Verdict::Transient);
}

// Perhaps delivered: the text went out and the transaction ended with no answer to the ".";
// an answer (accepted or refused) or an end before the text settles it.
TEST(OutboxPolicy, PerhapsDeliveredOnlyWhenTheTextWentOutAndNoAnswerCame)
{
    struct Case {
        const char* what;
        bool dataSent;
        bool accepted;
        int code;
        bool expected;
    };
    const Case cases[] = {
        {"reset after the data", true, false, Err_ConnectionReset, true},
        {"no answer in time", true, false, Err_ReplyTimeout, true},
        {"closed after the data", true, false, Err_PrematureDisconnect, true},
        {"cancelled after the data", true, false, Err_Canceled, true},
        {"451 to the dot", true, false, Err_UnexpectedResponse, false},
        {"accepted, then reset", true, true, Err_ConnectionReset, false},
        {"delivered", true, false, Err_None, false},
        {"refused before the data", false, false, Err_ConnectionRefused, false},
        {"reset before the data", false, false, Err_ConnectionReset, false},
    };
    for (const Case& c : cases) {
        delivery::TransactionWatch watch;
        if (c.dataSent)
            watch.info(Info_BodySize, "10");
        if (c.accepted)
            watch.info(Info_MailSent, {});
        const Observed o = watch.finish(c.code);
        EXPECT_EQ(o.dataSent, c.dataSent) << c.what;
        EXPECT_EQ(delivery::mayHaveBeenDelivered(o), c.expected) << c.what;
    }
}

TEST(OutboxPolicy, BackOffIsOneFiveFifteenMinutesThenHourly)
{
    const qint64 expected[] = {60, 60, 300, 900, 3600, 3600, 3600};
    for (int attempts = 0; attempts < int(std::size(expected)); ++attempts)
        EXPECT_EQ(delivery::backoffSeconds(attempts), expected[attempts]) << attempts;
}

} // namespace
