// The send sequence against a fake compose window: chain bookkeeping, the connection rule,
// the result and box tables, and the completions that do not belong to a send.
#include "delivery/SendSequence.h"
#include "mail/Auth.h"

#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <vector>

namespace
{

// Copy of one sendText call. The fields are held by value, so a later change to the host's address
// or connection rule does not alter what was recorded.
struct Sent {
    delivery::Envelope envelope;
    QByteArray body;
    bool keepOpen; // KeepConnectionOpen at the moment the message went out
};

// Stands in for the compose window and writes down what the sequence asks of it. Nothing here
// finishes a send: sendText returns at once, and the test ends the transaction itself through
// SendMail1MailError and SendMail1Done, which makes every step of a chain happen at a known point.
class FakeHost : public delivery::SendHost
{
public:
    // Returned by envelopeNow. The order is to, from, subject; a test may replace it between two
    // parts to see which value a part picks up.
    delivery::Envelope now{"to@example.jp", "me@example.org", "#1234"};
    // Starts at true, the value a finished send has to leave behind.
    bool keepOpen = true;
    QString status;
    std::vector<Sent> sent;
    QByteArrayList logResults;
    QStringList fileErrors;
    QStringList boxTitles;
    QStringList boxTexts;
    std::vector<bool> sendingChanges;
    std::function<void()> failNextLog; // throws when set, once

    delivery::Envelope envelopeNow() override { return now; }
    void sendText(const delivery::Envelope& e, const QByteArray& body) override
    {
        // Reads keepOpen as it stands during the call, so the sequence has to set the rule before
        // it sends the part for the test to see it.
        sent.push_back({e, body, keepOpen});
    }
    void setKeepConnectionOpen(bool keep) override { keepOpen = keep; }
    void setStatus(const QString& text) override { status = text; }
    void appendLogRecord(const QByteArray& result) override
    {
        // The hook is moved out and cleared before it runs, because it throws and nothing after
        // f() would be reached. Left in place, it would throw again at the next record. A record
        // whose hook throws is not added to logResults.
        if (failNextLog) {
            auto f = std::move(failNextLog);
            failNextLog = nullptr;
            f();
        }
        logResults.append(result);
    }
    void reportFileError(const QString& text) override { fileErrors.append(text); }
    void showErrorBox(const delivery::BoxText& box) override
    {
        // Title and text are appended together, so the same index in both lists belongs to the
        // same box.
        boxTitles.append(box.title);
        boxTexts.append(box.text);
    }
    void sendingChanged(bool sending) override { sendingChanges.push_back(sending); }
};

// Gives each test a new host and sequence. The order of the members matters: seq is built on a
// reference to host, and the references below are taken from seq, so host must come first and the
// references last.
class SendSequenceTest : public ::testing::Test
{
protected:
    FakeHost host;
    delivery::SendSequence seq{host};
    // These are references into the sequence's state, not copies, so a test reads the current
    // value after every step. Part k sits in slot k and slot 0 stays empty, which leaves room for
    // nine parts in the ten slots.
    const std::array<QByteArray, 10>& Parts = seq.state().Parts;
    const int& PartCount = seq.state().PartCount;
    const int& PartIndex = seq.state().PartIndex;
    const int& ErrorCount = seq.state().ErrorCount;

