// What quillpod-send refuses before sending (the Send command's checks, the budget, the
// command line) and the dry run: exit status, text, and nothing sent or logged.
#include "CliFixture.h"

#include "delivery/SendSequence.h"
#include "text/Budget.h"
#include "text/SplitText.h"

using namespace clitest;

namespace
{

// A listener that counts connections and answers none of them.
class RefusedRunTest : public CliTest
{
protected:
    QStringList withPeer(QStringList args) const
    {
        return args << QStringLiteral("--server") << QStringLiteral("127.0.0.1") << QStringLiteral("--port")
                    << QString::number(peer.port());
    }
    void expectNothingSent()
    {
        peer::pumpFor(50);
        EXPECT_EQ(peer.connections(), 0);
        EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")));
    }
    peer::ScriptedPeer peer{peer::Script{}};
};

struct Refusal {
    const char* name;
    QByteArray from; // MyAddress in the settings
    QByteArray server;
    QStringList args;
    QByteArray input;
    QString text; // the whole of standard error, or the start of it when `prefixOnly`
    bool prefixOnly = false;
};
void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class InputCheckTest : public RefusedRunTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(InputCheckTest, RefusesWithExitTwoAndItsText)
{
    const Refusal& c = GetParam();
    configure(c.from, c.server);
    // The case's own options come last and win.
    const RunResult r =
        run(QStringList{QStringLiteral("--port"), QString::number(peer.port())} + c.args, c.input);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    if (c.prefixOnly) {
        EXPECT_TRUE(r.errText().startsWith(c.text)) << r.errText().toStdString();
    } else {
        EXPECT_EQ(r.errText(), c.text + u'\n');
    }
    EXPECT_TRUE(r.out.isEmpty());
    expectNothingSent();
}

const QStringList kTo{QStringLiteral("-t"), QStringLiteral("09012345678@jp-t.ne.jp")};

INSTANTIATE_TEST_SUITE_P(
    Cli, InputCheckTest,
    ::testing::Values(
        // The five checks in the Send command's order: the first failing one speaks.
        Refusal{"EmptyBodyBeforeEmptyAddress",
                {},
                {},
                {},
                {},
                QStringLiteral("メッセージエラー: メッセージを入力してください。")},
        Refusal{"EmptyAddress",
                kSender,
                "127.0.0.1",
                {},
                "hello",
                QStringLiteral("アドレスエラー: メールアドレスを入力してください。")},
        Refusal{"PinOfTwo", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("-p"), QStringLiteral("12")}, "hello",
                QStringLiteral("PINコードエラー: PINコードが正しくありません。")},
        Refusal{"PinOfFive", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("-p"), QStringLiteral("12345")}, "hello",
                QStringLiteral("PINコードエラー: PINコードが正しくありません。")},
        Refusal{"NoSender",
                {},
                "127.0.0.1",
                kTo,
                "hello",
                QStringLiteral("Form: エラー: 送信者アドレスを設定してください。")},
        Refusal{"NoServer",
                kSender,
                {},
                kTo,
                "hello",
                QStringLiteral("Server: エラー: SMTPサーバを設定してください。")},
        // Overrides count as the settings would.
        Refusal{"EmptyFromOverride", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("--from"), QString()}, "hello",
                QStringLiteral("Form: エラー: 送信者アドレスを設定してください。")},
        // What the compose window refuses after the checks.
        Refusal{"CharacterShiftJisLacks", kSender, "127.0.0.1", kTo, "smile \xF0\x9F\x98\x80 caf\xC3\xA9",
                QStringLiteral("Shift_JISで表せない文字が含まれているため送信できません：😀é")},
        Refusal{"OverBudgetWithoutAnAnswer", kSender, "127.0.0.1", kTo, QByteArray(400, 'x'),
                QStringLiteral("quillpod-send: the body is over budget (427 of 384)"), true},
        // A sender too long for any part is longer than a path may be: refused by the checks.
        Refusal{"SenderTooLongToSplit", QByteArray(370, 's') + "@x", "127.0.0.1",
                kTo + QStringList{QStringLiteral("--split")}, QByteArray(400, 'x'),
                QStringLiteral("Form: エラー: 送信者アドレスが長すぎます（241バイトまで）。")},
        // The command line.
        Refusal{"MissingBodyFile",
                kSender,
                "127.0.0.1",
                kTo + QStringList{QStringLiteral("/nonexistent/body.txt")},
                {},
                QStringLiteral("ファイル /nonexistent/body.txt は開けません")},
        Refusal{"MissingAttachment", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("-a"), QStringLiteral("/nonexistent/a.bin")}, "hello",
                QStringLiteral("ファイル /nonexistent/a.bin は開けません")},
        Refusal{"UnknownSplitType", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("--type"), QStringLiteral("x")}, "hello",
                QStringLiteral("quillpod-send: --type must be"), true},
        Refusal{"SplitAndWhole", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("--split"), QStringLiteral("--whole")}, "hello",
                QStringLiteral("quillpod-send: --split and --whole exclude each other"), true},
        Refusal{"PortOutOfRange", kSender, "127.0.0.1",
                kTo + QStringList{QStringLiteral("--port"), QStringLiteral("70000")}, "hello",
                QStringLiteral("quillpod-send: --port must be"), true},
        Refusal{"UnknownOption", kSender, "127.0.0.1", kTo + QStringList{QStringLiteral("--colour")}, "hello",
                QStringLiteral("quillpod-send: Unknown option 'colour'."), true}),
    support::caseName);

