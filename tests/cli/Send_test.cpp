// quillpod-send against the real SMTP server: a whole message, the ways of giving the body,
// split chains over one connection, the phone book.
#include "CliFixture.h"

#include "cli/BodyInput.h"
#include "support/RealSmtpServer.h"
#include "text/SplitText.h"

#include <QDir>

using namespace clitest;

namespace
{

// Each test gets its own running server and a home configured to reach it, then starts the program
// through run() and checks the outcome from several sides: exit code and status text, the messages
// and commands the server recorded, and the records in the home's log. The parameterized fixtures
// below derive from this one, so every case repeats SetUp and begins with empty server records.
// The port is not part of the configuration, so each test must pass --port itself.
class SendTest : public CliTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start gives its own error text here instead of a run of misleading send failures.
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        configure(kSender, "127.0.0.1");
    }
    QString port() const { return QString::number(server.port()); }
    // Gives the first word of each command line received on one connection, in the order the
    // server holds them. Connections count from 1. "MAIL FROM:<a@b>" becomes "MAIL"; a line
    // without a space, where indexOf gives -1, is kept whole, as with "DATA".
    QStringList commandsOf(int connection) const
    {
        QStringList out;
        for (const auto& c : server.commands())
            if (c.connection == connection)
                out << QString::fromLatin1(
                    c.line.left(c.line.indexOf(' ') < 0 ? c.line.size() : c.line.indexOf(' ')));
        return out;
    }

    RealSmtpServer server;
};