    // Stores n numbered parts and starts the chain; n = 3 gives "[1/3]piece", "[2/3]piece" and
    // "[3/3]piece". Only the first part goes out here. Each later one waits for the completion of
    // the part before it. Keep n within 1 to 9, the slots that can hold a part.
    void startChain(int n)
    {
        QByteArrayList parts;
        for (int k = 1; k <= n; ++k)
            parts.append("[" + QByteArray::number(k) + "/" + QByteArray::number(n) + "]piece");
        seq.storeParts(parts);
        seq.sendChain(n);
    }
    // The component's report for the message sent last: an error box (when failing), then OnDone.
    void complete(int code)
    {
        // Code 0 means success, which has no error report. A cancel has none either, so the cancel
        // tests call SendMail1Done directly instead of using this helper.
        if (code != 0)
            seq.SendMail1MailError(code);
        seq.SendMail1Done(code);
    }
};

TEST_F(SendSequenceTest, WholeTextSendSucceeds)
{
    seq.sendWhole(host.now, "hello");
    // An ASSERT and not an EXPECT, because the lines below index sent[0] and must not run on an
    // empty list.
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].body, "hello");
    EXPECT_TRUE(host.sent[0].keepOpen) << "a whole-text send keeps the connection";
    EXPECT_TRUE(seq.sending());
    // A whole text is counted as a chain of one part. PartIndex is 1 while it is under way and 2
    // once it has ended, one past PartCount.
    EXPECT_EQ(PartCount, 1);
    EXPECT_EQ(PartIndex, 1);

    complete(0);
    EXPECT_FALSE(seq.sending());
    EXPECT_EQ(host.status, QStringLiteral("送信完了"));
    // Success is recorded too, as an empty result, so the log gets one record for each transaction
    // that ends inside a send.
    EXPECT_EQ(host.logResults, QByteArrayList{QByteArray()});
    EXPECT_EQ(PartIndex, 2);
    EXPECT_TRUE(host.keepOpen);
    // The host hears of the change exactly twice, once at the start and once at the end.
    EXPECT_EQ(host.sendingChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(host.boxTitles.isEmpty());
}

// Three parts, the second failing with code 13. The report carries no server reply, so nothing
// marks the failure as a permanent refusal and part 3 still goes out. PartIndex runs 1, 2, 3 and
// ends at 4.
TEST_F(SendSequenceTest, ChainGoesOnPastAFailedPart)
{
    startChain(3);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.status, QStringLiteral("メッセージ1/3を送信中..."));
    complete(0);
    // complete(0) has already sent part 2 by the time it returns: the next part starts from within
    // SendMail1Done.
    EXPECT_EQ(host.status, QStringLiteral("メッセージ2/3を送信中..."));
    complete(13);
    EXPECT_EQ(host.status, QStringLiteral("メッセージ3/3を送信中..."));
    complete(0);

    ASSERT_EQ(host.sent.size(), 3u);
    // The sent list counts from 0 and Parts from 1, so sent[0] is compared with Parts[1] and
    // sent[2] with Parts[3].
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(host.sent[size_t(k)].body, Parts[size_t(k + 1)]);
    // Every part but the last keeps the connection; the last one closes it.
    EXPECT_TRUE(host.sent[0].keepOpen);
    EXPECT_TRUE(host.sent[1].keepOpen);
    EXPECT_FALSE(host.sent[2].keepOpen);
    EXPECT_EQ(host.logResults, (QByteArrayList{"", "Unexpected Response Error", ""}));
    EXPECT_EQ(host.boxTitles, QStringList{QStringLiteral("Unexpected Response Error")});
    // The last part succeeded, yet the final status reports the error of part 2: it is taken from
    // the count over the whole chain, not from the last result.
    EXPECT_EQ(host.status, QStringLiteral("1個のエラー"));
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_EQ(PartIndex, 4);
    EXPECT_TRUE(host.keepOpen) << "a finished send leaves the connection rule at true";
    EXPECT_FALSE(seq.sending());
}

// With n = 1 the first part is also the last, so the connection rule is already false when it goes
// out. sendWhole sends a single message as well but keeps the connection, so the two must not be
// merged on the grounds that both send one message.
TEST_F(SendSequenceTest, OnePartChainClosesTheConnection)
{
    startChain(1);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_FALSE(host.sent[0].keepOpen);
    EXPECT_EQ(host.status, QStringLiteral("メッセージ1/1を送信中..."));
    complete(0);
    EXPECT_EQ(host.status, QStringLiteral("送信完了"));
}

