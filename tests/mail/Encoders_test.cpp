#include "QpReference.h"
#include "RecordingSink.h"

#include "mail/Encoders.h"
#include "platform/Codec.h"

#include <QRandomGenerator>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace mail;

namespace
{

// Every byte value, in an order that is not sorted, reproducible.
QByteArray binaryBytes(qsizetype size, quint32 seed = 7)
{
    QRandomGenerator gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

QByteArray crlfJoin(std::initializer_list<QByteArray> lines)
{
    QByteArray out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

QList<QByteArray> wireLines(const QByteArray& wire)
{
    QList<QByteArray> lines = wire.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "output ends without a line end";
    lines.removeLast();
    for (auto& l : lines) {
        EXPECT_TRUE(l.endsWith('\r')) << "bare LF in " << l.toStdString();
        l.chop(1);
    }
    return lines;
}

const QByteArray kDelimiter = "--" + kTestBoundary;

// ---------------------------------------------------------------------------------------
// base64

struct Base64Case {
    const char* name;
    qsizetype size;
    std::vector<int> lineLengths; // data lines only
    const char* tail;             // how the last data line ends ("" when no padding)
};

class Base64Sizes : public ::testing::TestWithParam<Base64Case>
{
};

TEST_P(Base64Sizes, LinesOf76WithPaddingAndReports)
{
    const Base64Case& c = GetParam();
    FixtureDir dir;
    const QByteArray bytes = binaryBytes(c.size);
    const QByteArray path = dir.file(QStringLiteral("photo.jpg"), bytes);
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendBase64Part({path, {}, "attachment", {}, "application/octet-stream"}));

    const QByteArray header = crlfJoin(
        {kDelimiter, "Content-Type: application/octet-stream; name=\"photo.jpg\"",
         "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"photo.jpg\"", ""});
    ASSERT_TRUE(sink.wire.startsWith(header));
    const QList<QByteArray> data = wireLines(sink.wire.mid(header.size()));
    std::vector<int> lengths;
    QByteArray joined;
    for (const auto& l : data) {
        lengths.push_back(int(l.size()));
        joined += l;
    }
    EXPECT_EQ(lengths, c.lineLengths);
    if (!data.isEmpty()) {
        EXPECT_TRUE(data.last().endsWith(c.tail));
        EXPECT_FALSE(data.last().endsWith(QByteArray(c.tail) + "="));
    }
    EXPECT_EQ(QByteArray::fromBase64(joined, QByteArray::AbortOnBase64DecodingErrors), bytes);
    EXPECT_EQ(joined, bytes.toBase64());

    // 5 with the path, 6 with the size, 7 after each full line and once more at the end.
    std::vector<InfoReport> expected{{Info_AttachmentStart, path},
                                     {Info_AttachmentSize, QByteArray::number(c.size)}};
    for (qsizetype done = 57; done <= c.size; done += 57)
        expected.push_back({Info_AttachmentProgress, QByteArray::number(done)});
    expected.push_back({Info_AttachmentProgress, QByteArray::number(c.size)});
    EXPECT_EQ(sink.infos, expected);
}

std::vector<int> lines76(int full, std::vector<int> rest = {})
{
    std::vector<int> v(full, 76);
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Sizes,
    ::testing::Values(Base64Case{"empty", 0, {}, ""}, Base64Case{"oneByte", 1, {4}, "=="},
                      Base64Case{"twoBytes", 2, {4}, "="}, Base64Case{"oneLine", 57, lines76(1), ""},
                      Base64Case{"lineAndOne", 58, lines76(1, {4}), "=="},
                      Base64Case{"lineAndTwo", 59, lines76(1, {4}), "="},
                      Base64Case{"oneBlock", 2280, lines76(40), ""},
                      Base64Case{"blockAndOne", 2281, lines76(40, {4}), "=="},
                      // Two whole blocks, then three lines and 2 bytes read from the rest.
                      Base64Case{"blocksAndRest", 2 * 2280 + 3 * 57 + 2, lines76(83, {4}), "="}),
    support::caseName);

TEST(Base64Part, AbortStopsBeforeTheNextLineWithoutClosingReport)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("big.bin"), binaryBytes(57 * 10));
    RecordingSink sink;
    sink.abortAfterSends(5 + 4); // the five header lines, then four data lines
    AttachmentEncoder enc(sink, kTestBoundary);
    EXPECT_TRUE(enc.SendBase64Part({path, {}, "attachment", {}, "application/octet-stream"}));
    EXPECT_EQ(sink.sends, 9);
    // Progress covers the lines sent, and no closing report with the file size follows.
    const auto progress = sink.infosOf(Info_AttachmentProgress);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), "228");
}

