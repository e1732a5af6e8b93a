// What today's readers make of quillpod-send's messages: each message the test server received is
// read by Python's email package (policy.default), and the decoded text, charset, headers and
// attachment names are compared with what went in. The classic gateways keep the classic bytes.
#include "CliFixture.h"
#include "cli/CliOptions.h"
#include "support/MailReader.h"
#include "support/PostfixServer.h"
#include "support/RealSmtpServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>

#include <gtest/gtest.h>

using namespace clitest;
using peer::Step;

namespace
{

// Line ends aside: CR LF, CR and LF all as LF, and the one line end the message format adds
// after a text that did not end with one.
QString lineEndsAside(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return text;
}

class CharsetTest : public CliTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
        configure(kSender, "127.0.0.1");
    }
    QStringList to(const QString& address, const QStringList& more = {}) const
    {
        return QStringList{QStringLiteral("--to"), address, QStringLiteral("--port"),
                           QString::number(server.port())} +
               more;
    }

    RealSmtpServer server;
};

struct TextCase {
    const char* name;
    const char* text; // UTF-8, as given on standard input
    const char* charset;
    const char* transferEncoding;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// The reader's view of one standard message: the text as written (line ends aside, and the
// one line end the format adds), the row's charset and transfer encoding, 7-bit, a Date and a
// Message-ID that parse, and the one destination.
void expectReadAsStandard(const QJsonObject& m, const QString& input, const TextCase& c, const QString& to)
{
    QString decoded = lineEndsAside(m.value(QStringLiteral("text")).toString());
    const QString expected = lineEndsAside(input);
    if (!expected.endsWith(u'\n') && decoded.endsWith(u'\n'))
        decoded.chop(1);
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(m.value(QStringLiteral("charset")).toString(), QString::fromLatin1(c.charset));
    EXPECT_EQ(m.value(QStringLiteral("cte")).toString(), QString::fromLatin1(c.transferEncoding));
    EXPECT_TRUE(m.value(QStringLiteral("seven_bit")).toBool());
    EXPECT_TRUE(m.value(QStringLiteral("date_ok")).toBool());
    EXPECT_TRUE(m.value(QStringLiteral("message_id_ok")).toBool())
        << m.value(QStringLiteral("message_id")).toString().toStdString();
    EXPECT_EQ(m.value(QStringLiteral("to")).toArray(), QJsonArray{to});
}

class CharsetTextTest : public CharsetTest,
                        public ::testing::WithParamInterface<std::tuple<TextCase, const char*>>
{
};

TEST_P(CharsetTextTest, ReaderDecodesExactlyTheTextInTheNarrowestCharset)
{
    const auto& [c, destination] = GetParam();
    const QString input = QString::fromUtf8(c.text);
    const RunResult r =
        run(to(QString::fromLatin1(destination), {QStringLiteral("--pin"), QStringLiteral("1234")}),
            input.toUtf8());
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_EQ(read.size(), 1);
    const QJsonObject& m = read[0];
    expectReadAsStandard(m, input, c, QString::fromLatin1(destination));
    EXPECT_TRUE(m.value(QStringLiteral("to_defects")).toArray().isEmpty());
    EXPECT_TRUE(m.value(QStringLiteral("defects")).toArray().isEmpty())
        << QJsonDocument(m.value(QStringLiteral("defects")).toArray()).toJson().toStdString();
    EXPECT_EQ(m.value(QStringLiteral("subject")).toString(), QStringLiteral("#1234"));
    // The message id is the sender's domain's.
    EXPECT_TRUE(m.value(QStringLiteral("message_id")).toString().endsWith(QStringLiteral("@example.org>")));
    // The log keeps the text as it went: its record is marked UTF-8 and holds the text's bytes.
    const QByteArray log = home.read(QStringLiteral("Quillpod.log"));
    EXPECT_TRUE(log.startsWith("Quillpod Log=======")) << log.toStdString();
    EXPECT_TRUE(log.left(log.indexOf("\r\n")).endsWith("==========[UTF-8]"));
    EXPECT_TRUE(QString::fromUtf8(log).contains(lineEndsAside(input).split(u'\n').first()));
}

const TextCase kTexts[] = {
    {"Ascii", "Hello, world. 12:00 (ok)\n", "us-ascii", "7bit"},
    {"JisX0208", "こんにちは、元気？\n漢字とカタカナ、全角ＡＢＣ。\n", "iso-2022-jp", "7bit"},
    {"WaveDashOfJis", "9時〜10時\n", "iso-2022-jp", "7bit"},
    {"Emoji", "今日は晴れ😀です🎉\n", "utf-8", "base64"},
    {"ZwjAndSkinTone", "family 👨‍👩‍👧 thumbs 👍🏽 flag 🇯🇵\n", "utf-8", "base64"},
    {"VariationSelector", "❤️ と ❤\n", "utf-8", "base64"},
    {"HalfWidthKana", "ｺﾝﾆﾁﾊ ｶﾞｷﾞ\n", "utf-8", "base64"},
    {"VendorSymbols", "①㈱～\n", "utf-8", "base64"},
    {"Hangul", "안녕하세요\n", "utf-8", "base64"},
    {"DotLines", ".\n..two\n.three dots...\n", "us-ascii", "7bit"},
    {"JapaneseDotLine", ".で始まる行\n本文\n", "iso-2022-jp", "7bit"},
    {"CrLineEnds", "one\rtwo\rthree", "us-ascii", "7bit"},
    {"LfLineEnds", "one\ntwo\nthree", "us-ascii", "7bit"},
    {"CrLfLineEnds", "一\r\n二\r\n三", "iso-2022-jp", "7bit"},
    {"EscapeControl", "esc \x1b$B here\n", "utf-8", "base64"},
};

std::string textCaseName(const ::testing::TestParamInfo<std::tuple<TextCase, const char*>>& info)
{
    const std::string destination = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) +
           (destination.find("docomo") != std::string::npos ? "_Carrier" : "_Free");
}

