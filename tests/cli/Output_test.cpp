// What quillpod-send prints while it sends (-v, -q, the progress of an attachment on a
// terminal) and the attachments it sends.
#include "CliFixture.h"

#include "support/RealSmtpServer.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace clitest;

namespace
{

// Each test gets its own server, and SetUp points the configured sender at the loopback address. A
// fatal failure in SetUp makes GoogleTest skip the test body, so no test runs quillpod-send
// against a server that did not start.
class OutputTest : public CliTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        configure(kSender, "127.0.0.1");
    }
    // Asks the running server for its port, so it must not be called before SetUp has passed.
    // Tests append their own options to the list it returns.
    QStringList to() const
    {
        return {QStringLiteral("-t"), QString::fromLatin1(kDestination), QStringLiteral("--port"),
                QString::number(server.port())};
    }
    RealSmtpServer server;
};

struct Mode {
    const char* name;
    QStringList args;
    // Compared as whole lines, while absent is searched for as substrings. An empty list is a
    // stricter demand: standard error must then hold nothing at all.
    QStringList present; // lines standard error holds
    QStringList absent;  // texts it must not hold
};
void PrintTo(const Mode& c, std::ostream* os)
{
    *os << c.name;
}

class OutputModeTest : public OutputTest, public ::testing::WithParamInterface<Mode>
{
};

TEST_P(OutputModeTest, StandardErrorCarriesWhatTheModeAsksFor)
{
    const Mode& c = GetParam();
    // The CRLF in the body makes two lines, which the Verbose row expects as two separate "C: "
    // entries. That row also forbids a carriage return anywhere in the output, so the line ends of
    // the protocol must not show through.
    const RunResult r = run(to() + c.args, sjis("本文\r\nです"));
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // Looking a line up in the split list demands equality, so the two trailing spaces of the
    // X-Mailer entry count.
    const QStringList lines = r.errText().split(u'\n');
    for (const QString& line : c.present)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << " not in:\n" << r.errText().toStdString();
    for (const QString& text : c.absent)
        EXPECT_FALSE(r.errText().contains(text)) << text.toStdString();
    if (c.present.isEmpty()) {
        EXPECT_TRUE(r.err.isEmpty()) << r.errText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputModeTest,
    ::testing::Values(
        Mode{"Default", {}, {QStringLiteral("送信完了")}, {QStringLiteral("S: "), QStringLiteral("C: ")}},
        Mode{"Quiet", {QStringLiteral("-q")}, {}, {}},
        // Replies and what is sent, line by line, the body in the terminal's encoding.
        Mode{"Verbose",
             {QStringLiteral("--verbose")},
             {QStringLiteral("S: 220 quillpod-test aiosmtpd"),
              QStringLiteral("C: MAIL FROM:<sender20@example.org>"),
              QStringLiteral("C: RCPT TO:<09012345678@jp-t.ne.jp>"), QStringLiteral("C: DATA"),
              QStringLiteral("C: X-Mailer: Quillpod Version1.41  "), QStringLiteral("C: 本文"),
              QStringLiteral("C: です"), QStringLiteral("C: ."), QStringLiteral("C: QUIT"),
              QStringLiteral("S: 221 Bye"), QStringLiteral("送信完了")},
             {QStringLiteral("\r")}}),
    support::caseName);

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The upper bound
// is exclusive: values run from 0 to 255 and cover every byte an attachment may hold.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(8);
    for (char& c : b)
        c = char(gen.bounded(256));
    return b;
}

// The base64 part of a multipart message, decoded.
QByteArray base64PartOf(const QByteArray& content)
{
    const qsizetype marker = content.indexOf("Content-Transfer-Encoding: base64");
    if (marker < 0)
        return {};
    // The first blank line after the marker ends the part's headers, and the next boundary line
    // ends its data. With start at 100 and end at 500, the data is the 396 bytes from 104 on. A
    // missing piece gives an empty result, which cannot equal the attachment.
    const qsizetype start = content.indexOf("\r\n\r\n", marker);
    const qsizetype end = content.indexOf("\r\n--", start);
    if (start < 0 || end < 0)
        return {};
    return QByteArray::fromBase64(content.mid(start + 4, end - start - 4).replace("\r\n", ""));
}

TEST_F(OutputTest, AttachmentGoesWithTheFirstMessageOnlyWithoutProgressOffATerminal)
{
    const QByteArray file = randomBytes(200000);
    home.write(QStringLiteral("photo.bin"), file);
    // Long enough for --split to make three messages, the count asserted below before the messages
    // are indexed.
    const QByteArray body(800, 'p');
    const RunResult r = run(to() << QStringLiteral("--split") << QStringLiteral("-a")
                                 << home.path(QStringLiteral("photo.bin")),
                            body);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_FALSE(r.errText().contains(u'%')) << r.errText().toStdString();
    ASSERT_EQ(server.messages().size(), 3);
    const QByteArray first = server.messages()[0].content;
    EXPECT_TRUE(first.contains("name=\"photo.bin\"")) << first.left(2000).constData();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes of binary data.
    EXPECT_TRUE(base64PartOf(first) == file);
    for (int k = 1; k < 3; ++k)
        EXPECT_FALSE(server.messages()[k].content.contains("multipart")) << "part " << k + 1;
}

// Progress appears only when standard error is a terminal: run with a pseudo-terminal there.
TEST_F(OutputTest, AttachmentProgressIsShownOnATerminal)
{
    home.write(QStringLiteral("photo.bin"), randomBytes(300000));
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    const QByteArray slaveName = ::ptsname(master);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray terminal;
    // Reads until nothing is left. The master is non-blocking, so an empty terminal ends the loop
    // with an error instead of stalling the run. Draining during the run matters too: a terminal's
    // buffer is finite, and a full one would block the child's writes.
    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            terminal.append(buf, n);
    };
    const RunResult r = run(
        to() << QStringLiteral("-a") << home.path(QStringLiteral("photo.bin")), "with a photo",
        [&](QProcess&) { drain(); }, 30000,
        [&](QProcess& p) {
            // Runs in the child between fork and exec, where only async-signal-safe calls are
            // allowed. That is why the name is prepared beforehand and only open and dup2 are
            // called here. Standard output keeps the redirection set up by QProcess.
            p.setChildProcessModifier([slaveName] {
                const int fd = ::open(slaveName.constData(), O_RDWR | O_NOCTTY);
                if (fd >= 0)
                    ::dup2(fd, STDERR_FILENO);
            });
        });
    // Fetches what the child wrote after the last callback, which includes the final status text.
    // It has to come before the master is closed.
    drain();
    ::close(master);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0);
    // The terminal turns each "\n" written into "\r\n", hence the "\r\n" expected before the
    // status text. A bare "\r" in front of the file name returns to the start of the line to
    // redraw it.
    const QString shown = QString::fromUtf8(terminal);
    EXPECT_TRUE(shown.contains(QStringLiteral("\rphoto.bin: 100%"))) << shown.toStdString();
    // The first figure depends on how much is sent before the first update, so 0% and 1% are both
    // accepted.
    EXPECT_TRUE(shown.contains(QStringLiteral("\rphoto.bin: 0%")) ||
                shown.contains(QStringLiteral("\rphoto.bin: 1%")))
        << shown.toStdString();
    // The progress line is ended before the status text.
    EXPECT_TRUE(shown.contains(QStringLiteral("100%\r\n送信完了"))) << shown.toStdString();
    ASSERT_EQ(server.messages().size(), 1);
}

} // namespace