// ---------------------------------------------------------------------------------------
// Quoted-Printable

QByteArray qpHeader(const QByteArray& fileName)
{
    return crlfJoin({kDelimiter, "Content-Type: text/plain; name=\"" + fileName + "\"",
                     "Content-Transfer-Encoding: Quoted-Printable",
                     "Content-Disposition: attachment; filename=\"" + fileName + "\"", ""});
}

struct QpCase {
    const char* name;
    QByteArray file;
    QByteArray body; // what follows the header
};

class QuotedPrintableBytes : public ::testing::TestWithParam<QpCase>
{
};

TEST_P(QuotedPrintableBytes, ExactOutput)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("notes.txt"), GetParam().file);
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendQuotedPrintablePart({path, {}, "attachment", {}, "text/plain"}));
    EXPECT_EQ(sink.wire, qpHeader("notes.txt") + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableBytes,
    ::testing::Values(
        QpCase{"empty", "", "\r\n"},
        // 71 letters reach the limit: a soft break, then the other 29, then the empty line.
        QpCase{"hundredA", QByteArray(100, 'a'),
               QByteArray(71, 'a') + "=\r\n" + QByteArray(29, 'a') + "\r\n"},
        QpCase{"exactly71", QByteArray(71, 'a'), QByteArray(71, 'a') + "=\r\n\r\n"},
        QpCase{"crlfStaysOnTheLine", "one\r\ntwo", "one=0D=0Atwo\r\n"},
        QpCase{"blankTabEquals", "a b\tc=d", "a=20b=09c=3Dd\r\n"},
        QpCase{"highAndControlBytes", QByteArray("\x00\x7f\x80\xff~!", 6), "=00=7F=80=FF~!\r\n"},
        // An escape that crosses 70 stays whole: 69 letters + "=3D" is a line of 72.
        QpCase{"escapeNeverSplit", QByteArray(69, 'a') + "=" + "b", QByteArray(69, 'a') + "=3D=\r\nb\r\n"},
        QpCase{"escapeEndsAt73", QByteArray(70, 'a') + "\xe9", QByteArray(70, 'a') + "=E9=\r\n\r\n"}),
    support::caseName);

// Reads Quoted-Printable back; fails the test on anything the encoder must not produce.
QByteArray decodeQp(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            EXPECT_TRUE(c >= 33 && c <= 126) << "raw byte " << int(c) << " at " << i;
            out += c;
            continue;
        }
        const QByteArray next = text.mid(i + 1, 2);
        if (next == "\r\n") {
            i += 2;
            continue;
        }
        bool ok = false;
        out += char(next.toInt(&ok, 16));
        EXPECT_TRUE(ok && next == next.toUpper()) << "bad escape at " << i;
        i += 2;
    }
    return out;
}

TEST(QuotedPrintablePart, BlockBoundariesLeaveNoTraceAndLinesStayInBounds)
{
    FixtureDir dir;
    const QByteArray bytes = binaryBytes(5 * 2048 + 333, 11);
    const QByteArray path = dir.file(QStringLiteral("mixed.bin"), bytes);
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(
        enc.SendQuotedPrintablePart({path, "mixed.bin", "attachment", {}, "application/octet-stream"}));
    const QByteArray header =
        crlfJoin({kDelimiter, "Content-Type: application/octet-stream; name=\"mixed.bin\"",
                  "Content-Transfer-Encoding: Quoted-Printable",
                  "Content-Disposition: attachment; filename=\"mixed.bin\"", ""});
    ASSERT_TRUE(sink.wire.startsWith(header));
    ASSERT_TRUE(sink.wire.endsWith("\r\n"));
    const QByteArray body = sink.wire.mid(header.size(), sink.wire.size() - header.size() - 2);

    // The same bytes encoded in one call give the same text: the line carries over.
    RecordingSink whole;
    AttachmentEncoder oneCall(whole, kTestBoundary);
    oneCall.EncodeQuotedPrintable(bytes.constData(), bytes.size());
    EXPECT_EQ(body, whole.wire);
    // header + six 2048-byte reads, each one sendBytes, + the closing empty line
    EXPECT_EQ(sink.sends, 5 + 6 + 1);

    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        EXPECT_TRUE(l.endsWith("=\r")) << "line " << i << " is not a soft break";
        EXPECT_GE(l.size() - 2, 71) << "line " << i;
        EXPECT_LE(l.size() - 2, 73) << "line " << i;
    }
    EXPECT_EQ(decodeQp(body), bytes);
}

