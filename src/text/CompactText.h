// Text compaction ("ダイエット"): strips blanks and line breaks from a body, seen as its
// lines (line breaks not included). The passes run in a fixed order, each only when its switch
// is on. The trimming passes take every character 0..32 as blank, the inner pass only the
// half-width blank; the full-width blank (U+3000, Shift_JIS 0x81 0x40) is never removed, and
// neither is any other character (an emoji, a joiner, a variation selector): a body loses only
// what the passes name.
//
// The body is the text as the compose window holds it (QString, every character), which is
// what the compaction window compacts; the same passes, from the same code, also run on a
// body's Shift_JIS bytes, where a byte 0..32 is never part of a double-byte character.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace text
{

struct CompactOptions {
    bool TrimLeading = false;
    bool TrimTrailing = true;
    bool RemoveInnerSpaces = false;
    bool RemoveBlankLines = true;
    bool JoinLines = false;

    bool any() const
    {
        return TrimLeading || TrimTrailing || RemoveInnerSpaces || RemoveBlankLines || JoinLines;
    }
};

// 1 TrimLeading, 2 TrimTrailing, 3 RemoveInnerSpaces, 4 RemoveBlankLines (every empty
// line but the last: the line the cursor stands on after a final line break stays),
// 5 JoinLines (all lines into one, nothing in between).
QByteArrayList CompactText(QByteArrayList lines, const CompactOptions& options);
QStringList CompactText(QStringList lines, const CompactOptions& options);

// A body as lines and back: CR LF, lone CR and lone LF each end a line, and a break
// after the last line leaves an empty last line, so joining with CR LF gives back a
// CR LF body unchanged.
QByteArrayList bodyLines(const QByteArray& body);
QByteArray joinBodyLines(const QByteArrayList& lines);
QStringList bodyLines(QStringView body);
QString joinBodyLines(const QStringList& lines);

// joinBodyLines(CompactText(bodyLines(body), options)) in one pass over the body, without
// a list of lines: what the compaction window runs, linear in the body's size.
QByteArray compactBody(const QByteArray& body, const CompactOptions& options);
QString compactBody(QStringView body, const CompactOptions& options);

} // namespace text
