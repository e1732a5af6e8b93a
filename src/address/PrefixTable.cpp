#include "address/PrefixTable.h"

#include "text/CompactText.h"

#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"

#include <QFileInfo>

namespace address
{

namespace
{

constexpr qsizetype kKeyLength = 4;
constexpr qsizetype kCodePosition = 5; // 0-based: the sixth byte
constexpr qsizetype kNumberLength = 8;

// A file's lines, whatever their ends; a last line end opens no further line.
QByteArrayList splitLines(const QByteArray& bytes)
{
    QByteArrayList lines = text::bodyLines(bytes);
    if (lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The code of the last line whose key equals `key`; empty when none has one.
QByteArray codeFor(const QByteArrayList& table, QByteArrayView key)
{
    QByteArray code;
    for (const QByteArray& line : table) {
        if (line.size() < kKeyLength || QByteArrayView(line).first(kKeyLength) != key)
            continue;
        code = line.size() > kCodePosition ? line.sliced(kCodePosition, 1) : QByteArray();
    }
    return code;
}

} // namespace

QByteArrayList parseTable(const QByteArray& fileBytes)
{
    QByteArrayList lines = splitLines(fileBytes);
    lines.removeIf([](const QByteArray& line) { return line.startsWith('#'); });
    return lines;
}

QByteArrayList loadTable(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    return parseTable(platform::readAll(path));
}

int regionFromCode(const QByteArray& code)
{
    if (code.isEmpty())
        return -1;
    if (code == "A")
        return 10;
    if (code == "B")
        return 11;
    if (code.size() == 1 && code[0] >= '0' && code[0] <= '9')
        return code[0] - '0';
    throw platform::PlatformError(platform::notAnIntegerText(platform::fromSjis(code)));
}

int LookupRegion(const QByteArrayList& table, const QByteArray& number)
{
    if (number.size() != kNumberLength)
        return -1;
    QByteArray code = codeFor(table, QByteArrayView(number).first(kKeyLength));
    if (code.isEmpty())
        code = codeFor(table, number.first(kKeyLength - 1) + 'X');
    return regionFromCode(code);
}

} // namespace address