// Records like RecordingSink and checks the choice of each block's send: sendText (no look for
// line starts on the way out) exactly when no line inside the block begins with ".".
class QpSendChoiceSink : public RecordingSink
{
public:
    void sendBytes(QByteArrayView bytes) override
    {
        EXPECT_TRUE(bytes.contains("\r\n.")) << "a block without a dot line went the slow way";
        RecordingSink::sendBytes(bytes);
    }
    void sendText(QByteArrayView text) override
    {
        EXPECT_FALSE(text.contains("\r\n.")) << "a dot line inside a block sent as text";
        RecordingSink::sendBytes(text);
    }
};

// EncodeQuotedPrintable fed `bytes` in pieces of the given sizes (repeating the last one),
// starting with `length` on the line; the text and the line length it leaves.
std::pair<QByteArray, int> encodeInPieces(const QByteArray& bytes, int length,
                                          const std::vector<qsizetype>& pieces)
{
    QpSendChoiceSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    enc.QpLineLength = length;
    qsizetype pos = 0;
    for (size_t k = 0; pos < bytes.size(); ++k) {
        const qsizetype n = std::min(pieces[std::min(k, pieces.size() - 1)], bytes.size() - pos);
        // Each piece in an array of its own size, so that a read past the piece is a read past
        // the array (AddressSanitizer reports it).
        const std::unique_ptr<char[]> piece(new char[size_t(n)]);
        std::memcpy(piece.get(), bytes.constData() + pos, size_t(n));
        enc.EncodeQuotedPrintable(piece.get(), n);
        pos += n;
    }
    return {sink.wire, enc.QpLineLength};
}