TEST_F(SendTest, WholeMessageGoesOutAsTheComposeWindowSendsItAndIsLogged)
{
    // The input below is the same text as UTF-8 with LF, so a match proves both the change of
    // encoding and of line breaks. The line that begins with a dot must come back with just one
    // dot, and the last line must not gain a break.
    const QByteArray body = sjis("こんにちは\r\n.dot line\r\nend");
    const RunResult r =
        run({QStringLiteral("--to"), QString::fromLatin1(kDestination), QStringLiteral("--pin"),
             QStringLiteral("1234"), QStringLiteral("--express"), QStringLiteral("--port"), port()},
            QStringLiteral("こんにちは\n.dot line\nend").toUtf8());
    // The exit code means something only once the process has ended, so this is checked first and
    // stops the test.
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.errText(), QStringLiteral("送信完了\n"));
    EXPECT_TRUE(r.out.isEmpty());

    // ASSERT rather than EXPECT, because the next line indexes the list and would run past its end
    // if nothing had arrived.
    ASSERT_EQ(server.messages().size(), 1);
    const RealSmtpServer::Message m = server.messages()[0];
    EXPECT_EQ(m.mailFrom, kSender);
    EXPECT_EQ(m.rcptTos, QByteArrayList{kDestination});
    EXPECT_EQ(bodyOf(m.content), body);
    const QByteArrayList headers = headerLines(m.content);
    // headerLines leaves the CR on a line, so the expected text carries it. The two spaces before
    // it belong to the header as sent.
    EXPECT_TRUE(headers.contains("Subject: #1234  \r"));
    // The compose window's two extra lines, in its order, at the end of the header block.
    ASSERT_GE(headers.size(), 2);
    EXPECT_EQ(headers[headers.size() - 2], "X-Mailer: Quillpod Version1.41  \r");
    // The last header is compared without a CR, unlike the ones before it; a header added after
    // this one would break both this check and the one above.
    EXPECT_EQ(headers.last(), "X-Priority:5");
    // One connection, and the process ends it.
    EXPECT_EQ(commandsOf(1),
              (QStringList{QStringLiteral("HELO"), QStringLiteral("MAIL"), QStringLiteral("RCPT"),
                           QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    EXPECT_EQ(server.connectionCount(), 1);

    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Result: Succeed");
    EXPECT_EQ(records[0].to, "To : " + kDestination);
    EXPECT_EQ(records[0].pin, "PIN: #1234");
    EXPECT_EQ(records[0].from, "From: " + kSender);
    EXPECT_EQ(records[0].server, "Server: 127.0.0.1");
    // The log keeps the message's own lines: the dot line appears with its single dot, not in a
    // doubled form used for transport.
    EXPECT_EQ(records[0].body, (QByteArrayList{sjis("こんにちは"), ".dot line", "end"}));
}

// The body is read like the compose window's "本文を開く", from a file or standard input.
struct BodyInput {
    const char* name;
    QByteArray bytes; // the file's or the input's bytes
    // File writes the bytes into the home and passes the path, Dash passes "-" and feeds standard
    // input, and Stdin feeds standard input with no body argument at all.
    enum Via { File, Dash, Stdin } via;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then show the case name instead of a dump of the raw bytes.
void PrintTo(const BodyInput& c, std::ostream* os)
{
    *os << c.name;
}

// Uses WithParamInterface because SendTest already brings the GoogleTest base class; TestWithParam
// would add a second one.
class BodyInputTest : public SendTest, public ::testing::WithParamInterface<BodyInput>
{
};

// The cases differ in encoding, line breaks and route, yet share one expected result. LF CR must
// count as a single break: "日本語テキスト\n\r二行目\r\n" gives two lines, with no empty one between them.
TEST_P(BodyInputTest, ArrivesAsShiftJisWithCrLf)
{
    const BodyInput& c = GetParam();
    QStringList args{QStringLiteral("-t"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
                     port()};
    // Stays empty for a file case, so the body can then only have come from the path.
    QByteArray input;
    if (c.via == BodyInput::File) {
        home.write(QStringLiteral("body.txt"), c.bytes);
        args << home.path(QStringLiteral("body.txt"));
    } else {
        input = c.bytes;
        if (c.via == BodyInput::Dash)
            args << QStringLiteral("-");
    }
    const RunResult r = run(args, input);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(bodyOf(server.messages()[0].content), sjis("日本語テキスト\r\n二行目\r\n"));
    // The log holds the body byte for byte as it was sent (a file read as UTF-8 goes in as the
    // conversion made it, anything else after a look at its line breaks).
    EXPECT_TRUE(home.read(QStringLiteral("Quillpod.log"))
                    .endsWith(sjis("Server: 127.0.0.1\r\n日本語テキスト\r\n二行目\r\n\r\n") +
                              QByteArray(41, '=') + "\r\n\r\n"));
    // Neither a PIN nor --express: no subject, no priority.
    for (const QByteArray& h : headerLines(server.messages()[0].content)) {
        EXPECT_FALSE(h.startsWith("Subject:")) << h.constData();
        EXPECT_FALSE(h.startsWith("X-Priority")) << h.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BodyInputTest,
    ::testing::Values(BodyInput{"Utf8FileWithLf", QByteArray("日本語テキスト\n二行目\n"), BodyInput::File},
                      BodyInput{"ShiftJisFileWithCr", sjis("日本語テキスト\r二行目\r"), BodyInput::File},
                      BodyInput{"Utf8WithBomOnStdin", QByteArray("\xEF\xBB\xBF日本語テキスト\r\n二行目\n"),
                                BodyInput::Stdin},
                      BodyInput{"ShiftJisDashWithLfCr", sjis("日本語テキスト\n\r二行目\r\n"),
                                BodyInput::Dash}),
    support::caseName);

// A body of megabytes, as a file or on standard input, waits in a file of the home while it is
// sent: the server and the log get the bytes the conversion in memory gives (dotted lines, a line cut between
// the conversion's pieces, a last line without its break), and nothing of it is left in the home.
struct LargeBody {
    const char* name;
    BodyInput::Via via;
    bool shiftJis; // the bytes given are Shift_JIS, not UTF-8
};
void PrintTo(const LargeBody& c, std::ostream* os)
{
    *os << c.name;
}

class LargeBodyTest : public SendTest, public ::testing::WithParamInterface<LargeBody>
{
};

TEST_P(LargeBodyTest, GoesOutAndIntoTheLogWhole)
{
    QByteArray raw;
    // Every seventh line starts with a dot, and the running number makes each line different, so a
    // lost, repeated or swapped stretch shows up in the comparison. The number's growing width
    // also shifts where characters fall relative to fixed-size pieces.
    for (int i = 0; raw.size() < 3 * 1024 * 1024; ++i)
        raw += (i % 7 == 0 ? ".行" : "行") + QByteArray::number(i) + " 今日は晴れ、明日は雨 tickets\n";
    // Two leading dots and no final break put both edge cases at the very end of the body.
    raw += "..end without a line break";
    // The kanji and kana shrink from three bytes to two here, which still leaves more than 2 MB.
    if (GetParam().shiftJis)
        raw = platform::toSjis(QString::fromUtf8(raw));
    // Written for the standard input cases too, so the list of files expected at the end is the
    // same for each case.
    home.write(QStringLiteral("body.txt"), raw);
    // The expected bytes come from the in-memory conversion, so the test compares two routes
    // through the program's own code and does not judge the conversion itself.
    const QByteArray body = cli::bodyFromFileWhole(raw, nullptr);
    QStringList args{QStringLiteral("-q"),      QStringLiteral("-t"),     QString::fromLatin1(kDestination),
                     QStringLiteral("--whole"), QStringLiteral("--port"), port()};
    if (GetParam().via == BodyInput::File)
        args << home.path(QStringLiteral("body.txt"));
    const RunResult r = run(args, GetParam().via == BodyInput::File ? QByteArray() : raw);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    const QByteArray content = server.messages()[0].content;
    // Compared inside EXPECT_TRUE so that a failure prints the short note and not megabytes of
    // body.
    EXPECT_TRUE(bodyOf(content) == body) << "the message as sent";
    const QByteArray log = home.read(QStringLiteral("Quillpod.log"));
    // The body has no final break, so the single CR LF after it is the log's own. A body that ends
    // in a break would show two before the rule of 41 signs.
    EXPECT_TRUE(log.endsWith("Server: 127.0.0.1\r\n" + body + "\r\n" + QByteArray(41, '=') + "\r\n\r\n"));
    EXPECT_TRUE(log.startsWith("Quillpod Log=======")) << "one record, nothing before it";
    // Hidden and system files are listed as well, so a leftover with a dot name is caught. The
    // order is case-sensitive, which puts the capital Q before "body.txt".
    EXPECT_EQ(QDir(home.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("Quillpod.Ini"), QStringLiteral("Quillpod.log"),
                           QStringLiteral("body.txt")}))
        << "no spool or note left";
}

INSTANTIATE_TEST_SUITE_P(Cli, LargeBodyTest,
                         ::testing::Values(LargeBody{"Utf8File", BodyInput::File, false},
                                           LargeBody{"Utf8OnStandardInput", BodyInput::Stdin, false},
                                           LargeBody{"ShiftJisFile", BodyInput::File, true},
                                           LargeBody{"ShiftJisOnStandardInput", BodyInput::Stdin, true}),
                         support::caseName);

// A chain of parts: one connection, one HELO, the parts' bytes as SplitText cuts them, QUIT
// only after the last, one log record per part.
struct Chain {
    const char* name;
    QByteArray body;
    text::SplitKind type;
};
void PrintTo(const Chain& c, std::ostream* os)
{
    *os << c.name;
}

class ChainTest : public SendTest, public ::testing::WithParamInterface<Chain>
{
};

TEST_P(ChainTest, PartsTravelOverOneConnectionAsSplitTextCutsThem)
{
    const Chain& c = GetParam();
    // The body is already in the form that is sent, so reading it changes nothing and cutting
    // c.body below gives the same parts as the program. A body with lone LF breaks or in UTF-8
    // would make the two differ.
    home.write(QStringLiteral("long.txt"), c.body); // Shift_JIS, CR LF
    QStringList args{QStringLiteral("-t"),
                     QString::fromLatin1(kDestination),
                     QStringLiteral("-p"),
                     QStringLiteral("abcd"),
                     QStringLiteral("--split"),
                     QStringLiteral("--port"),
                     port(),
                     home.path(QStringLiteral("long.txt"))};
    // The SkyWalker cases pass no --type and so also check that it is the kind used by default.
    if (c.type == text::SplitKind::IMode)
        args << QStringLiteral("--type") << QStringLiteral("i-mode");
    const RunResult r = run(args);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();

    // The sender's length is an input to the cut, so it must be that of the address SetUp
    // configured.
    const QByteArrayList parts = text::SplitText(c.body, kSender.size(), c.type);
    // With a single part the checks below would pass without testing a chain.
    ASSERT_GT(parts.size(), 1);
    ASSERT_EQ(server.messages().size(), parts.size());
    // Collects one progress line per part, numbered from 1, and the closing line follows once
    // after the last. With three parts the numbers run 1/3, 2/3, 3/3.
    QString expectedStatus;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const RealSmtpServer::Message m = server.messages()[k];
        EXPECT_EQ(bodyOf(m.content), parts[k]) << "part " << k + 1;
        EXPECT_EQ(m.connection, 1);
        EXPECT_TRUE(headerLines(m.content).contains("Subject: #abcd  \r"));
        expectedStatus += QStringLiteral("メッセージ%1/%2を送信中...\n").arg(k + 1).arg(parts.size());
    }
    EXPECT_EQ(r.errText(), expectedStatus + QStringLiteral("送信完了\n"));

    const QStringList commands = commandsOf(1);
    EXPECT_EQ(commands.count(QStringLiteral("HELO")), 1);
    EXPECT_EQ(commands.count(QStringLiteral("MAIL")), parts.size());
    EXPECT_EQ(commands.count(QStringLiteral("QUIT")), 1);
    EXPECT_EQ(commands.last(), QStringLiteral("QUIT"));
    EXPECT_EQ(server.connectionCount(), 1);

    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), parts.size());
    for (qsizetype k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].result, "Result: Succeed");
        EXPECT_EQ(records[k].pin, "PIN: #abcd");
        ASSERT_FALSE(records[k].body.isEmpty());
        // The "[1/3]" style marker is part of the bytes SplitText returns, so it reaches the log
        // as the start of the body's first line.
        EXPECT_TRUE(
            records[k].body[0].startsWith(QStringLiteral("[%1/%2]").arg(k + 1).arg(parts.size()).toLatin1()));
    }
}

