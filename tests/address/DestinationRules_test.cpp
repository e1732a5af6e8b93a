#include "address/DestinationRules.h"
#include "address/Regions.h"

#include "QuillpodConfig.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace
{

using address::Mode;
using address::Refusal;

// Carrier entries the tables name by domain: a build given other carriers skips the cases
// that need one it lacks instead of checking another entry.
constexpr int kDocomo = -100;
constexpr int kAuCom = -101;

std::optional<int> resolve(std::optional<int> entry)
{
    if (entry == kDocomo)
        return address::entryOfDomain("@docomo.ne.jp");
    if (entry == kAuCom)
        return address::entryOfDomain("@au.com");
    return entry;
}

QByteArray repeat(char c, int n)
{
    return QByteArray(n, c);
}

// A valid domain of `n` bytes: 63-byte labels and a shorter last one.
QByteArray domainOf(int n)
{
    QByteArray d;
    for (; n > 64; n -= 64)
        d += repeat('d', 63) + '.';
    return d + repeat('d', n);
}

// --- one address as typed ---

struct AddressCase {
    const char* name;
    QByteArray address;
    Refusal refusal;
};

class CheckAddressTable : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(CheckAddressTable, GivesItsReason)
{
    EXPECT_EQ(address::checkAddress(GetParam().address), GetParam().refusal)
        << GetParam().address.toPercentEncoding().constData();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAddressTable,
    ::testing::Values(AddressCase{"plain", "taro@example.jp", Refusal::None},
                      AddressCase{"oldCarrierTwoDots", "ta..ro@docomo.ne.jp", Refusal::None},
                      AddressCase{"oldCarrierDotBeforeAt", "taro.@ezweb.ne.jp", Refusal::None},
                      AddressCase{"leadingDotAndSymbols", ".a+b/c=d?e{f}~@example.org", Refusal::None},
                      AddressCase{"singleLabel", "root@localhost", Refusal::None},
                      AddressCase{"hyphenInside", "x@my-host.example", Refusal::None},
                      AddressCase{"upperCase", "X@EXAMPLE.JP", Refusal::None},
                      AddressCase{"ipv4Literal", "x@[192.0.2.255]", Refusal::None},
                      AddressCase{"ipv6Literal", "x@[IPv6:2001:db8::1]", Refusal::None},
                      AddressCase{"ipv6Full", "x@[ipv6:1:2:3:4:5:6:7:8]", Refusal::None},
                      AddressCase{"ipv6WithIPv4", "x@[IPv6:::ffff:192.0.2.1]", Refusal::None},
                      // A double-byte character whose trail byte is 0x40, the value of "@": not an at sign.
                      AddressCase{"trailByteIsNoAtSign", "\x83\x40@example.jp", Refusal::None},
                      AddressCase{"localPart64", repeat('a', 64) + "@example.jp", Refusal::None},
                      AddressCase{"path254", repeat('a', 64) + '@' + domainOf(189), Refusal::None},

                      AddressCase{"empty", "", Refusal::Empty},
                      AddressCase{"noAt", "taro.example.jp", Refusal::AtSigns},
                      AddressCase{"twoAts", "taro@home@example.jp", Refusal::AtSigns},
                      AddressCase{"fullWidthAtIsNone",
                                  "taro\x81\x97"
                                  "example.jp",
                                  Refusal::AtSigns},
                      AddressCase{"blank", "ta ro@example.jp", Refusal::Blank},
                      AddressCase{"blankBeforeTwoAts", "a b@@x", Refusal::Blank},
                      AddressCase{"doubleByteBlank", "taro\x81\x40@example.jp", Refusal::Blank},
                      AddressCase{"trailingBlank", "taro@example.jp ", Refusal::Blank},
                      AddressCase{"control", "ta\x01ro@example.jp", Refusal::Control},
                      AddressCase{"tab", "taro@example.jp\t", Refusal::Control},
                      AddressCase{"delete", "taro\x7f@example.jp", Refusal::Control},
                      AddressCase{"lineBreak", "taro@example.jp\r\n", Refusal::Control},
                      AddressCase{"noLocalPart", "@example.jp", Refusal::NoLocalPart},
                      AddressCase{"localPart65", repeat('a', 65) + "@example.jp", Refusal::LocalPartTooLong},
                      AddressCase{"path255", repeat('a', 64) + '@' + domainOf(190), Refusal::TooLong},
                      AddressCase{"noDomain", "taro@", Refusal::NoDomain},
                      AddressCase{"emptyLabelInside", "taro@example..jp", Refusal::EmptyLabel},
                      AddressCase{"leadingDot", "taro@.example.jp", Refusal::EmptyLabel},
                      AddressCase{"trailingDot", "taro@example.jp.", Refusal::EmptyLabel},
                      AddressCase{"comma", "taro@example,jp", Refusal::LabelCharacter},
                      AddressCase{"underscore", "taro@ex_ample.jp", Refusal::LabelCharacter},
                      AddressCase{"doubleByteDomain", "taro@\x97\xe1.jp", Refusal::LabelCharacter},
                      AddressCase{"hyphenFirst", "taro@-example.jp", Refusal::LabelHyphen},
                      AddressCase{"hyphenLast", "taro@example-.jp", Refusal::LabelHyphen},
                      AddressCase{"label64", "taro@" + repeat('l', 64) + ".jp", Refusal::LabelTooLong},
                      AddressCase{"ipv4OutOfRange", "x@[192.0.2.256]", Refusal::BadLiteral},
                      AddressCase{"ipv4ThreeParts", "x@[192.0.2]", Refusal::BadLiteral},
                      AddressCase{"ipv6WithoutTag", "x@[2001:db8::1]", Refusal::BadLiteral},
                      AddressCase{"ipv6TwoGaps", "x@[IPv6:1::2::3]", Refusal::BadLiteral},
                      AddressCase{"ipv6SevenGroups", "x@[IPv6:1:2:3:4:5:6:7]", Refusal::BadLiteral},
                      AddressCase{"unclosedLiteral", "x@[192.0.2.1", Refusal::BadLiteral}),
    support::caseName);

TEST(CheckAddress, EveryRefusalHasItsOwnText)
{
    QStringList seen;
    for (int r = static_cast<int>(Refusal::BadNumber); r <= static_cast<int>(Refusal::BadLiteral); ++r) {
        const QString text = address::refusalText(static_cast<Refusal>(r));
        EXPECT_FALSE(text.isEmpty()) << r;
        EXPECT_FALSE(seen.contains(text)) << qPrintable(text);
        seen << text;
    }
    EXPECT_TRUE(address::refusalText(Refusal::None).isEmpty());
    // The classic three, byte for byte.
    EXPECT_EQ(address::refusalText(Refusal::BadNumber), QStringLiteral("電話番号が不正です。"));
    EXPECT_EQ(address::refusalText(Refusal::BadAccount), QStringLiteral("アカウントが不正です。"));
    EXPECT_EQ(address::refusalText(Refusal::BadDomain), QStringLiteral("ドメインが不正です。"));
}

// --- the domain list ---

TEST(DestinationEntries, TwelveRegionsThenTheCarriersInBuildOrder)
{
    ASSERT_EQ(address::entryCount(), 12 + static_cast<int>(qpconfig::kCarrierDomains.size()));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(address::isCarrierEntry(i));
        EXPECT_EQ(address::entryDomain(i), address::domain(i));
        EXPECT_EQ(address::entryText(i), address::displayText(i));
        EXPECT_EQ(address::entryOfDomain(address::domain(i)), i);
    }
    int entry = 12;
    for (const qpconfig::CarrierDomain& carrier : qpconfig::kCarrierDomains) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(address::isCarrierEntry(entry));
        EXPECT_EQ(address::entryDomain(entry), QByteArray(carrier.domain));
        EXPECT_EQ(address::entryText(entry), QString::fromLatin1(carrier.domain) + QStringLiteral(" (") +
                                                 QString::fromUtf8(carrier.carrier) + u')');
        EXPECT_EQ(address::entryOfDomain(address::entryDomain(entry).toUpper()), entry);
        ++entry;
    }
    EXPECT_FALSE(address::isCarrierEntry(-1));
    EXPECT_FALSE(address::isCarrierEntry(address::entryCount()));
    EXPECT_TRUE(address::entryDomain(address::entryCount()).isEmpty());
    EXPECT_TRUE(address::carrierDomain(address::carrierCount()).isEmpty());
    EXPECT_TRUE(address::carrierDisplayText(-1).isEmpty());
    EXPECT_EQ(address::entryOfDomain("@example.jp"), -1);
    EXPECT_EQ(address::entryOfDomain("@jp-t.ne.jp.evil"), -1);
}