QByteArray repeated(QByteArrayView unit, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct QpTrickyCase {
    std::string name;
    QByteArray bytes;
};

// Inputs where a faster encoder could part from the rule: a line that reaches 70, 71, 75 or 76
// with a literal or an escape, blanks, tabs and "=" before a line end and at the end of the
// data, bare CR and LF, every byte value, 8-bit text, long runs of one kind, an escape at every
// offset of a word.
std::vector<QpTrickyCase> qpTrickyCases()
{
    std::vector<QpTrickyCase> cases = {
        {"empty", {}},
        {"oneLiteral", "a"},
        {"oneEscape", "="},
        {"blankBeforeCrLf", "end of line \r\nnext\t\r\n"},
        {"tabAtEnd", "trailing\t"},
        {"blankAtEnd", "trailing "},
        {"equalsBeforeCrLf", "a=\r\nb=\r\n="},
        {"bareCrAndLf", "one\rtwo\nthree\n\rfour\r\r\n\n"},
        {"rangeEdges", QByteArray("\x20\x21\x7e\x7f\x3c\x3d\x3e\x00\xff\x80", 10)},
        {"shiftJisText", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 ASCII \x82\xa0"},
        {"dotsAtLineStarts", repeated(QByteArray(71, '.'), 4)},
        {"literalRun10000", QByteArray(10000, 'a')},
        {"equalsRun10000", QByteArray(10000, '=')},
        {"highRun10000", QByteArray(10000, '\xe9')},
        {"alternating", repeated("a=", 3000)},
        {"crlfLines", repeated("short line\r\n", 500)},
        {"literalThenTwoEscapes", repeated(QByteArray(69, 'x') + " \t", 50)},
    };
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    cases.push_back({"everyByte", all + all + all});
    // Lines that end exactly on and around the break, with a literal or an escape last.
    for (const int n : {69, 70, 71, 72, 74, 75, 76, 77, 141, 142, 143, 144}) {
        for (const char* tail : {"", "=", " ", "\xff", "b"})
            cases.push_back({"run" + std::to_string(n) + " then [" + tail + "]",
                             QByteArray(n, 'm') + tail + QByteArray(n, 'n')});
    }
    // One escape at every offset 0..80, so it falls on every position of an eight-byte word
    // and of a line.
    QByteArray offsets;
    for (int k = 0; k <= 80; ++k)
        offsets += QByteArray(k, 'q') + '=' + QByteArray(80 - k, 'r');
    cases.push_back({"escapeAtEveryOffset", offsets});
    return cases;
}

TEST(QuotedPrintableEncoder, MatchesTheByteByByteRuleOnTrickyInputs)
{
    // Whole, and in pieces that cut words, lines and escapes at every kind of place.
    const std::vector<std::vector<qsizetype>> piecings = {
        {1 << 30}, {1}, {7}, {8}, {9}, {71}, {72}, {2048}, {3, 1, 70, 8, 2, 65}};
    for (const QpTrickyCase& c : qpTrickyCases()) {
        for (const int start : {0, 1, 63, 68, 69, 70}) {
            int refLength = start;
            const QByteArray expected = referenceQp(c.bytes, refLength);
            for (const auto& pieces : piecings) {
                const auto [text, length] = encodeInPieces(c.bytes, start, pieces);
                ASSERT_EQ(text, expected) << c.name << ", line at " << start << ", pieces of " << pieces[0];
                ASSERT_EQ(length, refLength) << c.name << ", line at " << start;
            }
        }
    }
}

TEST(QuotedPrintableEncoder, LineLengthOutsideZeroTo70FollowsTheByteRule)
{
    // QpLineLength is the owner's to set: a line past 70 gets its break after one byte, a
    // negative length makes the line that much longer.
    for (const int start : {71, 75, 200, -1, -30}) {
        for (const QByteArray& bytes : {QByteArray("ab"), QByteArray("=b"), QByteArray(90, 'z')}) {
            int refLength = start;
            const QByteArray expected = referenceQp(bytes, refLength);
            const auto [text, length] = encodeInPieces(bytes, start, {1 << 30});
            EXPECT_EQ(text, expected) << start << " " << bytes.toStdString();
            EXPECT_EQ(length, refLength);
        }
    }
}

TEST(QuotedPrintableEncoder, MatchesTheByteByByteRuleOnRandomInputs)
{
    // Inputs drawn from alphabets of different escape densities, so that literal runs of every
    // length meet the break; random piece sizes and starting lengths. Fixed seed, bounded.
    const QByteArray alphabets[] = {
        "abcdefghijklmnopqrstuvwxyz", "abc=", QByteArray("ab \t\r\n\x80\xff", 8), "a.b", {},
    };
    QRandomGenerator gen(15);
    for (int round = 0; round < 400; ++round) {
        const QByteArray& alphabet = alphabets[round % std::size(alphabets)];
        const qsizetype size = gen.bounded(1, 3000);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] =
                alphabet.isEmpty() ? char(gen.bounded(256)) : alphabet[gen.bounded(int(alphabet.size()))];
        std::vector<qsizetype> pieces;
        pieces.reserve(8);
        for (int k = 0; k < 8; ++k)
            pieces.push_back(gen.bounded(1, 200));
        const int start = gen.bounded(71);
        int refLength = start;
        const QByteArray expected = referenceQp(bytes, refLength);
        const auto [text, length] = encodeInPieces(bytes, start, pieces);
        ASSERT_EQ(text, expected) << "round " << round;
        ASSERT_EQ(length, refLength) << "round " << round;
    }
}

// ---------------------------------------------------------------------------------------
// plain text

struct PlainCase {
    const char* name;
    QByteArray file;
    QByteArray body;
};

class PlainTextLines : public ::testing::TestWithParam<PlainCase>
{
};

TEST_P(PlainTextLines, LinesWithCrLfCutTo253)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("README"), GetParam().file);
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendPlainTextPart({path, {}, "attachment", {}, "text/plain"}));
    const QByteArray header = crlfJoin({kDelimiter, "Content-Type: text/plain; name=\"README\"",
                                        "Content-Disposition: attachment; filename=\"README\"", ""});
    EXPECT_EQ(sink.wire, header + GetParam().body);
    EXPECT_EQ(sink.infos, (std::vector<InfoReport>{{Info_AttachmentStart, path}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextLines,
    ::testing::Values(
        PlainCase{"empty", "", ""}, PlainCase{"lastLineWithoutEnd", "one\ntwo", "one\r\ntwo\r\n"},
        PlainCase{"lfCrLfAndLoneCr", "a\nb\r\nc\rd\n", "a\r\nb\r\nc\r\nd\r\n"},
        PlainCase{"emptyLinesKept", "a\n\n\r\n\nb", "a\r\n\r\n\r\n\r\nb\r\n"},
        PlainCase{"line300CutTo253", QByteArray(300, 'x') + "\nnext", QByteArray(253, 'x') + "\r\nnext\r\n"},
        PlainCase{"line253Whole", QByteArray(253, 'y'), QByteArray(253, 'y') + "\r\n"},
        // A line longer than a read block is cut just the same; the next line is intact.
        PlainCase{"lineOverBlock", QByteArray(5000, 'z') + "\r\nend", QByteArray(253, 'z') + "\r\nend\r\n"},
        PlainCase{"controlBytesAndTabs",
                  QByteArray("\ta\x01\x00"
                             "b",
                             5),
                  QByteArray("\ta\x01\x00"
                             "b\r\n",
                             7)}),
    support::caseName);

// The plain-text rule one byte at a time: a line ends at LF, CR LF or a lone CR, goes out cut to
// 253 bytes with CR LF, and a last line without an end still goes out.
QByteArray referencePlainText(const QByteArray& file)
{
    QByteArray out, line;
    bool inLine = false, afterCr = false;
    for (const char c : file) {
        if (c == '\n' && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            out += line.left(253) + "\r\n";
            line.clear();
            inLine = false;
            continue;
        }
        line += c;
        inLine = true;
    }
    if (inLine)
        out += line.left(253) + "\r\n";
    return out;
}

// Gathers like SendMail without a reader of code 2, and checks each gathered send: text with
// no look for line starts exactly when no line in it begins with ".".
class PlainGatherSink : public RecordingSink
{
public:
    bool wantsInfo(quint8) const override { return false; }
    void sendBytes(QByteArrayView bytes) override
    {
        EXPECT_TRUE(bytes.startsWith('.') || bytes.contains("\r\n.")) << "no dot line, yet the slow way";
        RecordingSink::sendBytes(bytes);
    }
    void sendText(QByteArrayView text) override
    {
        EXPECT_FALSE(text.startsWith('.') || text.contains("\r\n.")) << "a dot line sent as text";
        RecordingSink::sendBytes(text);
    }
};

TEST(PlainTextPart, LineByLineAndGatheredMatchTheByteRuleOnRandomFiles)
{
    // Files over several read blocks (2048 line by line, 61560 gathered) of short and long
    // lines, every kind of line end, dots at line starts. Fixed seed, bounded.
    const QByteArray alphabets[] = {"ab\r\n", "abcdefgh.\r", "xy\n\n\r", "a.\r\n",
                                    QByteArray(64, 'q') + "\r\n"};
    QRandomGenerator gen(253);
    for (int round = 0; round < 30; ++round) {
        const QByteArray& alphabet = alphabets[round % std::size(alphabets)];
        QByteArray file;
        const qsizetype size = round < 5 ? 130000 + round : gen.bounded(1, 70000);
        while (file.size() < size) {
            if (gen.bounded(40) == 0)
                file += QByteArray(gen.bounded(200, 700), 'L'); // longer than a send line
            else
                file += alphabet[gen.bounded(int(alphabet.size()))];
        }
        FixtureDir dir;
        const QByteArray path = dir.file(QStringLiteral("t.txt"), file);
        const QByteArray expected = referencePlainText(file);
        RecordingSink lines;
        PlainGatherSink gathered;
        AttachmentEncoder byLine(lines, kTestBoundary), byBlock(gathered, kTestBoundary);
        ASSERT_TRUE(byLine.SendPlainTextPart({path, {}, {}, {}, "text/plain"}));
        ASSERT_TRUE(byBlock.SendPlainTextPart({path, {}, {}, {}, "text/plain"}));
        const QByteArray header = crlfJoin({kDelimiter, "Content-Type: text/plain; name=\"t.txt\"", ""});
        ASSERT_EQ(lines.wire, header + expected) << "round " << round;
        ASSERT_EQ(gathered.wire, header + expected) << "round " << round;
    }
}

TEST(PlainTextPart, AbortedBeforehandSendsAndReportsNothing)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("a.txt"), "text\n");
    RecordingSink sink;
    sink.setAborted(true);
    AttachmentEncoder enc(sink, kTestBoundary);
    EXPECT_TRUE(enc.SendPlainTextPart({path, {}, "attachment", {}, "text/plain"}));
    EXPECT_TRUE(sink.infos.empty());
    EXPECT_TRUE(sink.wire.isEmpty());
}

