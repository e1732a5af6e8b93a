// The outbox's retries against the scripted peer and the real server: what a failed attempt
// leaves, what a delivered one removes, the log records, chain order, the server in force,
// the age limit, the window in which a killed process could send twice, and that a kept
// message goes out byte for byte as its first attempt did.
#include "delivery/OutboxKeeper.h"
#include "delivery/Retry.h"
#include "delivery/SendSequence.h"
#include "delivery/SendText.h"

#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "support/RealSmtpServer.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace mail;

using namespace delivery;
using peer::Script;
using peer::ScriptedPeer;
using peer::Step;

namespace
{

// Origin of the simulated clock. Due times and ages in the fixture's tests are offsets from it, so
// they compare exactly and don't depend on when the tests run.
const QDateTime kT0(QDate(2026, 3, 1), QTime(10, 0, 0), QTimeZone::utc());
const QByteArray kTo = "09012345678@jp-t.ne.jp";
const QByteArray kFrom = "sender20@example.org";

// Builds a message as one refused attempt at kT0 leaves it: attempts is already 1 and the next try
// is due at kT0 + 60 s. A further failed try therefore gives attempts == 2. A test that needs a
// part never tried must reset those fields itself.
Message composed(QByteArray body, int part = 1, int parts = 1)
{
    Message m;
    m.part = part;
    m.parts = parts;
    m.to = kTo;
    m.pin = "1234";
    m.from = kFrom;
    m.subject = delivery::pinSubject(m.pin);
    m.headers = delivery::mailHeaders("1.41", false);
    m.body = std::move(body);
    m.firstQueued = kT0;
    m.lastAttempt = kT0;
    m.nextAttempt = kT0.addSecs(60);
    m.attempts = 1;
    m.lastCode = Err_ConnectionRefused;
    return m;
}

// Scripts one SMTP connection that goes well up to the given command, answers that one with reply
// and hangs up. With "MAIL FROM:<" and a 451 the peer sends 220, takes HELO with 250, then answers
// MAIL with 451 and closes.
Script refusingAt(const QByteArray& command, const QByteArray& reply)
{
    Script s{Step::reply("220 peer ready")};
    for (const QByteArray& c : QByteArrayList{"HELO ", "MAIL FROM:<", "RCPT TO:<", "DATA"}) {
        s.push_back(Step::expect(c));
        // The whole string is compared, so command must be spelled as in the list, "HELO " with
        // its space included. Any other text passes through the four commands.
        if (c == command) {
            s.push_back(Step::reply(reply));
            s.push_back(Step::close());
            return s;
        }
        s.push_back(Step::reply(c == "DATA" ? "354 go ahead" : "250 ok"));
    }
    // Reached when no command matched: the message text is taken in full and the refusal comes
    // after it.
    s.insert(s.end(), {Step::expectData(), Step::reply(reply), Step::close()});
    return s;
}

// Runs a RetryDriver over an outbox in a temporary home. Tests steer it by changing now, server
// and port between runs, and read the outcome from the box, the tally and the collected records
// and errors.
class Retry : public ::testing::Test
{
protected:
    void SetUp() override { makeDriver(); }

    // Replaces the driver, since options are handed over at construction. The outbox and the
    // collected records stay, while the tally starts afresh with the new driver. The old driver is
    // destroyed first, so two never work on the same box.
    void makeDriver(const std::function<void(RetryOptions&)>& adjust = {})
    {
        driver.reset();
        RetryOptions o;
        // This callback and the clock read the fixture's members when called, so a test can move
        // the time or the port without building a new driver.
        o.server = [this] { return ServerInForce{server, port}; };
        o.clock = [this] { return now; };
        o.writeLog = [this](const delivery::LogRecord& r) { records.append(r); };
        o.reportError = [this](const QString& text) { errors.append(text); };
        // Shorter than the 15 s runAndWait allows, so a stalled transaction reaches its own limit
        // before the wait runs out.
        o.transactionLimitMs = 10000;
        if (adjust)
            adjust(o);
        driver = std::make_unique<RetryDriver>(box, o);
    }

    // Stores the chain and returns the id of its first part: the chain's id, a slash and the part
    // in two digits, so part 1 ends in "/01". box.claim takes this form. The chain must not be
    // empty, because its first message is read for the time and the part.
    QString queue(const QList<Message>& chain)
    {
        const QByteArray id = box.enqueue(chain, chain.first().firstQueued);
        return QString::fromLatin1(id) + QStringLiteral("/") + QString::asprintf("%02d", chain.first().part);
    }

    // run() leaves the work to the event loop, so the loop is pumped until the driver is idle.
    // False means it was still running at the timeout; the tally and the box are then not final.
    bool runAndWait(RetryDriver::Mode mode, int timeoutMs = 15000)
    {
        driver->run(mode);
        return peer::pumpUntil([this] { return !driver->running(); }, timeoutMs);
    }

    // Lists the box anew on each call, so a result held from before a run doesn't show what that
    // run changed.
    QList<Message> messages() const
    {
        QList<Message> out;
        for (const auto& e : box.list())
            out.append(e.message);
        return out;
    }