INSTANTIATE_TEST_SUITE_P(TextsAndDestinations, CharsetTextTest,
                         ::testing::Combine(::testing::ValuesIn(kTexts),
                                            ::testing::Values("someone@docomo.ne.jp", "friend@example.com")),
                         textCaseName);

TEST_F(CharsetTest, SplitEmojiTextKeepsClustersWholeAndChainsThePartsToTheFirst)
{
    QString input;
    for (int i = 0; i < 60; ++i)
        input += QStringLiteral("👍🏽家族👨‍👩‍👧🇯🇵e\u0301");
    const RunResult r =
        run(to(QStringLiteral("someone@docomo.ne.jp"), {QStringLiteral("--split")}), input.toUtf8());
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_GE(read.size(), 3);
    ASSERT_LE(read.size(), 9);

    // Where a cluster may end in the whole text.
    QSet<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, input);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        boundaries.insert(at);

    const int n = int(read.size());
    QString joined;
    QSet<QString> ids;
    const QString first = read[0].value(QStringLiteral("message_id")).toString();
    for (int k = 0; k < n; ++k) {
        const QJsonObject& m = read[k];
        QString text = m.value(QStringLiteral("text")).toString();
        const QString prefix = QStringLiteral("[%1/%2]").arg(k + 1).arg(n);
        ASSERT_TRUE(text.startsWith(prefix)) << text.left(10).toStdString();
        text = text.mid(prefix.size());
        EXPECT_TRUE(boundaries.contains(joined.size())) << "part " << k + 1 << " begins inside a cluster";
        joined += text;
        EXPECT_TRUE(boundaries.contains(joined.size())) << "part " << k + 1 << " ends inside a cluster";
        EXPECT_EQ(m.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
        EXPECT_TRUE(m.value(QStringLiteral("seven_bit")).toBool());
        EXPECT_TRUE(m.value(QStringLiteral("message_id_ok")).toBool());
        ids.insert(m.value(QStringLiteral("message_id")).toString());
        if (k == 0) {
            EXPECT_TRUE(m.value(QStringLiteral("in_reply_to")).toString().isEmpty());
        } else {
            EXPECT_EQ(m.value(QStringLiteral("in_reply_to")).toString(), first);
            EXPECT_EQ(m.value(QStringLiteral("references")).toString(), first);
        }
    }
    EXPECT_EQ(ids.size(), n);
    if (n < 9)
        EXPECT_EQ(joined, input);
    else
        EXPECT_TRUE(input.startsWith(joined));
}