// The chain asks envelopeNow for each part instead of keeping the envelope it started with. Part 1
// went out before the change and has the old address; part 2 has the new one, its empty subject
// included.
TEST_F(SendSequenceTest, EachPartTakesTheAddressShownWhenItGoesOut)
{
    startChain(2);
    // Must come before complete(0), because that call sends part 2 before it returns.
    host.now = {"other@example.jp", "me2@example.org", QByteArray()};
    complete(0);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].envelope.to, "to@example.jp");
    EXPECT_EQ(host.sent[1].envelope.to, "other@example.jp");
    EXPECT_EQ(host.sent[1].envelope.from, "me2@example.org");
    EXPECT_EQ(host.sent[1].envelope.subject, QByteArray());
}

// The server's later close of a kept connection (or its notice before closing) ends
// one more transaction that belongs to no send: no record, no box, no status change.
TEST_F(SendSequenceTest, CompletionsOutsideASendAreIgnored)
{
    seq.sendWhole(host.now, "hello");
    complete(0);
    // A text the sequence would not write itself, so that any status change made by the late
    // completions shows up.
    host.status = QStringLiteral("typed since");
    const int errorsBefore = ErrorCount;

    // Three kinds of late report: an error, a failing end and a clean end. The sequence is idle by
    // now, so it has to drop each of them whatever the code.
    seq.SendMail1MailError(13);
    seq.SendMail1Done(13);
    seq.SendMail1Done(0);

    EXPECT_EQ(host.logResults.size(), 1);
    EXPECT_TRUE(host.boxTitles.isEmpty());
    EXPECT_EQ(host.status, QStringLiteral("typed since"));
    EXPECT_EQ(ErrorCount, errorsBefore);
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_FALSE(seq.cancel()) << "nothing to cancel when idle";
}

// The exception from appendLogRecord must not leave SendMail1Done, or part 2 would never start. It
// is turned into a reportFileError call and the chain goes on.
TEST_F(SendSequenceTest, LogFailureDoesNotStrandTheChain)
{
    startChain(3);
    host.failNextLog = [] { platform::throwCannotWrite(QStringLiteral("/x/Quillpod.log")); };
    complete(0);
    EXPECT_EQ(host.fileErrors.size(), 1);
    EXPECT_TRUE(host.fileErrors[0].contains(QStringLiteral("Quillpod.log")));
    ASSERT_EQ(host.sent.size(), 2u) << "the next part still goes out";
    complete(0);
    complete(0);
    EXPECT_EQ(host.sent.size(), 3u);
    // Three parts were sent but only two records exist, because the first one was lost to the
    // exception. The final status still reports success: a failed log write does not count as a
    // failed part.
    EXPECT_EQ(host.logResults.size(), 2);
    EXPECT_EQ(host.status, QStringLiteral("送信完了"));
    EXPECT_FALSE(seq.sending());
}

// Cancels while part 2 of 3 is under way. cancel() only asks for the end; the box, the record and
// the final status come with the SendMail1Done(14) that follows.
TEST_F(SendSequenceTest, CancelStopsTheChainAndCountsTheCanceledPart)
{
    startChain(3);
    complete(0);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_TRUE(seq.cancel());
    EXPECT_FALSE(seq.cancel()) << "one cancel per send";
    seq.SendMail1Done(14); // the component reports no error for a cancel, only the end

    EXPECT_EQ(host.sent.size(), 2u) << "part 3 is not sent";
    // No SendMail1MailError was called, so the box comes from the handling of the end itself.
    // Without that a cancel would finish with no message.
    EXPECT_EQ(host.boxTitles, QStringList{QStringLiteral("Transaction Canceled")});
    EXPECT_EQ(host.logResults, (QByteArrayList{"", "Transaction Canceled"}));
    EXPECT_EQ(host.status, QStringLiteral("1個のエラー"));
    // Part 3 never went out, but the index still moves to 4, one past the count, as it does after
    // a chain that ran to its end.
    EXPECT_EQ(PartIndex, PartCount + 1);
    EXPECT_TRUE(host.keepOpen);
    EXPECT_FALSE(seq.sending());

    // A second end of the cancelled transaction belongs to nobody.
    seq.SendMail1Done(14);
    EXPECT_EQ(host.logResults.size(), 2);
    EXPECT_EQ(host.boxTitles.size(), 1);
}

