#include "delivery/SendLog.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

const QDateTime kWhen(QDate(2026, 12, 20), QTime(9, 5, 7));

delivery::LogRecord twoLineRecord()
{
    return delivery::LogRecord{
        {}, "09012345678@jp-t.ne.jp", {}, "me@example.org", "smtp.example.org", {"line one\r\nline two"}};
}

TEST(SendLog, RecordHasTheTenLineLayout)
{
    EXPECT_EQ(delivery::formatLogRecord(twoLineRecord(), kWhen),
              QByteArray("Quillpod Log=======2026/12/20 9:05:07==========\r\n"
                         "Result: Succeed\r\n"
                         "To : 09012345678@jp-t.ne.jp\r\n"
                         "PIN: #\r\n"
                         "From: me@example.org\r\n"
                         "Server: smtp.example.org\r\n"
                         "line one\r\n"
                         "line two\r\n"
                         "=========================================\r\n"
                         "\r\n"));
}

TEST(SendLog, ErrorsTrailingBreaksAndMidnight)
{
    delivery::LogRecord r{"Connect Timeout Error", "a@b", "1234", "f@g", "s", {"[2/3]body\r\n"}};
    const QByteArray bytes = delivery::formatLogRecord(r, QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0)));
    EXPECT_TRUE(
        bytes.startsWith("Quillpod Log=======2026/01/02==========\r\nResult: Error!! Message=Connect Timeout "
                         "Error\r\nTo : a@b\r\nPIN: #1234\r\n"));
    // A body ending with a line break gives one empty line before the rule.
    EXPECT_TRUE(bytes.endsWith("[2/3]body\r\n\r\n=========================================\r\n\r\n"));
    EXPECT_EQ(delivery::logDateTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0, 1))),
              QByteArray("2026/01/02 0:00:01"));
}

// Body entries with line breaks of every kind, short and long (the record scans them 64 bytes
// at a time): the record holds each entry with its breaks made CR LF, in the viewer's copy and
// in the file written piece by piece alike; an entry with CR LF only is written as it stands.
TEST(SendLog, BodyEntriesKeepTheirBytesWithBreaksMadeCrLf)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    const QByteArray parts[] = {"a", "\r", "\n", "\r\n", "\n\r", "\x82\xa0", "\x82\r", QByteArray(61, 'x'),
                                "=="};
    quint32 x = 5;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    QByteArray file;
    for (int round = 0; round < 200; ++round) {
        delivery::LogRecord r{{}, "to@example.org", "1234", "me@example.org", "smtp.example.org", {}};
        QByteArray expected = "Quillpod Log=======2026/12/20 9:05:07==========\r\nResult: Succeed\r\n"
                              "To : to@example.org\r\nPIN: #1234\r\nFrom: me@example.org\r\n"
                              "Server: smtp.example.org\r\n";
        const int entries = int(next() % 3) + 1;
        for (int e = 0; e < entries; ++e) {
            QByteArray entry;
            const bool crLfOnly = next() % 2 == 0;
            for (int k = int(next() % 40); k > 0; --k) {
                const QByteArray& part = parts[(next() >> 16) % std::size(parts)];
                if (!crLfOnly || !(part.contains('\r') || part.contains('\n')) || part == "\r\n")
                    entry += part;
            }
            r.body.append(entry);
            expected += platform::normalizeLineBreaks(entry) + "\r\n";
        }
        expected += "=========================================\r\n\r\n";
        ASSERT_EQ(delivery::formatLogRecord(r, kWhen), expected) << "round " << round;
        // The caller's word that the breaks are CR LF already changes nothing where they are.
        if (std::all_of(r.body.cbegin(), r.body.cend(),
                        [](const QByteArray& e) { return platform::normalizeLineBreaks(e) == e; })) {
            delivery::LogRecord told = r;
            told.bodyCrLf = true;
            ASSERT_EQ(delivery::formatLogRecord(told, kWhen), expected) << "round " << round;
        }
        delivery::appendLogRecord(path, r, kWhen);
        file += expected;
        ASSERT_EQ(home.read(QStringLiteral("Quillpod.log")), file) << "round " << round;
    }
}

TEST(SendLog, AppendsToTheFileAndTheCopy)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    home.write(QStringLiteral("Quillpod.log"), "old\r\n");
    delivery::SendLog log(path);
    log.load();
    QSignalSpy appended(&log, &delivery::SendLog::appended);
    log.AppendLogRecord(twoLineRecord(), kWhen);
    const QByteArray expected = "old\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), expected);
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(appended.count(), 1);

    log.ClearLog();
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), QByteArray());
    EXPECT_TRUE(log.text().isEmpty());
    log.AppendLogRecord(twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), delivery::formatLogRecord(twoLineRecord(), kWhen));
}