// Builds 1002 bytes: 300 letters and a break, 498 bytes of mixed text, a break and 200 letters.
// The mixed run has 18 pieces of five bytes and 102 of four; the single "a" in the longer ones
// flips double-byte characters between even and odd offsets, so a cut that ignores character
// boundaries is likely to split one.
QByteArray mixedBody()
{
    QByteArray b = QByteArray(300, 'a') + "\r\n";
    for (int i = 0; i < 120; ++i)
        b += sjis(i % 7 == 0 ? "漢字a" : "かな");
    return b + "\r\n" + QByteArray(200, 'z');
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ChainTest,
    ::testing::Values(Chain{"SkyWalkerMixedWidths", mixedBody(), text::SplitKind::SkyWalker},
                      Chain{"IModeSingleByte", QByteArray(1200, 'i'), text::SplitKind::IMode},
                      Chain{"NinePartsAndTheRestDropped", QByteArray(5000, 'n'), text::SplitKind::SkyWalker}),
    support::caseName);

// Over budget and --whole: one message with the whole body, as the answer No does.
TEST_F(SendTest, WholeAnswerSendsAnOverBudgetBodyAsOneMessage)
{
    // Plain ASCII without a break, so the bytes fed in are also the bytes expected, with nothing
    // added at the end.
    const QByteArray body(600, 'w');
    const RunResult r = run({QStringLiteral("-t"), QString::fromLatin1(kDestination),
                             QStringLiteral("--whole"), QStringLiteral("--port"), port()},
                            body);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(bodyOf(server.messages()[0].content), body);
}

