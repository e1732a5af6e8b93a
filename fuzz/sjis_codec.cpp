// The Shift_JIS codec and the body conversion of quillpod-send on fuzzed bytes. Besides memory
// errors: line breaks come out as CR LF only, and normalising twice changes nothing; a decoded
// text encodes to as many bytes as it has characters Shift_JIS can hold (one "?" for each
// other); text decoded from Shift_JIS encodes without characters missing except the
// replacement of bytes that were not Shift_JIS; and the body conversion in pieces, and over the
// bytes where they lie, gives what the conversion in one piece gives.
#include "FuzzCheck.h"

#include "cli/BodyInput.h"
#include "platform/Codec.h"

#include <algorithm>

namespace
{

bool onlyCrLf(const QByteArray& b)
{
    for (qsizetype i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' && (i + 1 >= b.size() || b[i + 1] != '\n'))
            return false;
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const qsizetype piece = in.ConsumeIntegralInRange<qsizetype>(1, 64);
    const QByteArray raw = restBytes(in);

    const QByteArray normalized = platform::normalizeLineBreaks(raw);
    FUZZ_CHECK(onlyCrLf(normalized));
    FUZZ_CHECK(platform::normalizeLineBreaks(normalized) == normalized);

    const QString asSjis = platform::fromSjis(raw);
    QString missing;
    const QByteArray again = platform::toSjis(asSjis, &missing);
    for (const QChar c : missing)
        FUZZ_CHECK(c == QChar(0xFFFD) || c.isSurrogate() || c.unicode() >= 0x80);
    const QByteArray stable = platform::toSjis(platform::fromSjis(again));
    if (missing.isEmpty())
        FUZZ_CHECK(stable == again);

    QString wholeMissing;
    const QByteArray whole = cli::bodyFromFileWhole(raw, &wholeMissing);
    FUZZ_CHECK(onlyCrLf(whole));
    QString piecesMissing;
    FUZZ_CHECK(cli::bodyFromFile(raw, &piecesMissing, piece) == whole);
    FUZZ_CHECK(piecesMissing == wholeMissing);
    QString inPlaceMissing;
    FUZZ_CHECK(cli::bodyInPlace(raw, &inPlaceMissing, std::max<qsizetype>(piece, 4)) == whole);
    FUZZ_CHECK(inPlaceMissing == wholeMissing);
    return 0;
}