// The cancel is accepted, but part 1 ends with code 0 and not 14. The request has to be remembered
// past that success, otherwise the end of part 1 would start part 2.
TEST_F(SendSequenceTest, CancelWhoseTransactionEndedFirstStillStops)
{
    startChain(3);
    ASSERT_TRUE(seq.cancel());
    seq.SendMail1Done(0); // the part was accepted just before the cancel took effect
    EXPECT_EQ(host.sent.size(), 1u);
    // The accepted part is sent and logged so; the two the cancel dropped are named, and the
    // chain as a whole counts as one failure.
    EXPECT_EQ(host.logResults, QByteArrayList{""});
    ASSERT_EQ(host.boxTitles, QStringList{QStringLiteral("Transaction Canceled")});
    // Only the end of the text is compared, since the line on the dropped parts is added after the
    // usual cancel message. Here it names parts 2 to 3 of 3.
    EXPECT_TRUE(host.boxTexts.last().endsWith(QStringLiteral("メッセージ2〜3/3は送信されませんでした。")))
        << qPrintable(host.boxTexts.last());
    EXPECT_EQ(host.status, QStringLiteral("1個のエラー"));
    EXPECT_FALSE(seq.sending());
}

TEST_F(SendSequenceTest, ErrorReportedFromInsideTheStartIsShown)
{
    // The component may fail a request before returning (no recipient): the send runs already.
    host.now.to.clear();
    seq.sendWhole(host.now, "x");
    // Code 18 takes the same way as any other failure: one box, and one error in the final status.
    complete(18);
    EXPECT_EQ(host.boxTitles, QStringList{QStringLiteral("No Recipients Error")});
    EXPECT_EQ(host.status, QStringLiteral("1個のエラー"));
}

// A long chain followed by a shorter one. Slots 3 to 5 held parts of the five-part chain and must
// be empty after two new parts are stored, or old text would remain beside the new.
TEST_F(SendSequenceTest, StorePartsEmptiesTheSlotsAbove)
{
    startChain(5);
    // Each completion sends the next part, so five of them are needed to finish the chain before
    // new parts are stored.
    for (int k = 0; k < 5; ++k)
        complete(0);
    seq.storeParts({"[1/2]a", "[2/2]b"});
    EXPECT_EQ(Parts[1], "[1/2]a");
    EXPECT_EQ(Parts[2], "[2/2]b");
    for (size_t k = 3; k < Parts.size(); ++k)
        EXPECT_TRUE(Parts[k].isEmpty()) << k;
    EXPECT_TRUE(Parts[0].isEmpty());
}

// One expected row of the result table. result is the text for the log, title and text are those
// of the box. A null title marks a code that has no box, and text is then not read.
struct CodeRow {
    int code;
    const char* result; // empty: success
    const char16_t* title;
    const char16_t* text;
};

class ResultTable : public ::testing::TestWithParam<CodeRow>
{
};

TEST_P(ResultTable, CodeGivesResultAndBox)
{
    const CodeRow& r = GetParam();
    EXPECT_EQ(delivery::resultText(r.code), QByteArray(r.result));
    const auto box = delivery::errorBox(r.code);
    // Codes without a box are success and those outside the table. The early return matters,
    // because fromUtf16 below needs the row's title and text.
    if (!r.title) {
        EXPECT_FALSE(box.has_value());
        return;
    }
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->title, QString::fromUtf16(r.title));
    EXPECT_EQ(box->text, QString::fromUtf16(r.text));
}

// Shared by seven codes: 2, 6, 7, 10, 11, 17 and 19.
constexpr const char16_t* kDown = u"ネットワークから切断されています。接続を確立して下さい。";