    // The result texts in the order the records were written. A delivered message has an empty
    // one.
    QByteArrayList results() const
    {
        QByteArrayList out;
        for (const delivery::LogRecord& r : records)
            out.append(r.result);
        return out;
    }

    // Declared before box, whose initializer asks it for a path.
    TempHome home;
    Outbox box{home.path(QStringLiteral("outbox"))};
    QDateTime now = kT0;
    QByteArray server = "127.0.0.1";
    // Until a test puts a peer's port here, attempts end in a refused connection.
    quint16 port = peer::refusedPort();
    QList<delivery::LogRecord> records;
    QStringList errors;
    // Declared last and so destroyed first: its callbacks point into the members above.
    std::unique_ptr<RetryDriver> driver;
};

TEST_F(Retry, ARefusedConnectionKeepsTheMessageWithItsNextAttemptAndOneRecord)
{
    queue({composed("hello")});
    // One second past the due time composed() sets, so a Due run picks the message up.
    now = kT0.addSecs(61);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    // The third figure counts messages tried and kept for later; the first counts deliveries.
    EXPECT_EQ(driver->tally(), (RetryDriver::Tally{0, 0, 1}));

    const QList<Message> left = messages();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].attempts, 2);
    EXPECT_EQ(left[0].lastCode, Err_ConnectionRefused);
    EXPECT_EQ(left[0].lastAttempt, now);
    // Counted from this attempt, not from the time it had been due: two attempts made give 300 s.
    EXPECT_EQ(left[0].nextAttempt, now.addSecs(5 * 60)); // the second step of the back-off
    EXPECT_FALSE(left[0].failed);
    EXPECT_EQ(left[0].body, "hello");

    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].result, "Connection Rejected Error");
    EXPECT_EQ(records[0].to, kTo);
    EXPECT_EQ(records[0].pin, "1234");
    EXPECT_EQ(records[0].from, kFrom);
    EXPECT_EQ(records[0].server, "127.0.0.1");
    EXPECT_EQ(records[0].body, QByteArrayList{"hello"});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(Retry, ATemporaryReplyThenAcceptanceDeliversOnceWithTwoRecords)
{
    ScriptedPeer peer(refusingAt("MAIL FROM:<", "451 4.3.0 try again later"));
    // The peer's scripts are used one per connection, in order: the first meets the 451, the
    // second is accepted.
    peer.addConnection(peer::smtpAccepting());
    port = peer.port();
    queue({composed("[1/1]once")});

    // Exactly the due time, which already counts as due.
    now = kT0.addSecs(60);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].lastReply, "451 4.3.0 try again later");
    EXPECT_EQ(messages()[0].lastCode, Err_UnexpectedResponse);

    // Not due again for five minutes: a run now leaves it alone.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    // The clock hasn't moved since the failure, so the message is due 300 s from now and no second
    // connection is made.
    EXPECT_EQ(peer.connections(), 1);

    now = now.addSecs(5 * 60);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    EXPECT_EQ(driver->tally().delivered, 1);
    EXPECT_TRUE(box.list().isEmpty());
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(results(), (QByteArrayList{"Unexpected Response Error", ""}));
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.finished(); }));
    // data() is indexed by connection, so 1 is the accepted one.
    ASSERT_EQ(peer.data(1).size(), 1);
    EXPECT_TRUE(peer.data(1)[0].endsWith("[1/1]once\r\n\r\n"));

    // Delivered means gone: even a forced run finds nothing more to send.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join(u'\n').toStdString();
}

