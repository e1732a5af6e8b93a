// The prefix table telnum.dat on fuzzed file contents, and lookups of fuzzed numbers in it.
// Besides memory errors: no line of the table holds a line end or is a comment; a lookup gives a
// region 0..11 or -1, and -1 for anything but eight bytes; a bad region code raises the
// platform's error and nothing else.
#include "FuzzCheck.h"

#include "address/PrefixTable.h"
#include "platform/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const QByteArray number = takeBytes(in, 12);
    const QByteArray file = restBytes(in);
    const QByteArrayList table = address::parseTable(file);
    for (const QByteArray& line : table) {
        FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
        FUZZ_CHECK(!line.startsWith('#'));
    }
    for (const QByteArray& n :
         {number, QByteArray("12345678"), table.isEmpty() ? QByteArray() : table[0].left(4) + "0000"}) {
        try {
            const int region = address::LookupRegion(table, n);
            FUZZ_CHECK(region >= -1 && region <= 11);
            if (n.size() != 8)
                FUZZ_CHECK(region == -1);
        } catch (const platform::PlatformError&) {
            FUZZ_CHECK(n.size() == 8);
        }
    }
    return 0;
}
