// The sender's body conversion runs piece by piece to keep its memory small; it must give the
// bytes and the unmappable characters that the compose window's conversion in one piece gives,
// wherever the pieces end.
#include "cli/BodyInput.h"
#include "platform/Codec.h"
#include "platform/SpoolFile.h"
#include "support/FullDisk.h"
#include "text/Budget.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Bytes drawn from the places where conversions go wrong: line breaks in every pairing,
// Shift_JIS lead and trail bytes (and lead bytes before a line break), UTF-8 sequences whole
// and cut, byte-order marks, characters Shift_JIS lacks.
QByteArray trickyBytes(quint32 seed, int pieces, bool utf8Only)
{
    const QByteArray utf8[] = {
        "a",        "\r",           "\n", "\r\n", "\n\r", "\xE3\x81\x82", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80",
        "\xC3\xA9", "\xE3\x80\x9C", " ",  "\t"};
    const QByteArray other[] = {"\x82\xA0", "\x81", "\x81\r",   "\x83\n",   "\xE3\x81",          "\x80",
                                "\xA0",     "\xFD", "\x81\x7F", "\x88\x9F", QByteArray(1, '\0'), "\xC3"};
    QByteArray out;
    quint32 x = seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int i = 0; i < pieces; ++i) {
        if (utf8Only || next() % 4)
            out += utf8[(next() >> 16) % std::size(utf8)];
        else
            out += other[(next() >> 16) % std::size(other)];
    }
    return out;
}

TEST(BodyInput, PiecesGiveWhatTheWholeGives)
{
    for (quint32 seed = 1; seed <= 300; ++seed) {
        const QByteArray raw = trickyBytes(seed, int(seed % 97) + 1, seed % 2 == 0);
        QString wholeMissing;
        const QByteArray whole = cli::bodyFromFileWhole(raw, &wholeMissing);
        for (const qsizetype piece :
             {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), qsizetype(64)}) {
            QString missing;
            const QByteArray pieces = cli::bodyFromFile(raw, &missing, piece);
            ASSERT_EQ(pieces, whole) << "seed " << seed << ", pieces of " << piece << ": "
                                     << raw.toHex().constData();
            ASSERT_EQ(missing, wholeMissing) << "seed " << seed << ", pieces of " << piece;
            QString inPlaceMissing;
            const QByteArray inPlace = cli::bodyInPlace(raw, &inPlaceMissing, piece);
            ASSERT_EQ(inPlace, whole)
                << "seed " << seed << ", in place, pieces of " << piece << ": " << raw.toHex().constData();
            ASSERT_EQ(inPlaceMissing, wholeMissing) << "seed " << seed << ", in place, pieces of " << piece;
        }
    }
}

TEST(BodyInput, InPlaceConversionHoldsTheBodyOnce)
{
    // A body of CR LF lines never grows in its conversion: the result is the input's own buffer,
    // with no second copy of the body beside it (the pieces cut CR LF pairs and characters, 4096
    // bytes at a time). One whose lone LFs make it grow far past what has been read goes on in a
    // buffer of its own, and still gives what the whole gives. Either way the caller's bytes are
    // left as they were.
    struct Case {
        const char* name;
        QByteArray raw;
        bool sameBuffer;
    };
    const QByteArray japanese = QByteArray("\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF ok\r\n").repeated(5000);
    const QByteArray sjis = QByteArray("\x8D\xA1\x93\xFA\x82\xCD ok\r\n").repeated(5000);
    const Case cases[] = {
        {"utf8CrLf", japanese, true},
        {"shiftJisCrLf", sjis, true},
        {"asciiLoneLf", QByteArray("x\n").repeated(100000), false},
        {"utf8LateLoneLfs", japanese + QByteArray(200000, '\n'), false},
    };
    for (const Case& c : cases) {
        QString wholeMissing;
        const QByteArray whole = cli::bodyFromFileWhole(c.raw, &wholeMissing);
        const QByteArray callers = c.raw;
        QByteArray taken = c.raw;
        taken.detach();
        const char* const buffer = taken.constData();
        QString missing;
        const QByteArray result = cli::bodyInPlace(std::move(taken), &missing, 4096);
        EXPECT_EQ(result, whole) << c.name;
        EXPECT_EQ(missing, wholeMissing) << c.name;
        EXPECT_EQ(result.constData() == buffer, c.sameBuffer) << c.name;
        EXPECT_EQ(c.raw, callers) << c.name;
    }
}