TEST_F(Retry, APermanentReplyGivesUpAndOnlyAnExplicitRetryTriesAgain)
{
    // The client still sends DATA after its one recipient is refused, so the script has to answer
    // both.
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                       Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                       Step::reply("550 5.1.1 no such user"), Step::expect("DATA"),
                       Step::reply("554 5.5.1 no valid recipients"), Step::close()});
    peer.addConnection(peer::smtpAccepting());
    port = peer.port();
    queue({composed("to nobody")});
    now = kT0.addSecs(60);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].failed);
    // The recipient's 550 is kept, not the 554 to DATA that merely followed from it.
    EXPECT_EQ(messages()[0].lastReply, "550 5.1.1 no such user");
    EXPECT_EQ(driver->tally().failed, 1);

    // Neither the timer nor a start-up touches a given-up message.
    now = now.addSecs(3 * 3600);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    // Waiting ignores due times but still passes over messages marked failed.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting));
    EXPECT_EQ(peer.connections(), 1);

    // The user's "retry now" (or --flush) does.
    driver->retryNow({messages()[0].id()});
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_TRUE(box.list().isEmpty());
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(Retry, AChainGoesInOrderAndAPartStillWaitingHoldsBackTheRest)
{
    ScriptedPeer peer(peer::smtpAccepting());
    // The second connection is turned away in the greeting, so part 3 fails before any of it is
    // sent.
    peer.addConnection({Step::reply("421 4.3.2 shutting down"), Step::close()});
    port = peer.port();
    // As the keeper leaves a chain cut at part 2: the parts after it never tried.
    Message p3 = composed("[3/4]c", 3, 4), p4 = composed("[4/4]d", 4, 4);
    // composed() describes a message tried once; these two must look untried for the attempt
    // counts below to mean anything.
    for (Message* m : {&p3, &p4}) {
        m->attempts = 0;
        m->lastAttempt = {};
        m->lastCode = 0;
    }
    queue({composed("[2/4]b", 2, 4), p3, p4});

    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    // Part 2 was delivered and part 3 kept. Part 4, not tried, appears in none of the counts.
    EXPECT_EQ(driver->tally(), (RetryDriver::Tally{1, 0, 1}));
    // Part 3 failed, so part 4 was not tried.
    EXPECT_EQ(peer.connections(), 2);
    QList<Message> left = messages();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].part, 3);
    EXPECT_EQ(left[1].part, 4);
    EXPECT_EQ(left[0].attempts, 1);
    EXPECT_EQ(left[1].attempts, 0); // still never tried
    EXPECT_FALSE(left[1].lastAttempt.isValid());

    // Even when part 4 alone is asked for, part 3 goes first.
    peer.addConnection(peer::smtpAccepting());
    // Two more connections although one part is asked for, because part 3 is sent ahead of part 4.
    peer.addConnection(peer::smtpAccepting());
    driver->retryNow({left[1].id()});
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_TRUE(box.list().isEmpty());
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.finished(); }));
    ASSERT_EQ(peer.connections(), 4);
    // Connection 1 was the refused greeting and carried no message, hence the indexes 0, 2 and 3.
    EXPECT_TRUE(peer.data(0)[0].endsWith("[2/4]b\r\n\r\n"));
    EXPECT_TRUE(peer.data(2)[0].endsWith("[3/4]c\r\n\r\n"));
    EXPECT_TRUE(peer.data(3)[0].endsWith("[4/4]d\r\n\r\n"));
}

TEST_F(Retry, EachAttemptGoesToTheServerInForceThen)
{
    queue({composed("first")});
    // The clock still stands at kT0, a minute before the message is due; Waiting tries it all the
    // same.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting)); // a wrong port: refused
    EXPECT_EQ(messages().size(), 1);

    // The user fixes the setting; nothing else changes.
    ScriptedPeer peer(peer::smtpAccepting());
    // A different name for the same machine, so the second record shows that the server was asked
    // for again.
    server = "localhost";
    port = peer.port();
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_TRUE(box.list().isEmpty());
    EXPECT_EQ(peer.connections(), 1);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].server, "localhost");
    EXPECT_EQ(records[1].result, "");
}

TEST_F(Retry, AMessageOlderThanTheLimitIsGivenUpWithoutATry)
{
    makeDriver([](RetryOptions& o) { o.maxAgeSeconds = [] { return qint64(24 * 3600); }; });
    ScriptedPeer peer(peer::smtpAccepting());
    port = peer.port();
    queue({composed("old")});
    // An age equal to the limit already counts as too old.
    now = kT0.addSecs(24 * 3600);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].failed);
    // No transaction took place, so the count stays at composed()'s 1 and no log record is
    // written.
    EXPECT_EQ(messages()[0].attempts, 1);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_TRUE(records.isEmpty());

    // A failure just inside the limit reschedules; one at the limit gives up.
    Message young = composed("young");
    young.firstQueued = kT0.addSecs(23 * 3600);
    queue({young});
    // The young message was first queued at kT0 + 23 h, so its age is 3599 s. The old one, already
    // given up, is left alone by the Waiting run.
    now = kT0.addSecs(23 * 3600 + 3599);
    port = peer::refusedPort();
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting));
    EXPECT_FALSE(messages().last().failed);
    now = now.addSecs(24 * 3600);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_TRUE(messages().last().failed);
    // One from composed(), one from the Waiting run, one from this run. Mode All still tries a
    // message past the age limit and gives it up when that try fails, where Due gave up without
    // trying.
    EXPECT_EQ(messages().last().attempts, 3);
}

TEST_F(Retry, AnAcceptedMessageLeavesTheOutboxBeforeQuit)
{
    // The server accepts, then never answers QUIT: the transaction is still open, but the
    // message is already gone, so a process killed now cannot send it again.
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                       Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                       Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"), Step::expectData(),
                       Step::reply("250 queued as 1"), Step::expect("QUIT"), Step::hang()});
    // Ends the transaction left hanging at QUIT soon enough for the test to see the driver finish.
    makeDriver([](RetryOptions& o) { o.transactionLimitMs = 1500; });
    port = peer.port();
    queue({composed("accepted")});
    driver->run(RetryDriver::Mode::All);
    // QUIT reaching the peer proves that the 250 was read, so the box can be checked while the
    // transaction is still open.
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.lines().contains("QUIT"); }));
    EXPECT_TRUE(driver->running());
    EXPECT_EQ(box.count(), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    // Running into the limit after the acceptance doesn't turn the delivery into a failure.
    EXPECT_EQ(driver->tally().delivered, 1);
    EXPECT_TRUE(box.list().isEmpty());
}