// Covers each code from 0 to 30, then 31 and 255 as examples of unknown ones, which give an empty
// result and no box. The log text and the box title are separate values: they differ for 3, 16,
// 22, 28, 29 and 30, so neither can be derived from the other.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultTable,
    ::testing::Values(
        CodeRow{0, "", nullptr, nullptr},
        CodeRow{1, "Winsock Error", u"Winsock Error",
                u"Winsockインターフェイスが設定されていません。システムにインストールされているか確認して下さ"
                u"い。"},
        CodeRow{2, "Network Down Error", u"Network Down Error", kDown},
        CodeRow{3, "SMTP mail server name Resolution Error", u"Name Resolution Error",
                u"SMTPサーバーが見つかりません。設定を確認して下さい。"},
        CodeRow{4, "Unexpected Error", u"Unexpected Error", u"予期せぬエラーが発生しました。"},
        CodeRow{5, "Unexpected Error", u"Unexpected Error", u"予期せぬエラーが発生しました。"},
        CodeRow{6, "Premature Disconnect Error", u"Premature Disconnect Error", kDown},
        CodeRow{7, "Premature Disconnect Error", u"Premature Disconnect Error", kDown},
        CodeRow{8, "Connect Timeout Error", u"Connect Timeout Error", u"接続がタイムアウトしました。"},
        CodeRow{9, "Out of Sockets Error", u"Out of Sockets Error",
                u"Winsockが使われています。その他のプログラムを終了してから再試行して下さい。"},
        CodeRow{10, "Network Down Error", u"Network Down Error", kDown},
        CodeRow{11, "Network Down Error", u"Network Down Error", kDown},
        CodeRow{12, "Connection Rejected Error", u"Connection Rejected Error",
                u"メールサーバーが接続を受け付けませんでした。設定を確認して下さい。"},
        CodeRow{13, "Unexpected Response Error", u"Unexpected Response Error",
                u"メールサーバーが応答しません。設定を確認して下さい。"},
        CodeRow{14, "Transaction Canceled", u"Transaction Canceled", u"メール送信がキャンセルされました。"},
        CodeRow{15, "Unexpected Error", u"Unexpected Error", u"予期せぬエラーが発生しました。"},
        CodeRow{16, "SMTP mail server name Resolution Error", u"Name Resolution Error",
                u"SMTPサーバーが見つかりません。設定を確認して下さい。"},
        CodeRow{17, "Premature Disconnect Error", u"Premature Disconnect Error", kDown},
        CodeRow{18, "No Recipients Error", u"No Recipients Error", u"送信先が指定されていません。"},
        CodeRow{19, "Network Down Error", u"Network Down Error", kDown},
        CodeRow{20, "TLS Handshake Error", u"TLS Handshake Error",
                u"メールサーバーと暗号化通信を始められませんでした。セキュリティの設定を確認して下さい。"},
        CodeRow{21, "Certificate Error", u"Certificate Error",
                u"メールサーバーの証明書を受け付けられません。設定を確認して下さい。"},
        CodeRow{22, "STARTTLS Not Offered Error", u"STARTTLS Error",
                u"メールサーバーがSTARTTLSを提供していません。暗号化しないまま送信はしません。"},
        CodeRow{23, "Authentication Refused Error", u"Authentication Refused Error",
                u"メールサーバーが認証を拒否しました。ユーザー名とパスワードを確認して下さい。"},
        CodeRow{24, "No Authentication Mechanism Error", u"No Authentication Mechanism Error",
                u"使用できる認証方式がありません。認証方式の設定を確認して下さい。"},
        CodeRow{25, "Unencrypted Authentication Error", u"Unencrypted Authentication Error",
                u"暗号化されていない接続ではパスワードを送信しません。セキュリティの設定を確認して下さい。"},
        CodeRow{26, "No Password Error", u"No Password Error",
                u"パスワードまたはトークンがありません。設定を確認して下さい。"},
        CodeRow{27, "Reply Timeout Error", u"Reply Timeout Error",
                u"メールサーバーからの応答がタイムアウトしました。"},
        CodeRow{28, "Reply Too Many Lines Error", u"Reply Limit Error",
                u"メールサーバーの応答が100行を超えたため、送信を中止しました。"},
        CodeRow{29, "Reply Too Large Error", u"Reply Limit Error",
                u"メールサーバーの応答が64KBを超えたため、送信を中止しました。"},
        CodeRow{30, "Too Many Challenges Error", u"Authentication Error",
                u"メールサーバーが認証の問い合わせを繰り返したため、ログインを中止しました。"},
        CodeRow{31, "", nullptr, nullptr}, CodeRow{255, "", nullptr, nullptr}),
    [](const auto& test) { return "code" + std::to_string(test.param.code); });