TEST(DestinationEntries, EveryBuiltInDomainMakesAnAddressTheFreeCheckAccepts)
{
    for (int entry = 0; entry < address::entryCount(); ++entry) {
        const QByteArray domain = address::entryDomain(entry);
        ASSERT_TRUE(domain.startsWith('@')) << entry;
        EXPECT_EQ(address::checkAddress("a" + domain), Refusal::None) << domain.constData();
    }
}

TEST(DestinationEntries, DefaultCarriersFollowTheRegions)
{
    if (!qpconfig::kCarriersAsShipped)
        GTEST_SKIP() << "built with another QUILLPOD_CARRIER_DOMAINS";
    ASSERT_EQ(address::carrierCount(), 4);
    EXPECT_EQ(address::entryText(12), QStringLiteral("@docomo.ne.jp (docomo)"));
    EXPECT_EQ(address::entryText(13), QStringLiteral("@ezweb.ne.jp (au)"));
    EXPECT_EQ(address::entryText(14), QStringLiteral("@au.com (au)"));
    EXPECT_EQ(address::entryText(15), QStringLiteral("@softbank.ne.jp (SoftBank)"));
}

TEST(DestinationEntries, OnlyACarrierChosenForANumberTurnsTheMode)
{
    const int carrier = 12;
    if (!address::isCarrierEntry(carrier))
        GTEST_SKIP() << "built without carrier domains";
    EXPECT_EQ(address::modeAfterChoosing(Mode::Phone, carrier), Mode::Account);
    EXPECT_EQ(address::modeAfterChoosing(Mode::Phone, 11), Mode::Phone);
    EXPECT_EQ(address::modeAfterChoosing(Mode::Phone, -1), Mode::Phone);
    EXPECT_EQ(address::modeAfterChoosing(Mode::Account, carrier), Mode::Account);
    EXPECT_EQ(address::modeAfterChoosing(Mode::Free, carrier), Mode::Free);
}