// ---------------------------------------------------------------------------------------
// uuencode

struct UuNameCase {
    const char* name;
    QString fileName;
    QByteArray optionName; // the record's Name; empty: the file name
    QByteArray ownName;
    QByteArray beginName;
};

class UuencodeNames : public ::testing::TestWithParam<UuNameCase>
{
};

TEST_P(UuencodeNames, OwnNameAndBeginLine)
{
    const UuNameCase& c = GetParam();
    FixtureDir dir;
    const QByteArray path = dir.file(c.fileName, "Cat");
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendUuencodedPart({path, c.optionName, "attachment", {}, "image/jpeg"}));
    EXPECT_EQ(sink.wire,
              crlfJoin({kDelimiter, "Content-Type: application/octet-stream; name=\"" + c.ownName + "\"",
                        "Content-Disposition: attachment; filename=\"" + c.ownName + "\"", "",
                        QByteArray(61, '='), "begin 666 " + c.beginName, "#0V%T", " ", "end"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UuencodeNames,
    ::testing::Values(
        UuNameCase{"photo", QStringLiteral("photo.jpg"), {}, "photo.uue", "photo.jpg"},
        UuNameCase{
            "lastExtensionOnly", QStringLiteral("archive.tar.gz"), {}, "archive.tar.uue", "archive.tar.gz"},
        UuNameCase{"noExtension", QStringLiteral("README"), {}, "README.uue", "README"},
        UuNameCase{"recordName", QStringLiteral("x.bin"), "report.pdf", "report.uue", "report.pdf"}),
    support::caseName);

// In a standard message the begin line stays 7-bit while the headers name the file in full.
TEST(UuencodeStandard, BeginLineIsSevenBit)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("写真😀.jpg"), "Cat");
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    enc.setStandardMessage(true);
    ASSERT_TRUE(enc.SendUuencodedPart({path, {}, "attachment", {}, "image/jpeg"}));
    for (const char c : sink.wire)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << sink.wire.toStdString();
    EXPECT_TRUE(sink.wire.contains("\r\nbegin 666 __________.jpg\r\n#0V%T\r\n")) << sink.wire.toStdString();
    EXPECT_TRUE(sink.wire.contains("filename*=utf-8''%E5%86%99%E7%9C%9F%F0%9F%98%80.uue"))
        << sink.wire.toStdString();
}

