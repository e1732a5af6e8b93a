#include "text/Budget.h"

#include <algorithm>

namespace text {

int CountModeSwitches(const QByteArray& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    int switches = 0;
    int previous = -1; // width of the previous character: 1 or 2
    for (qsizetype i = 0; i < n;) {
        const int width = (isLeadByte(p[i]) && i + 1 < n) ? 2 : 1;
        if (previous != -1 && width != previous)
            ++switches;
        previous = width;
        i += width;
    }
    return switches;
}

int ChrCount(const QByteArray& senderAddress, const QByteArray& body)
{
    return 7 + int(std::min(senderAddress.size(), kSenderAddressCap)) + int(body.size()) + 3 * CountModeSwitches(body);
}

} // namespace text
