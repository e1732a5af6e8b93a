#include "text/SplitText.h"

#include "platform/Codec.h"
#include "text/Budget.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace text
{

namespace
{

// For every byte of the body: does it open a double-byte character? A lead byte's
// successor is its trail byte whatever its value, so this needs the whole parse from
// the first byte; a lead byte that ends the body keeps the class lead byte. Only the first
// `count` bytes are classified: nine cuts never reach further.
std::vector<bool> leadBytesOf(const QByteArray& body, qsizetype count)
{
    std::vector<bool> lead(size_t(count), false);
    for (qsizetype p = 0; p < count;) {
        if (isLeadByte(body[p])) {
            lead[size_t(p)] = true;
            p += 2;
        } else {
            ++p;
        }
    }
    return lead;
}

QByteArray prefix(int k, int n)
{
    QByteArray out("[");
    out += char('0' + k);
    out += '/';
    out += char('0' + n);
    out += ']';
    return out;
}

} // namespace

int partLimit(SplitKind type)
{
    return type == SplitKind::IMode ? 500 : 384;
}

qsizetype pieceCost(const QByteArray& piece, qsizetype senderLength, SplitKind type)
{
    qsizetype cost = piece.size() + senderLength + kPartOverhead;
    if (type == SplitKind::SkyWalker)
        cost += 3 * qsizetype(CountModeSwitches(piece));
    return cost;
}

QByteArrayList SplitText(const QByteArray& body, qsizetype senderLength, SplitKind type)
{
    return SplitText(body, senderLength, type, {});
}

QByteArrayList SplitText(const QByteArray& body, qsizetype senderLength, SplitKind type,
                         const std::function<bool(qsizetype)>& cutAllowed)
{
    senderLength = std::max<qsizetype>(senderLength, 0); // a length, never below nothing
    const qsizetype limit = partLimit(type);
    const qsizetype length = body.size();
    // A cut piece costs at most the limit, so it is no longer than the limit: nine cuts
    // stay within the first 9 x limit bytes.
    const std::vector<bool> lead = leadBytesOf(body, std::min(length, qsizetype(kMaxParts) * limit));

    // 0-based: from is the first byte of the piece under test, i its length. The test
    // keeps the piece short of the body's last byte, so it never reaches outside the
    // body; that last byte always goes to the last part.
    QByteArrayList pieces;
    qsizetype from = 0;
    qsizetype i = 0;
    while (from + i + 1 < length && pieces.size() < kMaxParts) {
        const qsizetype total = pieceCost(body.mid(from, i), senderLength, type);
        if (total < limit) {
            ++i;
            continue;
        }
        if (total > limit && i > 0)
            --i;
        if (i > 0 && lead[size_t(from + i - 1)])
            --i;
        if (cutAllowed)
            while (i > 0 && !cutAllowed(from + i))
                --i;
        pieces.append(body.mid(from, i));
        from += i;
        i = 0;
    }
    if (pieces.size() < kMaxParts)
        pieces.append(body.mid(from, limit));

    const int n = int(pieces.size());
    QByteArrayList parts;
    parts.reserve(n);
    for (int k = 1; k <= n; ++k)
        parts.append(prefix(k, n) + pieces[k - 1]);
    return parts;
}

QByteArray partPiece(const QByteArray& part)
{
    return part.mid(kPartPrefixLength);
}

QString partPiece(const QString& part)
{
    return part.mid(kPartPrefixLength);
}

QStringList SplitText(const QString& body, qsizetype senderLength, SplitKind type)
{
    const QByteArray image = platform::budgetImage(body);
    // unitAt[p]: the text position of image byte p, -1 inside a double-byte character.
    std::vector<qsizetype> unitAt(size_t(image.size()) + 1, -1);
    {
        qsizetype p = 0;
        for (qsizetype u = 0; u < body.size(); ++u) {
            unitAt[size_t(p)] = u;
            p += platform::budgetDoubleWidth(body[u].unicode()) ? 2 : 1;
        }
        unitAt[size_t(p)] = body.size();
    }
    std::vector<bool> clusterStart(size_t(body.size()) + 1, false);
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, body);
        for (qsizetype at = 0; at >= 0 && at <= body.size(); at = finder.toNextBoundary())
            clusterStart[size_t(at)] = true;
        clusterStart[size_t(body.size())] = true;
    }
    const auto cutAllowed = [&](qsizetype p) {
        const qsizetype u = unitAt[size_t(p)];
        return u >= 0 && clusterStart[size_t(u)];
    };
    const QByteArrayList parts = SplitText(image, senderLength, type, cutAllowed);

    QStringList out;
    out.reserve(parts.size());
    qsizetype from = 0; // image position of the next piece
    for (const QByteArray& part : parts) {
        qsizetype to = from + part.size() - kPartPrefixLength;
        // The last part takes at most a limit of bytes; it ends where a cluster does.
        while (to > from && !cutAllowed(to))
            --to;
        const qsizetype u0 = unitAt[size_t(from)];
        const qsizetype u1 = unitAt[size_t(to)];
        out.append(QString::fromLatin1(part.left(kPartPrefixLength)) + body.mid(u0, u1 - u0));
        from = to;
    }
    return out;
}

bool allPartsCarryText(const QByteArrayList& parts)
{
    for (const QByteArray& part : parts)
        if (partPiece(part).isEmpty())
            return parts.size() == 1; // only an empty body gives one empty part
    return true;
}

} // namespace text
