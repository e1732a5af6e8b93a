// The standard message's body made from its UTF-8 bytes, on fuzzed bytes in one or two entries:
// besides memory errors, the charset, the transfer encoding and the lines are those the text
// path makes from the same bytes decoded (mail::mimeBody), to the byte.
#include "FuzzCheck.h"

#include "mail/MimeBodyUtf8.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool two = in.ConsumeBool();
    QByteArrayList entries;
    if (two) {
        const std::string first = in.ConsumeRandomLengthString(size);
        entries.append(QByteArray(first.data(), qsizetype(first.size())));
    }
    const std::string rest = in.ConsumeRemainingBytesAsString();
    entries.append(QByteArray(rest.data(), qsizetype(rest.size())));

    const mail::MimeBody expected = mail::mimeBody(QString::fromUtf8(entries.join("\r\n")));
    const mail::MimeBody got = mail::mimeBodyOfUtf8(entries);
    FUZZ_CHECK(got.charset == expected.charset);
    FUZZ_CHECK(got.transferEncoding == expected.transferEncoding);
    FUZZ_CHECK(got.lines == expected.lines);
    return 0;
}
