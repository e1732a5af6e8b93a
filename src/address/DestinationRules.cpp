#include "address/DestinationRules.h"

#include "address/Regions.h"
#include "platform/PrivateProfile.h"
#include "text/Budget.h"

#include <QByteArrayList>

#include <algorithm>

namespace address
{

namespace
{

constexpr int kPhoneDigits = 8;
constexpr qsizetype kMaxLocalPart = 64;
constexpr qsizetype kMaxAddress = 254; // a forward path of 256 bytes less its angle brackets
constexpr qsizetype kMaxLabel = 63;
const QByteArray kMobilePrefix = QByteArrayLiteral("090");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLetterOrDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "192.0.2.1": four decimal numbers of one to three digits, none above 255.
bool isIPv4(const QByteArray& text)
{
    const QByteArrayList parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray& p : parts) {
        if (p.isEmpty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), isDigit) || p.toInt() > 255)
            return false;
    }
    return true;
}

// The address after "IPv6:": eight groups of one to four hex digits, or fewer around one
// "::" (which stands for at least two groups); the last two groups may be an IPv4 address.
bool isIPv6(const QByteArray& text)
{
    const qsizetype gap = text.indexOf("::");
    if (gap >= 0 && text.indexOf("::", gap + 1) >= 0)
        return false;
    int groups = 0;
    auto countGroups = [&groups](const QByteArray& run, bool mayEndInIPv4) {
        if (run.isEmpty())
            return true;
        const QByteArrayList parts = run.split(':');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QByteArray& p = parts[i];
            if (mayEndInIPv4 && i == parts.size() - 1 && p.contains('.')) {
                if (!isIPv4(p))
                    return false;
                groups += 2;
                continue;
            }
            if (p.isEmpty() || p.size() > 4 || !std::all_of(p.begin(), p.end(), isHexDigit))
                return false;
            ++groups;
        }
        return true;
    };
    if (gap < 0)
        return countGroups(text, true) && groups == 8;
    return countGroups(text.first(gap), false) && countGroups(text.mid(gap + 2), true) && groups <= 6;
}

Refusal checkLiteral(const QByteArray& domain)
{
    if (!domain.endsWith(']'))
        return Refusal::BadLiteral;
    const QByteArray inner = domain.mid(1, domain.size() - 2);
    if (isIPv4(inner))
        return Refusal::None;
    const QByteArray tag = QByteArrayLiteral("IPv6:");
    if (inner.size() > tag.size() && inner.first(tag.size()).compare(tag, Qt::CaseInsensitive) == 0 &&
        isIPv6(inner.mid(tag.size())))
        return Refusal::None;
    return Refusal::BadLiteral;
}

Refusal checkDomain(const QByteArray& domain)
{
    if (domain.startsWith('['))
        return checkLiteral(domain);
    const QByteArrayList labels = domain.split('.');
    for (const QByteArray& label : labels) {
        if (label.isEmpty())
            return Refusal::EmptyLabel;
    }
    for (const QByteArray& label : labels) {
        if (!std::all_of(label.begin(), label.end(), [](char c) { return isLetterOrDigit(c) || c == '-'; }))
            return Refusal::LabelCharacter;
        if (label.startsWith('-') || label.endsWith('-'))
            return Refusal::LabelHyphen;
        if (label.size() > kMaxLabel)
            return Refusal::LabelTooLong;
    }
    return Refusal::None;
}

} // namespace

int entryCount()
{
    return address::kCount + address::carrierCount();
}

bool isCarrierEntry(int entry)
{
    return entry >= address::kCount && entry < entryCount();
}

QByteArray entryDomain(int entry)
{
    return isCarrierEntry(entry) ? address::carrierDomain(entry - address::kCount) : address::domain(entry);
}

QString entryText(int entry)
{
    return isCarrierEntry(entry) ? address::carrierDisplayText(entry - address::kCount)
                                 : address::displayText(entry);
}