// --- OK ---

struct OkCase {
    const char* name;
    address::Fields fields;
    Refusal refusal;
    std::optional<QByteArray> label; // what the hidden domain label becomes
    QByteArray address;
};

class CheckTable : public ::testing::TestWithParam<OkCase>
{
};

TEST_P(CheckTable, RefusesOrBuilds)
{
    const OkCase& c = GetParam();
    address::Fields fields = c.fields;
    fields.entry = *resolve(fields.entry);
    if (fields.entry == -1 && c.fields.entry != -1)
        GTEST_SKIP() << "built without that carrier";
    const address::Outcome o = address::check(fields);
    EXPECT_EQ(o.refusal, c.refusal);
    EXPECT_EQ(o.domainLabel, c.label);
    EXPECT_EQ(o.address, c.address);
    if (c.refusal == Refusal::None) {
        EXPECT_EQ(address::buildAddress(fields, *o.domainLabel), c.address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTable,
    ::testing::Values(
        OkCase{"phone",
               {Mode::Phone, "12345678", "", "", 0},
               Refusal::None,
               "@jp-t.ne.jp",
               "09012345678@jp-t.ne.jp"},
        OkCase{"phoneLengthOnly",
               {Mode::Phone, "abcdefgh", "", "", 9},
               Refusal::None,
               "@sky.tkk.ne.jp",
               "090abcdefgh@sky.tkk.ne.jp"},
        OkCase{"phoneSeven", {Mode::Phone, "1234567", "", "", 0}, Refusal::BadNumber, std::nullopt, {}},
        // Eight bytes, four characters: the check counts bytes.
        OkCase{"phoneEightBytes",
               {Mode::Phone, "\x82\xa0\x82\xa2\x82\xa4\x82\xa6", "", "", 1},
               Refusal::None,
               "@jp-c.ne.jp",
               "090\x82\xa0\x82\xa2\x82\xa4\x82\xa6@jp-c.ne.jp"},
        OkCase{"phoneNoRegion", {Mode::Phone, "12345678", "", "", -1}, Refusal::BadDomain, QByteArray(), {}},
        OkCase{
            "phoneCarrier", {Mode::Phone, "12345678", "", "", kDocomo}, Refusal::BadDomain, QByteArray(), {}},
        OkCase{
            "phoneBeyondList", {Mode::Phone, "12345678", "", "", 99}, Refusal::BadDomain, QByteArray(), {}},
        OkCase{
            "account", {Mode::Account, "1", "taro", "", 2}, Refusal::None, "@jp-k.ne.jp", "taro@jp-k.ne.jp"},
        OkCase{"accountCarrier",
               {Mode::Account, "", "ta..ro.", "", kDocomo},
               Refusal::None,
               "@docomo.ne.jp",
               "ta..ro.@docomo.ne.jp"},
        OkCase{"accountAnything",
               {Mode::Account, "", "a b@c", "", 11},
               Refusal::None,
               "@sky.tu-ka.ne.jp",
               "a b@c@sky.tu-ka.ne.jp"},
        OkCase{"accountEmpty", {Mode::Account, "12345678", "", "", 0}, Refusal::BadAccount, std::nullopt, {}},
        OkCase{"accountNoRegion", {Mode::Account, "", "taro", "", -1}, Refusal::BadDomain, QByteArray(), {}},
        OkCase{"free",
               {Mode::Free, "1", "x", "hanako@example.org", -1},
               Refusal::None,
               "@example.org",
               "hanako@example.org"},
        OkCase{"freeIgnoresTheList", {Mode::Free, "", "", "a@b.jp", 3}, Refusal::None, "@b.jp", "a@b.jp"},
        OkCase{"freeRefused",
               {Mode::Free, "12345678", "taro", "a@@b.jp", 0},
               Refusal::AtSigns,
               QByteArray(),
               {}}),
    support::caseName);

// --- pre-fill ---

struct PrefillCase {
    const char* name;
    QByteArray current;
    Mode toggle;
    bool free;
    address::Prefill expected;
};

class PrefillTable : public ::testing::TestWithParam<PrefillCase>
{
};

TEST_P(PrefillTable, FillsTheFields)
{
    const PrefillCase& c = GetParam();
    const std::optional<int> entry = resolve(c.expected.entry);
    if (entry == -1)
        GTEST_SKIP() << "built without that carrier";
    const address::Prefill p = address::prefill(c.current, c.toggle, c.free);
    EXPECT_EQ(p.mode, c.expected.mode);
    EXPECT_EQ(p.number, c.expected.number);
    EXPECT_EQ(p.account, c.expected.account);
    EXPECT_EQ(p.address, c.expected.address);
    EXPECT_EQ(p.entry, entry);
}

const std::optional<QByteArray> kLeave;
const QByteArray kEmptied;

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefillTable,
    ::testing::Values(
        PrefillCase{"emptyLeavesAll",
                    "",
                    Mode::Account,
                    false,
                    {Mode::Account, kLeave, kLeave, kLeave, std::nullopt}},
        PrefillCase{"emptyInFree", "", Mode::Phone, true, {Mode::Free, kLeave, kLeave, kLeave, std::nullopt}},
        // A region's domain: as the classic modes always did.
        PrefillCase{"regionPhone",
                    "09012345678@jp-q.ne.jp",
                    Mode::Phone,
                    false,
                    {Mode::Phone, QByteArray("12345678"), kEmptied, kLeave, std::nullopt}},
        PrefillCase{"regionOtherPrefix",
                    "08055512345@jp-t.ne.jp",
                    Mode::Phone,
                    false,
                    {Mode::Phone, QByteArray("55512345"), kEmptied, kLeave, std::nullopt}},
        PrefillCase{"regionNotANumber",
                    "taro@jp-t.ne.jp",
                    Mode::Phone,
                    false,
                    {Mode::Phone, kLeave, kEmptied, kLeave, std::nullopt}},
        PrefillCase{"regionAccount",
                    "hanako@JP-K.NE.JP",
                    Mode::Account,
                    false,
                    {Mode::Account, kEmptied, QByteArray("hanako"), kLeave, std::nullopt}},
        // ... also when the builder was left in free mode: back to the toggle's mode.
        PrefillCase{"regionFromFreeToPhone",
                    "09012345678@jp-t.ne.jp",
                    Mode::Phone,
                    true,
                    {Mode::Phone, QByteArray("12345678"), kEmptied, kLeave, std::nullopt}},
        PrefillCase{"regionFromFreeToAccount",
                    "hanako@jp-k.ne.jp",
                    Mode::Account,
                    true,
                    {Mode::Account, kEmptied, QByteArray("hanako"), kLeave, std::nullopt}},
        // No at sign: where the user is.
        PrefillCase{"noAtAccount",
                    "pasted-text",
                    Mode::Account,
                    false,
                    {Mode::Account, kEmptied, QByteArray("pasted-text"), kLeave, std::nullopt}},
        PrefillCase{"noAtPhone",
                    "09087654321",
                    Mode::Phone,
                    false,
                    {Mode::Phone, QByteArray("87654321"), kEmptied, kLeave, std::nullopt}},
        PrefillCase{"noAtFree",
                    "pasted",
                    Mode::Account,
                    true,
                    {Mode::Free, kLeave, kLeave, QByteArray("pasted"), std::nullopt}},
        // A carrier's domain: its account and its entry, whatever the present mode.
        PrefillCase{"carrierFromPhone",
                    "ta..ro.@docomo.ne.jp",
                    Mode::Phone,
                    false,
                    {Mode::Account, kEmptied, QByteArray("ta..ro."), kLeave, kDocomo}},
        PrefillCase{"carrierFromFree",
                    "hana@Au.Com",
                    Mode::Phone,
                    true,
                    {Mode::Account, kEmptied, QByteArray("hana"), kLeave, kAuCom}},
        // Any other address: the free field, whatever the present mode.
        PrefillCase{"otherFromPhone",
                    "08055512345@x",
                    Mode::Phone,
                    false,
                    {Mode::Free, kLeave, kLeave, QByteArray("08055512345@x"), std::nullopt}},
        PrefillCase{"otherFromAccount",
                    "taro@example.org",
                    Mode::Account,
                    false,
                    {Mode::Free, kLeave, kLeave, QByteArray("taro@example.org"), std::nullopt}},
        PrefillCase{"otherInFree",
                    "taro@example.org",
                    Mode::Phone,
                    true,
                    {Mode::Free, kLeave, kLeave, QByteArray("taro@example.org"), std::nullopt}},
        PrefillCase{"twoAtsIsOther",
                    "a@b@docomo.ne.jp",
                    Mode::Account,
                    false,
                    {Mode::Free, kLeave, kLeave, QByteArray("a@b@docomo.ne.jp"), std::nullopt}},
        PrefillCase{"carrierSubdomainIsOther",
                    "a@x.docomo.ne.jp",
                    Mode::Phone,
                    false,
                    {Mode::Free, kLeave, kLeave, QByteArray("a@x.docomo.ne.jp"), std::nullopt}}),
    support::caseName);

} // namespace