// A body file read and converted a piece at a time: characters, byte-order marks and line break
// pairs cut between pieces, and files that prove to be Shift_JIS only late, give what the whole
// file gives.
TEST(BodyInput, FileReadInPiecesGivesWhatTheWholeGives)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("body.txt"));
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QByteArray raw = trickyBytes(seed, int(seed % 97) + 1, seed % 4 != 0);
        if (seed % 5 == 0)
            raw.prepend("\xEF\xBB\xBF");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(raw), raw.size());
        f.close();
        QString wholeMissing;
        const QByteArray whole = cli::bodyFromFileWhole(raw, &wholeMissing);
        for (const qsizetype piece :
             {qsizetype(4), qsizetype(5), qsizetype(7), qsizetype(64), qsizetype(1) << 18}) {
            // Held in memory, and spooled into a file of the directory.
            const QString spoolDir = seed % 2 ? dir.path() : QString();
            QString missing;
            const cli::Body body = cli::readBody(path, &missing, piece, spoolDir);
            ASSERT_TRUE(body.refusal.isEmpty());
            ASSERT_EQ(body.text, whole)
                << "seed " << seed << ", pieces of " << piece << ": " << raw.toHex().constData();
            ASSERT_EQ(missing, wholeMissing) << "seed " << seed << ", pieces of " << piece;
            ASSERT_EQ(body.switches, text::CountModeSwitches(whole))
                << "seed " << seed << ", pieces of " << piece;
            // Told the log its breaks are CR LF only whenever the body was read as UTF-8 (and
            // they are).
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            utf8.decode(raw);
            ASSERT_EQ(body.crLf, !utf8.hasError()) << "seed " << seed;
            if (body.crLf) {
                ASSERT_EQ(platform::normalizeLineBreaks(body.text), body.text);
            }
            // A UTF-8 body goes into the spool as it is converted; one read again whole as
            // Shift_JIS is held in memory.
            const bool spooled = !spoolDir.isEmpty() && body.crLf && !whole.isEmpty();
            ASSERT_EQ(body.spool != nullptr, spooled) << "seed " << seed;
            ASSERT_EQ(platform::isMapped(body.text), spooled) << "seed " << seed;
        }
    }
}

TEST(BodyInput, KnownBodies)
{
    struct {
        QByteArray raw;
        QByteArray body;
        QString missing;
    } cases[] = {
        {"\xEF\xBB\xBF\xE3\x81\x82\nb\rc\r\nd", "\x82\xA0\r\nb\r\nc\r\nd", {}},
        {"\x82\xA2\n\n", "\x82\xA2\r\n\r\n", {}},
        {"smile \xF0\x9F\x98\x80\xF0\x9F\x98\x80 caf\xC3\xA9", "smile ?? caf?",
         QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9")},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        QString missing;
        EXPECT_EQ(cli::bodyFromFile(c.raw, &missing, 2), c.body) << c.raw.toHex().constData();
        EXPECT_EQ(missing, c.missing);
    }
}

// Where the spool cannot take the body (no such directory, a disk that fills while it goes in),
// the body is held in memory instead, the same bytes.
TEST(BodyInput, ASpoolThatCannotTakeTheBodyLeavesItInMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("body.txt"));
    QByteArray raw;
    for (int i = 0; i < 4000; ++i)
        raw += "行 " + QByteArray::number(i) + " of the body, あいうえお\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(raw), raw.size());
    f.close();
    const QByteArray whole = cli::bodyFromFileWhole(raw, nullptr);
    ASSERT_GT(whole.size(), 64 * 1024) << "more than the small disk holds";

    SmallTmpfs tmpfs;
    QStringList places{dir.filePath(QStringLiteral("missing"))};
    if (tmpfs.mounted())
        places << tmpfs.dir();
    for (const QString& place : places) {
        QString missing;
        const cli::Body body = cli::readBody(path, &missing, qsizetype(1) << 12, place);
        EXPECT_TRUE(body.refusal.isEmpty()) << place.toStdString();
        EXPECT_TRUE(body.text == whole) << place.toStdString();
        EXPECT_EQ(body.spool, nullptr) << place.toStdString();
        EXPECT_FALSE(platform::isMapped(body.text)) << place.toStdString();
        EXPECT_EQ(body.switches, text::CountModeSwitches(whole)) << place.toStdString();
        EXPECT_TRUE(body.crLf) << place.toStdString();
    }
    if (!tmpfs.mounted())
        GTEST_SKIP() << "the full disk case needs root: " << tmpfs.error().toStdString();
}

} // namespace
