#include "QpReference.h"

#include "mail/EncodingKernels.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

using namespace mail;

namespace
{

constexpr char kGuard = '\x5A';
constexpr qsizetype kGuardBytes = 64;

// A buffer of `cap` bytes with guard bytes behind it, so that a write past the promised size
// shows up as a changed guard.
struct GuardedBuffer {
    explicit GuardedBuffer(qsizetype size) : bytes(size_t(size + kGuardBytes), kGuard), cap(size) {}
    char* data() { return bytes.data(); }
    bool guardIntact() const
    {
        for (qsizetype i = cap; i < cap + kGuardBytes; ++i)
            if (bytes[size_t(i)] != kGuard)
                return false;
        return true;
    }
    std::vector<char> bytes;
    qsizetype cap;
};

const unsigned char* u(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Whether a line after one of the soft breaks of `text` (the encoder's output) begins with ".".
bool dotAfterSoftBreak(const QByteArray& text)
{
    for (qsizetype at = text.indexOf("=\r\n"); at >= 0; at = text.indexOf("=\r\n", at + 3))
        if (at + 3 < text.size() && text[at + 3] == '.')
            return true;
    return false;
}

TEST(QuotedPrintableKernel, OutputStaysWithinItsCapAndTellsOfDotsAfterSoftBreaks)
{
    // Worst cases for the size (every byte escaped, a break every 23 escapes) and dots at every
    // kind of place: the text is the byte rule's, never longer than qpOutCap promises (the
    // table entries and the literal runs are stored four and eight bytes at a time), and the
    // dot flag is exactly whether a soft break is followed by a ".". Fixed seed, bounded.
    const QByteArray alphabets[] = {QByteArray("\0\xff=", 3), ".a", "..=", "abc.def\r\n", {}};
    QRandomGenerator gen(27);
    for (int round = 0; round < 600; ++round) {
        const QByteArray& alphabet = alphabets[round % std::size(alphabets)];
        const qsizetype size = gen.bounded(0, 700);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] =
                alphabet.isEmpty() ? char(gen.bounded(256)) : alphabet[gen.bounded(int(alphabet.size()))];
        const int start = gen.bounded(71);
        int refLength = start;
        const QByteArray expected = referenceQp(bytes, refLength);

        GuardedBuffer out(qpOutCap(size));
        QpLine line{start, false};
        const char* end = encodeQuotedPrintable(u(bytes), size, out.data(), line);
        const QByteArray text(out.data(), end - out.data());
        ASSERT_EQ(text, expected) << "round " << round;
        ASSERT_EQ(line.length, refLength) << "round " << round;
        ASSERT_TRUE(out.guardIntact()) << "round " << round << ": wrote past qpOutCap(" << size << ")";
        ASSERT_EQ(line.dotAfterBreak, dotAfterSoftBreak(text)) << "round " << round;
    }
}

TEST(QuotedPrintableKernel, DotFlagIsKeptAcrossBlocks)
{
    // The flag is the caller's, per send: a block that has no dot after its breaks leaves a flag
    // raised before as it was.
    QpLine line{0, true};
    const QByteArray bytes(200, 'x');
    GuardedBuffer out(qpOutCap(bytes.size()));
    encodeQuotedPrintable(u(bytes), bytes.size(), out.data(), line);
    EXPECT_TRUE(line.dotAfterBreak);
}

TEST(Base64Kernel, LinesMatchQtsBase64AndStayWithinTheirCap)
{
    // Every remainder of a line and of a group of three, around whole lines.
    QRandomGenerator gen(5);
    for (qsizetype size = 0; size <= 3 * kBase64LineInput + 4; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(gen.bounded(256));
        QByteArray expected;
        for (qsizetype pos = 0; pos < size; pos += kBase64LineInput)
            expected += bytes.mid(pos, kBase64LineInput).toBase64() + "\r\n";

        GuardedBuffer out(base64OutCap(size));
        const char* end = encodeBase64Lines(u(bytes), size, out.data());
        EXPECT_EQ(QByteArray(out.data(), end - out.data()), expected) << size << " bytes";
        EXPECT_TRUE(out.guardIntact()) << size << " bytes";
    }
}

TEST(UuencodeKernel, LinesDecodeBackToTheirBytes)
{
    // Decoded by the uuencode rule itself (length character, four characters per three bytes,
    // a short last group padded): every length of a line, every byte value.
    QRandomGenerator gen(9);
    for (qsizetype count = 1; count <= kUuLineInput; ++count) {
        QByteArray bytes(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i)
            bytes[i] = char(gen.bounded(256));
        GuardedBuffer out(uuOutCap(count));
        const char* end = encodeUuLine(u(bytes), count, out.data());
        const QByteArray line(out.data(), end - out.data());
        ASSERT_TRUE(line.endsWith("\r\n")) << count;
        ASSERT_EQ(line.size(), 1 + (count + 2) / 3 * 4 + 2) << count;
        ASSERT_EQ((line[0] - 32) & 63, count);
        QByteArray decoded;
        for (qsizetype i = 1; i + 4 <= line.size() - 2; i += 4) {
            unsigned v = 0;
            for (int k = 0; k < 4; ++k) {
                const char c = line[i + k];
                ASSERT_GE(c, ' ') << count;
                ASSERT_LE(c, '_') << count;
                v = v << 6 | unsigned((c - 32) & 63);
            }
            decoded += char(v >> 16);
            decoded += char(v >> 8 & 0xFF);
            decoded += char(v & 0xFF);
        }
        EXPECT_EQ(decoded.left(count), bytes) << count;
        EXPECT_TRUE(out.guardIntact()) << count;
    }
}

} // namespace
