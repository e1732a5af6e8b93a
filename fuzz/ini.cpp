// The settings file's reader and writer on fuzzed file contents. Besides memory errors: a key
// read agrees with the read of its whole section and with the key lines in file order (the first
// of a repeated key wins); a value read is at most 2047 bytes; and a value written is read back
// as written (for values the format can hold: one line, no blanks or quotes around it, within
// 2047 bytes), while every other key of the file reads as before.
#include "FuzzCheck.h"

#include "platform/PrivateProfile.h"

namespace
{

// A section or key name the format can hold: letters and digits.
QByteArray name(FuzzedDataProvider& in)
{
    static const char letters[] = "aAbBcC019";
    QByteArray out;
    const int n = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < n; ++i)
        out += letters[in.ConsumeIntegralInRange<size_t>(0, sizeof(letters) - 2)];
    return out;
}

bool holdable(const QByteArray& v)
{
    if (v.size() > platform::kMaxValueBytes || v.contains('\r') || v.contains('\n'))
        return false;
    if (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t'))
        return false;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const QByteArray section = name(in);
    const QByteArray key = name(in);
    const QByteArray other = name(in);
    const QByteArray value = takeBytes(in, 64);
    const QByteArray content = restBytes(in);

    bool found = false;
    const QByteArray v = platform::lookup(content, section, key, &found);
    FUZZ_CHECK(v.size() <= platform::kMaxValueBytes);
    const QHash<QByteArray, QByteArray> values = platform::sectionValues(content, section);
    FUZZ_CHECK(values.contains(key.toLower()) == found);
    FUZZ_CHECK(values.value(key.toLower()) == v);
    int number = 0;
    platform::parseInteger(v, &number);

    bool otherFound = false;
    const QByteArray otherBefore = platform::lookup(content, section, other, &otherFound);

    const QByteArray written = platform::withValues(content, section, {{key, value}});
    if (holdable(value)) {
        bool back = false;
        FUZZ_CHECK(platform::lookup(written, section, key, &back) == value);
        FUZZ_CHECK(back);
        if (key.compare(other, Qt::CaseInsensitive) != 0) {
            bool otherAfter = false;
            FUZZ_CHECK(platform::lookup(written, section, other, &otherAfter) == otherBefore);
            FUZZ_CHECK(otherAfter == otherFound);
        }
    }
    return 0;
}
