#include "cli/BodyInput.h"

#include "mail/MimeBodyUtf8.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/LargeBuffer.h"
#include "platform/SjisEncoder.h"
#include "text/Budget.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace cli
{

namespace
{

QString tooLarge()
{
    return QStringLiteral("メッセージエラー: ") + text::bodyTooLargeMessage();
}

// Standard input, whatever it is (a terminal, a pipe, a redirected file or device), up to one
// byte more than the bound.
bool readStandardInput(QByteArray* raw)
{
    struct stat st {
    };
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > text::kMaxBodyBytes)
        return false;
    constexpr qsizetype kChunk = qsizetype(1) << 16;
    for (;;) {
        const qsizetype at = raw->size();
        raw->resize(at + kChunk);
        const ssize_t n = ::read(STDIN_FILENO, raw->data() + at, size_t(kChunk));
        if (n < 0 && errno == EINTR) {
            raw->resize(at);
            continue;
        }
        raw->resize(at + qsizetype(std::max<ssize_t>(n, 0)));
        if (n <= 0)
            break;
        if (raw->size() > text::kMaxBodyBytes)
            return false;
    }
    raw->squeeze();
    return true;
}

// Appends each character of `more` that `all` does not hold yet, in order.
void mergeUnmappable(QString& all, const QString& more)
{
    for (qsizetype i = 0; i < more.size();) {
        const qsizetype n = (more.at(i).isHighSurrogate() && i + 1 < more.size()) ? 2 : 1;
        const QStringView one = QStringView(more).mid(i, n);
        if (!all.contains(one))
            all.append(one);
        i += n;
    }
}

// Where the piece of Shift_JIS that starts at `from` ends: after a CR or LF at or beyond
// `from + size` when one comes soon (a line break always ends a character), else at the next
// place where a character ends.
qsizetype pieceEnd(const QByteArray& raw, qsizetype from, qsizetype size)
{
    const qsizetype n = raw.size();
    if (n - from <= size)
        return n;
    const qsizetype nominal = from + size;
    const qsizetype window = std::min(n, nominal + qsizetype(1 << 16));
    for (qsizetype i = nominal; i < window; ++i) {
        if (raw[i] == '\n' || raw[i] == '\r')
            return i + 1;
    }
    qsizetype end = from;
    while (end < nominal)
        end += text::isLeadByte(raw[end]) ? 2 : 1;
    return std::min(end, n);
}

// How many bytes at the end of `p[0, n)` begin a UTF-8 character that needs bytes beyond n
// (0 when the last character is whole, or when the bytes are no UTF-8 in any case).
qsizetype cutCharacter(const char* p, qsizetype n)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(n, 3); ++back) {
        const auto b = static_cast<unsigned char>(p[n - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const qsizetype length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Reads up to `size` bytes, fewer only at the end of the file.
qint64 readFully(QFile& f, char* into, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(into + got, size - got);
        if (n < 0)
            platform::throwCannotOpen(f.fileName());
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Converts `raw` a piece at a time, each piece's result copied back over the bytes already
// converted, so that the input and its Shift_JIS are never both held whole. A conversion gives
// no more bytes than it takes but for line breaks made CR LF: what does not fit yet waits in a
// small buffer for the room the next piece frees, and should the result run too far ahead of
// the bytes still to read (a body of lone LFs), the rest goes on into a buffer of its own.
// `next(from)` is where the piece that starts at `from` ends; `convert` appends a piece's result.
template <class Next, class Convert> void convertOverItself(QByteArray& raw, Next next, Convert convert)
{
    constexpr qsizetype kMostWaiting = qsizetype(1) << 16;
    QByteArray waiting; // converted, not yet written back: the start of the next piece's result
    qsizetype written = 0;
    for (qsizetype from = 0; from < raw.size();) {
        const qsizetype end = next(from);
        convert(QByteArrayView(raw.constData() + from, end - from), waiting);
        const qsizetype fits = std::min(waiting.size(), end - written);
        std::memcpy(raw.data() + written, waiting.constData(), size_t(fits));
        written += fits;
        waiting.remove(0, fits);
        from = end;
        if (waiting.size() > kMostWaiting && from < raw.size()) {
            QByteArray rest;
            rest.reserve(written + waiting.size() + (raw.size() - from) + (raw.size() - from) / 16 + 16);
            rest.append(raw.constData(), written).append(waiting);
            while (from < raw.size()) {
                const qsizetype to = next(from);
                convert(QByteArrayView(raw.constData() + from, to - from), rest);
                from = to;
            }
            raw = std::move(rest);
            return;
        }
    }
    raw.resize(written);
    raw.append(waiting);
}

QString notARegularFile(const QFileInfo& info)
{
    return QStringLiteral("メッセージエラー: %1 は通常のファイルではありません。")
        .arg(info.absoluteFilePath());
}

} // namespace

BodyInput readBodyInput(const QString& file)
{
    BodyInput in;
    if (file.isEmpty() || file == QLatin1String("-")) {
        if (!readStandardInput(&in.raw)) {
            in.raw.clear();
            in.refusal = tooLarge();
        }
        return in;
    }
    const QFileInfo info(file);
    if (info.exists() && !info.isFile()) {
        in.refusal = notARegularFile(info);
        return in;
    }
    if (info.size() > text::kMaxBodyBytes) {
        in.refusal = tooLarge();
        return in;
    }
    try {
        in.raw = platform::readAll(file, text::kMaxBodyBytes);
    } catch (const platform::PlatformError& e) {
        if (e.text() != platform::tooLargeText(file, text::kMaxBodyBytes))
            throw;
        in.refusal = tooLarge(); // it grew past the bound while it was read
    }
    return in;
}

QByteArray bodyFromFile(const QByteArray& raw, QString* unmappable, qsizetype pieceBytes)
{
    using platform::SjisEncoder;
    QByteArray out;
    {
        SjisEncoder utf8(SjisEncoder::Breaks::CrLf);
        if (utf8.encodeUtf8(raw, out)) {
            if (unmappable)
                mergeUnmappable(*unmappable, utf8.unmappable());
            return out;
        }
    }
    // Not UTF-8 after all: the whole body is Shift_JIS, read through its decoder a piece at a
    // time, so that the text between never holds more than a piece.
    out = QByteArray();
    out.reserve(raw.size() + raw.size() / 16 + 16);
    pieceBytes = std::max<qsizetype>(pieceBytes, 1);
    SjisEncoder sjis(SjisEncoder::Breaks::CrLf);
    for (qsizetype from = 0; from < raw.size();) {
        const qsizetype end = pieceEnd(raw, from, pieceBytes);
        sjis.encode(platform::fromSjis(raw.sliced(from, end - from)), out);
        from = end;
    }
    if (unmappable)
        mergeUnmappable(*unmappable, sjis.unmappable());
    return out;
}

QByteArray bodyInPlace(QByteArray raw, QString* unmappable, qsizetype pieceBytes)
{
    using platform::SjisEncoder;
    pieceBytes = std::max<qsizetype>(pieceBytes, 4);
    raw.detach();
    SjisEncoder encoder(SjisEncoder::Breaks::CrLf);
    if (QByteArrayView(raw).isValidUtf8()) {
        bool valid = true;
        convertOverItself(
            raw,
            [&raw, pieceBytes](qsizetype from) {
                const qsizetype end = std::min(raw.size(), from + pieceBytes);
                return end == raw.size() ? end : end - cutCharacter(raw.constData() + from, end - from);
            },
            [&encoder, &valid, first = true](QByteArrayView piece, QByteArray& out) mutable {
                valid = encoder.encodeUtf8(piece, out, std::exchange(first, false)) && valid;
            });
        // The check above and the encoder read UTF-8 by the same rules; should they ever part,
        // the body is lost rather than sent as something it is not.
        if (!valid)
            throw std::logic_error("a body taken for UTF-8 did not convert as UTF-8");
    } else {
        convertOverItself(
            raw, [&raw, pieceBytes](qsizetype from) { return pieceEnd(raw, from, pieceBytes); },
            [&encoder](QByteArrayView piece, QByteArray& out) {
                encoder.encode(platform::fromSjis(piece.toByteArray()), out);
            });
    }
    if (unmappable)
        mergeUnmappable(*unmappable, encoder.unmappable());
    return raw;
}

namespace
{

// The body converted from what was read whole, with readBodyInput's refusals.
Body wholeBodyOf(BodyInput in, QString* unmappable)
{
    Body body;
    body.refusal = in.refusal;
    if (body.refusal.isEmpty()) {
        body.text = bodyInPlace(std::move(in.raw), unmappable);
        body.switches = text::CountModeSwitches(body.text);
    }
    return body;
}

Body wholeBody(const QString& file, QString* unmappable)
{
    return wholeBodyOf(readBodyInput(file), unmappable);
}

// Standard input of more than kSpoolFrom bytes goes into a spool as it comes, and a UTF-8 one is
// converted from there into a second spool a piece at a time, each piece's pages given back once
// converted: neither the bytes as read nor their Shift_JIS are ever all in the process. Input
// that proves not to be UTF-8 is converted in memory, as without a spool; so is input that the
// spool cannot take.
Body spooledStandardInput(QString* unmappable, qsizetype pieceBytes, const QString& spoolDirectory)
{
    BodyInput in;
    struct stat st {
    };
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > text::kMaxBodyBytes) {
        in.refusal = tooLarge();
        return wholeBodyOf(std::move(in), unmappable);
    }
    platform::SpoolFile raw(spoolDirectory);
    constexpr qsizetype kChunk = qsizetype(1) << 18;
    qint64 total = 0;
    bool spooling = false;
    // The spool refused a piece: what it holds goes before the rest, in memory.
    const auto giveUp = [&raw, &in, &spooling] {
        in.raw.prepend(raw.readBack());
        spooling = false;
    };
    for (;;) {
        const qsizetype at = in.raw.size();
        in.raw.resize(at + kChunk);
        const ssize_t n = ::read(STDIN_FILENO, in.raw.data() + at, size_t(kChunk));
        in.raw.resize(at + qsizetype(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
        if (total > text::kMaxBodyBytes) {
            in.raw.clear();
            in.refusal = tooLarge();
            return wholeBodyOf(std::move(in), unmappable);
        }
        // The first megabyte waits in memory: a short body needs no spool.
        if (!spooling && total >= kSpoolFrom && raw.valid() && raw.size() == 0)
            spooling = true;
        if (spooling && in.raw.size() >= kChunk) {
            if (raw.append(in.raw))
                in.raw.resize(0);
            else
                giveUp();
        }
    }
    if (spooling && !raw.append(in.raw))
        giveUp();
    if (!spooling)
        return wholeBodyOf(std::move(in), unmappable); // short, or the spool could not take it
    in.raw = QByteArray();
    const QByteArray bytes = raw.map();
    if (bytes.isEmpty()) {
        in.raw = raw.readBack();
        return wholeBodyOf(std::move(in), unmappable);
    }
    Body body;
    body.spool = std::make_shared<platform::SpoolFile>(spoolDirectory);
    platform::SjisEncoder utf8(platform::SjisEncoder::Breaks::CrLf);
    QByteArray out;
    out.reserve(pieceBytes + pieceBytes / 8 + 64);
    bool spooled = body.spool->valid();
    for (qsizetype from = 0; from < bytes.size() && spooled;) {
        qsizetype end = std::min(bytes.size(), from + pieceBytes);
        if (end < bytes.size())
            end -= cutCharacter(bytes.constData() + from, end - from);
        if (!utf8.encodeUtf8(QByteArrayView(bytes).sliced(from, end - from), out, from == 0)) {
            // Not UTF-8: the whole input is Shift_JIS, converted in memory.
            body.spool.reset();
            in.raw = QByteArray(bytes.constData(), bytes.size());
            return wholeBodyOf(std::move(in), unmappable);
        }
        spooled = body.spool->append(out);
        out.resize(0);
        platform::releaseMapped(bytes.constData() + from, end - from);
        from = end;
    }
    if (spooled)
        body.text = body.spool->map();
    if (body.text.isEmpty()) { // the second spool could not take it
        body.spool.reset();
        in.raw = QByteArray(bytes.constData(), bytes.size());
        return wholeBodyOf(std::move(in), unmappable);
    }
    if (utf8.regular()) {
        body.switches = utf8.modeSwitches();
        body.crLf = true;
    } else {
        body.switches = text::CountModeSwitches(body.text);
    }
    if (unmappable)
        mergeUnmappable(*unmappable, utf8.unmappable());
    return body;
}

} // namespace

Body readBody(const QString& file, QString* unmappable, qsizetype pieceBytes, const QString& spoolDirectory)
{
    Body body;
    const QFileInfo info(file);
    const bool standardInput = file.isEmpty() || file == QLatin1String("-");
    if (standardInput && !spoolDirectory.isEmpty())
        return spooledStandardInput(unmappable, std::max<qsizetype>(pieceBytes, 4), spoolDirectory);
    if (standardInput || !info.isFile() || info.size() > text::kMaxBodyBytes)
        return wholeBody(file, unmappable); // standard input cannot be read twice
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        platform::throwCannotOpen(file);
    pieceBytes = std::max<qsizetype>(pieceBytes, 4);
    QByteArray piece(pieceBytes + 3, Qt::Uninitialized);
    platform::SjisEncoder utf8(platform::SjisEncoder::Breaks::CrLf);
    if (!spoolDirectory.isEmpty()) {
        body.spool = std::make_shared<platform::SpoolFile>(spoolDirectory);
        if (!body.spool->valid())
            body.spool.reset();
    }
    // Spooled, the text holds one piece's Shift_JIS at a time, its room kept from piece to piece.
    body.text.reserve(body.spool ? pieceBytes + pieceBytes / 8 + 64 : info.size() + info.size() / 16 + 64);
    qint64 total = 0;
    qsizetype carried = 0; // the start of a character cut at the end of the last piece
    for (bool first = true;; first = false) {
        const qint64 got = readFully(f, piece.data() + carried, pieceBytes);
        total += got;
        if (total > text::kMaxBodyBytes) {
            body.text.clear();
            body.refusal = tooLarge(); // it grew past the bound while it was read
            return body;
        }
        const bool last = got < pieceBytes;
        const qsizetype n = carried + qsizetype(got);
        const qsizetype whole = last ? n : n - cutCharacter(piece.constData(), n);
        if (!utf8.encodeUtf8(QByteArrayView(piece.constData(), whole), body.text, first)) {
            // Not UTF-8 after all: read it again whole, as Shift_JIS.
            f.close();
            body.text = QByteArray();
            piece = QByteArray();
            return wholeBody(file, unmappable);
        }
        if (body.spool) {
            if (!body.spool->append(body.text)) {
                // The disk is full: the body goes into memory after all.
                f.close();
                return readBody(file, unmappable, pieceBytes);
            }
            body.text.resize(0);
        }

        if (last)
            break;
        std::memmove(piece.data(), piece.constData() + whole, size_t(n - whole));
        carried = n - whole;
    }
    if (body.spool) {
        body.text = body.spool->map();
        if (body.text.isEmpty()) {
            body.spool.reset();
            f.close();
            return readBody(file, unmappable, pieceBytes);
        }
    }
    // The encoder knows the widths and line breaks of what it wrote (when its table holds no
    // oddity, that is always): no second look at the body is needed.
    if (utf8.regular()) {
        body.switches = utf8.modeSwitches();
        body.crLf = true;
    } else {
        body.switches = text::CountModeSwitches(body.text);
    }
    if (unmappable)
        mergeUnmappable(*unmappable, utf8.unmappable());
    return body;
}

namespace
{

// The body through its text, as before: for bytes that are not UTF-8.
void throughTheText(StandardBody& body, QByteArray raw)
{
    body.decoded = platform::normalizeLineBreaks(platform::decodeTextFile(raw));
    raw = QByteArray();
    const QByteArray image = platform::budgetImage(body.decoded);
    body.budgetBytes = image.size();
    body.switches = text::CountModeSwitches(image);
    body.text = body.decoded.toUtf8();
    body.mime = mail::mimeBodyOfUtf8({body.text});
}

void take(StandardBody& body, mail::Utf8Body utf8)
{
    body.text = std::move(utf8.text);
    body.mime = std::move(utf8.mime);
    body.budgetBytes = utf8.budgetBytes;
    body.switches = utf8.switches;
}

// The bytes already read whole (standard input, a file that is not a regular one).
StandardBody standardBodyOf(BodyInput in)
{
    StandardBody body;
    body.refusal = std::move(in.refusal);
    if (!body.refusal.isEmpty())
        return body;
    mail::Utf8Body utf8 = mail::utf8Body(in.raw, mail::LfCr::OneBreak, true, true);
    if (!utf8.taken) {
        throughTheText(body, std::move(in.raw));
        return body;
    }
    in.raw = QByteArray(); // shared with the text when it had nothing to change
    take(body, std::move(utf8));
    return body;
}

} // namespace

StandardBody readStandardBody(const QString& file, qsizetype pieceBytes)
{
    const QFileInfo info(file);
    if (file.isEmpty() || file == QLatin1String("-") || !info.isFile() || info.size() > text::kMaxBodyBytes)
        return standardBodyOf(readBodyInput(file));
    // A regular file: read into a buffer that holds it whole (the send keeps it), each piece
    // looked at as soon as it is there, while it is still in the cache.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        platform::throwCannotOpen(file);
    const qint64 piece = std::max<qint64>(pieceBytes, 1);
    const qint64 size = info.size();
    QByteArray raw = platform::largeBuffer(qsizetype(size) + 1);
    std::optional<mail::Utf8BodyScan> scan;
    bool utf8 = true;
    qint64 total = 0;
    for (;;) {
        const qint64 want = std::min(piece, size + 1 - total);
        const qint64 got = readFully(f, raw.data() + total, want);
        total += got;
        if (total > size) // it grows while it is read: read it as any input, with the bound
            return standardBodyOf(readBodyInput(file));
        const bool last = got < want;
        if (last)
            raw.truncate(qsizetype(total)); // in place: the scan's buffer stays where it is
        if (!scan && (total >= 8 || last))
            scan.emplace(raw, mail::LfCr::OneBreak, true, true);
        if (scan && utf8)
            utf8 = scan->advance(qsizetype(total), last);
        if (last)
            break;
    }
    f.close();
    StandardBody body;
    mail::Utf8Body taken = scan->finish();
    scan.reset();
    if (!taken.taken) {
        throughTheText(body, std::move(raw));
        return body;
    }
    raw = QByteArray();
    take(body, std::move(taken));
    return body;
}

QByteArray bodyFromFileWhole(const QByteArray& raw, QString* unmappable)
{
    return platform::toSjis(platform::normalizeLineBreaks(platform::decodeTextFile(raw)), unmappable);
}

} // namespace cli