// The in-flight mark goes to the disk while the text goes out; the final "." waits for the
// mark's write to return (file written and flushed, renamed into place, directory flushed), so
// a server can hold the message only once the mark is on the disk.
// Holds the outbox's write of a mark on whichever thread makes it, until the test lets it go.
class HeldWrite
{
public:
    explicit HeldWrite(std::function<bool(const QByteArray&)> matches)
    {
        Outbox::setWriteHook([this, matches = std::move(matches)](const QString&, const QByteArray& bytes) {
            if (matches(bytes)) {
                std::unique_lock lock(m_mutex);
                m_stopped = true;
                m_thread = std::this_thread::get_id();
                m_wake.wait_for(lock, std::chrono::seconds(10), [&] { return m_letGo; });
            }
            return true;
        });
    }
    bool stopped()
    {
        const std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    std::thread::id thread()
    {
        const std::lock_guard lock(m_mutex);
        return m_thread;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_letGo = true;
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_letGo = false;
    bool m_stopped = false;
    std::thread::id m_thread;
};

TEST_F(Retry, TheFinalDotWaitsForTheInFlightMarkButTheTextDoesNot)
{
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                       Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                       Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"), Step::expectData(),
                       Step::pause(300), Step::reply("250 queued as 1"), Step::expect("QUIT"),
                       Step::reply("221 bye"), Step::close()});
    // The mark's write stops on the file thread until the test lets it go.
    HeldWrite held([](const QByteArray& bytes) {
        return bytes.contains("\nin-flight ") && !bytes.contains("\naccepted ");
    });
    const auto unhook = qScopeGuard([&] {
        held.release();
        driver.reset(); // its file thread ends before the hook goes
        Outbox::setWriteHook(nullptr);
    });
    port = peer.port();
    queue({composed("held for its mark")});
    driver->run(RetryDriver::Mode::All);

    ASSERT_TRUE(peer::pumpUntil([&] { return peer.received().contains("held for its mark\r\n"); }));
    peer::pumpFor(200);
    EXPECT_TRUE(held.stopped());
    EXPECT_FALSE(peer.received().contains("\r\n.\r\n")) << "the dot went before the mark";
    ASSERT_EQ(messages().size(), 1);
    EXPECT_FALSE(messages()[0].inFlightSince.isValid()) << "the mark is still being written";

    held.release();
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.data(0).size() == 1; }));
    // The "." is out and its answer not yet in: the mark is in the file.
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].inFlightSince, now);
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_EQ(driver->tally(), (RetryDriver::Tally{1, 0, 0}));
    EXPECT_EQ(results(), QByteArrayList{""});
    EXPECT_EQ(box.count(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// What a writer that died left (a staging directory, a temporary file) goes at the start of
// a run, before its walk; what a live writer is making now stays.
TEST_F(Retry, ARunClearsWhatADeadWriterLeftAndLeavesFreshFiles)
{
    const QString id = queue({composed("beside the leftovers")});
    const QString chainDir = box.directory() + id.section(u'/', 0, 0) + u'/';
    const QString stage = box.directory() + QStringLiteral(".stage-dead01");
    ASSERT_TRUE(QDir().mkpath(stage));
    const auto write = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("partial") == 7;
    };
    ASSERT_TRUE(write(stage + QStringLiteral("/01.msg")));
    ASSERT_TRUE(write(chainDir + QStringLiteral(".tmp-dead01")));
    ASSERT_TRUE(write(chainDir + QStringLiteral(".tmp-alive1")));
    const auto setTime = [](const QString& path, const QDateTime& t) {
        const timespec times[2] = {{t.toSecsSinceEpoch(), 0}, {t.toSecsSinceEpoch(), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    ASSERT_TRUE(setTime(stage, now.addSecs(-3600)));
    ASSERT_TRUE(setTime(chainDir + QStringLiteral(".tmp-dead01"), now.addSecs(-3600)));
    ASSERT_TRUE(setTime(chainDir + QStringLiteral(".tmp-alive1"), now.addSecs(-5)));

    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting));
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_FALSE(QFileInfo::exists(chainDir + QStringLiteral(".tmp-dead01")));
    EXPECT_TRUE(QFileInfo::exists(chainDir + QStringLiteral(".tmp-alive1")));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].attempts, 2) << "the walk ran after the sweep";
    EXPECT_EQ(results(), QByteArrayList{"Connection Rejected Error"});
}

TEST_F(Retry, AServerThatStallsIsLeftAfterTheLimitAndTriedAgainLater)
{
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::hang()});
    makeDriver([](RetryOptions& o) { o.transactionLimitMs = 300; });
    port = peer.port();
    queue({composed("stalled")});
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    ASSERT_EQ(messages().size(), 1);
    // The policy calls a plain cancel permanent, yet a transaction cut off at the time limit must
    // stay retryable.
    EXPECT_FALSE(messages()[0].failed);
    EXPECT_EQ(messages()[0].attempts, 2);
    EXPECT_EQ(results(), QByteArrayList{"Transaction Canceled"});
}

