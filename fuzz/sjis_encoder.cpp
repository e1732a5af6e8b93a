// The table-driven Shift_JIS encoder against the conversion it stands in for, on fuzzed bytes:
// read as UTF-8 it must refuse exactly what QStringDecoder refuses and otherwise give the bytes
// and the missing characters of toSjis after normalizeLineBreaks; read as UTF-16 units (half
// surrogate pairs and all) it must give what toSjis gives, with and without the line breaks
// made CR LF; and a UTF-8 text fed in pieces cut between characters gives what it gives whole.
#include "FuzzCheck.h"

#include "platform/Codec.h"
#include "platform/SjisEncoder.h"

#include <QStringDecoder>

namespace
{

using platform::SjisEncoder;

// Where a piece may end: never inside a UTF-8 character.
qsizetype characterEnd(const QByteArray& b, qsizetype at)
{
    while (at < b.size() && (static_cast<unsigned char>(b[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const qsizetype piece = in.ConsumeIntegralInRange<qsizetype>(1, 64);
    const QByteArray raw = restBytes(in);

    // As UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(raw);
    SjisEncoder whole(SjisEncoder::Breaks::CrLf);
    QByteArray wholeBytes;
    const bool valid = whole.encodeUtf8(raw, wholeBytes);
    FUZZ_CHECK(valid == !decoder.hasError());
    if (valid) {
        QString missing;
        FUZZ_CHECK(wholeBytes == platform::toSjis(platform::normalizeLineBreaks(decoded), &missing));
        FUZZ_CHECK(whole.unmappable() == missing);

        SjisEncoder pieces(SjisEncoder::Breaks::CrLf);
        QByteArray piecesBytes;
        for (qsizetype from = 0; from < raw.size();) {
            const qsizetype end = characterEnd(raw, std::min(raw.size(), from + piece));
            FUZZ_CHECK(
                pieces.encodeUtf8(QByteArrayView(raw).sliced(from, end - from), piecesBytes, from == 0));
            from = end;
        }
        FUZZ_CHECK(piecesBytes == wholeBytes);
        FUZZ_CHECK(pieces.unmappable() == whole.unmappable());
    }

    // As UTF-16 units.
    QString units;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        units.append(QChar(
            char16_t(static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8)));
    for (const auto breaks : {SjisEncoder::Breaks::Keep, SjisEncoder::Breaks::CrLf}) {
        SjisEncoder encoder(breaks);
        QByteArray bytes;
        encoder.encode(units, bytes);
        QString missing;
        const QByteArray want = platform::toSjis(
            breaks == SjisEncoder::Breaks::CrLf ? platform::normalizeLineBreaks(units) : units, &missing);
        FUZZ_CHECK(bytes == want);
        FUZZ_CHECK(encoder.unmappable() == missing);
    }
    return 0;
}