TEST_F(CharsetTest, AttachmentNamesDecodeAndAPlainTextAttachmentComesBackWhole)
{
    const QString textFile = home.dir() + QStringLiteral("写真のメモ.txt");
    const QString binFile = home.dir() + QStringLiteral("日本語 ファイル.bin");
    const QByteArray textBytes = "line one\r\nline two\r\n";
    const QByteArray binBytes = QByteArray("\x00\xff\x80 binary\r\n", 12) + QByteArray(300, '\xe3');
    home.write(QStringLiteral("写真のメモ.txt"), textBytes);
    home.write(QStringLiteral("日本語 ファイル.bin"), binBytes);
    const RunResult r = run(to(QStringLiteral("friend@example.com"),
                               {QStringLiteral("--attach"), textFile, QStringLiteral("--attach"), binFile}),
                            QStringLiteral("添付します\n").toUtf8());
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_EQ(read.size(), 1);
    const QJsonObject& m = read[0];
    EXPECT_TRUE(m.value(QStringLiteral("seven_bit")).toBool());
    EXPECT_EQ(lineEndsAside(m.value(QStringLiteral("text")).toString()), QStringLiteral("添付します\n"));
    const QJsonArray attachments = m.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].toObject().value(QStringLiteral("filename")).toString(),
              QStringLiteral("写真のメモ.txt"));
    EXPECT_EQ(attachments[0].toObject().value(QStringLiteral("bytes")).toString().toLatin1(), textBytes);
    EXPECT_EQ(attachments[1].toObject().value(QStringLiteral("filename")).toString(),
              QStringLiteral("日本語 ファイル.bin"));
    EXPECT_EQ(attachments[1].toObject().value(QStringLiteral("bytes")).toString().toLatin1(), binBytes);
}

// Every header line of a message and of its parts, CR LF aside: what RFC 5322 asks to keep
// within 78 characters.
QByteArrayList headerLinesOfEveryPart(const QByteArray& content)
{
    QByteArrayList out;
    bool inHeader = true;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.isEmpty()) {
            inHeader = false;
            continue;
        }
        if (line.startsWith("--") && !line.startsWith("---"))
            inHeader = true; // a part's delimiter: its header lines follow
        else if (inHeader)
            out << line;
    }
    return out;
}

// Names Shift_JIS cannot spell: the standard message names them in RFC 2231 and RFC 2047 form, and
// the reader gets each name back, every header line within 78 characters.
TEST_F(CharsetTest, AttachmentNamesBeyondShiftJisDecodeInTheStandardFormat)
{
    const QStringList names = {
        QStringLiteral("休暇の写真😀🎉.txt"),
        QStringLiteral("회의록 2027년 1월.txt"),
        QStringLiteral("👨‍👩‍👧 "
                       "とても長い名前のファイルで一行には収まらないことを確かめるためのもの.txt"),
    };
    QStringList args;
    for (int k = 0; k < names.size(); ++k) {
        home.write(names[k], "attachment " + QByteArray::number(k) + "\r\n");
        args << QStringLiteral("--attach") << home.dir() + names[k];
    }
    const RunResult r =
        run(to(QStringLiteral("friend@example.com"), args), QStringLiteral("添付😀\n").toUtf8());
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_EQ(read.size(), 1);
    const QJsonObject& m = read[0];
    EXPECT_TRUE(m.value(QStringLiteral("seven_bit")).toBool());
    const QJsonArray attachments = m.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), names.size());
    for (int k = 0; k < names.size(); ++k) {
        EXPECT_EQ(attachments[k].toObject().value(QStringLiteral("filename")).toString(), names[k]);
        EXPECT_EQ(attachments[k].toObject().value(QStringLiteral("bytes")).toString().toLatin1(),
                  "attachment " + QByteArray::number(k) + "\r\n");
    }
    const QByteArray content = server.messages().constFirst().content;
    for (const QByteArray& line : headerLinesOfEveryPart(content))
        EXPECT_LE(line.size(), 78) << line.toStdString();
    EXPECT_TRUE(content.contains("filename*")) << content.toStdString();
}

