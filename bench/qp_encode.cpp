// The Quoted-Printable encoder alone, without file or socket: AttachmentEncoder::
// EncodeQuotedPrintable over 16 MB in the blocks a large attachment is read in (kLargeBlock),
// into a sink that only counts, interleaved with the byte-by-byte table loop the encoder had
// before (one lookup, one copy and one line test per byte), which makes the same text.
//
// BM_QpEncode/<input>: counter "ratio" = encoder ÷ byte loop, the median of the per-iteration
//   ratios with quartiles and range (bench/support/PairedRatio.h); a_ms the byte loop, b_ms
//   the encoder; bytes_per_second the encoder's throughput.
//   input 0: mostly-ASCII log lines with now and then an 8-bit byte (bench/cli_compare.sh's
//            kind of file: CR LF and one byte in 150 or so escaped);
//         1: random bytes (two in three escaped);
//         2: letters only (no escape: the longest runs).
#include "mail/Encoders.h"
#include "support/PairedRatio.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{

constexpr qsizetype kSize = 16 << 20;

QByteArray input(int kind)
{
    QRandomGenerator gen(15);
    QByteArray out;
    out.reserve(kSize + 128);
    const QByteArray alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    while (out.size() < kSize) {
        if (kind == 1) {
            out += char(gen.bounded(256));
        } else if (kind == 2) {
            out += alnum[gen.bounded(52)];
        } else {
            // A line of four to eight fields of 3 to 12 characters joined by commas; three lines
            // in ten carry one byte of 0xA0..0xFF.
            QByteArray line;
            const int fields = gen.bounded(4, 9);
            for (int f = 0; f < fields; ++f) {
                if (f)
                    line += ',';
                for (int n = gen.bounded(3, 13); n > 0; --n)
                    line += alnum[gen.bounded(int(alnum.size()))];
            }
            if (gen.bounded(10) < 3)
                line.insert(gen.bounded(int(line.size())), char(gen.bounded(0xA0, 0x100)));
            out += line + "\r\n";
        }
    }
    out.truncate(kSize);
    return out;
}

class CountingSink : public mail::AttachmentSink
{
public:
    void sendLine(QByteArrayView text) override { bytes += text.size() + 2; }
    void sendBytes(QByteArrayView data) override
    {
        bytes += data.size();
        if (!data.isEmpty())
            last ^= data.back(); // the text is read, so it is made
    }
    void mailInfo(quint8, const QByteArray&) override {}
    bool aborted() const override { return false; }
    qint64 bytes = 0;
    char last = 0;
};

// The byte-by-byte loop: the same table of the byte or its escape, four bytes copied per entry.
struct ByteLoop {
    struct Code {
        char text[3];
        quint8 size;
    };
    Code codes[256];
    ByteLoop()
    {
        static const char hex[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b)
            codes[b] = (b >= 33 && b <= 126 && b != 61) ? Code{{char(b), 0, 0}, 1}
                                                        : Code{{'=', hex[b >> 4], hex[b & 15]}, 3};
    }
    qsizetype encode(const unsigned char* in, qsizetype count, int& lineLength, char* out) const
    {
        char* o = out;
        int length = lineLength;
        for (qsizetype i = 0; i < count; ++i) {
            const Code& code = codes[in[i]];
            std::memcpy(o, &code, 4);
            o += code.size;
            length += code.size;
            if (length > 70) {
                std::memcpy(o, "=\r\n", 3);
                o += 3;
                length = 0;
            }
        }
        lineLength = length;
        return o - out;
    }
};

void BM_QpEncode(benchmark::State& state)
{
    const QByteArray data = input(int(state.range(0)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const ByteLoop loop;
    QByteArray out(mail::kLargeBlock * 4 + 8, Qt::Uninitialized);
    qint64 loopBytes = 0;
    CountingSink sink;
    mail::AttachmentEncoder encoder(sink, "boundary");
    bench::pairedRatio(
        state,
        [&] {
            int length = 0;
            for (qsizetype pos = 0; pos < data.size(); pos += mail::kLargeBlock)
                loopBytes += loop.encode(bytes + pos, std::min(mail::kLargeBlock, data.size() - pos), length,
                                         out.data());
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            encoder.QpLineLength = 0;
            for (qsizetype pos = 0; pos < data.size(); pos += mail::kLargeBlock)
                encoder.EncodeQuotedPrintable(data.constData() + pos,
                                              std::min(mail::kLargeBlock, data.size() - pos));
        });
    if (loopBytes != sink.bytes)
        state.SkipWithError("the encoder and the byte loop made texts of different lengths");
    benchmark::DoNotOptimize(sink.last);
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_QpEncode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

} // namespace
