// The Quoted-Printable encoder of attachments, fed fuzzed bytes in pieces of fuzzed sizes from a
// fuzzed starting line length, against the rule written out byte by byte (QpReference.h): every byte from
// "!" to "~" but "=" as itself, every other byte as "=" and two upper-case hexadecimal digits,
// and after each byte a soft break when the line is past 70. Besides memory errors (each piece
// lies in an allocation of its own size): the text is that of the rule to the byte, the line
// length carried out is the rule's, and from a fresh line every line but the last holds 71 to
// 73 characters before its "=".
#include "../tests/mail/QpReference.h"
#include "FuzzCheck.h"

#include "mail/Encoders.h"

#include <cstring>
#include <memory>

namespace
{

class Collect : public mail::AttachmentSink
{
public:
    void sendLine(QByteArrayView text) override { wire += text.toByteArray() + "\r\n"; }
    void sendBytes(QByteArrayView bytes) override { wire += bytes.toByteArray(); }
    void mailInfo(quint8, const QByteArray&) override {}
    bool aborted() const override { return false; }
    QByteArray wire;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int start = in.ConsumeIntegralInRange<int>(-8, 80);
    size_t pieces[4];
    for (size_t& p : pieces)
        p = in.ConsumeIntegralInRange<size_t>(1, 300);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    Collect sink;
    mail::AttachmentEncoder encoder(sink, "boundary");
    encoder.QpLineLength = start;
    for (size_t pos = 0, k = 0; pos < bytes.size(); ++k) {
        const size_t n = std::min(pieces[k % 4], bytes.size() - pos);
        const std::unique_ptr<char[]> piece(new char[n]);
        std::memcpy(piece.get(), bytes.data() + pos, n);
        encoder.EncodeQuotedPrintable(piece.get(), qsizetype(n));
        pos += n;
    }

    int length = start;
    const QByteArray expected = referenceQp(QByteArrayView(bytes.data(), qsizetype(bytes.size())), length);
    FUZZ_CHECK(sink.wire == expected);
    FUZZ_CHECK(encoder.QpLineLength == length);
    if (start == 0) {
        const QList<QByteArray> lines = sink.wire.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            FUZZ_CHECK(lines[i].endsWith("=\r"));
            FUZZ_CHECK(lines[i].size() - 2 >= 71 && lines[i].size() - 2 <= 73);
        }
        FUZZ_CHECK(lines.last().size() <= 70);
    }
    return 0;
}