TEST_F(Retry, AMessageHeldElsewhereIsSkippedOrAwaited)
{
    ScriptedPeer peer(peer::smtpAccepting());
    port = peer.port();
    const QString id = queue({composed("held")});
    // Stands in for another process working on the message; the claim lasts as long as this
    // pointer.
    std::unique_ptr<Claim> held = box.claim(id);
    ASSERT_TRUE(held);

    // Without waitForOthers the run ends at once, leaving the claimed message in the box and
    // untried.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(box.count(), 1);

    makeDriver([](RetryOptions& o) { o.waitForOthers = true; });
    driver->run(RetryDriver::Mode::All);
    // Long enough to show that the driver neither gives up nor sends while the claim is held.
    peer::pumpFor(400);
    EXPECT_TRUE(driver->running());
    EXPECT_EQ(peer.connections(), 0);
    held.reset(); // the other holder ends without having tried it
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_EQ(driver->tally().delivered, 1);
    EXPECT_TRUE(box.list().isEmpty());
}

TEST_F(Retry, TheTimerWakesForTheNextDueMessageAtLeastEveryMinute)
{
    driver->setAutomatic(true);
    EXPECT_EQ(driver->plannedWake(), now.addSecs(60)); // empty: look again in a minute
    Message soon = composed("soon");
    soon.nextAttempt = now.addSecs(10);
    queue({soon});
    // The message went straight into the box, so automatic mode is set again to have the wake-up
    // planned anew. The earlier of the due time and one minute wins: 10 s here.
    driver->setAutomatic(true);
    EXPECT_EQ(driver->plannedWake(), now.addSecs(10));
    driver->setAutomatic(false);
    EXPECT_FALSE(driver->plannedWake().isValid());
}