// Postfix as a second real server: the message goes through its smtpd, cleanup and queue into a
// Maildir, and the reader decodes exactly the text from what Postfix delivered. One instance for
// the whole table (it takes a while to start).
class PostfixReaderTest : public CliTest, public ::testing::WithParamInterface<TextCase>
{
protected:
    static void SetUpTestSuite()
    {
        if (PostfixServer::available())
            s_postfix = new PostfixServer;
    }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        if (!PostfixServer::available())
            GTEST_SKIP() << qPrintable(PostfixServer::unavailableReason());
        ASSERT_TRUE(s_postfix->isRunning()) << qPrintable(s_postfix->errorText());
        configure(kSender, "127.0.0.1");
    }

    static PostfixServer* s_postfix;
};
PostfixServer* PostfixReaderTest::s_postfix = nullptr;

TEST_P(PostfixReaderTest, ReaderDecodesExactlyTheTextPostfixDelivered)
{
    const TextCase& c = GetParam();
    const QStringList before = s_postfix->messageFiles();
    const QString input = QString::fromUtf8(c.text);
    const RunResult r = run({QStringLiteral("--to"), QStringLiteral("someone@docomo.ne.jp"),
                             QStringLiteral("--port"), QString::number(s_postfix->port())},
                            input.toUtf8());
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    ASSERT_TRUE(s_postfix->waitForMessages(int(before.size()) + 1)) << qPrintable(s_postfix->logText());
    QStringList delivered = s_postfix->messageFiles();
    for (const QString& old : before)
        delivered.removeAll(old);
    ASSERT_EQ(delivered.size(), 1);
    const QList<QJsonObject> read = readFilesByPython(delivered);
    ASSERT_EQ(read.size(), 1);
    const QJsonObject& m = read[0];
    expectReadAsStandard(m, input, c, QStringLiteral("someone@docomo.ne.jp"));
    EXPECT_TRUE(m.value(QStringLiteral("defects")).toArray().isEmpty())
        << QJsonDocument(m.value(QStringLiteral("defects")).toArray()).toJson().toStdString();
}

// The rows of every kind: each charset, emoji sequences, dot lines, each kind of line end.
INSTANTIATE_TEST_SUITE_P(Texts, PostfixReaderTest,
                         ::testing::Values(kTexts[0], kTexts[1], kTexts[3], kTexts[4], kTexts[6], kTexts[9],
                                           kTexts[11], kTexts[14]),
                         support::caseName);

TEST_F(CharsetTest, MessageIdsDifferAcrossProcesses)
{
    for (int i = 0; i < 12; ++i) {
        const RunResult r = run(to(QStringLiteral("friend@example.com")), "same text\n");
        ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    }
    QSet<QString> ids;
    for (const QJsonObject& m : readByPython(server))
        ids.insert(m.value(QStringLiteral("message_id")).toString());
    EXPECT_EQ(ids.size(), 12);
}

