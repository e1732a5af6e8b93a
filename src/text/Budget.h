// The character budget of a message: Shift_JIS byte classes, the count of width
// changes, and the budget that the compose window shows against 384.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace text
{

inline constexpr int kBudget = 384;
inline constexpr qsizetype kSenderAddressCap = 55;

// 0x81-0x9F and 0xE0-0xFC open a double-byte character; the byte after one is its
// trail byte whatever its value. Every other byte is a single-byte character.
constexpr bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool isLeadByte(char b)
{
    return isLeadByte(static_cast<unsigned char>(b));
}

// The largest body the program takes in (a body file, standard input): far above any message
// a phone shows, yet small enough that a send stays within a few times its size in memory.
// A larger one is refused before it is read, so no input can make the program fill its memory.
inline constexpr qint64 kMaxBodyBytes = qint64(128) << 20; // 128 MiB

// "メッセージが大きすぎます（最大 134217728 バイト）。"
QString bodyTooLargeMessage();

// Places where a single-width and a double-width character stand next to each other.
// A lead byte that ends the text counts as single width. Counted in 64 bits, like the
// budget: a body of a few hundred megabytes must not wrap around to a small count.
qint64 CountModeSwitches(QByteArrayView text);

// The same for a text that comes in pieces (a body converted as it is read), counted as if
// the pieces were one text, without keeping them.
class ModeSwitchCounter
{
public:
    void add(QByteArrayView piece);
    qint64 switches() const; // of everything added so far, its last byte ending the text

private:
    void block(const unsigned char* p, int count, bool last);

    qint64 m_switches = 0;
    quint64 m_trailIn = 0;  // bit 0: the next block's first byte is the trail byte of a lead byte
    quint64 m_singleIn = 0; // bit 0: a single-width character ends the last block
    quint64 m_doubleIn = 0; // bits 0 and 1: where a double-width character ends in the next block
    unsigned char m_bytes[64];
    int m_pending = 0; // bytes of m_bytes not counted yet (the text's last block until more come)
};

// 7 + min(length(senderAddress), 55) + length(body) + 3 * CountModeSwitches(body).
qint64 ChrCount(QByteArrayView senderAddress, QByteArrayView body);
// The same from the body's length and its CountModeSwitches, when they are known already.
qint64 ChrCount(QByteArrayView senderAddress, qint64 bodyBytes, qint64 switches);

inline bool overBudget(qint64 count)
{
    return count > kBudget;
}

} // namespace text
