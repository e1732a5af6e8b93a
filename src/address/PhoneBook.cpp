#include "address/PhoneBook.h"

#include "text/Budget.h"

#include <algorithm>
#include <vector>

namespace address
{

namespace
{

// Bytes first..last (1-based, inclusive) of the line; empty when last < first.
QByteArray range(const QByteArray& line, qsizetype first, qsizetype last)
{
    if (last < first)
        return {};
    return line.mid(first - 1, last - first + 1);
}

// The nth comma's position (1-based), or 0 when the line has fewer commas.
qsizetype commaPosition(const QByteArray& line, int nth)
{
    qsizetype pos = -1;
    for (int i = 0; i < nth; ++i) {
        pos = line.indexOf(',', pos + 1);
        if (pos < 0)
            return 0;
    }
    return pos + 1;
}

unsigned char foldedByte(char raw)
{
    const auto c = static_cast<unsigned char>(raw);
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The order of the sort keys (the line with its single-byte capitals folded to small letters,
// the bytes of double-byte characters as they are), compared where they stand rather than
// built. Up to the first difference the two lines agree byte for byte but for the case of
// single-byte letters, so they agree on which bytes are trail bytes too.
int compareKeys(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    bool trail = false; // the byte at i is the trail byte of a double-byte character
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char ca = trail ? static_cast<unsigned char>(a[i]) : foldedByte(a[i]);
        const unsigned char cb = trail ? static_cast<unsigned char>(b[i]) : foldedByte(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        trail = !trail && text::isLeadByte(a[i]);
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool viewLess(QByteArrayView a, QByteArrayView b)
{
    const int byKey = compareKeys(a, b);
    return byKey != 0 ? byKey < 0 : a.compare(b) < 0;
}

// The first sixteen bytes of the sort key as two numbers that order as they do (a shorter
// line padded with zeros): built once per line, they settle most comparisons of a sort
// without a look at the lines themselves, whose bytes lie all over the memory.
struct KeyPrefix {
    quint64 high = 0;
    quint64 low = 0;
    friend auto operator<=>(const KeyPrefix&, const KeyPrefix&) = default;
};

KeyPrefix keyPrefix(QByteArrayView line)
{
    KeyPrefix prefix;
    bool trail = false;
    for (qsizetype i = 0; i < 16; ++i) {
        quint64 byte = 0;
        if (i < line.size()) {
            byte = trail ? static_cast<unsigned char>(line[i]) : foldedByte(line[i]);
            trail = !trail && text::isLeadByte(line[i]);
        }
        quint64& half = i < 8 ? prefix.high : prefix.low;
        half = (half << 8) | byte;
    }
    return prefix;
}

// The entry number a key names: "0", "1", … as written by save (decimal, no sign, no
// leading zero); -1 for any other key.
qsizetype entryIndex(QByteArrayView key)
{
    if (key.isEmpty() || key.size() > 10 || (key.size() > 1 && key[0] == '0'))
        return -1;
    qsizetype v = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

QByteArray storedLine(const PhoneBookEntry& e)
{
    return e.Name + ',' + e.Address + ',' + e.Pin + ',' + e.PhoneType;
}

PhoneBookEntry splitLine(const QByteArray& line)
{
    const qsizetype p1 = commaPosition(line, 1);
    const qsizetype p2 = commaPosition(line, 2);
    const qsizetype p3 = commaPosition(line, 3);
    return PhoneBookEntry{range(line, 1, p1 - 1), range(line, p1 + 1, p2 - 1), range(line, p2 + 1, p3 - 1),
                          range(line, p3 + 1, line.size())};
}

EntryCheck checkNewEntry(const PhoneBookEntry& e)
{
    if (e.Name.isEmpty() || e.Address.isEmpty())
        return EntryCheck::NameOrAddressMissing;
    if (e.Name.contains(',') || e.Address.contains(',') || e.Pin.contains(','))
        return EntryCheck::CommaInField;
    return EntryCheck::Ok;
}

bool lineLess(const QByteArray& a, const QByteArray& b)
{
    return viewLess(a, b);
}

void sortLines(QByteArrayList& lines)
{
    struct Item {
        KeyPrefix prefix;
        QByteArrayView line; // straight to the bytes, past the list
        qsizetype index;
    };
    std::vector<Item> items;
    items.reserve(size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView line(lines.at(i));
        items.push_back({keyPrefix(line), line, i});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return viewLess(a.line, b.line);
    });
    QByteArrayList sorted;
    sorted.reserve(lines.size());
    for (const Item& item : items)
        sorted.append(std::move(lines[item.index]));
    lines = std::move(sorted);
}

qsizetype PhoneBookList::add(const QByteArray& line)
{
    const qsizetype index = insertionPoint(line);
    insertAt(index, line);
    return index;
}

qsizetype PhoneBookList::insertionPoint(const QByteArray& line) const
{
    return std::upper_bound(m_lines.cbegin(), m_lines.cend(), line, lineLess) - m_lines.cbegin();
}

void PhoneBookList::insertAt(qsizetype index, const QByteArray& line)
{
    Q_ASSERT(index == insertionPoint(line));
    m_lines.insert(index, line);
}

void PhoneBookList::removeAt(qsizetype index)
{
    m_lines.removeAt(index);
}

void PhoneBookList::load(const platform::PrivateProfile& file)
{
    m_lines.clear();
    // The section's key lines in file order, visited where they lie in the file's one read: a
    // book of a million entries needs no hash of a million keys, nor a list of them beside the
    // book. The first line of a key is the one a key read would find.
    int count = 0;
    bool howSeen = false;
    qsizetype keyLines = 0;
    file.visitSectionEntries(kSection, [&](QByteArrayView key, QByteArrayView value) {
        ++keyLines;
        if (!howSeen && QByteArrayView(kCountKey).compare(key, Qt::CaseInsensitive) == 0) {
            howSeen = true;
            if (!platform::parseInteger(value.toByteArray(), &count))
                count = 0;
        }
    });
    if (count <= 0)
        return;
    // A damaged How cannot make more entries than the section has key lines (How itself
    // included, so one missing entry key still shows as an empty line).
    const qsizetype n = std::min<qsizetype>(count, keyLines);
    std::vector<bool> taken(size_t(n), false);
    m_lines.resize(n);
    file.visitSectionEntries(kSection, [&](QByteArrayView key, QByteArrayView value) {
        const qsizetype index = entryIndex(key);
        if (index >= 0 && index < n && !taken[size_t(index)]) {
            taken[size_t(index)] = true;
            m_lines[index] = value.toByteArray();
        }
    });
    sortLines(m_lines);
}

void PhoneBookList::save(const platform::PrivateProfile& file) const
{
    platform::PrivateProfile::Entries entries;
    entries.reserve(m_lines.size() + 1);
    entries.append({kCountKey, QByteArray::number(m_lines.size())});
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        entries.append({QByteArray::number(i), m_lines[i]});
    file.writeStrings(kSection, entries);
}

} // namespace address
