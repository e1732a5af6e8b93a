// The two ways an attachment goes out: line by line with a report per send and per base64 line
// (a listener that takes codes 2 and 7), or in large blocks when nobody reads those. Whatever
// the file and the encoding, the server must receive the same bytes both ways, and the line
// path's reports must describe exactly what went to the wire.
#include "MailHarness.h"
#include "RecordingSink.h"
#include "mail/Encoders.h"
#include "mail/SendMail.h"
#include "support/ScriptedPeer.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace mail;

namespace
{

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// The dot and line-end rule written the plain way, one byte at a time: a "." at a line start
// is doubled, a bare CR or LF becomes CR LF, and an open last line is closed.
QByteArray referenceTransparency(const QByteArray& data)
{
    QByteArray out;
    bool lineStart = true;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        lineStart = false;
        out += c;
    }
    if (!lineStart)
        out += "\r\n";
    return out;
}

struct FileCase {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

// How the listener is set: the line path, no listener at all, and the command-line sender's
// quiet listener (failures and the attachment's start only).
enum class Listener { Everything, None, FailuresOnly };

struct Sent {
    QByteArray wire; // all the peer received
    QByteArray data; // the data phase, without the final "."
    std::vector<mailtest::Report> infos;
    bool ok = false;
};

Sent sendWith(const QByteArray& path, quint8 encoding, Listener listener)
{
    Sent sent;
    peer::ScriptedPeer server(peer::smtpAccepting());
    SendMail mail;
    mailtest::fillSimpleMessage(mail, server.port());
    mail.Attachments = {path};
    auto options = std::make_unique<TAttachmentOptions>();
    options->Path = path;
    options->Encoding = encoding;
    mail.setAttachmentOptions(1, std::move(options));
    int done = 0;
    mail.OnDone = [&](QObject*) { ++done; };
    if (listener != Listener::None)
        mail.OnMailInfo = [&](QObject*, SendMailInfo info, const QByteArray& text) {
            sent.infos.push_back({info, text});
        };
    if (listener == Listener::FailuresOnly)
        mail.setMailInfoCodes(quint16(1u << Info_AttachmentStart | 1u << Info_AttachmentFailed));
    mail.setAction(TMailAction::Send_Mail);
    sent.ok =
        peer::pumpUntil([&] { return done > 0 && server.finished(); }, 20000) && mail.LastError == Err_None;
    sent.wire = server.received();
    sent.data = server.data().value(0);
    return sent;
}

// The texts of code 2 between the go-ahead after DATA and the final ".": what the component
// says it sent in the data phase, before the dots. The final "." is the last send but QUIT
// (a plain-text line "." is reported with the same text).
QByteArray reportedData(const std::vector<mailtest::Report>& infos)
{
    QByteArrayList sends;
    bool inData = false;
    for (const auto& r : infos) {
        if (r.code == Info_Reply && r.text.startsWith("354"))
            inData = true;
        else if (r.code == Info_Sending && inData)
            sends << r.text;
    }
    EXPECT_GE(sends.size(), 2);
    EXPECT_EQ(sends.value(sends.size() - 1), "QUIT\r\n");
    EXPECT_EQ(sends.value(sends.size() - 2), ".\r\n");
    sends.resize(std::max<qsizetype>(0, sends.size() - 2));
    return sends.join();
}

class BlockPath : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(BlockPath, SameWireWithAndWithoutListenerForEveryEncoding)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("file.dat"), GetParam().bytes);
    for (quint8 encoding :
         {kEncodingAuto, kEncodingBase64, kEncodingQuotedPrintable, kEncodingPlainText, kEncodingUuencode}) {
        SCOPED_TRACE(int(encoding));
        const Sent lines = sendWith(path, encoding, Listener::Everything);
        ASSERT_TRUE(lines.ok);
        const Sent blocks = sendWith(path, encoding, Listener::None);
        ASSERT_TRUE(blocks.ok);
        const Sent quiet = sendWith(path, encoding, Listener::FailuresOnly);
        ASSERT_TRUE(quiet.ok);
        EXPECT_EQ(blocks.wire.toStdString(), lines.wire.toStdString());
        EXPECT_EQ(quiet.wire.toStdString(), lines.wire.toStdString());
        // The reports of the line path are the data as it was before the dots went in.
        EXPECT_EQ(referenceTransparency(reportedData(lines.infos)).toStdString(), lines.data.toStdString());
        // The quiet listener hears only the codes it asked for.
        for (const auto& r : quiet.infos)
            EXPECT_EQ(r.code, Info_AttachmentStart) << int(r.code);
        EXPECT_EQ(quiet.infos.size(), 1u);
    }
}