int entryOfDomain(const QByteArray& domain)
{
    for (int entry = 0; entry < entryCount(); ++entry) {
        if (entryDomain(entry).compare(domain, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return -1;
}

Mode modeAfterChoosing(Mode mode, int entry)
{
    return mode == Mode::Phone && isCarrierEntry(entry) ? Mode::Account : mode;
}

QString refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::BadNumber:
        return QStringLiteral("電話番号が不正です。");
    case Refusal::BadAccount:
        return QStringLiteral("アカウントが不正です。");
    case Refusal::BadDomain:
        return QStringLiteral("ドメインが不正です。");
    case Refusal::Empty:
        return QStringLiteral("メールアドレスを入力してください。");
    case Refusal::AtSigns:
        return QStringLiteral("メールアドレスには「@」を1つだけ入れてください。");
    case Refusal::Blank:
        return QStringLiteral("メールアドレスに空白は使えません。");
    case Refusal::Control:
        return QStringLiteral("メールアドレスに制御文字は使えません。");
    case Refusal::NoLocalPart:
        return QStringLiteral("メールアドレスの「@」の前が空です。");
    case Refusal::LocalPartTooLong:
        return QStringLiteral("メールアドレスの「@」の前は64バイトまでです。");
    case Refusal::TooLong:
        return QStringLiteral("メールアドレスは254バイトまでです。");
    case Refusal::NoDomain:
        return QStringLiteral("メールアドレスの「@」の後ろが空です。");
    case Refusal::EmptyLabel:
        return QStringLiteral("ドメインの「.」が先頭か末尾にあるか、2つ続いています。");
    case Refusal::LabelCharacter:
        return QStringLiteral("ドメインには英数字と「-」だけが使えます。");
    case Refusal::LabelHyphen:
        return QStringLiteral("ドメインの「.」で区切った各部分は「-」で始めたり終えたりできません。");
    case Refusal::LabelTooLong:
        return QStringLiteral("ドメインの「.」で区切った各部分は63バイトまでです。");
    case Refusal::BadLiteral:
        return QStringLiteral("「[ ]」の中はIPv4かIPv6のアドレスにしてください。");
    }
    return {};
}

Refusal checkAddress(const QByteArray& address)
{
    if (address.isEmpty())
        return Refusal::Empty;
    // Walk the characters: a double-byte character's trail byte may have the value of "@".
    qsizetype at = -1;
    int atSigns = 0;
    bool blank = false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const auto b = static_cast<unsigned char>(address[i]);
        if (text::isLeadByte(b) && i + 1 < address.size()) {
            blank = blank || (b == 0x81 && address[i + 1] == 0x40); // the double-byte blank
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F)
            return Refusal::Control;
        if (b == ' ')
            blank = true;
        if (b == '@') {
            ++atSigns;
            at = i;
        }
    }
    if (blank)
        return Refusal::Blank;
    if (atSigns != 1)
        return Refusal::AtSigns;
    if (at == 0)
        return Refusal::NoLocalPart;
    if (at > kMaxLocalPart)
        return Refusal::LocalPartTooLong;
    if (address.size() > kMaxAddress)
        return Refusal::TooLong;
    if (at == address.size() - 1)
        return Refusal::NoDomain;
    return checkDomain(address.mid(at + 1));
}

Outcome check(const Fields& fields)
{
    if (fields.mode == Mode::Free) {
        const Refusal refusal = checkAddress(fields.address);
        if (refusal != Refusal::None)
            return {refusal, QByteArray(), {}};
        const QByteArray domain = fields.address.mid(fields.address.indexOf('@'));
        return {Refusal::None, domain, buildAddress(fields, domain)};
    }
    if (fields.mode == Mode::Phone && fields.number.size() != kPhoneDigits)
        return {Refusal::BadNumber, std::nullopt, {}};
    if (fields.mode == Mode::Account && fields.account.isEmpty())
        return {Refusal::BadAccount, std::nullopt, {}};
    // The list never holds a carrier in phone mode (choosing one turns the mode); a number
    // under a carrier's domain is refused like no choice at all.
    if (fields.entry < 0 || fields.entry >= entryCount() ||
        (fields.mode == Mode::Phone && isCarrierEntry(fields.entry)))
        return {Refusal::BadDomain, QByteArray(), {}};
    const QByteArray domain = entryDomain(fields.entry);
    return {Refusal::None, domain, buildAddress(fields, domain)};
}

QByteArray buildAddress(const Fields& fields, const QByteArray& domainLabel)
{
    switch (fields.mode) {
    case Mode::Free:
        return fields.address;
    case Mode::Account:
        return fields.account + domainLabel;
    case Mode::Phone:
        break;
    }
    return kMobilePrefix + fields.number + domainLabel;
}

Prefill prefill(const QByteArray& current, Mode toggle, bool free)
{
    Prefill p;
    p.mode = free ? Mode::Free : toggle;
    if (current.isEmpty())
        return p;
    const qsizetype at = current.indexOf('@');
    if (at >= 0) {
        const QByteArray domain = current.mid(at);
        const int entry = entryOfDomain(domain);
        if (isCarrierEntry(entry)) {
            p.mode = Mode::Account;
            p.account = current.first(at);
            p.number = QByteArray();
            p.entry = entry;
            return p;
        }
        if (entry < 0) {
            p.mode = Mode::Free;
            p.address = current;
            return p;
        }
        p.mode = toggle;
    } else if (free) {
        p.address = current;
        return p;
    }
    if (toggle == Mode::Account) {
        // Text without an at sign (pasted, or typed into the settings file) is taken whole.
        p.account = at < 0 ? current : current.first(at);
        p.number = QByteArray();
        return p;
    }
    // The eight characters after a three-character prefix, usually "090".
    const QByteArray number = current.mid(kMobilePrefix.size(), kPhoneDigits);
    int ignored = 0;
    if (platform::parseInteger(number, &ignored))
        p.number = number;
    p.account = QByteArray();
    return p;
}

} // namespace address