struct UuDataCase {
    const char* name;
    QByteArray file;
    QList<QByteArray> lines; // between "begin" and the zero-length line
};

class UuencodeData : public ::testing::TestWithParam<UuDataCase>
{
};

TEST_P(UuencodeData, LinesWithBlankAlphabet)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("d.bin"), GetParam().file);
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendUuencodedPart({path, {}, {}, {}, {}}));
    QByteArray expected = crlfJoin({kDelimiter, "Content-Type: application/octet-stream; name=\"d.uue\"", "",
                                    QByteArray(61, '='), "begin 666 d.bin"});
    for (const auto& l : GetParam().lines)
        expected += l + "\r\n";
    expected += crlfJoin({" ", "end"});
    EXPECT_EQ(sink.wire, expected);
}

QByteArray repeat(const QByteArray& piece, int times)
{
    return piece.repeated(times);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UuencodeData,
    ::testing::Values(
        UuDataCase{"empty", "", {}},
        // 46 bytes: one "M" line, then the character of code 33 and one group padded with blanks.
        UuDataCase{"fortySix", repeat("Cat", 15) + "C", {"M" + repeat("0V%T", 15), "!0R @"}},
        // Zero bits are blanks, never backquotes.
        UuDataCase{"zeroBytes", QByteArray(45, '\0'), {"M" + QByteArray(60, ' ')}},
        UuDataCase{"highBits", QByteArray(3, '\xff'), {"#____"}},
        // 1800 bytes are one block of 40 full lines; the 1801st starts a block of its own.
        UuDataCase{"blockAndOne", QByteArray(1801, '\0'),
                   QList<QByteArray>(40, "M" + QByteArray(60, ' ')) << "! \" @"}),
    support::caseName);

TEST(UuencodeBlock, OneSendPerBlock)
{
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("d.bin"), binaryBytes(1800 * 2 + 50));
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendUuencodedPart({path, {}, "attachment", {}, {}}));
    // four header lines, "=" line, begin, three blocks, blank line, end
    EXPECT_EQ(sink.sends, 4 + 2 + 3 + 2);
}

// ---------------------------------------------------------------------------------------
// part headers

struct HeaderCase {
    const char* name;
    QByteArray optionName, disposition, description, contentType;
    QList<QByteArray> lines; // after the delimiter, before the transfer encoding's data
};

