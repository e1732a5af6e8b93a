// The text compaction ("ダイエット") on fuzzed bodies and switches. Besides memory errors: the
// result is the body with bytes taken out, never added or reordered; the full-width blank is
// never taken out; each pass leaves what it promises (no blank at a line's start or end, no
// half-width blank, no empty line but the last, one line); and a body cut into lines and joined
// again is the body. The text form keeps every character above 32 in its order.
#include "FuzzCheck.h"

#include "platform/Codec.h"
#include "text/CompactText.h"

namespace
{

bool isSubsequence(const QByteArray& small, const QByteArray& big)
{
    qsizetype j = 0;
    for (qsizetype i = 0; i < big.size() && j < small.size(); ++i)
        if (big[i] == small[j])
            ++j;
    return j == small.size();
}

// Full-width blanks: the byte pair 0x81 0x40. Neither byte is a blank, so no pass takes one out
// or puts anything between the two.
qsizetype fullWidthBlanks(const QByteArray& line)
{
    return line.count("\x81\x40");
}

bool blank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    text::CompactOptions o;
    o.TrimLeading = in.ConsumeBool();
    o.TrimTrailing = in.ConsumeBool();
    o.RemoveInnerSpaces = in.ConsumeBool();
    o.RemoveBlankLines = in.ConsumeBool();
    o.JoinLines = in.ConsumeBool();
    const QByteArray body = platform::normalizeLineBreaks(restBytes(in));

    const QByteArrayList lines = text::bodyLines(body);
    FUZZ_CHECK(text::joinBodyLines(lines) == body);
    const QByteArrayList out = text::CompactText(lines, o);
    const QByteArray before = lines.join();
    const QByteArray after = out.join();
    FUZZ_CHECK(isSubsequence(after, before));
    qsizetype blanksBefore = 0;
    for (const QByteArray& l : lines)
        blanksBefore += fullWidthBlanks(l);
    qsizetype blanksAfter = 0;
    for (const QByteArray& l : out)
        blanksAfter += fullWidthBlanks(l);
    FUZZ_CHECK(blanksAfter >= blanksBefore); // joining may pair 0x81 and 0x40 of two lines
    if (o.JoinLines)
        FUZZ_CHECK(out.size() <= 1);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QByteArray& l = out[i];
        if (o.TrimLeading && !o.JoinLines && !l.isEmpty())
            FUZZ_CHECK(!blank(l.front()));
        if (o.TrimTrailing && !o.JoinLines && !l.isEmpty())
            FUZZ_CHECK(!blank(l.back()));
        if (o.RemoveInnerSpaces)
            FUZZ_CHECK(!l.contains(' '));
        if (o.RemoveBlankLines && !o.JoinLines && i + 1 < out.size())
            FUZZ_CHECK(!l.isEmpty());
    }

    // The same bytes as the text the compaction window compacts (UTF-8, emoji and all): every
    // character above 32 stays, in its order; through the lines it is the same text; and with
    // the line breaks gone no CR or LF is left.
    const QString text = QString::fromUtf8(body);
    const QString compacted = text::compactBody(text, o);
    FUZZ_CHECK(text::joinBodyLines(text::CompactText(text::bodyLines(text), o)) == compacted);
    const auto beyondBlanks = [](const QString& t) {
        QString kept;
        for (const QChar c : t)
            if (c.unicode() > 32)
                kept += c;
        return kept;
    };
    FUZZ_CHECK(beyondBlanks(compacted) == beyondBlanks(text));
    if (o.JoinLines)
        FUZZ_CHECK(!compacted.contains(u'\r') && !compacted.contains(u'\n'));
    return 0;
}