// One set of inputs with the status of the check that should fail. The rows fill the inputs in the
// order body, address, PIN, sender, server.
struct InputRow {
    const char* name;
    delivery::Inputs in;
    const char16_t* status; // nullptr: all checks pass
};

class InputChecks : public ::testing::TestWithParam<InputRow>
{
};

// checkInputs reports a single error, so the order of its checks is visible to the user: body,
// address, PIN, sender, server.
TEST_P(InputChecks, FirstFailingCheckWins)
{
    const auto error = delivery::checkInputs(GetParam().in);
    if (!GetParam().status) {
        EXPECT_FALSE(error.has_value()) << error->status.toStdString();
        return;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, QString::fromUtf16(GetParam().status));
}

// Several rows break more than one rule to fix that order. "emptyAddress" also has a bad PIN, no
// sender and no server, yet must report the address. An empty PIN passes and so does one of four
// characters, letters included; two and five characters fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputChecks,
    ::testing::Values(InputRow{"allGood", {"b", "t", "", "f", "s"}, nullptr},
                      InputRow{"fourLetterPin", {"b", "t", "abcd", "f", "s"}, nullptr},
                      InputRow{"emptyBodyAndAddress", {"", "", "", "f", "s"}, u"メッセージエラー"},
                      InputRow{"emptyAddress", {"b", "", "12", "", ""}, u"アドレスエラー"},
                      InputRow{"twoCharPin", {"b", "t", "12", "", ""}, u"PINコードエラー"},
                      InputRow{"fiveCharPin", {"b", "t", "12345", "f", "s"}, u"PINコードエラー"},
                      InputRow{"noSender", {"b", "t", "1234", "", ""}, u"Form: エラー"},
                      InputRow{"noServer", {"b", "t", "", "f", ""}, u"Server: エラー"}),
    support::caseName);

TEST(SendTexts, HeadersSubjectAndStatus)
{
    EXPECT_EQ(delivery::mailHeaders("1.41", false), QByteArrayList{"X-Mailer: Quillpod Version1.41"});
    EXPECT_EQ(delivery::mailHeaders("1.41", true),
              (QByteArrayList{"X-Mailer: Quillpod Version1.41", "X-Priority:5"}));
    // The "#" is added only to a PIN that is there. An empty PIN must give an empty subject, not a
    // lone "#".
    EXPECT_EQ(delivery::pinSubject("abcd"), "#abcd");
    EXPECT_EQ(delivery::pinSubject(""), QByteArray());
    EXPECT_EQ(delivery::finishedStatus(2), QStringLiteral("2個のエラー"));
    EXPECT_EQ(delivery::sendingStatus(2, 3), QStringLiteral("メッセージ2/3を送信中..."));
}

} // namespace

