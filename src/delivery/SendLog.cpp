#include "delivery/SendLog.h"

#include "platform/Failure.h"
#include "platform/FileIO.h"

#include <bit>
#include <deque>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace delivery
{

namespace
{
constexpr char kCrLf[] = "\r\n";
}

QByteArray logDateTime(const QDateTime& when)
{
    QByteArray out = when.date().toString(QStringLiteral("yyyy/MM/dd")).toLatin1();
    if (when.time() != QTime(0, 0, 0))
        out += ' ' + when.time().toString(QStringLiteral("H:mm:ss")).toLatin1();
    return out;
}

QByteArray oneLineField(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            // Caret notation, as `cat -v` shows it: ^M for CR, ^J for LF, ^@ for NUL, ^? for DEL.
            // A control byte is never the trail byte of a double-byte character.
            out += '^';
            out += char(u == 0x7F ? '?' : u + 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

namespace
{

// CR and LF among the `count` bytes at p (count <= 64), a bit per byte.
struct Breaks {
    quint64 cr = 0;
    quint64 lf = 0;
};

Breaks breaksIn(const char* p, int count)
{
    Breaks b;
#if defined(__SSE2__)
    if (count == 64) {
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            b.cr |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))))) << (16 * k);
            b.lf |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) << (16 * k);
        }
        return b;
    }
#endif
    for (int i = 0; i < count; ++i) {
        b.cr |= quint64(p[i] == '\r') << i;
        b.lf |= quint64(p[i] == '\n') << i;
    }
    return b;
}

// Whether every line break of the entry is CR LF already (as in every body the program makes),
// so that the record can take the entry as it stands: each LF comes right after a CR, and
// each CR right before an LF.
bool onlyCrLf(QByteArrayView in)
{
    const char* p = in.data();
    const qsizetype n = in.size();
    quint64 crBefore = 0; // bit 0: the byte before the block is a CR
    for (qsizetype at = 0; at < n; at += 64) {
        const int count = int(std::min<qsizetype>(64, n - at));
        const quint64 valid = count == 64 ? ~quint64(0) : (quint64(1) << count) - 1;
        const Breaks b = breaksIn(p + at, count);
        if (b.lf != ((b.cr << 1 | crBefore) & valid))
            return false;
        crBefore = (b.cr >> (count - 1)) & 1;
    }
    return crBefore == 0; // a CR that ends the entry has no LF
}

// Appends the entry with its line breaks as CR LF (see platform::normalizeLineBreaks): the runs
// between breaks are copied whole.
void appendNormalized(QByteArray& out, QByteArrayView in)
{
    const char* p = in.data();
    const qsizetype n = in.size();
    qsizetype run = 0; // start of the bytes not yet copied
    for (qsizetype at = 0; at < n; at += 64) {
        const int count = int(std::min<qsizetype>(64, n - at));
        const Breaks b = breaksIn(p + at, count);
        for (quint64 breaks = b.cr | b.lf; breaks != 0; breaks &= breaks - 1) {
            const qsizetype i = at + std::countr_zero(breaks);
            if (i < run)
                continue; // the second half of a pair, taken with the first
            out.append(in.sliced(run, i - run));
            out.append(kCrLf);
            const char partner = p[i] == '\r' ? '\n' : '\r';
            run = (i + 1 < n && p[i + 1] == partner) ? i + 2 : i + 1;
        }
    }
    out.append(in.sliced(run));
}

// A record as the pieces it is written from: its own lines, and each body entry where it lies
// when its line breaks are CR LF already (a copy with them made so otherwise).
class RecordPieces
{
public:
    RecordPieces(const LogRecord& r, const QDateTime& when)
    {
        m_head.reserve(256 +
                       2 * (r.result.size() + r.to.size() + r.pin.size() + r.from.size() + r.server.size()));
        m_head += kRecordStart + logDateTime(when) + "==========";
        if (r.utf8)
            m_head += kUtf8RecordMark;
        m_head += kCrLf;
        if (r.result.isEmpty())
            m_head += QByteArrayLiteral("Result: Succeed") + kCrLf;
        else
            m_head += "Result: Error!! Message=" + oneLineField(r.result) + kCrLf;
        m_head += "To : " + oneLineField(r.to) + kCrLf;
        m_head += "PIN: #" + oneLineField(r.pin) + kCrLf;
        m_head += "From: " + oneLineField(r.from) + kCrLf;
        m_head += "Server: " + oneLineField(r.server) + kCrLf;
        m_pieces.push_back(m_head);
        for (const QByteArray& entry : r.body) {
            if (r.bodyCrLf || onlyCrLf(entry)) {
                m_pieces.push_back(entry);
            } else {
                QByteArray& copy = m_copies.emplace_back();
                copy.reserve(entry.size() + entry.size() / 8 + 16);
                appendNormalized(copy, entry);
                m_pieces.push_back(copy);
            }
            m_pieces.push_back(QByteArrayView(kCrLf, 2));
        }
        m_pieces.push_back(kTail);
    }
    RecordPieces(const RecordPieces&) = delete;
    RecordPieces& operator=(const RecordPieces&) = delete;

    std::span<const QByteArrayView> pieces() const { return m_pieces; }

    QByteArray joined() const
    {
        qsizetype size = 0;
        for (const QByteArrayView piece : m_pieces)
            size += piece.size();
        QByteArray out;
        out.reserve(size);
        for (const QByteArrayView piece : m_pieces)
            out.append(piece);
        return out;
    }

private:
    static constexpr QByteArrayView kTail{"=========================================\r\n\r\n"};

    QByteArray m_head;
    std::deque<QByteArray> m_copies; // stays where it is as it grows: the views point into it
    std::vector<QByteArrayView> m_pieces;
};

} // namespace

QByteArray formatLogRecord(const LogRecord& r, const QDateTime& when)
{
    return RecordPieces(r, when).joined();
}

void appendLogRecord(const QString& path, const LogRecord& record, const QDateTime& when)
{
    const RecordPieces pieces(record, when);
    platform::append(path, pieces.pieces());
}

} // namespace delivery
