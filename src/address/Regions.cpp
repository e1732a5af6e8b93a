#include "address/Regions.h"

#include "QuillpodConfig.h"
#include "platform/Codec.h"

#include <array>

namespace address
{

namespace
{

// J-PHONE names begin with a blank, Tu-Ka names do not.
const std::array<QString, kCount> kSuffixes = {
    QStringLiteral(" (J-PHONE東京)"),         QStringLiteral(" (J-PHONE東海)"),
    QStringLiteral(" (J-PHONE関西)"),         QStringLiteral(" (J-PHONE北海道)"),
    QStringLiteral(" (J-PHONE東北)"),         QStringLiteral(" (J-PHONE北陸)"),
    QStringLiteral(" (J-PHONE四国)"),         QStringLiteral(" (J-PHONE中国)"),
    QStringLiteral(" (J-PHONE九州)"),         QStringLiteral("(ツーカーセルラー東京)"),
    QStringLiteral("(ツーカーセルラー東海)"), QStringLiteral("(ツーカーホン関西)"),
};

bool valid(int index)
{
    return index >= 0 && index < kCount;
}

// Carrier k, or nothing; a build without carriers has an empty table, never indexed.
const qpconfig::CarrierDomain* carrier(int k)
{
    if constexpr (qpconfig::kCarrierDomains.empty())
        return nullptr;
    else
        return k >= 0 && k < carrierCount() ? &qpconfig::kCarrierDomains[k] : nullptr;
}

} // namespace

QByteArray domain(int index)
{
    return valid(index) ? QByteArray(qpconfig::kRegionDomains[index]) : QByteArray();
}

QString displayText(int index)
{
    if (!valid(index))
        return {};
    return platform::fromSjis(domain(index)) + kSuffixes[index];
}

int carrierCount()
{
    return static_cast<int>(qpconfig::kCarrierDomains.size());
}

QByteArray carrierDomain(int k)
{
    const qpconfig::CarrierDomain* c = carrier(k);
    return c ? QByteArray(c->domain) : QByteArray();
}

QString carrierDisplayText(int k)
{
    const qpconfig::CarrierDomain* c = carrier(k);
    if (!c)
        return {};
    return platform::fromSjis(QByteArray(c->domain)) + QStringLiteral(" (") + QString::fromUtf8(c->carrier) +
           u')';
}

} // namespace address

namespace address
{

bool isClassicDestination(QByteArrayView address)
{
    const QByteArray lower = address.toByteArray().trimmed().toLower();
    if (lower == QByteArray(qpconfig::kDevPcAddress).toLower() ||
        lower == QByteArray(qpconfig::kDevSwAddress).toLower())
        return true;
    const qsizetype at = lower.lastIndexOf('@');
    if (at < 0)
        return false;
    const QByteArray domainPart = lower.mid(at);
    for (int i = 0; i < kCount; ++i)
        if (domainPart == domain(i).toLower())
            return true;
    return false;
}

} // namespace address
