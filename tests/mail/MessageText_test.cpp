// Header encoding, recipient entries and body text: the byte rules of the message header.
#include "mail/MessageText.h"

#include <gtest/gtest.h>

using namespace mail;

namespace
{

struct TextCase {
    const char* name;
    QByteArray input;
    QByteArray expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncodeHeaderWordTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(EncodeHeaderWordTest, EncodesOnlyWhenAByteIs127OrAbove)
{
    EXPECT_EQ(EncodeHeaderWord(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeHeaderWordTest,
    ::testing::Values(TextCase{"ascii_kept_with_specials", "Taro = ?_ tab\there", "Taro = ?_ tab\there"},
                      TextCase{"empty", "", ""},
                      TextCase{"sjis_blank_underscore_question", QByteArray("\x93\xFA\x96\x7B _?="),
                               "=?ISO-8859-1?Q?=93=FA=96{_=5F=3F=3D?="},
                      TextCase{"del_triggers", QByteArray("a\x7F"), "=?ISO-8859-1?Q?a=7F?="},
                      TextCase{"control_bytes_escaped_once_encoding", QByteArray("\xFF\t~!"),
                               "=?ISO-8859-1?Q?=FF=09~!?="}),
    support::caseName);

class EncodeHeaderLineTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(EncodeHeaderLineTest, ValueAfterFirstColonBlankEncodedPlusTwoBlanks)
{
    EXPECT_EQ(EncodeHeaderLine(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeHeaderLineTest,
    ::testing::Values(
        TextCase{"pin_subject", "Subject: #1234", "Subject: #1234  "},
        TextCase{"mailer", "X-Mailer: Quillpod Version1.41", "X-Mailer: Quillpod Version1.41  "},
        TextCase{"no_blank_after_colon", "X-Priority:5", "X-Priority:5"},
        TextCase{"no_colon", "garbage", "garbage"}, TextCase{"empty_value", "X-Empty: ", "X-Empty:   "},
        TextCase{"first_separator_only", QByteArray("A: b: \x82\xA0"), "A: =?ISO-8859-1?Q?b:_=82=A0?=  "},
        TextCase{"sjis_subject", QByteArray("Subject: \x82\xA0"), "Subject: =?ISO-8859-1?Q?=82=A0?=  "}),
    support::caseName);

TEST(SplitRecipientTest, AddressBeforeFirstBarNameAfterItCappedAt999)
{
    struct Case {
        QByteArray entry, address, name;
    } cases[] = {
        {"a@example.jp", "a@example.jp", ""},
        {"a@example.jp|Taro", "a@example.jp", "Taro"},
        {"a@example.jp|x|y", "a@example.jp", "x|y"},
        {"|Name only", "", "Name only"},
        {"a@example.jp|", "a@example.jp", ""},
        {"b@x|" + QByteArray(1200, 'n'), "b@x", QByteArray(999, 'n')},
    };
    for (const Case& c : cases) {
        const Recipient r = SplitRecipient(c.entry);
        EXPECT_EQ(r.address, c.address) << c.entry.constData();
        EXPECT_EQ(r.name, c.name) << c.entry.constData();
    }
}

TEST(ListTextTest, EveryEntryEndsWithCrLfTheLastToo)
{
    EXPECT_EQ(listText({}), QByteArray());
    EXPECT_EQ(listText({"abc\r\ndef"}), QByteArray("abc\r\ndef\r\n"));
    EXPECT_EQ(listText({"a", "", "b"}), QByteArray("a\r\n\r\nb\r\n"));
}

TEST(LineBreakTest, CrLfAndNulAreFoundAndDropped)
{
    EXPECT_FALSE(hasLineBreak("plain <a@b> text\t"));
    for (const QByteArray& bad : {QByteArray("a\rb"), QByteArray("a\nb"), QByteArray("a\0b", 3)}) {
        EXPECT_TRUE(hasLineBreak(bad));
        EXPECT_EQ(withoutLineBreaks(bad), QByteArray("ab"));
    }
    EXPECT_EQ(withoutLineBreaks("x\r\nBcc: evil@x"), QByteArray("xBcc: evil@x"));
}

} // namespace
