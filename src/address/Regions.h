// The twelve carrier regions, in their fixed order: nine J-PHONE regions, then three of
// Tu-Ka. A region's index is its position here (-1: none). Each has a mail domain (with
// its leading "@", set when the program is built) and a display text, the domain
// followed by the region's name. Beside them, today's carrier mail domains (also set
// when the program is built), each with its carrier's name.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace address
{

inline constexpr int kCount = 12;

// The region's mail domain, e.g. "@jp-t.ne.jp"; empty for an index outside 0..11.
QByteArray domain(int index);

// The domain followed by the region's suffix, e.g. "@jp-t.ne.jp (J-PHONE東京)".
QString displayText(int index);

// How many carrier domains the program was built with.
int carrierCount();

// Carrier k's mail domain, e.g. "@docomo.ne.jp"; empty for k outside 0..carrierCount()-1.
QByteArray carrierDomain(int k);

// The domain, a blank and the carrier's name in brackets, e.g. "@au.com (au)".
QString carrierDisplayText(int k);

} // namespace address

namespace address
{

// The destinations that keep the classic message byte for byte: an address under one of the
// twelve region domains (letters in either case), and the two developer addresses.
bool isClassicDestination(QByteArrayView address);

} // namespace address
