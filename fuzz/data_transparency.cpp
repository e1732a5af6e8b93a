// The data phase's transparency, fed fuzzed bytes in pieces of fuzzed sizes, against the rule
// written out byte by byte (DotReference.h). Besides memory errors (each piece lies in an
// allocation of its own size): the wire is the rule's to the byte, however the data is cut.
#include "../tests/mail/DotReference.h"
#include "FuzzCheck.h"

#include "mail/DataTransparency.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int pieceBytes = in.ConsumeIntegralInRange<int>(1, 512);
    const QByteArray raw = restBytes(in);

    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < raw.size(); at += pieceBytes)
        pieces.push_back(raw.sliced(at, std::min<qsizetype>(pieceBytes, raw.size() - at)));

    mail::DataTransparency t;
    t.begin();
    QByteArray wire;
    for (const QByteArray& piece : pieces) {
        const auto own = std::make_unique<char[]>(size_t(piece.size()));
        std::memcpy(own.get(), piece.constData(), size_t(piece.size()));
        t.encode(QByteArrayView(own.get(), piece.size()), wire);
    }
    t.finish(wire);
    FUZZ_CHECK(wire == mailtest::dotTransparentReference(pieces));
    return 0;
}
