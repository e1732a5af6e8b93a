#include "delivery/LogReader.h"
#include "delivery/SendLog.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(SendLog, AppendsAfterWhatIsThereAndStartsAfreshOnceCleared)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    home.write(QStringLiteral("Quillpod.log"), "old\r\n");
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")),
              "old\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));

    platform::truncateExisting(path);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), QByteArray());
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), delivery::formatLogRecord(twoLineRecord(), kWhen));
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log.pending"))) << "no note stays after an append";
}

TEST(SendLog, MissingFileIsRecreatedButNotCleared)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    QFile::remove(path);
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), delivery::formatLogRecord(twoLineRecord(), kWhen));

    QFile::remove(path);
    try {
        platform::truncateExisting(path);
        ADD_FAILURE() << "clearing a missing log must fail";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("ファイル %1 は開けません").arg(path));
    }
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log"))) << "clearing does not create the log";
}

TEST(SendLog, UnwritableLogRaisesAndAppendsNothing)
{
    TempHome home;
    // A directory where the log should be: the append cannot open it, even as root.
    QDir(home.dir()).mkdir(QStringLiteral("Quillpod.log"));
    EXPECT_THROW(delivery::appendLogRecord(home.path(QStringLiteral("Quillpod.log")), twoLineRecord(), kWhen),
                 platform::PlatformError);
    EXPECT_TRUE(QFileInfo(home.path(QStringLiteral("Quillpod.log"))).isDir());
}

