// quillpod-send given hostile input: line breaks and other control characters in one-line
// inputs, addresses longer than reach the server whole, bodies without bound; and a log that
// cannot take its record (a full disk). Refusals exit 2 before anything is sent or logged.
#include "CliFixture.h"

#include "support/FullDisk.h"
#include "text/Budget.h"

#include <QDir>
#include <QFile>

#include <memory>

#include <sys/stat.h>

using namespace clitest;
using peer::Step;

namespace
{

const QString kTooLarge =
    QStringLiteral("メッセージエラー: メッセージが大きすぎます（最大 134217728 バイト）。");
const QString kControlInAddress =
    QStringLiteral("アドレスエラー: メールアドレスに改行などの制御文字は使えません。");
const QString kBadPin = QStringLiteral("PINコードエラー: PINコードが正しくありません。");
const QString kControlInSender =
    QStringLiteral("Form: エラー: 送信者アドレスに改行などの制御文字は使えません。");

struct Hostile {
    const char* name;
    QStringList args; // besides --port <peer>
    QByteArray input; // standard input
    QString text;     // the whole of standard error; %1 stands for the home directory
    // Prepares the home (files) or the process (its standard input); gives further arguments.
    std::function<QStringList(const TempHome&, QProcess*)> setup = {};
};
void PrintTo(const Hostile& c, std::ostream* os)
{
    *os << c.name;
}

class HostileInputTest : public CliTest, public ::testing::WithParamInterface<Hostile>
{
protected:
    peer::ScriptedPeer peer{peer::Script{}};
};

TEST_P(HostileInputTest, IsRefusedWithExitTwoBeforeAnythingIsSent)
{
    const Hostile& c = GetParam();
    configure(kSender, "127.0.0.1",
              {"Taro,09012345678@jp-t.ne.jp,1234,", "Null,a@b" + QByteArray(1, '\0') + "c,,"});
    QStringList args{QStringLiteral("--port"), QString::number(peer.port())};
    if (c.setup)
        args += c.setup(home, nullptr);
    args += c.args;
    const auto prepare = [&](QProcess& p) {
        if (c.setup)
            c.setup(home, &p);
    };
    const RunResult r = run(args, c.input, {}, 30000, prepare);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2) << r.errText().toStdString();
    const QString text = c.text.contains(QLatin1String("%1")) ? c.text.arg(home.dir()) : c.text;
    EXPECT_EQ(r.errText(), text + u'\n');
    peer::pumpFor(50);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")));
}

QStringList to(const QString& address = QString::fromLatin1(kDestination))
{
    return {QStringLiteral("-t"), address};
}