QByteArray linesOf(qsizetype count, qsizetype length, const char* end)
{
    QByteArray out;
    for (qsizetype i = 0; i < count; ++i)
        out += QByteArray(length, char('a' + i % 26)) + end;
    return out;
}

// Around the large block (61560 bytes): a CR as its last byte and the LF as the next block's
// first, a dot line right after, and a line longer than a send line across the boundary.
QByteArray acrossLargeBlock()
{
    QByteArray out = linesOf(810, 74, "\r\n"); // 810 * 76 = 61560
    out.chop(1);                               // the CR ends the block, its LF starts the next
    out += "\n.dot after the boundary\r\n" + QByteArray(300, 'L') + "\n";
    out += randomBytes(5000, 3);
    return out;
}

// 71 letters fill a Quoted-Printable line, so the "." after them begins the next one; a byte
// count that leaves 14 for the last uuencoded line makes that line begin with "." (32 + 14).
QByteArray dotsAfterSoftBreaks()
{
    QByteArray out;
    for (int i = 0; i < 40; ++i)
        out += QByteArray(71, 'q') + ".";
    return out.left(45 * 10 + 14);
}

// Quoted-Printable lines that end exactly with the first large block (61560 bytes = 34 lines
// of an escape and 68 letters + 834 lines of 71 letters), so that the "." beginning the next
// line is the next block's first byte.
QByteArray dotAfterBreakAtBlockEnd()
{
    QByteArray out;
    for (int i = 0; i < 34; ++i)
        out += "=" + QByteArray(68, 'e');
    out += QByteArray(834 * 71, 'l');
    Q_ASSERT(out.size() == 61560);
    return out + ".after the block" + QByteArray(200, 'z');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockPath,
    ::testing::Values(FileCase{"empty", {}}, FileCase{"linesOfExactly76", linesOf(60, 76, "\r\n")},
                      FileCase{"lfEndings", linesOf(40, 20, "\n")},
                      FileCase{"crEndings", linesOf(40, 20, "\r")},
                      FileCase{"mixedEndings", "one\r\ntwo\nthree\rfour\r\r\n\n\rfive"},
                      FileCase{"dotsAtLineStarts", ".\r\n..two\n.\r...\r\nx.y\r\n.last"},
                      FileCase{"noFinalNewline", "just one line without an end"},
                      FileCase{"dotsAfterSoftBreaks", dotsAfterSoftBreaks()},
                      FileCase{"binaryAcrossBlocks", randomBytes(2 * 61560 + 57 * 3 + 2, 7)},
                      FileCase{"textAcrossBlocks", acrossLargeBlock()},
                      FileCase{"dotAfterBreakAtBlockEnd", dotAfterBreakAtBlockEnd()}),
    support::caseName);

// The encoders on their own: a sink that takes no reports gets the same bytes as one that
// takes them all, while the block path makes far fewer sends.
class QuietSink : public RecordingSink
{
public:
    bool wantsInfo(quint8) const override { return false; }
    void sendLines(QByteArrayView lines) override { sendBytes(lines); }
};

TEST(BlockPathEncoders, QuietSinkGetsTheSameBytesInFewerSends)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("big.bin"), randomBytes(3 * 61560 + 100, 11));
    using Part = bool (AttachmentEncoder::*)(const PartHeader&);
    for (Part part : {&AttachmentEncoder::SendBase64Part, &AttachmentEncoder::SendQuotedPrintablePart,
                      &AttachmentEncoder::SendPlainTextPart, &AttachmentEncoder::SendUuencodedPart}) {
        RecordingSink loud;
        QuietSink quiet;
        AttachmentEncoder a(loud, kTestBoundary), b(quiet, kTestBoundary);
        const PartHeader header{path, {}, "attachment", {}, "application/octet-stream"};
        ASSERT_TRUE((a.*part)(header));
        ASSERT_TRUE((b.*part)(header));
        EXPECT_EQ(quiet.wire, loud.wire);
        EXPECT_LT(quiet.sends * 5, loud.sends);
    }
}

} // namespace
