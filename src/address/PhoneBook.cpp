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
    return key.size() > 10 ? -1 : platform::numberedKey(key);
}

constexpr int kLengthBits = 24;
constexpr quint64 kMaxLength = (quint64(1) << kLengthBits) - 1;

quint64 span(qsizetype offset, qsizetype length)
{
    Q_ASSERT(offset >= 0 && quint64(offset) < (quint64(1) << (64 - kLengthBits)));
    return (quint64(offset) << kLengthBits) | std::min<quint64>(quint64(length), kMaxLength);
}

// Sorts `order` (any list of items) by the lines `lineOf` gives for them, building what the
// comparisons need once per line rather than once per comparison.
template <typename Item, typename LineOf> void sortByLine(std::vector<Item>& order, LineOf lineOf)
{
    struct Keyed {
        KeyPrefix prefix;
        Item item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(order.size());
    for (const Item& item : order)
        keyed.push_back({keyPrefix(lineOf(item)), item});
    std::sort(keyed.begin(), keyed.end(), [&lineOf](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return viewLess(lineOf(a.item), lineOf(b.item));
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].item;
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
    std::vector<qsizetype> order(size_t(lines.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    sortByLine(order, [&lines](qsizetype i) { return QByteArrayView(lines.at(i)); });
    QByteArrayList sorted;
    sorted.reserve(lines.size());
    for (qsizetype i : order)
        sorted.append(std::move(lines[i]));
    lines = std::move(sorted);
}

QByteArrayView PhoneBookList::at(quint64 s) const
{
    const auto offset = qsizetype(s >> kLengthBits);
    const auto length = qsizetype(s & kMaxLength);
    if (offset < m_file.size())
        return QByteArrayView(m_file.constData() + offset, length);
    return QByteArrayView(m_added.constData() + (offset - m_file.size()), length);
}

qsizetype PhoneBookList::size() const
{
    unpack();
    return qsizetype(m_spans.size());
}

QByteArrayView PhoneBookList::line(qsizetype index) const
{
    unpack();
    Q_ASSERT(index >= 0 && size_t(index) < m_spans.size());
    return at(m_spans[size_t(index)]);
}

QByteArrayList PhoneBookList::lines() const
{
    unpack();
    QByteArrayList out;
    out.reserve(qsizetype(m_spans.size()));
    for (quint64 s : m_spans)
        out.append(at(s).toByteArray());
    return out;
}

qsizetype PhoneBookList::add(const QByteArray& line)
{
    const qsizetype index = insertionPoint(line);
    insertAt(index, line);
    return index;
}

qsizetype PhoneBookList::insertionPoint(QByteArrayView line) const
{
    unpack();
    const auto it = std::upper_bound(m_spans.cbegin(), m_spans.cend(), line,
                                     [this](QByteArrayView a, quint64 b) { return viewLess(a, at(b)); });
    return qsizetype(it - m_spans.cbegin());
}

void PhoneBookList::insertAt(qsizetype index, QByteArrayView line)
{
    Q_ASSERT(index == insertionPoint(line));
    unpack();
    const quint64 s = span(m_file.size() + m_added.size(), line.size());
    m_added.append(line.first(std::min<qsizetype>(line.size(), qsizetype(kMaxLength))));
    m_spans.insert(m_spans.begin() + index, s);
}

void PhoneBookList::removeAt(qsizetype index)
{
    unpack();
    m_spans.erase(m_spans.begin() + index);
}

void PhoneBookList::load(const platform::PrivateProfile& file)
{
    // The bytes only: what they hold is read when first asked for (unpack).
    m_spans.clear();
    m_added.clear();
    m_file = file.bytes();
    m_unpacked = false;
}

void PhoneBookList::unpack() const
{
    if (m_unpacked)
        return;
    m_unpacked = true;
    // The section's key lines in file order, visited where they lie in the kept bytes: a book of
    // a million entries needs no hash of a million keys, nor a list of them beside the book. The
    // first line of a key is the one a key read would find.
    int count = 0;
    bool howSeen = false;
    qsizetype keyLines = 0;
    platform::visitSectionEntries(m_file, kSection, [&](QByteArrayView key, QByteArrayView value) {
        ++keyLines;
        if (!howSeen && QByteArrayView(kCountKey).compare(key, Qt::CaseInsensitive) == 0) {
            howSeen = true;
            if (!platform::parseInteger(value.toByteArray(), &count))
                count = 0;
        }
    });
    if (count <= 0) {
        m_file.clear(); // no line lies in it
        return;
    }
    // A damaged How cannot make more entries than the section has key lines (How itself
    // included, so one missing entry key still shows as an empty line).
    const qsizetype n = std::min<qsizetype>(count, keyLines);
    std::vector<bool> taken(size_t(n), false);
    m_spans.assign(size_t(n), span(0, 0));
    const char* const base = m_file.constData();
    platform::visitSectionEntries(m_file, kSection, [&](QByteArrayView key, QByteArrayView value) {
        const qsizetype index = entryIndex(key);
        if (index >= 0 && index < n && !taken[size_t(index)]) {
            taken[size_t(index)] = true;
            m_spans[size_t(index)] = span(value.isEmpty() ? 0 : value.data() - base, value.size());
        }
    });
    sortByLine(m_spans, [this](quint64 s) { return at(s); });
}

void PhoneBookList::save(const platform::PrivateProfile& file) const
{
    unpack();
    rebase(file.writeNumbered(kSection, kCountKey, qsizetype(m_spans.size()),
                              [this](qsizetype i) { return at(m_spans[size_t(i)]); }));
}

void PhoneBookList::rebase(const QByteArray& written) const
{
    // Each line now stands in the file under the key of its position. Where a read of that key
    // gives the line's very bytes, the line is taken from there; any other (one that a read
    // would trim, unquote, cut or find broken in two) is copied as it is.
    constexpr quint64 kUnset = ~quint64(0);
    const qsizetype n = qsizetype(m_spans.size());
    std::vector<quint64> spans(size_t(n), kUnset);
    const char* const base = written.constData();
    platform::visitSectionEntries(written, kSection, [&](QByteArrayView key, QByteArrayView value) {
        const qsizetype index = entryIndex(key);
        if (index >= 0 && index < n && spans[size_t(index)] == kUnset)
            spans[size_t(index)] = value == at(m_spans[size_t(index)]) && !value.isEmpty()
                                       ? span(value.data() - base, value.size())
                                       : kUnset - 1; // seen, not the same bytes
    });
    QByteArray added;
    for (qsizetype i = 0; i < n; ++i) {
        quint64& s = spans[size_t(i)];
        if (s < kUnset - 1)
            continue;
        const QByteArrayView line = at(m_spans[size_t(i)]);
        s = line.isEmpty() ? span(0, 0) : span(written.size() + added.size(), line.size());
        added.append(line);
    }
    m_spans = std::move(spans);
    m_added = std::move(added);
    m_file = written;
}

} // namespace address
