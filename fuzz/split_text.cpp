// The character budget and the cutting of a body into parts, on fuzzed bodies, sender lengths
// and split types. Besides memory errors: the budget is 7 + the capped sender + the body + 3 for
// each width change, and there are fewer changes than bytes; there are one to nine parts, each
// "[k/n]" and a piece; a cut piece never costs more than the limit and never ends with the lead
// byte of a character (when the sender leaves room for a byte at all); the last part, when it
// is the rest of the body rather than a ninth cut, is not measured, but all of it save its last
// two bytes was (the cutting stops short of the body's last byte); the pieces joined give the body unless
// nine cuts were made, and a prefix of it then. Nine cuts always leave at least the body's last byte out, so
// that is how they are told from eight cuts and a ninth part that is the rest.
#include "FuzzCheck.h"

#include "text/Budget.h"
#include "text/SplitText.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const qsizetype senderLength = in.ConsumeIntegralInRange<qsizetype>(0, 520);
    const text::SplitKind type = in.ConsumeBool() ? text::SplitKind::IMode : text::SplitKind::SkyWalker;
    const QByteArray body = restBytes(in);

    const qint64 switches = text::CountModeSwitches(body);
    FUZZ_CHECK(switches >= 0 && switches <= std::max<qint64>(0, body.size() - 1));
    const qint64 count = text::ChrCount(QByteArray(senderLength, 's'), body);
    FUZZ_CHECK(count == 7 + std::min<qint64>(senderLength, 55) + body.size() + 3 * switches);

    const QByteArrayList parts = text::SplitText(body, senderLength, type);
    const int n = int(parts.size());
    FUZZ_CHECK(n >= 1 && n <= text::kMaxParts);
    const qsizetype limit = text::partLimit(type);
    // Which bytes open a double-byte character, parsed from the body's first byte.
    std::vector<bool> lead(size_t(body.size()), false);
    for (qsizetype p = 0; p < body.size();) {
        lead[size_t(p)] = text::isLeadByte(body[p]);
        p += lead[size_t(p)] ? 2 : 1;
    }
    QByteArray joined;
    for (const QByteArray& part : parts)
        joined += text::partPiece(part);
    FUZZ_CHECK(body.startsWith(joined));
    const bool nineCuts = n == text::kMaxParts && joined.size() < body.size();
    if (!nineCuts)
        FUZZ_CHECK(joined == body);

    const bool roomForAByte = senderLength + text::kPartOverhead + 1 <= limit;
    qsizetype at = 0;
    for (int k = 1; k <= n; ++k) {
        const QByteArray& part = parts[k - 1];
        FUZZ_CHECK(part.startsWith('[' + QByteArray::number(k) + '/' + QByteArray::number(n) + ']'));
        const QByteArray piece = text::partPiece(part);
        const bool cut = k < n || nineCuts;
        if (roomForAByte && !piece.isEmpty()) {
            if (cut) {
                FUZZ_CHECK(text::pieceCost(piece, senderLength, type) <= limit);
                FUZZ_CHECK(!lead[size_t(at + piece.size() - 1)]);
            } else if (piece.size() >= 2) {
                FUZZ_CHECK(text::pieceCost(piece.chopped(2), senderLength, type) < limit);
            }
        }
        at += piece.size();
    }
    return 0;
}