// The classic format: to the regional gateways always, to everyone with Charset=classic or
// --charset classic. Its bytes are the classic message's, semicolon and Shift_JIS body included.
TEST_F(CharsetTest, ClassicFormatWhereTheSettingOrTheDestinationAsksForIt)
{
    const QByteArray body = sjis("こんにちは");
    struct Way {
        const char* name;
        QString destination;
        QStringList args;
        bool setting;
    };
    const Way ways[] = {
        {"regional gateway", QString::fromLatin1(kDestination), {}, false},
        {"--charset classic",
         QStringLiteral("someone@docomo.ne.jp"),
         {QStringLiteral("--charset"), QStringLiteral("classic")},
         false},
        {"Charset=classic", QStringLiteral("someone@docomo.ne.jp"), {}, true},
    };
    int k = 0;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        QByteArray ini = "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\n";
        if (w.setting)
            ini += "Charset=classic\r\n";
        home.write(QStringLiteral("Quillpod.Ini"), ini);
        const RunResult r = run(to(w.destination, w.args), QStringLiteral("こんにちは").toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
        ASSERT_EQ(server.messages().size(), ++k);
        const QByteArray content = server.messages().last().content;
        EXPECT_EQ(bodyOf(content), body);
        const QByteArrayList headers = headerLines(content);
        EXPECT_TRUE(headers.contains("To: " + w.destination.toLatin1() + ";\r"));
        EXPECT_TRUE(headers.contains("Content-Type: text/plain; charset=\"iso-2022-jp\"\r"));
        for (const QByteArray& h : headers) {
            EXPECT_FALSE(h.startsWith("Date:"));
            EXPECT_FALSE(h.startsWith("Message-ID:"));
        }
    }
    // An emoji stays refused in the classic format, with its text.
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\n");
    const RunResult r = run(to(QString::fromLatin1(kDestination)), QStringLiteral("絵文字😀").toUtf8());
    EXPECT_EQ(r.exitCode, cli::kExitInput);
    EXPECT_TRUE(r.errText().contains(QStringLiteral("Shift_JISで表せない文字"))) << r.errText().toStdString();
    EXPECT_EQ(server.messages().size(), k);
}

TEST_F(CharsetTest, UnknownCharsetModeIsRefused)
{
    const RunResult r =
        run(to(QStringLiteral("friend@example.com"), {QStringLiteral("--charset"), QStringLiteral("sjis")}),
            "x\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.errText().contains(QStringLiteral("--charset"))) << r.errText().toStdString();
    EXPECT_TRUE(server.messages().isEmpty());
}

} // namespace