// The phone book: exact name, its address and PIN; --to and --pin win over the entry's.
struct BookCase {
    const char* name;
    // Holds no port: the cases are built before a test's server exists, so the test appends it.
    QStringList args;
    QByteArray rcpt;
    QByteArray subjectLine; // empty: no Subject header
    // Without a PIN the log still has its line, reduced to "PIN: #", while the message has no
    // Subject header.
    QByteArray logPin;
};
void PrintTo(const BookCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhoneBookTest : public SendTest, public ::testing::WithParamInterface<BookCase>
{
};

TEST_P(PhoneBookTest, EntryGivesAddressAndPin)
{
    const BookCase& c = GetParam();
    // Configures again, now with entries. "Bob" is a prefix of "Bobby" and has no PIN, so a prefix
    // match would show in both the address and the PIN.
    configure(kSender, "127.0.0.1",
              {"Bob,bob@jp-k.ne.jp,,", "Bobby,bobby@jp-k.ne.jp,7777,J-PHONE",
               sjis("山田,yamada@jp-t.ne.jp,1234,J-SH02")});
    QStringList args = c.args;
    args << QStringLiteral("--port") << port();
    const RunResult r = run(args, "hello");
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages()[0].rcptTos, QByteArrayList{c.rcpt});
    // The loop alone would pass if a required Subject were missing; comparing this flag with
    // whether one is expected covers both directions.
    bool sawSubject = false;
    for (const QByteArray& h : headerLines(server.messages()[0].content)) {
        if (h.startsWith("Subject:")) {
            sawSubject = true;
            EXPECT_EQ(h, c.subjectLine + '\r');
        }
    }
    EXPECT_EQ(sawSubject, !c.subjectLine.isEmpty());
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].to, "To : " + c.rcpt);
    EXPECT_EQ(log()[0].pin, c.logPin);
}