// The keeper takes the component's inputs after a failed attempt; the retry rebuilds the same
// message from them, byte for byte, attachment included, even after the file is gone.
TEST_F(Retry, AKeptMessageGoesOutAsItsFirstAttemptWould)
{
    QTemporaryDir files;
    const QString attachment = files.filePath(QStringLiteral("メモ.txt"));
    {
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text has a line that starts with a dot and a long run without a line end, and both
        // text and name are Shift_JIS, so a retry that rebuilt any of it differently would show in
        // the comparison.
        f.write(platform::toSjis(QStringLiteral("添付のテキスト\r\n.ドット行\r\n")) + QByteArray(300, 'x'));
    }
    ScriptedPeer peer(peer::smtpAccepting());
    // Connection 0 takes the reference send, 1 the retried part 2 and 2, added further down, the
    // kept part 3. The refused send goes to another port and uses up none of them.
    peer.addConnection(peer::smtpAccepting());

    SendMail mail;
    mail.KeepConnectionOpen = false;
    mail.setWinsockStarted(true);
    int done = 0;
    mail.OnDone = [&](QObject*) { ++done; };
    // Sets the attachment and its options again for each send, because the options object is moved
    // into the component.
    auto send = [&](quint16 toPort) {
        mail.SMTP_Port = toPort;
        mail.Attachments = {platform::toSjis(attachment)};
        auto options = std::make_unique<TAttachmentOptions>();
        options->Path = platform::toSjis(attachment);
        options->Name = platform::toSjis(QStringLiteral("メモ.txt"));
        mail.setAttachmentOptions(1, std::move(options));
        // Read before sending, so a completion reported from inside the call still counts.
        const int before = done;
        delivery::fillAndSend(mail, {kTo, kFrom, "#1234"}, "127.0.0.1", "1.41", true,
                              platform::toSjis(QStringLiteral("[2/3]本文\r\n.\r\n..二行目")));
        return peer::pumpUntil([&] { return done > before; });
    };

    // What goes out when the server is there.
    ASSERT_TRUE(send(peer.port()));
    ASSERT_EQ(mail.LastError, Err_None);

    // The same send, refused, is kept.
    {
        // Created after the reference send, so it observes just the refused one. beginMessage must
        // come before that send to tell it whose message follows.
        Keeper keeper(mail, box, [this] { return now; });
        keeper.beginMessage(kTo, "1234");
        ASSERT_TRUE(send(peer::refusedPort()));
        EXPECT_EQ(keeper.last().code, Err_ConnectionRefused);
        const Keeper::LaterEnvelope later{kTo, "1234", kFrom, "#1234"};
        // Two are kept: part 2, which failed, and part 3, built from its text and the envelope
        // because it was never sent.
        EXPECT_EQ(keeper.keepIfTransient(2, 3, {"[3/3]rest"}, later), 2);
    }
    // From here the retry can rely on nothing but what the outbox stored.
    ASSERT_TRUE(QFile::remove(attachment));
    const QList<Message> kept = messages();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].attempts, 1);
    EXPECT_EQ(kept[0].lastCode, Err_ConnectionRefused);
    EXPECT_EQ(kept[0].nextAttempt, now.addSecs(60));
    // The attachment travels with part 2 alone, though part 3 gets the same headers as the send
    // that carried it.
    EXPECT_EQ(kept[1].attachments.size(), 0);
    EXPECT_EQ(kept[1].headers, delivery::mailHeaders("1.41", true));

    port = peer.port();
    peer.addConnection(peer::smtpAccepting());
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_TRUE(box.list().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.finished(); }));
    ASSERT_EQ(peer.data(0).size(), 1);
    ASSERT_EQ(peer.data(1).size(), 1);
    // Compares the whole data, headers and attachment included, with what the first send would
    // have delivered.
    EXPECT_EQ(peer.data(1)[0], peer.data(0)[0]);
    EXPECT_TRUE(peer.data(0)[0].contains("filename=\"" + platform::toSjis(QStringLiteral("メモ.txt")) + '"'));
    EXPECT_TRUE(peer.data(2)[0].endsWith("[3/3]rest\r\n\r\n"));
    // The copies made for the retry are gone with it.
    EXPECT_TRUE(QDir(QDir::tempPath())
                    .entryList({QStringLiteral(".quillpod-attach-*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
}

// The dialogue up to the server's acceptance of the data, then what the case adds.
Script acceptedThen(std::vector<Step> after)
{
    Script s{Step::reply("220 ready"), Step::expect("HELO "),         Step::reply("250 hi"),
             Step::expect("MAIL"),     Step::reply("250 ok"),         Step::expect("RCPT"),
             Step::reply("250 ok"),    Step::expect("DATA"),          Step::reply("354 go"),
             Step::expectData(),       Step::reply("250 queued as 7")};
    s.insert(s.end(), after.begin(), after.end());
    return s;
}

struct AfterAcceptance {
    const char* name;
    std::vector<Step> after;
    bool stopWhenQuitArrives; // the run is stopped (a signal to --flush) while QUIT waits
};
void PrintTo(const AfterAcceptance& c, std::ostream* os)
{
    *os << c.name;
}

class RetryAfterAcceptance : public Retry, public ::testing::WithParamInterface<AfterAcceptance>
{
};

// Whatever follows the server's 250 to the final ".", the message is delivered: one Succeed
// record, written while the file is still there (record first, then the file), and nothing
// left to send again.
TEST_P(RetryAfterAcceptance, IsDeliveredWithOneSucceedRecordWrittenBeforeTheFileGoes)
{
    ScriptedPeer peer(acceptedThen(GetParam().after));
    port = peer.port();
    QList<int> filesAtRecord;
    makeDriver([&](RetryOptions& o) {
        o.transactionLimitMs = 3000;
        o.writeLog = [&](const delivery::LogRecord& r) {
            records.append(r);
            filesAtRecord.append(box.count());
        };
    });
    queue({composed("accepted")});
    QList<Verdict> verdicts;
    QObject::connect(driver.get(), &RetryDriver::messageFinished,
                     [&](const QString&, const Message&, Verdict v, int) { verdicts.append(v); });
    driver->run(RetryDriver::Mode::All);
    if (GetParam().stopWhenQuitArrives) {
        ASSERT_TRUE(peer::pumpUntil([&] { return peer.lines().contains("QUIT"); }));
        EXPECT_EQ(box.count(), 0) << "accepted: gone before the reply to QUIT";
        driver->stop();
    }
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_EQ(results(), QByteArrayList{""});
    EXPECT_EQ(filesAtRecord, QList<int>{1});
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(verdicts, QList<Verdict>{Verdict::Delivered});
    EXPECT_EQ(driver->tally(), (RetryDriver::Tally{1, 0, 0}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Outbox, RetryAfterAcceptance,
    ::testing::Values(AfterAcceptance{"QuitAnsweredWith421",
                                      {Step::expect("QUIT"), Step::reply("421 closing"), Step::close()},
                                      false},
                      AfterAcceptance{"ClosedWithout221", {Step::expect("QUIT"), Step::close()}, false},
                      AfterAcceptance{"ResetAfterQuit", {Step::expect("QUIT"), Step::reset()}, false},
                      AfterAcceptance{"StoppedWhileQuitWaits", {Step::expect("QUIT"), Step::hang()}, true}),
    support::caseName);

// What happens while the accepted message's step (its accepted mark, its record, its
// removal) still runs on the file thread: QUIT is not sent, and the message does not end,
// whatever the server or the user does meanwhile; once the step returns, QUIT follows with the
// file gone, and the message is delivered once.
struct WhileAccepting {
    const char* name;
    std::vector<Step> after;
    bool stopMeanwhile; // the run is stopped (a signal to --flush) while the step runs
    bool saysQuit;      // the session is still open when the step returns
};
void PrintTo(const WhileAccepting& c, std::ostream* os)
{
    *os << c.name;
}

class RetryWhileAccepting : public Retry, public ::testing::WithParamInterface<WhileAccepting>
{
};

TEST_P(RetryWhileAccepting, QuitAndTheEndWaitForTheStepOffTheEventLoop)
{
    const WhileAccepting& c = GetParam();
    ScriptedPeer peer(acceptedThen(c.after));
    port = peer.port();
    const std::thread::id eventLoop = std::this_thread::get_id();
    std::thread::id recordThread;
    HeldWrite held([](const QByteArray& bytes) { return bytes.contains("\naccepted "); });
    const auto unhook = qScopeGuard([&] {
        held.release();
        driver.reset(); // its file thread ends before the hook goes
        Outbox::setWriteHook(nullptr);
    });
    makeDriver([&](RetryOptions& o) {
        o.transactionLimitMs = 5000;
        o.writeLog = [&](const delivery::LogRecord& r) {
            recordThread = std::this_thread::get_id();
            records.append(r);
        };
    });
    queue({composed("accepted")});
    QList<Verdict> verdicts;
    QList<int> filesAtEnd;
    QObject::connect(driver.get(), &RetryDriver::messageFinished,
                     [&](const QString&, const Message&, Verdict v, int) {
                         verdicts.append(v);
                         filesAtEnd.append(box.count());
                     });
    driver->run(RetryDriver::Mode::All);

    // The event loop runs on while the accepted mark's write is held on the file thread.
    ASSERT_TRUE(peer::pumpUntil([&] { return held.stopped(); }));
    if (c.stopMeanwhile)
        driver->stop();
    peer::pumpFor(300);
    EXPECT_FALSE(peer.lines().contains("QUIT")) << "QUIT went before the step returned";
    EXPECT_TRUE(verdicts.isEmpty()) << "the message ended before the step returned";
    EXPECT_TRUE(driver->running());
    EXPECT_EQ(box.count(), 1);
    EXPECT_NE(held.thread(), eventLoop);
    held.release();

    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));
    EXPECT_NE(recordThread, eventLoop);
    EXPECT_EQ(results(), QByteArrayList{""});
    EXPECT_EQ(verdicts, QList<Verdict>{Verdict::Delivered});
    EXPECT_EQ(filesAtEnd, QList<int>{0});
    EXPECT_EQ(driver->tally(), (RetryDriver::Tally{1, 0, 0}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(peer.lines().contains("QUIT"), c.saysQuit);
}

INSTANTIATE_TEST_SUITE_P(
    Outbox, RetryWhileAccepting,
    ::testing::Values(WhileAccepting{"QuitFollows",
                                     {Step::expect("QUIT"), Step::reply("221 bye"), Step::close()},
                                     false,
                                     true},
                      WhileAccepting{"ServerClosesMeanwhile", {Step::close()}, false, false},
                      WhileAccepting{"StoppedMeanwhile", {Step::hang()}, true, false}),
    support::caseName);

// The data has gone out and no answer came: the file says so while it waits, and the
// attempt's end (here a reset) leaves the note that the server may have it.
TEST_F(Retry, AFailureAfterTheDataLeavesANoteThatItMayHaveBeenDelivered)
{
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                       Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                       Step::reply("250 ok"), Step::expect("DATA"), Step::reply("354 go"), Step::expectData(),
                       Step::pause(300), Step::reset()});
    port = peer.port();
    queue({composed("maybe")});
    driver->run(RetryDriver::Mode::All);
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.data(0).size() == 1; }));
    // A process killed now leaves this mark for the next one to find.
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].inFlightSince, now);
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }));

    ASSERT_EQ(messages().size(), 1);
    const Message left = messages()[0];
    EXPECT_FALSE(left.inFlightSince.isValid());
    EXPECT_EQ(left.maybeDeliveredSince, now);
    EXPECT_FALSE(left.failed);
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].result.endsWith(kMaybeDeliveredSuffix)) << records[0].result.toStdString();

    // A failure before the data leaves no such note.
    Message early = composed("early");
    early.firstQueued = kT0.addSecs(1); // listed after the first
    queue({early});
    port = peer::refusedPort();
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_FALSE(messages().last().maybeDeliveredSince.isValid());
    EXPECT_FALSE(records.last().result.endsWith(kMaybeDeliveredSuffix));
}

