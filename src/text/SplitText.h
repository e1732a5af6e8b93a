// Cutting an over-budget body into at most nine numbered parts, "[k/n]" followed by a
// piece of the body, each piece small enough to travel as one message.
#pragma once

#include "text/SplitType.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>

namespace text
{

inline constexpr int kMaxParts = 9;
inline constexpr qsizetype kPartPrefixLength = 5; // "[k/n]"
// What every message carries besides the piece and the sender address.
inline constexpr qsizetype kPartOverhead = 15;

// The budget of one part: 384 for SkyWalker, 500 for i-mode.
int partLimit(SplitKind type);

// Cost of one piece: its length, the full sender length (not capped like the counter)
// and the overhead; SkyWalker adds 3 for every width change in the piece.
qsizetype pieceCost(const QByteArray& piece, qsizetype senderLength, SplitKind type);

// Cuts body into 1 to 9 part texts, "[k/n]" followed by its piece. A piece grows byte by
// byte until its cost reaches the limit; a piece one byte over the limit gives that byte
// back, and so does a piece that would end with the lead byte of a double-byte character
// (lead bytes are told by parsing the whole body from its first byte). The rest of the
// body after the last cut is the last part, not measured again. After nine cuts the
// rest of the body is dropped.
//
// When the sender address is so long that no byte fits (the empty piece already costs
// the limit, or the next character alone is over it), the cutting cannot advance: the
// part being cut and every later one up to the ninth come out with an empty piece and
// the rest of the body is dropped. allPartsCarryText() tells the caller so that it can
// refuse such a split. No byte outside the body is ever read.
QByteArrayList SplitText(const QByteArray& body, qsizetype senderLength, SplitKind type);

// The same cutting where a cut may only fall before the byte positions `cutAllowed` says yes
// to (0-based, in the body), besides the lead-byte rule: a piece that would end elsewhere gives
// bytes back until it ends at such a position.
QByteArrayList SplitText(const QByteArray& body, qsizetype senderLength, SplitKind type,
                         const std::function<bool(qsizetype)>& cutAllowed);

// The parts of a text that may hold any character: the cutting above applied to its budget image
// (platform::budgetImage), cutting only between grapheme clusters (a base and its combining
// marks, an emoji with its modifiers, a ZWJ sequence, a flag, CR LF stay whole), each part "[k/n]"
// followed by its piece of `body`.
QStringList SplitText(const QString& body, qsizetype senderLength, SplitKind type);

// The piece of a part text (without its prefix).
QByteArray partPiece(const QByteArray& part);
QString partPiece(const QString& part);

// False when some part has an empty piece although the body was not empty: the sender
// address leaves no room for the body.
bool allPartsCarryText(const QByteArrayList& parts);

} // namespace text