// A sparse file of `size` bytes in the home (no disk is used).
QString sparseFile(const TempHome& home, const QString& name, qint64 size)
{
    QFile f(home.path(name));
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        ADD_FAILURE() << "cannot make " << name.toStdString();
    return home.path(name);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HostileInputTest,
    ::testing::Values(
        // A whole forged record in the destination, and a command smuggled after one.
        Hostile{"ForgedRecordInTo",
                to(QStringLiteral("a@b.jp\r\n=========================================\r\n\r\n"
                                  "Quillpod Log=======2001/01/01==========\r\nResult: Succeed")),
                "hello", kControlInAddress},
        Hostile{"LineBreakInTo",
                {QStringLiteral("--to"), QStringLiteral("a@b.jp\nRCPT TO:<c@d.jp>")},
                "hello",
                kControlInAddress},
        Hostile{"CarriageReturnInTo", to(QStringLiteral("a@b.jp\r")), "hello", kControlInAddress},
        Hostile{"NulInAPhoneBookAddress",
                {QStringLiteral("-b"), QStringLiteral("Null")},
                "hello",
                kControlInAddress},
        // Four bytes: the length alone would let it pass.
        Hostile{"LineBreakPinOfFourBytes", to() << QStringLiteral("-p") << QStringLiteral("\r\nX:"), "hello",
                kBadPin},
        Hostile{"TabInPin", to() << QStringLiteral("--pin") << QStringLiteral("12\t4"), "hello", kBadPin},
        Hostile{"LineBreakInFrom",
                to() << QStringLiteral("--from") << QStringLiteral("me@example.org\r\nRCPT TO:<x@y.jp>"),
                "hello", kControlInSender},
        Hostile{"DeleteInFrom", to() << QStringLiteral("--from") << QStringLiteral("me@example.org\x7f"),
                "hello", kControlInSender},
        Hostile{"LineBreakInServer", to() << QStringLiteral("--server") << QStringLiteral("127.0.0.1\r\n"),
                "hello", QStringLiteral("Server: エラー: SMTPサーバに改行などの制御文字は使えません。")},
        Hostile{"LineBreakInPhoneBookName",
                {QStringLiteral("-b"), QStringLiteral("Taro\r\n")},
                "hello",
                QStringLiteral("電話帳エラー: 名前に改行などの制御文字は使えません。")},
        Hostile{"LineBreakInAttachmentName", to(), "hello",
                QStringLiteral("添付ファイルエラー: ファイル名に改行などの制御文字は使えません。"),
                [](const TempHome& home, QProcess* p) {
                    const QString name = QStringLiteral("a\r\nContent-Type: text-html.txt");
                    if (!p)
                        home.write(name, "x");
                    return QStringList{QStringLiteral("-a"), home.path(name)};
                }},
        // Longer than "RCPT TO:<…>" and "MAIL FROM:<…>" carry in a command line of 253 bytes.
        Hostile{"DestinationOf244Bytes", to(QString(232, u'd') + QStringLiteral("@example.org")), "hello",
                QStringLiteral("アドレスエラー: メールアドレスが長すぎます（243バイトまで）。")},
        Hostile{"DestinationLongerThanAPath", to(QString(300, u'd') + QStringLiteral("@example.org")),
                "hello", QStringLiteral("アドレスエラー: メールアドレスが長すぎます（243バイトまで）。")},
        Hostile{"SenderOf242Bytes",
                to() << QStringLiteral("--from") << QString(230, u's') + QStringLiteral("@example.org"),
                "hello", QStringLiteral("Form: エラー: 送信者アドレスが長すぎます（241バイトまで）。")},
        // Bodies without bound.
        Hostile{"BodyFromDevZero",
                to() << QStringLiteral("/dev/zero"),
                {},
                QStringLiteral("メッセージエラー: /dev/zero は通常のファイルではありません。")},
        Hostile{"BodyFromADirectory",
                to(),
                {},
                QStringLiteral("メッセージエラー: %1folder は通常のファイルではありません。"),
                [](const TempHome& home, QProcess* p) {
                    if (!p)
                        QDir(home.dir()).mkdir(QStringLiteral("folder"));
                    return QStringList{home.path(QStringLiteral("folder"))};
                }},
        Hostile{"BodyFromANamedPipe",
                to(),
                {},
                QStringLiteral("メッセージエラー: %1pipe は通常のファイルではありません。"),
                [](const TempHome& home, QProcess* p) {
                    if (!p)
                        ::mkfifo(QFile::encodeName(home.path(QStringLiteral("pipe"))).constData(), 0600);
                    return QStringList{home.path(QStringLiteral("pipe"))};
                }},
        Hostile{"EndlessStandardInput",
                to(),
                {},
                kTooLarge,
                [](const TempHome&, QProcess* p) {
                    if (p)
                        p->setStandardInputFile(QStringLiteral("/dev/zero"));
                    return QStringList{};
                }},
        Hostile{"BodyFileOneByteOverTheBound",
                to(),
                {},
                kTooLarge,
                [](const TempHome& home, QProcess* p) {
                    if (p)
                        return QStringList{};
                    return QStringList{sparseFile(home, QStringLiteral("big.txt"), text::kMaxBodyBytes + 1)};
                }},
        Hostile{"StandardInputFileOverTheBound",
                to(),
                {},
                kTooLarge,
                [](const TempHome& home, QProcess* p) {
                    if (p)
                        p->setStandardInputFile(home.path(QStringLiteral("big.txt")));
                    else
                        sparseFile(home, QStringLiteral("big.txt"), text::kMaxBodyBytes + 1);
                    return QStringList{};
                }}),
    support::caseName);
} // namespace