// A message still marked in flight was being sent by a process that died: the next attempt
// records that the earlier one was interrupted, notes it on the message and sends it again.
TEST_F(Retry, AMessageFoundInFlightIsRecordedNotedAndSentAgain)
{
    Message marked = composed("in flight when killed");
    marked.inFlightSince = kT0.addSecs(30);
    queue({marked});
    now = kT0.addSecs(3600);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting)); // the server is not there yet
    ASSERT_EQ(messages().size(), 1);
    Message left = messages()[0];
    EXPECT_EQ(left.maybeDeliveredSince, kT0.addSecs(30));
    EXPECT_FALSE(left.inFlightSince.isValid());
    EXPECT_EQ(left.attempts, 3); // the interrupted one and this one
    EXPECT_EQ(results(), (QByteArrayList{kInterruptedResult, "Connection Rejected Error"}));

    // Delivered later: no second interrupted record, the note goes with the file.
    ScriptedPeer peer(peer::smtpAccepting());
    port = peer.port();
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_EQ(results(), (QByteArrayList{kInterruptedResult, "Connection Rejected Error", ""}));
    EXPECT_EQ(box.count(), 0);
}

// Killed within the acceptance step: the next run finishes it (the record, the removal) and
// sends nothing; the chain's next part goes on as usual.
TEST_F(Retry, AMessageFoundAcceptedIsOnlyRecordedAndRemoved)
{
    ScriptedPeer peer(peer::smtpAccepting());
    port = peer.port();
    Message accepted = composed("[1/2]accepted", 1, 2);
    accepted.inFlightSince = kT0.addSecs(10);
    accepted.acceptedAt = kT0.addSecs(11);
    queue({accepted, composed("[2/2]next", 2, 2)});
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Due)); // not due by its schedule: finished all the same
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(results(), QByteArrayList{""});
    EXPECT_EQ(records[0].body, QByteArrayList{"[1/2]accepted"});

    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_EQ(box.count(), 0);
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.finished(); }));
    ASSERT_EQ(peer.data(0).size(), 1);
    EXPECT_TRUE(peer.data(0)[0].endsWith("[2/2]next\r\n\r\n"));
    EXPECT_EQ(results(), (QByteArrayList{"", ""}));
}

