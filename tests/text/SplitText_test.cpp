#include "text/SplitText.h"

#include "text/Budget.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <vector>

namespace
{

const QByteArray A("\x82\xa0", 2);  // あ
const QByteArray Ax("\x88\x9f", 2); // 亜: its trail byte lies in the lead range

QByteArray repeat(const QByteArray& unit, int times)
{
    QByteArray out;
    for (int t = 0; t < times; ++t)
        out += unit;
    return out;
}

QByteArray singles(int n)
{
    return QByteArray(n, 'a');
}

struct SplitCase {
    const char* name;
    QByteArray body;
    qsizetype senderLength;
    text::SplitKind type;
    std::vector<int> pieceLengths; // body bytes of each part, in order
    bool carriesText = true;
};

constexpr auto Sky = text::SplitKind::SkyWalker;
constexpr auto IMode = text::SplitKind::IMode;

class SplitTextTable : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitTextTable, CutsIntoNumberedPieces)
{
    const SplitCase& c = GetParam();
    const QByteArrayList parts = text::SplitText(c.body, c.senderLength, c.type);

    std::vector<int> lengths;
    QByteArray joined;
    const int n = int(parts.size());
    for (int k = 1; k <= n; ++k) {
        const QByteArray& part = parts[k - 1];
        EXPECT_EQ(part.left(5), QByteArray("[") + char('0' + k) + '/' + char('0' + n) + ']') << "part " << k;
        lengths.push_back(int(text::partPiece(part).size()));
        joined += text::partPiece(part);
    }
    EXPECT_EQ(lengths, c.pieceLengths);
    // The pieces are the body's bytes in order, nothing added, nothing skipped.
    EXPECT_EQ(joined, c.body.left(joined.size()));
    EXPECT_EQ(text::allPartsCarryText(parts), c.carriesText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTextTable,
    ::testing::Values(
        // 349 + 20 + 15 = 384 exactly: a full part keeps 349 bytes.
        SplitCase{"sky800", singles(800), 20, Sky, {349, 349, 102}},
        // The last part is not measured again.
        SplitCase{"sky699", singles(699), 20, Sky, {349, 350}},
        SplitCase{"sky700", singles(700), 20, Sky, {349, 349, 2}},
        // A piece of odd length ends with a lone lead byte (single width): 347 costs
        // 385, gives one byte back, and 346 ends on a trail byte.
        SplitCase{"sky300Double", repeat(A, 300), 20, Sky, {346, 254}},
        SplitCase{"sky348ThenA", singles(348) + A + singles(100), 20, Sky, {348, 102}},
        SplitCase{"sky347ThenA", singles(347) + A + singles(100), 20, Sky, {347, 102}},
        SplitCase{"sky346ThenA", singles(346) + A + singles(100), 20, Sky, {346, 102}},
        // Nine parts; the bytes after the first 3141 are not sent.
        SplitCase{"sky5000", singles(5000), 20, Sky, {349, 349, 349, 349, 349, 349, 349, 349, 349}},
        SplitCase{"imode1200", singles(1200), 20, IMode, {465, 465, 270}},
        SplitCase{"imode600Double", repeat(A, 300), 20, IMode, {464, 136}},
        SplitCase{"imode400", singles(400), 20, IMode, {400}},
        // Eight cuts, and the ninth part is the rest: unmeasured too, one byte over the limit.
        SplitCase{"imodeNinthIsTheRest",
                  singles(8 * 465 + 466),
                  20,
                  IMode,
                  {465, 465, 465, 465, 465, 465, 465, 465, 466}},
        // A lead byte at the very end of the body travels in the last part as it is.
        SplitCase{"leadByteAtEnd", singles(699) + QByteArray("\x82", 1), 20, Sky, {349, 349, 2}},
        // Trail bytes in the lead range are told apart by parsing the whole body.
        SplitCase{"trailInLeadRange", repeat(Ax, 300), 20, Sky, {346, 254}},
        SplitCase{"emptyBody", QByteArray(), 20, Sky, {0}},
        // A negative length is no length at all.
        SplitCase{"negativeSender", singles(800), -50, Sky, {369, 369, 62}},
        // The sender leaves exactly one byte of room: one-byte pieces still advance...
        SplitCase{"sky368Singles", singles(50), 368, Sky, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // ...but a double-byte character never fits, and nothing more can be cut.
        SplitCase{"sky368Double", repeat(A, 50), 368, Sky, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        SplitCase{"sky368LaterDouble", "ab" + repeat(A, 50), 368, Sky, {1, 1, 0, 0, 0, 0, 0, 0, 0}, false},
        // The empty piece already costs the limit (or more).
        SplitCase{"sky369", singles(800), 369, Sky, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        SplitCase{"sky1000", singles(800), 1000, Sky, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        SplitCase{"imode485", singles(800), 485, IMode, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        SplitCase{"imode484", singles(20), 484, IMode, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        SplitCase{"longSenderTwoBytes", singles(2), 400, Sky, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        // A one-byte body is its own last part, which is never measured.
        SplitCase{"longSenderOneByte", singles(1), 400, Sky, {1}}),
    support::caseName);

// Random bodies of mixed widths and sender lengths around the limits: every cut obeys
// the budget and never splits a double-byte character.
TEST(SplitText, RandomBodiesKeepTheRules)
{
    QRandomGenerator rng(4242);
    for (int round = 0; round < 300; ++round) {
        QByteArray body;
        const int chars = int(rng.bounded(1, 2500));
        for (int c = 0; c < chars; ++c) {
            switch (rng.bounded(4)) {
            case 0:
                body += A;
                break;
            case 1:
                body += Ax;
                break;
            case 2:
                body += "\r\n";
                break;
            default:
                body += char('a' + rng.bounded(26));
                break;
            }
        }
        if (rng.bounded(4) == 0)
            body += '\x82'; // an unfinished character at the end
        const auto type = rng.bounded(2) ? Sky : IMode;
        const qsizetype sender = rng.bounded(2) ? rng.bounded(0, 60) : rng.bounded(360, 500);
        SCOPED_TRACE(::testing::Message() << "round " << round << " sender " << sender);

        const QByteArrayList parts = text::SplitText(body, sender, type);
        ASSERT_GE(parts.size(), 1);
        ASSERT_LE(parts.size(), text::kMaxParts);
        qsizetype at = 0;
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const QByteArray piece = text::partPiece(parts[k]);
            ASSERT_EQ(piece, body.mid(at, piece.size()));
            const bool cut = k + 1 < parts.size() || parts.size() == text::kMaxParts;
            if (cut && !piece.isEmpty()) {
                EXPECT_LE(text::pieceCost(piece, sender, type), text::partLimit(type)) << "part " << k + 1;
            }
            at += piece.size();
            // The cut falls on a character boundary of the whole body.
            if (at < body.size()) {
                qsizetype p = 0;
                while (p < at)
                    p += (text::isLeadByte(body[p]) && p + 1 < body.size()) ? 2 : 1;
                EXPECT_EQ(p, at) << "part " << k + 1 << " splits a character";
            }
        }
        if (parts.size() < text::kMaxParts) {
            EXPECT_EQ(at, body.size()) << "fewer than nine parts must carry the whole body";
        }
    }
}

} // namespace
