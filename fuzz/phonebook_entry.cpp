// A phone-book line cut into its four fields, the list's order and its sort. Besides memory
// errors: name, address and PIN never hold a comma; a line with three commas or more is given
// back by joining its fields; an entry whose name, address and PIN hold no comma (the type may
// hold some) comes back from its line; the order is a strict weak order under which only equal
// lines are equivalent, and the sort agrees with a sort by it.
#include "FuzzCheck.h"

#include "address/PhoneBook.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    QByteArrayList lines;
    while (in.remaining_bytes() > 0 && lines.size() < 64)
        lines.append(takeBytes(in, 40));
    for (const QByteArray& line : lines) {
        const address::PhoneBookEntry e = address::splitLine(line);
        FUZZ_CHECK(!e.Name.contains(',') && !e.Address.contains(',') && !e.Pin.contains(','));
        if (line.count(',') >= 3)
            FUZZ_CHECK(address::storedLine(e) == line);
    }
    for (qsizetype i = 0; i + 3 < lines.size(); i += 4) {
        const address::PhoneBookEntry e{QByteArray(lines[i]).replace(',', '.'),
                                        QByteArray(lines[i + 1]).replace(',', '.'),
                                        QByteArray(lines[i + 2]).replace(',', '.'), lines[i + 3]};
        FUZZ_CHECK(address::splitLine(address::storedLine(e)) == e);
    }
    for (const QByteArray& a : lines) {
        FUZZ_CHECK(!address::lineLess(a, a));
        for (const QByteArray& b : lines) {
            const bool ab = address::lineLess(a, b);
            const bool ba = address::lineLess(b, a);
            FUZZ_CHECK(!(ab && ba));
            FUZZ_CHECK(ab || ba || a == b); // only equal lines are equivalent
        }
    }
    const qsizetype few = std::min<qsizetype>(lines.size(), 16);
    for (qsizetype i = 0; i < few; ++i)
        for (qsizetype j = 0; j < few; ++j)
            for (qsizetype k = 0; k < few; ++k)
                if (address::lineLess(lines[i], lines[j]) && address::lineLess(lines[j], lines[k]))
                    FUZZ_CHECK(address::lineLess(lines[i], lines[k]));
    QByteArrayList expected = lines;
    std::stable_sort(expected.begin(), expected.end(), address::lineLess);
    QByteArrayList sorted = lines;
    address::sortLines(sorted);
    FUZZ_CHECK(sorted == expected);
    return 0;
}