// Stopped before the server accepted: the message stays as it was, due as it was.
TEST_F(Retry, AStopBeforeAcceptanceKeepsTheMessageDueAsBefore)
{
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::hang()});
    port = peer.port();
    queue({composed("stopped"), composed("never started", 2, 2)});
    const QDateTime due = messages()[0].nextAttempt;
    driver->run(RetryDriver::Mode::All);
    ASSERT_TRUE(peer::pumpUntil([&] { return peer.lines().size() == 1; }));
    driver->stop();
    ASSERT_TRUE(peer::pumpUntil([&] { return !driver->running(); }, 2000));
    const QList<Message> left = messages();
    ASSERT_EQ(left.size(), 2);
    EXPECT_FALSE(left[0].failed);
    EXPECT_EQ(left[0].nextAttempt, due);
    EXPECT_FALSE(left[0].maybeDeliveredSince.isValid());
    EXPECT_EQ(left[1].attempts, 1);
    EXPECT_EQ(results(), QByteArrayList{"Transaction Canceled"});
    // Stopped means stopped: a new request starts nothing.
    driver->run(RetryDriver::Mode::All);
    EXPECT_FALSE(driver->running());
}

// A tail never goes without its head: a given-up part holds the parts after it back (they
// are given up with it), in timer runs and in forced ones alike.
TEST_F(Retry, AGivenUpPartHoldsBackAndGivesUpTheRestOfItsChain)
{
    ScriptedPeer peer({Step::reply("220 ready"), Step::expect("HELO "), Step::reply("250 hi"),
                       Step::expect("MAIL"), Step::reply("250 ok"), Step::expect("RCPT"),
                       Step::reply("550 5.1.1 no such user"), Step::expect("DATA"), Step::reply("554 no"),
                       Step::close()});
    port = peer.port();
    Message head = composed("[1/3]a", 1, 3);
    head.failed = true;
    queue({head, composed("[2/3]b", 2, 3), composed("[3/3]c", 3, 3)});
    now = kT0.addSecs(3600);
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::Waiting));
    EXPECT_EQ(peer.connections(), 0);
    QList<Message> left = messages();
    ASSERT_EQ(left.size(), 3);
    for (const Message& m : left)
        EXPECT_TRUE(m.failed) << m.id().toStdString();

    // Forced: the head is tried first; refused for good, the rest still does not go.
    ASSERT_TRUE(runAndWait(RetryDriver::Mode::All));
    EXPECT_EQ(peer.connections(), 1);
    ASSERT_EQ(messages().size(), 3);
    EXPECT_TRUE(peer.data(0).isEmpty());
}

TEST(RetryRealServer, AFlushDeliversEveryMessageExactlyOnce)
{
    RealSmtpServer smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.errorText().toStdString();
    TempHome home;
    Outbox box(home.path(QStringLiteral("outbox")));
    box.enqueue({composed("single")}, kT0);
    // Queued one second after the single message, which fixes the order of arrival checked below.
    box.enqueue({composed("[1/2]first", 1, 2), composed("[2/2]second", 2, 2)}, kT0.addSecs(1));
    RetryOptions o;
    o.server = [&] { return ServerInForce{"127.0.0.1", smtp.port()}; };
    RetryDriver driver(box, o);
    // The second run must find nothing; a message left behind by the first would arrive twice.
    for (int run = 0; run < 2; ++run) {
        driver.run(RetryDriver::Mode::All);
        ASSERT_TRUE(peer::pumpUntil([&] { return !driver.running(); }, 20000));
    }
    ASSERT_TRUE(smtp.waitForMessages(3));
    // Leaves time for a surplus fourth message to arrive before the count is checked.
    peer::pumpFor(200);
    const QList<RealSmtpServer::Message> got = smtp.messages();
    ASSERT_EQ(got.size(), 3);
    EXPECT_TRUE(got[0].content.endsWith("single\r\n\r\n"));
    EXPECT_TRUE(got[1].content.endsWith("[1/2]first\r\n\r\n"));
    EXPECT_TRUE(got[2].content.endsWith("[2/2]second\r\n\r\n"));
    EXPECT_EQ(got[0].rcptTos, QByteArrayList{kTo});
    EXPECT_EQ(box.count(), 0);
}

} // namespace