// The certificate box names the reason the component found; the login box quotes the server.
TEST(SendTexts, BoxesCarryTheReportedReason)
{
    // tail is what the reported reason adds to the plain text of the box; an empty tail means that
    // the box stays as it is. For code 21 a known reason is translated and the details after it
    // are left out, and an unknown one adds nothing. Code 23 quotes the server with control
    // characters made visible, so byte 0x1b becomes "^[" and 0x07 becomes "^G". Code 26 translates
    // the two reasons from mail and passes other text through.
    const struct {
        int code;
        QByteArray addinfo;
        const char16_t* tail;
    } rows[] = {
        {21, "Certificate not accepted: expired (certificate has expired, CN=127.0.0.1)",
         u"\n（有効期限が切れています）"},
        {21, "Certificate not accepted: wrong host name", u"\n（サーバー名と一致しません）"},
        {21, "Certificate not accepted: untrusted issuer", u"\n（発行者が信頼できません）"},
        {21, "Certificate not accepted: self-signed", u"\n（自己署名の証明書です）"},
        {21, "Certificate not accepted: fingerprint mismatch", u"\n（フィンガープリントが一致しません）"},
        {21, "something else", u""},
        {23, "Authentication refused: 535 5.7.8 credentials invalid",
         u"\n\nサーバーの応答:\n535 5.7.8 credentials invalid"},
        {23, "Authentication refused: 535 \x1b]0;owned\x07", u"\n\nサーバーの応答:\n535 ^[]0;owned^G"},
        {13, "Unexpected response: 554 no", u""},
        {26, "No password or token available", u""},
        {26, QByteArray("No password or token available: ") + mail::kPasswordHasNul,
         u"\n（パスワードにNUL文字（0x00）が含まれています。PLAINとLOGINでは送れません）"},
        {26, QByteArray("No password or token available: ") + mail::kUserHasCtrlA,
         u"\n（ユーザー名に^A（0x01）が含まれています。XOAUTH2とOAUTHBEARERでは使えません）"},
        {26, "No password or token available: the token command: its first line is longer than 4096 bytes",
         u"\n（the token command: its first line is longer than 4096 bytes）"},
    };
    for (const auto& r : rows) {
        // The plain box serves as the base, so the rows hold only the added part and the fixed
        // texts stay in the table above.
        const auto plain = delivery::errorBox(r.code);
        const auto box = delivery::errorBox(r.code, r.addinfo);
        ASSERT_TRUE(plain && box) << r.code;
        EXPECT_EQ(box->title, plain->title);
        EXPECT_EQ(box->text, plain->text + QString::fromUtf16(r.tail)) << r.addinfo.constData();
    }
}