// --dry-run: the count, and for a split each part as it would go out; nothing is sent.
TEST_F(RefusedRunTest, DryRunOfASplitPrintsTheCountAndEveryPartAndSendsNothing)
{
    configure(kSender, "127.0.0.1");
    QByteArray body = QByteArray(500, 'd') + "\r\n";
    for (int i = 0; i < 100; ++i)
        body += sjis("文字");
    home.write(QStringLiteral("body.txt"), body);
    const RunResult r =
        run(withPeer({QStringLiteral("-t"), QStringLiteral("a@jp-t.ne.jp"), QStringLiteral("--split"),
                      QStringLiteral("--dry-run"), home.path(QStringLiteral("body.txt"))}));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.errText().toStdString();

    const QByteArrayList parts = text::SplitText(body, kSender.size(), text::SplitKind::SkyWalker);
    QString expected = QStringLiteral("count %1 of 384\n").arg(text::ChrCount(kSender, body));
    for (qsizetype k = 0; k < parts.size(); ++k)
        expected +=
            QStringLiteral("part %1/%2, %3 bytes\n").arg(k + 1).arg(parts.size()).arg(parts[k].size()) +
            platform::fromSjis(parts[k]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + u'\n';
    EXPECT_EQ(r.outText(), expected);
    EXPECT_GE(parts.size(), 3);
    expectNothingSent();
}

TEST_F(RefusedRunTest, DryRunWithinBudgetPrintsTheCountOnly)
{
    configure(kSender, "127.0.0.1");
    const RunResult r = run(
        withPeer({QStringLiteral("-t"), QStringLiteral("a@b.jp"), QStringLiteral("--dry-run")}), sjis("あa"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // 7 + 20 + 3 bytes + one width change.
    EXPECT_EQ(r.outText(), QStringLiteral("count 33 of 384\n"));
    expectNothingSent();
}

TEST_F(RefusedRunTest, HelpAndVersionGoToStandardOutput)
{
    const RunResult help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.outText().startsWith(QStringLiteral("Usage: quillpod-send [options] [FILE]\n")))
        << help.outText().toStdString();
    for (const char* option :
         {"--to", "--book", "--pin", "--split", "--whole", "--type", "--express", "--attach", "--from",
          "--server", "--port", "--home", "--dry-run", "--verbose", "--quiet"})
        EXPECT_TRUE(help.outText().contains(QLatin1String(option))) << option;
    const RunResult version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.outText(), QStringLiteral("quillpod-send (Quillpod) 1.41\n"));
    expectNothingSent();
}

} // namespace
