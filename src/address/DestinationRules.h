// What the destination builder decides, without its window: the entries of its domain list,
// how the caller's current address pre-fills the fields, the checks of OK and the address
// they build. All texts are Shift_JIS bytes except the messages, which the window shows.
//
// Three ways to a destination:
//   Phone    "090", the eight characters of the number field and a region's domain
//   Account  the account field and the domain of any entry (a region or a carrier)
//   Free     a whole mail address as typed, accepted when it is one address (checkAddress)
// The list holds the twelve regions at 0..11 (the prefix table's codes), then today's
// carrier domains; the carriers are for account addresses only.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace address
{

enum class Mode { Phone, Account, Free };

// The domain list: the twelve regions, then the carriers.
int entryCount();
bool isCarrierEntry(int entry);
QByteArray entryDomain(int entry); // "@..." ; empty outside the list
QString entryText(int entry);      // the text the list shows

// The entry whose domain is `domain` ("@" included, letters in either case), or -1.
int entryOfDomain(const QByteArray& domain);

// The mode a choice in the list leaves the builder in: a carrier chosen in phone-number
// mode turns it to account mode, since carriers give accounts, not numbers.
Mode modeAfterChoosing(Mode mode, int entry);

// What the builder's fields hold when OK is pressed.
struct Fields {
    Mode mode = Mode::Phone;
    QByteArray number;  // the eight characters after "090"
    QByteArray account; // the account before a list domain
    QByteArray address; // the whole address typed in free mode
    int entry = -1;     // the list's selection, -1 none
};

// Why OK refuses, in the order the checks run. The free-mode reasons come from
// checkAddress.
enum class Refusal {
    None,
    BadNumber,        // phone mode, the number is not eight bytes
    BadAccount,       // account mode, the account is empty
    BadDomain,        // no entry chosen (or a carrier in phone mode)
    Empty,            // free mode, nothing typed
    AtSigns,          // not exactly one "@"
    Blank,            // a blank (also the double-byte one)
    Control,          // a control character
    NoLocalPart,      // nothing before the "@"
    LocalPartTooLong, // more than 64 bytes before the "@"
    TooLong,          // more than 254 bytes in all
    NoDomain,         // nothing after the "@"
    EmptyLabel,       // a dot at either end of the domain or two in a row
    LabelCharacter,   // a label holds anything but letters, digits and "-"
    LabelHyphen,      // a label begins or ends with "-"
    LabelTooLong,     // a label of more than 63 bytes
    BadLiteral,       // "[...]" holding no IPv4 or IPv6 address
};

// The plain box's text for a refusal; empty for None.
QString refusalText(Refusal refusal);

// One mail address as a user types it: a local part and a domain joined by one "@", no blank
// and no control character, at most 64 bytes before the "@" and 254 in all; the domain is
// dot-separated labels of letters, digits and inner hyphens (at most 63 bytes each), or an
// address literal "[192.0.2.1]" / "[IPv6:2001:db8::1]". The local part is otherwise taken as
// it is: older carrier addresses hold two dots in a row or a dot just before the "@".
// Bytes are read as Shift_JIS characters, so a trail byte is never taken for "@" or a blank.
Refusal checkAddress(const QByteArray& address);

// The outcome of OK.
struct Outcome {
    Refusal refusal = Refusal::None;
    // What the hidden domain label is to show: the domain on success, empty when the
    // refusal clears it, nothing when it stays as it was.
    std::optional<QByteArray> domainLabel;
    QByteArray address; // the address built, on success
};
Outcome check(const Fields& fields);

// The address OK builds from the fields and the domain label it set.
QByteArray buildAddress(const Fields& fields, const QByteArray& domainLabel);

// How the caller's current address fills the builder before it shows.
struct Prefill {
    Mode mode = Mode::Phone;           // the mode to show
    std::optional<QByteArray> number;  // a new number field, or leave it
    std::optional<QByteArray> account; // a new account field, or leave it
    std::optional<QByteArray> address; // a new free field, or leave it
    std::optional<int> entry;          // an entry to select and keep when the builder shows;
                                       // otherwise showing looks the number up
};

// `toggle` is the mode the phone/account toggle shows (Phone or Account), `free` whether free
// mode is on. An empty address leaves everything as it is. An address under a carrier's domain
// fills the account field and selects that carrier. An address under any other domain than a
// region's fills the free field. An address under a region's domain fills the fields of the
// toggle's mode (leaving free mode): phone mode takes the eight characters after the first
// three when they read as an integer (else keeps the number) and empties the account; account
// mode takes what comes before the first "@" and empties the number. Text without an "@" goes
// where the user is: the free field in free mode, otherwise the toggle's fields (account mode
// takes it whole).
Prefill prefill(const QByteArray& current, Mode toggle, bool free);

} // namespace address