namespace
{

using Command = mail::ServerReply::Command;

// Which refusals end the rest of a chain: a permanent one of the recipient or of the login.
// Everything else (a transient refusal, a refused message, a refused sender) lets the chain go on.
TEST_F(SendSequenceTest, OnlyAPermanentRefusalOfRecipientOrLoginStopsTheChain)
{
    // The kind of command and the first reply line decide together. "rcpt450" has a permanent 554
    // as its second line, but its first line is a transient 450, so the chain goes on. "rcpt550"
    // and "message554" share code 13, which shows that the code alone cannot decide.
    const struct {
        const char* name;
        int code;
        mail::ServerReply reply;
        bool stops;
    } rows[] = {
        {"rcpt550", 13, {Command::Rcpt, {"550 5.1.1 unknown", "554 no valid recipients"}}, true},
        {"auth535", 23, {Command::Auth, {"535 5.7.8 bad credentials"}}, true},
        {"rcpt450", 13, {Command::Rcpt, {"450 4.2.0 greylisted", "554 no valid recipients"}}, false},
        {"auth454", 23, {Command::Auth, {"454 4.7.0 try later"}}, false},
        {"message554", 13, {Command::Message, {"554 5.7.1 spam"}}, false},
        {"sender553", 13, {Command::MailFrom, {"553 5.7.1 not yours"}}, false},
        {"noReply", 7, {}, false},
    };
    // Each row gets its own host and sequence, since a chain left under way by one row would
    // disturb the next. The fixture's pair is not used here.
    for (const auto& r : rows) {
        FakeHost h;
        delivery::SendSequence s{h};
        s.storeParts({"[1/3]a", "[2/3]b", "[3/3]c"});
        s.sendChain(3);
        // The reply comes only with the error report, while the end carries just the code. What
        // the reply means for the rest of the chain has to be kept from this call until
        // SendMail1Done.
        s.SendMail1MailError(r.code, {}, r.reply);
        s.SendMail1Done(r.code);
        if (r.stops) {
            EXPECT_EQ(h.sent.size(), 1u) << r.name;
            EXPECT_FALSE(s.sending()) << r.name;
            ASSERT_EQ(h.boxTexts.size(), 1) << r.name;
            // The refusal and the parts that were dropped share one box, and the whole stop counts
            // as one error in the status.
            EXPECT_TRUE(h.boxTexts[0].endsWith(QStringLiteral("メッセージ2〜3/3は送信されませんでした。")))
                << r.name;
            ASSERT_EQ(h.logResults.size(), 1) << r.name;
            EXPECT_TRUE(h.logResults[0].endsWith("; not sent: parts 2-3 of 3")) << r.name;
            EXPECT_EQ(h.status, QStringLiteral("1個のエラー")) << r.name;
        } else {
            // Part 1 has ended and part 2 has gone out. Part 3 still waits for the end of part 2,
            // so two messages is the full count here.
            EXPECT_EQ(h.sent.size(), 2u) << r.name;
            EXPECT_FALSE(h.logResults.value(0).contains("not sent")) << r.name;
        }
    }
}

// The component may report a second failure while the first one's box is up (the server's
// close under a modal box): one box per transaction, and the record is the first failure's.
TEST_F(SendSequenceTest, OneBoxPerTransactionAndTheRecordIsThatFailure)
{
    seq.sendWhole(host.now, "hello");
    const mail::ServerReply refusal{Command::Greeting, {"554 5.7.1 go away"}};
    // The first report shows the box and fixes the record, with the server's line added after ";
    // server reply: ". The second one, code 17, must neither open a box nor replace that record.
    seq.SendMail1MailError(13, {}, refusal);
    seq.SendMail1MailError(17, "Prematurely Disconnected");
    seq.SendMail1Done(13);
    EXPECT_EQ(host.boxTitles, QStringList{QStringLiteral("Unexpected Response Error")});
    EXPECT_EQ(host.logResults, QByteArrayList{"Unexpected Response Error; server reply: 554 5.7.1 go away"});

    // The next transaction shows its own box again.
    seq.sendWhole(host.now, "again");
    // The guard against a second box holds for one transaction only. This failure has no server
    // reply, so its record is the bare result text.
    seq.SendMail1MailError(12, {});
    seq.SendMail1Done(12);
    EXPECT_EQ(host.boxTitles.size(), 2);
    EXPECT_EQ(host.logResults.last(), "Connection Rejected Error");
}

// A host whose outbox cannot take the failed part (a full disk).
class UnkeepingHost : public FakeHost
{
public:
    std::vector<int> keepAsked; // the box texts: FakeHost::boxTexts
    // Refuses whatever it is offered and notes the part's index, so the test can check which parts
    // the sequence tried to keep.
    int keepForRetry(int partIndex, int, const QByteArrayList&) override
    {
        keepAsked.push_back(partIndex);
        return delivery::kNotKept;
    }
};

// Kept whole or not at all: when the failed part cannot be kept, no later part goes out
// either, and the box names what was sent and what was not.
TEST(SendSequenceKeeping, AFailedPartThatCannotBeKeptEndsTheChainThere)
{
    // Declared here and not taken from the fixture, because the sequence must be built on the host
    // that refuses to keep parts.
    UnkeepingHost host;
    delivery::SendSequence seq(host);
    QByteArrayList parts;
    for (int k = 1; k <= 4; ++k)
        parts.append("[" + QByteArray::number(k) + "/4]piece");
    seq.storeParts(parts);
    seq.sendChain(4);
    // Part 1 is accepted and part 2 then fails with code 12. The chain ends at that point because
    // keepForRetry answers kNotKept.
    seq.SendMail1Done(0);
    seq.SendMail1MailError(12);
    seq.SendMail1Done(12);

    EXPECT_EQ(host.sent.size(), 2u) << "parts 3 and 4 must not go without part 2";
    // Only the failed part is offered: not part 1, which was sent, nor parts 3 and 4, which were
    // never tried.
    EXPECT_EQ(host.keepAsked, std::vector<int>{2});
    EXPECT_FALSE(seq.sending());
    EXPECT_EQ(host.status, QStringLiteral("1個のエラー"));
    // Two boxes in this order, first the send failure and then the outbox failure. The status
    // still counts one error, as both concern the same part.
    EXPECT_EQ(host.boxTitles,
              (QStringList{QStringLiteral("Connection Rejected Error"), QStringLiteral("Outbox Error")}));
    ASSERT_EQ(host.boxTexts.size(), 2);
    EXPECT_TRUE(host.boxTexts[1].endsWith(QStringLiteral("送信済み: 1\n未送信: 2, 3, 4")))
        << host.boxTexts[1].toStdString();
}

} // namespace