// The two override cases mirror each other: -p 9999 replaces only the PIN and keeps the entry's
// address, while -t replaces only the address and keeps Bobby's 7777.
INSTANTIATE_TEST_SUITE_P(Cli, PhoneBookTest,
                         ::testing::Values(BookCase{"JapaneseName",
                                                    {QStringLiteral("--book"), QStringLiteral("山田")},
                                                    "yamada@jp-t.ne.jp",
                                                    "Subject: #1234  ",
                                                    "PIN: #1234"},
                                           BookCase{"ExactNameNotPrefix",
                                                    {QStringLiteral("-b"), QStringLiteral("Bob")},
                                                    "bob@jp-k.ne.jp",
                                                    {},
                                                    "PIN: #"},
                                           BookCase{"PinOptionWins",
                                                    {QStringLiteral("-b"), QStringLiteral("山田"),
                                                     QStringLiteral("-p"), QStringLiteral("9999")},
                                                    "yamada@jp-t.ne.jp",
                                                    "Subject: #9999  ",
                                                    "PIN: #9999"},
                                           BookCase{"ToOptionWins",
                                                    {QStringLiteral("-b"), QStringLiteral("Bobby"),
                                                     QStringLiteral("-t"), QStringLiteral("x@jp-k.ne.jp")},
                                                    "x@jp-k.ne.jp",
                                                    "Subject: #7777  ",
                                                    "PIN: #7777"}),
                         support::caseName);

TEST_F(SendTest, UnknownPhoneBookNameIsRefusedBeforeAnyConnection)
{
    // Only "Bobby" is in the book, so looking up "Bob" succeeds only if the match is not exact.
    configure(kSender, "127.0.0.1", {"Bobby,bobby@jp-k.ne.jp,7777,J-PHONE"});
    const RunResult r =
        run({QStringLiteral("-b"), QStringLiteral("Bob"), QStringLiteral("--port"), port()}, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.errText().contains(QStringLiteral("\"Bob\""))) << r.errText().toStdString();
    // The refusal must come before the network and the log are touched: no connection, and no log
    // file even created.
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")));
}

} // namespace