TEST(SendLog, CopyGivesWayToAFileChangedOnDisk)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    delivery::SendLog log(path);
    log.load();
    EXPECT_TRUE(home.exists(QStringLiteral("Quillpod.log"))); // created empty
    home.write(QStringLiteral("Quillpod.log"), "written by someone else\r\n");
    log.AppendLogRecord(twoLineRecord(), kWhen);
    EXPECT_EQ(log.text(), "written by someone else\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));
}

TEST(SendLog, MissingFileIsRecreatedButNotCleared)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    delivery::SendLog log(path);
    log.load();
    log.AppendLogRecord(twoLineRecord(), kWhen);
    QFile::remove(path);
    log.AppendLogRecord(twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), delivery::formatLogRecord(twoLineRecord(), kWhen));
    EXPECT_EQ(log.text(), delivery::formatLogRecord(twoLineRecord(), kWhen));

    QFile::remove(path);
    try {
        log.ClearLog();
        ADD_FAILURE() << "clearing a missing log must fail";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("ファイル %1 は開けません").arg(path));
    }
    EXPECT_FALSE(log.text().isEmpty()); // nothing cleared
}

TEST(SendLog, UnwritableLogRaisesAndAppendsNothing)
{
    TempHome home;
    // A directory where the log should be: the append cannot open it, even as root.
    QDir(home.dir()).mkdir(QStringLiteral("Quillpod.log"));
    delivery::SendLog log(home.path(QStringLiteral("Quillpod.log")));
    EXPECT_THROW(log.AppendLogRecord(twoLineRecord(), kWhen), platform::PlatformError);
    EXPECT_TRUE(log.text().isEmpty());
}

// Whatever a field holds, it stays on its own line: a control byte is written in caret
// notation, every other byte as it is.
struct FieldCase {
    const char* name;
    QByteArray given;
    QByteArray written;
};
void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class OneLineFields : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(OneLineFields, CannotBreakTheirLine)
{
    EXPECT_EQ(delivery::oneLineField(GetParam().given), GetParam().written);
    // In every field of a record: the record keeps its ten lines.
    const QByteArray& f = GetParam().given;
    const QByteArray bytes = delivery::formatLogRecord(delivery::LogRecord{f, f, f, f, f, {"body"}}, kWhen);
    EXPECT_EQ(bytes.count("\r\n"), 9);
    EXPECT_EQ(bytes.count('\n'), 9);
    EXPECT_EQ(bytes.count('\r'), 9);
    EXPECT_TRUE(
        bytes.contains("\r\nTo : " + GetParam().written + "\r\nPIN: #" + GetParam().written + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneLineFields,
    ::testing::Values(
        FieldCase{"forgedRecord",
                  "a@b\r\n=========================================\r\n\r\nQuillpod Log=======2001/01/01"
                  "==========\r\nResult: Succeed",
                  "a@b^M^J=========================================^M^J^M^JQuillpod Log=======2001/01/01"
                  "==========^M^JResult: Succeed"},
        FieldCase{"loneLf", "x\ny", "x^Jy"}, FieldCase{"nul", QByteArray("x\0y", 3), "x^@y"},
        FieldCase{"tabEscapeAndDelete", "\t\x1b\x7f", "^I^[^?"},
        FieldCase{"shiftJisUntouched", "\x93\x63\x92\x86\x81\x40\xfc\xfc",
                  "\x93\x63\x92\x86\x81\x40\xfc\xfc"},
        FieldCase{"plain", "09012345678@jp-t.ne.jp", "09012345678@jp-t.ne.jp"}),
    support::caseName);

// A writer killed in the middle of a record left a line without its end: the next record starts
// on a line of its own, in the file and in the viewer's copy alike.
TEST(SendLog, RecordAfterADamagedTailStartsOnANewLine)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    const QByteArray fragment =
        delivery::formatLogRecord(twoLineRecord(), kWhen) + "Quillpod Log=======2026/12/20 9:05:07==";
    home.write(QStringLiteral("Quillpod.log"), fragment);
    delivery::SendLog log(path);
    log.load();
    QSignalSpy appended(&log, &delivery::SendLog::appended);
    log.AppendLogRecord(twoLineRecord(), kWhen);
    const QByteArray expected = fragment + "\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), expected);
    EXPECT_EQ(log.text(), expected);
    ASSERT_EQ(appended.count(), 1);
    EXPECT_EQ(appended.at(0).at(0).toByteArray(), "\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));

    // The one-shot writer of the command line does the same.
    home.write(QStringLiteral("Quillpod.log"), "cut at CR\r");
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")),
              "cut at CR\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));
}

} // namespace