class PartHeaders : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(PartHeaders, ExactLines)
{
    const HeaderCase& c = GetParam();
    FixtureDir dir;
    const QByteArray path = dir.file(QStringLiteral("photo.jpg"), "");
    RecordingSink sink;
    AttachmentEncoder enc(sink, kTestBoundary);
    ASSERT_TRUE(enc.SendPlainTextPart({path, c.optionName, c.disposition, c.description, c.contentType}));
    QByteArray expected = kDelimiter + "\r\n";
    for (const auto& l : c.lines)
        expected += l + "\r\n";
    EXPECT_EQ(sink.wire, expected + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartHeaders,
    ::testing::Values(
        HeaderCase{"allLines",
                   "Holiday.jpg",
                   "inline",
                   "Beach at noon",
                   "image/jpeg",
                   {"Content-Type: image/jpeg; name=\"Holiday.jpg\"",
                    "Content-Disposition: inline; filename=\"photo.jpg\"",
                    "Content-Description: Beach at noon"}},
        HeaderCase{"noDispositionNoDescription",
                   {},
                   {},
                   {},
                   "text/plain",
                   {"Content-Type: text/plain; name=\"photo.jpg\""}},
        // A line break in a value would start a header of its own; quotes would end the parameter.
        HeaderCase{"injectionRefused",
                   "a\"b\\c\r\nBcc: x",
                   "attachment\r\nX-Evil: 1",
                   "one\ntwo",
                   "text/plain\r\n",
                   {"Content-Type: text/plain; name=\"a\\\"b\\\\cBcc: x\"",
                    "Content-Disposition: attachmentX-Evil: 1; filename=\"photo.jpg\"",
                    "Content-Description: onetwo"}},
        // Shift_JIS: the trail byte 0x5C of "表" must not escape the closing quotation mark.
        HeaderCase{"sjisTrailBackslash",
                   QByteArray("\x95\x5c", 2),
                   {},
                   {},
                   "text/plain",
                   {"Content-Type: text/plain; name=\"" + QByteArray("\x95\x5c\x5c") + "\""}}),
    support::caseName);

// ---------------------------------------------------------------------------------------
// files that cannot be read

TEST(UnreadableFiles, EveryEncoderFailsBeforeItsFirstLine)
{
    FixtureDir dir;
    using Part = bool (AttachmentEncoder::*)(const PartHeader&);
    const Part parts[] = {&AttachmentEncoder::SendBase64Part, &AttachmentEncoder::SendQuotedPrintablePart,
                          &AttachmentEncoder::SendPlainTextPart, &AttachmentEncoder::SendUuencodedPart};
    // A FIFO would block the open until a writer comes.
    const QByteArray fifo = dir.missing(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QByteArray paths[] = {dir.missing(QStringLiteral("gone.txt")), dir.dirPath(), QByteArray(), fifo};
    for (Part part : parts) {
        for (const QByteArray& path : paths) {
            RecordingSink sink;
            AttachmentEncoder enc(sink, kTestBoundary);
            EXPECT_FALSE((enc.*part)({path, {}, "attachment", {}, "text/plain"})) << path.toStdString();
            EXPECT_TRUE(sink.wire.isEmpty()) << path.toStdString();
            EXPECT_EQ(sink.infos, (std::vector<InfoReport>{{Info_AttachmentStart, path}}));
        }
    }
}

// ---------------------------------------------------------------------------------------
// detection

struct DetectCase {
    const char* name;
    QByteArray file;
    quint8 encoding;
};

class Detection : public ::testing::TestWithParam<DetectCase>
{
};

TEST_P(Detection, PicksEncodingFromCounts)
{
    FixtureDir dir;
    EXPECT_EQ(DetectEncoding(dir.file(QStringLiteral("f"), GetParam().file)), GetParam().encoding);
}

const QByteArray kSjisText =
    QByteArray("\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\r\n")
        .repeated(20); // 日本語のテキスト

INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(
        DetectCase{"emptyIsText", "", kEncodingPlainText},
        DetectCase{"asciiWithControlBytes", QByteArray("line\tone\r\n\x00\x01\x1b[0m\x7e\n", 18),
                   kEncodingPlainText},
        DetectCase{"line253IsText", QByteArray(253, 'a') + "\r\n" + QByteArray(253, 'b'), kEncodingPlainText},
        // Plain text would cut the line; the denser encoding keeps it whole.
        DetectCase{"line254IsNotText", QByteArray(254, 'a'), kEncodingQuotedPrintable},
        DetectCase{"sjisText", kSjisText, kEncodingBase64},
        DetectCase{"binary", binaryBytes(4000), kEncodingBase64},
        // 2 high bytes and 2 blanks in 60: few enough escapes for Quoted-Printable.
        DetectCase{"denseAsciiFewHigh", QByteArray(28, 'x') + "\xe9 \xe8 " + QByteArray(28, 'y'),
                   kEncodingQuotedPrintable},
        // Across detection blocks: one high byte at the very end of 5000 letters.
        DetectCase{"highByteInLastBlock", QByteArray(5000, 'q') + "\x80", kEncodingQuotedPrintable}),
    support::caseName);

// Text of lines with the given line end whose lengths lead to a line of `longest` bytes that
// straddles the first large read block (61560): the detection measures it across the two reads.
QByteArray linesAcrossTheBlock(qsizetype longest, const QByteArray& end)
{
    QByteArray out;
    while (out.size() + 100 + end.size() < 61560 - longest / 2)
        out += QByteArray(100, 'a') + end;
    out += QByteArray(longest, 'b') + end;
    while (out.size() < 2 * 61560)
        out += QByteArray(200, 'c') + end;
    return out;
}

TEST(Detection, SameAnswerAsTheWholeFileCounts)
{
    // countBytes counts every byte of the whole file, line lengths byte by byte; the detection
    // stops early and measures lines between the line ends it searches for. They must agree.
    std::vector<std::pair<std::string, QByteArray>> files;
    for (const QByteArray& end :
         {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\r\n")})
        for (const qsizetype longest : {253, 254, 1000})
            files.push_back({"longest " + std::to_string(longest) + " end " + end.toHex().toStdString(),
                             linesAcrossTheBlock(longest, end)});
    files.push_back({"lineOf254AtTheEnd", linesAcrossTheBlock(253, "\n") + QByteArray(254, 'z')});
    files.push_back({"lineOf253AtTheEnd", linesAcrossTheBlock(253, "\n") + QByteArray(253, 'z')});
    files.push_back({"highByteAfterALongLine", linesAcrossTheBlock(300, "\r\n") + "\xe9"});
    QRandomGenerator gen(61560);
    for (int round = 0; round < 12; ++round) {
        QByteArray file;
        const qsizetype size = gen.bounded(1, 200000);
        const int highEvery = round % 3 == 0 ? 0 : gen.bounded(5, 400); // 0: no byte of 127 or above
        while (file.size() < size) {
            const int r = gen.bounded(1000);
            if (highEvery && gen.bounded(highEvery) == 0)
                file += char(gen.bounded(127, 256));
            else if (r < 20)
                file += r < 10 ? "\r\n" : (r < 15 ? "\n" : "\r");
            else if (r < 22)
                file += QByteArray(gen.bounded(100, 300), 'w');
            else
                file += char(gen.bounded(1, 127));
        }
        files.push_back({"random " + std::to_string(round), file});
    }
    FixtureDir dir;
    for (const auto& [name, bytes] : files) {
        const QByteArray path = dir.file(QStringLiteral("d"), bytes);
        ByteCounts counts;
        ASSERT_TRUE(countBytes(path, counts));
        EXPECT_EQ(DetectEncoding(path), chooseEncoding(counts)) << name;
    }
}

TEST(Detection, MissingFileIsBase64)
{
    FixtureDir dir;
    EXPECT_EQ(DetectEncoding(dir.missing(QStringLiteral("none"))), kEncodingBase64);
}

struct ChooseCase {
    const char* name;
    ByteCounts counts;
    quint8 encoding;
};

class ChooseRule : public ::testing::TestWithParam<ChooseCase>
{
};

TEST_P(ChooseRule, SmallerSevenBitEncodingWins)
{
    EXPECT_EQ(chooseEncoding(GetParam().counts), GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseRule,
    ::testing::Values(ChooseCase{"sixthEscapedIsQp", {600, 50, 50, 10}, kEncodingQuotedPrintable},
                      ChooseCase{"moreThanSixthIsBase64", {600, 50, 51, 10}, kEncodingBase64},
                      ChooseCase{"lowBytesCountToo", {600, 101, 0, 300}, kEncodingBase64},
                      ChooseCase{"allHigh", {10, 0, 10, 10}, kEncodingBase64},
                      ChooseCase{"noHighShortLines", {600, 600, 0, 253}, kEncodingPlainText}),
    support::caseName);

TEST(FileNames, AfterTheLastSlash)
{
    EXPECT_EQ(fileNameOfPath("/home/u/photo.jpg"), "photo.jpg");
    EXPECT_EQ(fileNameOfPath("photo.jpg"), "photo.jpg");
    EXPECT_EQ(fileNameOfPath("/tmp/dir/"), "");
    EXPECT_EQ(uuencodedName(".profile"), ".uue");
}

} // namespace

namespace
{

// Paths are program byte strings (Shift_JIS); a file on disk is named in the file system's
// own encoding (UTF-8). Both spellings find the file, and the header keeps the bytes given.
TEST(AttachmentPaths, ShiftJisAndFileSystemBytesBothOpen)
{
    FixtureDir dir;
    const QString name = QStringLiteral("写真.jpg");
    const QByteArray utf8Path = dir.file(name, "xyz");
    const QByteArray sjisPath = platform::toSjis(QString::fromUtf8(dir.dirPath()) + u'/' + name);
    ASSERT_NE(sjisPath, utf8Path);
    for (const QByteArray& path : {sjisPath, utf8Path}) {
        RecordingSink sink;
        AttachmentEncoder enc(sink, kTestBoundary);
        ASSERT_TRUE(enc.SendBase64Part({path, {}, "attachment", {}, "image/jpeg"})) << path.toStdString();
        EXPECT_TRUE(sink.wire.contains("; filename=\"" + fileNameOfPath(path) + "\"\r\n"));
        EXPECT_TRUE(sink.wire.contains("\r\n\r\neHl6\r\n"));
    }
}

} // namespace