namespace
{

// The outbox keeps classic messages only (a standard message retried from it would go out in the
// classic format): a failed standard send is reported, not kept.
// A header's value in the data a peer took (the first line of that name), without CR LF.
QByteArray headerValue(const QByteArray& data, const QByteArray& name)
{
    for (const QByteArray& line : data.split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
        if (line.trimmed().isEmpty())
            break; // the body begins
    }
    return {};
}

// A standard message that fails for a passing reason after its data went out is kept as it
// went out: the flush sends the same message (its Message-ID and Date), and a reader decodes
// exactly the text.
TEST_F(CharsetTest, AKeptStandardMessageGoesAgainUnchangedWithItsMessageIdAndDate)
{
    const QString input = QStringLiteral("今日は😀\nまた明日 ①");
    peer::ScriptedPeer peer({Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
                             Step::expect("MAIL FROM:<"), Step::reply("250 ok"), Step::expect("RCPT TO:<"),
                             Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"),
                             Step::expectData(), Step::reply("451 try again later"), Step::close()});
    const RunResult first =
        run({QStringLiteral("--to"), QStringLiteral("friend@example.com"), QStringLiteral("--port"),
             QString::number(peer.port()), QStringLiteral("--queue")},
            input.toUtf8());
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, cli::kExitQueued) << first.errText().toStdString();
    ASSERT_EQ(peer.data(0).size(), 1);
    const QByteArray firstData = peer.data(0)[0];
    const QByteArray id = headerValue(firstData, "Message-ID");
    const QByteArray date = headerValue(firstData, "Date");
    ASSERT_FALSE(id.isEmpty()) << firstData.left(400).toStdString();
    ASSERT_FALSE(date.isEmpty());
    const QList<LogEntry> records = log();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].result.contains("451")) << records[0].result.toStdString();
    // The server answered the ".": it does not have the message, and nothing says it may.
    EXPECT_FALSE(records[0].result.contains("may already have been delivered"));

    // Older than a second, so that a Date written anew would differ.
    QThread::msleep(1100);
    const RunResult flushed =
        run({QStringLiteral("--flush"), QStringLiteral("--port"), QString::number(server.port())});
    ASSERT_TRUE(flushed.finished);
    EXPECT_EQ(flushed.exitCode, 0) << flushed.errText().toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    const QByteArray again = server.messages()[0].content;
    EXPECT_EQ(headerValue(again, "Message-ID"), id);
    EXPECT_EQ(headerValue(again, "Date"), date);
    // Byte for byte the message the first attempt sent (the server adds no header of its own).
    EXPECT_EQ(again, firstData);
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(lineEndsAside(read[0].value(QStringLiteral("text")).toString()).trimmed(),
              lineEndsAside(input));
    EXPECT_EQ(read[0].value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(read[0].value(QStringLiteral("message_id")).toString(), QString::fromLatin1(id));
    EXPECT_TRUE(read[0].value(QStringLiteral("defects")).toArray().isEmpty());
    // The retry's record keeps the text in UTF-8, as the first one did.
    EXPECT_TRUE(
        QString::fromUtf8(home.read(QStringLiteral("Quillpod.log"))).contains(QStringLiteral("今日は😀")));
}

// A split standard send whose first part cannot reach the server is kept whole; the flush sends
// every part with a Message-ID of its own, the later ones pointing back to the first, in order.
TEST_F(CharsetTest, AKeptStandardChainGoesOutChainedToItsFirstPart)
{
    QString input;
    for (int i = 0; i < 40; ++i)
        input += QStringLiteral("👍🏽家族e\u0301");
    const RunResult queued =
        run({QStringLiteral("--to"), QStringLiteral("someone@docomo.ne.jp"), QStringLiteral("--port"),
             QString::number(peer::refusedPort()), QStringLiteral("--split"), QStringLiteral("--queue")},
            input.toUtf8());
    ASSERT_TRUE(queued.finished);
    EXPECT_EQ(queued.exitCode, cli::kExitQueued) << queued.errText().toStdString();
    const RunResult flushed =
        run({QStringLiteral("--flush"), QStringLiteral("--port"), QString::number(server.port())});
    EXPECT_EQ(flushed.exitCode, 0) << flushed.errText().toStdString();
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_GE(read.size(), 2);
    const int n = int(read.size());
    const QString first = read[0].value(QStringLiteral("message_id")).toString();
    QSet<QString> ids;
    QString joined;
    for (int k = 0; k < n; ++k) {
        const QJsonObject& m = read[k];
        QString text = m.value(QStringLiteral("text")).toString();
        const QString prefix = QStringLiteral("[%1/%2]").arg(k + 1).arg(n);
        ASSERT_TRUE(text.startsWith(prefix)) << text.left(10).toStdString();
        joined += text.mid(prefix.size());
        EXPECT_TRUE(m.value(QStringLiteral("message_id_ok")).toBool());
        EXPECT_TRUE(m.value(QStringLiteral("date_ok")).toBool());
        ids.insert(m.value(QStringLiteral("message_id")).toString());
        EXPECT_EQ(m.value(QStringLiteral("in_reply_to")).toString(), k == 0 ? QString() : first)
            << "part " << k + 1;
        EXPECT_EQ(m.value(QStringLiteral("references")).toString(), k == 0 ? QString() : first)
            << "part " << k + 1;
    }
    EXPECT_EQ(ids.size(), n);
    EXPECT_EQ(joined, input);
}

} // namespace
