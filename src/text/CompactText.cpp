#include "text/CompactText.h"

#include <algorithm>
#include <cstring>

namespace text
{

namespace
{

// One implementation for both forms of a body: its units are Shift_JIS bytes (char) or UTF-16
// units (QChar, char16_t). A blank is a unit 0..32 in both: no Shift_JIS trail byte and no
// surrogate is that small, so the passes never cut a character, and every character they do not
// name (the full-width blank, an emoji, a joiner) passes through as it is.
bool isBlankUnit(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}
bool isBlankUnit(char16_t c)
{
    return c <= 32;
}
bool isBlankUnit(QChar c)
{
    return c.unicode() <= 32;
}

template <class Line> void trimLeading(Line& line)
{
    qsizetype n = 0;
    while (n < line.size() && isBlankUnit(line[n]))
        ++n;
    line.remove(0, n);
}

template <class Line> void trimTrailing(Line& line)
{
    qsizetype n = line.size();
    while (n > 0 && isBlankUnit(line[n - 1]))
        --n;
    line.truncate(n);
}

template <class Lines> Lines compactLines(Lines lines, const CompactOptions& o)
{
    using Line = typename Lines::value_type;
    if (o.TrimLeading)
        for (Line& line : lines)
            trimLeading(line);
    if (o.TrimTrailing)
        for (Line& line : lines)
            trimTrailing(line);
    if (o.RemoveInnerSpaces)
        for (Line& line : lines)
            line.removeIf([](auto c) { return c == u' '; }); // a trail byte is never 32
    if (o.RemoveBlankLines && lines.size() > 1) {
        // One stable sweep instead of deleting in place: every line but the last is looked
        // at once, the non-empty ones move up, and the last line follows them unexamined.
        const auto last = lines.end() - 1;
        const auto kept = std::remove_if(lines.begin(), last, [](const Line& l) { return l.isEmpty(); });
        if (kept != last) {
            *kept = std::move(*last);
            lines.erase(kept + 1, lines.end());
        }
    }
    if (o.JoinLines && lines.size() > 1)
        lines = Lines{lines.join(Line())};
    return lines;
}

template <class Lines, class Unit> Lines linesOf(const Unit* begin, const Unit* end)
{
    using Line = typename Lines::value_type;
    Lines lines;
    lines.reserve(std::count(begin, end, Unit(u'\n')) + 1); // exact for CR LF and LF bodies
    const Unit* start = begin;
    for (const Unit* p = begin; p != end; ++p) {
        if (*p != Unit(u'\r') && *p != Unit(u'\n'))
            continue;
        lines.append(Line(start, p - start));
        if (*p == Unit(u'\r') && p + 1 != end && p[1] == Unit(u'\n'))
            ++p;
        start = p + 1;
    }
    lines.append(Line(start, end - start));
    return lines;
}

// The passes of CompactText, all in one walk over the body: every line is trimmed and cleared
// of blanks where it stands and copied out at once, unless it is an empty line that is not
// the last, so no line is ever held on its own. `out` has room for the body with every line
// break two units long; gives the number of units written.
template <class Unit>
qsizetype compactUnits(const Unit* p, const Unit* const end, Unit* const first, const CompactOptions& o)
{
    Unit* out = first;
    for (;;) {
        const Unit* lineEnd = p;
        while (lineEnd != end && *lineEnd != Unit(u'\r') && *lineEnd != Unit(u'\n'))
            ++lineEnd;
        const bool last = lineEnd == end;
        const Unit* b = p;
        const Unit* e = lineEnd;
        if (o.TrimLeading)
            while (b != e && isBlankUnit(*b))
                ++b;
        if (o.TrimTrailing)
            while (e != b && isBlankUnit(e[-1]))
                --e;
        Unit* const lineStart = out;
        if (o.RemoveInnerSpaces) {
            for (; b != e; ++b) {
                *out = *b;
                out += *b != Unit(u' ');
            }
        } else {
            memcpy(out, b, size_t(e - b) * sizeof(Unit));
            out += e - b;
        }
        if (o.RemoveBlankLines && !last && out == lineStart) {
            // an empty line that is not the last: nothing of it stays, not even its break
        } else if (!last && !o.JoinLines) {
            *out++ = Unit(u'\r');
            *out++ = Unit(u'\n');
        }
        if (last)
            break;
        p = lineEnd + 1;
        if (*lineEnd == Unit(u'\r') && p != end && *p == Unit(u'\n'))
            ++p;
    }
    return out - first;
}

// A line break of one unit can come out as two.
template <class Unit> qsizetype roomFor(const Unit* p, const Unit* end)
{
    return (end - p) + std::count(p, end, Unit(u'\r')) + std::count(p, end, Unit(u'\n'));
}

} // namespace

QByteArrayList CompactText(QByteArrayList lines, const CompactOptions& o)
{
    return compactLines(std::move(lines), o);
}

QStringList CompactText(QStringList lines, const CompactOptions& o)
{
    return compactLines(std::move(lines), o);
}

QByteArrayList bodyLines(const QByteArray& body)
{
    return linesOf<QByteArrayList>(body.constData(), body.constData() + body.size());
}

QStringList bodyLines(QStringView body)
{
    return linesOf<QStringList>(body.data(), body.data() + body.size());
}

QByteArray joinBodyLines(const QByteArrayList& lines)
{
    return lines.join("\r\n");
}

QString joinBodyLines(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n"));
}

QByteArray compactBody(const QByteArray& body, const CompactOptions& o)
{
    const char* const begin = body.constData();
    const char* const end = begin + body.size();
    QByteArray result(roomFor(begin, end), Qt::Uninitialized);
    result.truncate(compactUnits(begin, end, result.data(), o));
    return result;
}

QString compactBody(QStringView body, const CompactOptions& o)
{
    if (body.isEmpty())
        return QString(); // a null view has no data to copy from, not even for nothing
    const char16_t* const begin = body.utf16();
    const char16_t* const end = begin + body.size();
    QString result(roomFor(begin, end), Qt::Uninitialized);
    result.truncate(compactUnits(begin, end, reinterpret_cast<char16_t*>(result.data()), o));
    return result;
}

} // namespace text
