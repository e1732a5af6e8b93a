// The character budget of a message: Shift_JIS byte classes, the count of width
// changes, and the budget that the compose window shows against 384.
#pragma once

#include <QByteArray>

namespace text {

inline constexpr int kBudget = 384;
inline constexpr qsizetype kSenderAddressCap = 55;

// 0x81-0x9F and 0xE0-0xFC open a double-byte character; the byte after one is its
// trail byte whatever its value. Every other byte is a single-byte character.
constexpr bool isLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool isLeadByte(char b) { return isLeadByte(static_cast<unsigned char>(b)); }

// Places where a single-width and a double-width character stand next to each other.
// A lead byte that ends the text counts as single width.
int CountModeSwitches(const QByteArray& text);

// 7 + min(length(senderAddress), 55) + length(body) + 3 * CountModeSwitches(body).
int ChrCount(const QByteArray& senderAddress, const QByteArray& body);

inline bool overBudget(int count) { return count > kBudget; }

} // namespace text
