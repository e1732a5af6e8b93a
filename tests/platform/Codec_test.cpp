#include "platform/Codec.h"

#include <gtest/gtest.h>

TEST(Codec, JisFormsBecomeTheirCodePage932Twins)
{
    const QString jis = QString::fromUtf8("\u301C\u2016\u2212\u2014\u00A2\u00A3\u00AC\u00A5\u203E");
    EXPECT_EQ(codec::toSjis(jis).toHex(' '), QByteArray("81 60 81 61 81 7c 81 5c 81 91 81 92 81 ca 5c 7e"));
    EXPECT_EQ(codec::fromSjis(QByteArray("\x81\x60", 2)), QString(QChar(0xFF5E)));
}