// The log holds every message body: a log the program makes is the user's alone, and one an
// older version made readable to others is made so at the next record.
TEST(SendLog, LogIsPrivateToTheUser)
{
    TempHome home;
    const QString made = home.path(QStringLiteral("Quillpod.log"));
    const mode_t old = ::umask(0); // the most permissive umask: the mode must not depend on it
    delivery::appendLogRecord(made, twoLineRecord(), kWhen);
    const QString created = home.path(QStringLiteral("created.log"));
    platform::createPrivate(created);
    ::umask(old);
    const QString older = home.path(QStringLiteral("older.log"));
    home.write(QStringLiteral("older.log"), "old\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0644), 0);
    delivery::appendLogRecord(older, twoLineRecord(), kWhen);
    for (const QString& path : {made, created, older}) {
        struct stat st {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
}

// A writer killed in the middle of a record left a line without its end: the next record starts
// on a line of its own.
TEST(SendLog, RecordAfterADamagedTailStartsOnANewLine)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    const QByteArray fragment =
        delivery::formatLogRecord(twoLineRecord(), kWhen) + "Quillpod Log=======2026/12/20 9:05:07==";
    home.write(QStringLiteral("Quillpod.log"), fragment);
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")),
              fragment + "\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));

    home.write(QStringLiteral("Quillpod.log"), "cut at CR\r");
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")),
              "cut at CR\r\n" + delivery::formatLogRecord(twoLineRecord(), kWhen));
}

// A writer of a long record, in a child process, stopped or killed in the middle of its append.
class InterruptedAppend
{
public:
    // Starts the child and stops it once part of its record, but not all, is in the file.
    // False when the child finished every try before it could be stopped.
    bool stopHalfway(const QString& path, const delivery::LogRecord& record)
    {
        const qint64 before = QFileInfo(path).size();
        const qint64 whole = before + delivery::formatLogRecord(record, kWhen).size();
        for (int attempt = 0; attempt < 10; ++attempt) {
            const pid_t pid = ::fork();
            if (pid < 0)
                return false;
            if (pid == 0) {
                try {
                    delivery::appendLogRecord(path, record, kWhen);
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            m_pid = pid;
            const QByteArray native = QFile::encodeName(path);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                struct stat st {
                };
                if (::stat(native.constData(), &st) == 0 && st.st_size > before) {
                    ::kill(pid, SIGSTOP);
                    int status = 0;
                    ::waitpid(pid, &status, WUNTRACED);
                    if (WIFSTOPPED(status) && ::stat(native.constData(), &st) == 0 && st.st_size < whole)
                        return true;
                    break; // finished before the stop took: cut it back and try again
                }
                if (std::chrono::steady_clock::now() > deadline)
                    break;
            }
            kill();
            QFile f(path);
            f.resize(before);
        }
        return false;
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~InterruptedAppend() { kill(); }

private:
    pid_t m_pid = -1;
};

delivery::LogRecord longRecord()
{
    QByteArray body;
    while (body.size() < (64 << 20))
        body += QByteArray(1000, 'x') + "\r\n";
    delivery::LogRecord r = twoLineRecord();
    r.body = {body};
    r.bodyCrLf = true;
    return r;
}

// What a reader and the next writer make of an append stopped and then killed in the middle:
// the reader never sees the record in the making nor its fragment; the next record cuts the
// fragment off and takes its place; and what became of the file since decides what is cut.
enum class Since { Nothing, Cleared, Replaced };

class KilledAppend : public ::testing::TestWithParam<Since>
{
};

TEST_P(KilledAppend, LeavesNothingAReaderTakesForARecord)
{
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    const QByteArray old = delivery::formatLogRecord(twoLineRecord(), kWhen);
    home.write(QStringLiteral("Quillpod.log"), old);
    delivery::LogReader reader(path);
    reader.refresh();
    ASSERT_EQ(reader.size(), old.size());

    InterruptedAppend writer;
    ASSERT_TRUE(writer.stopHalfway(path, longRecord())) << "could not catch the writer in the middle";
    const qint64 halfway = QFileInfo(path).size();
    ASSERT_GT(halfway, old.size());
    EXPECT_FALSE(reader.refresh()) << "a record in the making is not shown";
    EXPECT_EQ(reader.size(), old.size());
    EXPECT_EQ(platform::settledSize(path, false), -1) << "busy while the writer holds the log";

    writer.kill();
    EXPECT_EQ(QFileInfo(path).size(), halfway) << "the fragment is still in the file";
    EXPECT_EQ(platform::settledSize(path, false), old.size());
    reader.refresh();
    EXPECT_EQ(reader.size(), old.size()) << "the killed writer's fragment is left out";
    EXPECT_EQ(reader.read(0, reader.size()), old);

    QByteArray expected;
    switch (GetParam()) {
    case Since::Nothing:
        expected = old;
        break;
    case Since::Cleared:
        platform::truncateExisting(path);
        break;
    case Since::Replaced: // someone moved another file into the log's place
        home.write(QStringLiteral("other"), QByteArray(old.size() + 100, 'o') + "\r\n");
        ASSERT_EQ(::rename(QFile::encodeName(home.path(QStringLiteral("other"))).constData(),
                           QFile::encodeName(path).constData()),
                  0);
        expected = QByteArray(old.size() + 100, 'o') + "\r\n";
        break;
    }
    delivery::appendLogRecord(path, twoLineRecord(), kWhen);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), expected + old);
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log.pending")));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledAppend,
                         ::testing::Values(Since::Nothing, Since::Cleared, Since::Replaced),
                         [](const auto& info) {
                             switch (info.param) {
                             case Since::Nothing:
                                 return std::string("NextRecordCutsTheFragment");
                             case Since::Cleared:
                                 return std::string("LogClearedSince");
                             case Since::Replaced:
                                 return std::string("LogReplacedSince");
                             }
                             return std::string("?");
                         });

// The record goes in writes of at most a megabyte: a 10 MB record written under strace shows
// no larger write.
TEST(SendLog, LongRecordGoesInMegabyteWrites)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    TempHome home;
    const QString path = home.path(QStringLiteral("Quillpod.log"));
    delivery::LogRecord record = longRecord();
    record.body = {record.body.front().left(10 << 20)};
    const QByteArray expected = delivery::formatLogRecord(record, kWhen);
    const QString trace = home.path(QStringLiteral("trace"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::raise(SIGSTOP); // until strace is attached
        try {
            delivery::appendLogRecord(path, record, kWhen);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    QProcess tracer;
    tracer.start(strace, {QStringLiteral("-e"), QStringLiteral("trace=write,writev,pwrite64"),
                          QStringLiteral("-o"), trace, QStringLiteral("-p"), QString::number(pid)});
    ASSERT_TRUE(tracer.waitForStarted());
    // Attached once the child's status names a tracer (bounded wait).
    const QString procStatus = QStringLiteral("/proc/%1/status").arg(pid);
    for (int i = 0; i < 500; ++i) {
        QFile f(procStatus);
        if (f.open(QIODevice::ReadOnly) && !f.readAll().contains("TracerPid:\t0\n"))
            break;
        QThread::msleep(10);
    }
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    tracer.waitForFinished(5000);
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.log")), expected);
    const QByteArray calls = home.read(QStringLiteral("trace"));
    qint64 largest = 0;
    qint64 total = 0;
    for (const QByteArray& line : calls.split('\n')) {
        const qsizetype eq = line.lastIndexOf("= ");
        if (eq < 0 || !(line.startsWith("write") || line.startsWith("pwrite")))
            continue;
        const qint64 n = line.mid(eq + 2).trimmed().toLongLong();
        largest = std::max(largest, n);
        total += n;
    }
    EXPECT_GE(total, expected.size()) << calls.left(2000).toStdString();
    EXPECT_LE(largest, qint64(1) << 20);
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
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