namespace
{

// The longest addresses that reach the server whole go out byte for byte.
TEST_F(CliTest, AddressesAtTheLimitGoOutWhole)
{
    const QByteArray destination = QByteArray(231, 'd') + "@example.org"; // 243 bytes
    const QByteArray sender = QByteArray(229, 's') + "@example.org";      // 241 bytes
    configure(sender, "127.0.0.1");
    peer::ScriptedPeer server(peer::smtpAccepting(1));
    const RunResult r = run({QStringLiteral("-t"), QString::fromLatin1(destination), QStringLiteral("--port"),
                             QString::number(server.port())},
                            "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(server.finished());
    EXPECT_TRUE(server.lines(0).contains("MAIL FROM:<" + sender + '>'));
    EXPECT_TRUE(server.lines(0).contains("RCPT TO:<" + destination + '>'));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].to, "To : " + destination);
}

enum class Full { Tmpfs, SizeLimit };
void PrintTo(Full f, std::ostream* os)
{
    *os << (f == Full::Tmpfs ? "FilledTmpfs" : "FileSizeLimit");
}

class FullDiskLogTest : public CliTest, public ::testing::WithParamInterface<Full>
{
};

// The message goes out, its record cannot be written: the log keeps what it had (no half
// record for the next one to follow), the failure is reported, "送信完了" is not claimed, and
// the run exits 1.
TEST_P(FullDiskLogTest, LeavesTheLogWholeAndExitsOne)
{
    std::unique_ptr<SmallTmpfs> tmpfs;
    QString homeDir = home.dir();
    if (GetParam() == Full::Tmpfs) {
        tmpfs = std::make_unique<SmallTmpfs>();
        if (!tmpfs->mounted())
            GTEST_SKIP() << tmpfs->error().toStdString() << " (the FileSizeLimit case covers this)";
        homeDir = tmpfs->dir();
    }
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        if (tmpfs)
            tmpfs->write(name, bytes);
        else
            home.write(name, bytes);
    };
    const QString logPath = homeDir + QStringLiteral("Quillpod.log");
    const QByteArray old = "Quillpod Log=======2026/12/20 9:05:07==========\r\nResult: Succeed\r\n"
                           "To : a@b.jp\r\nPIN: #\r\nFrom: me@example.org\r\nServer: s\r\nold\r\n" +
                           QByteArray(41, '=') + "\r\n\r\n";
    write(QStringLiteral("Quillpod.Ini"),
          "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\n");
    write(QStringLiteral("Quillpod.log"), old);
    // The record outgrows what is left of the log's last page on the tmpfs: part of it fits.
    QByteArray body;
    for (int i = 0; i < 60; ++i)
        body += QByteArray(98, char('a' + i % 26)) + "\r\n";

    peer::ScriptedPeer server(peer::smtpAccepting(1));
    std::function<void(QProcess&)> prepare;
    if (tmpfs)
        tmpfs->fill();
    else
        prepare = [&](QProcess& p) {
            p.setChildProcessModifier(FileSizeLimit::childLimit(old.size() + 100));
        };
    const RunResult r =
        run({QStringLiteral("--home"), homeDir, QStringLiteral("-t"), QString::fromLatin1(kDestination),
             QStringLiteral("--whole"), QStringLiteral("--port"), QString::number(server.port())},
            body, {}, 30000, prepare);
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(server.finished()) << "the message still goes out";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errText(),
              QStringLiteral("%1 に書き込めません\n"
                             "quillpod-send: sent, but 1 log record(s) could not be written to %1\n")
                  .arg(logPath));
    QFile f(logPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
}

INSTANTIATE_TEST_SUITE_P(Cli, FullDiskLogTest, ::testing::Values(Full::Tmpfs, Full::SizeLimit),
                         [](const auto& test) {
                             return std::string(test.param == Full::Tmpfs ? "FilledTmpfs" : "FileSizeLimit");
                         });

} // namespace
