// The hidden message window: posted messages in order, window timers, safe destruction and
// waiting for the next event without spinning.
#include "platform/MessageWindow.h"

#include "support/ScriptedPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform
{
namespace
{

using platform::MessageWindow;
using platform::WindowMessage;

struct Recorded {
    quint32 msg;
    quint32 wParam;
    qint32 lParam;
};

TEST(MessageWindow, DeliversPostedMessagesAndActionsInPostingOrder)
{
    std::vector<quint32> order;
    MessageWindow w([&](WindowMessage& m) { order.push_back(m.Msg); });
    std::vector<quint32> expected;
    for (quint32 i = 0; i < 40; ++i) {
        const quint32 msg = platform::WM_USER + i;
        if (i % 3 == 0) {
            w.postAction([&order, msg](MessageWindow&) { order.push_back(msg); });
        } else {
            w.post(msg, i, -static_cast<qint32>(i));
        }
        expected.push_back(msg);
    }
    EXPECT_TRUE(order.empty()); // nothing is delivered before the loop runs
    ASSERT_TRUE(peer::pumpUntil([&] { return order.size() == expected.size(); }));
    EXPECT_EQ(order, expected);
}

TEST(MessageWindow, CarriesBothParametersAndSendReturnsTheResult)
{
    std::vector<Recorded> seen;
    MessageWindow w([&](WindowMessage& m) {
        seen.push_back({m.Msg, m.WParam, m.LParam});
        m.Result = 7;
    });
    w.post(platform::WM_USER + 1, 0xdeadbeefu, (10061 << 16) | 16);
    EXPECT_EQ(w.send(platform::WM_QUERYENDSESSION), 7);
    ASSERT_TRUE(peer::pumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].msg, platform::WM_QUERYENDSESSION); // sent at once, before the posted one
    EXPECT_EQ(seen[1].msg, platform::WM_USER + 1);
    EXPECT_EQ(seen[1].wParam, 0xdeadbeefu);
    EXPECT_EQ(seen[1].lParam, (10061 << 16) | 16);
}

// A handler that runs the loop itself (as the mail sender's send loop does) still sees the
// later messages, in order, from inside.
TEST(MessageWindow, NestedPumpingDeliversLaterMessages)
{
    std::vector<int> order;
    std::unique_ptr<MessageWindow> w;
    w = std::make_unique<MessageWindow>([&](WindowMessage& m) {
        if (m.Msg == 1) {
            order.push_back(10);
            w->post(3);
            peer::pumpUntil([&] { return order.size() >= 3; }, 2000);
            order.push_back(11);
        } else {
            order.push_back(static_cast<int>(m.Msg));
        }
    });
    w->post(1);
    w->post(2);
    ASSERT_TRUE(peer::pumpUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{10, 2, 3, 11}));
}

TEST(MessageWindow, DestroyedWindowDropsWhatWasQueuedForIt)
{
    int delivered = 0;
    auto w = std::make_unique<MessageWindow>([&](WindowMessage&) { ++delivered; });
    const quint64 id = w->id();
    w->post(platform::WM_USER + 2);
    w->postAction([&](MessageWindow&) { ++delivered; });
    EXPECT_TRUE(MessageWindow::postTo(id, [&](MessageWindow&) { ++delivered; }));
    w->setTimer(1, 10);
    w.reset();
    EXPECT_FALSE(MessageWindow::postTo(id, [&](MessageWindow&) { ++delivered; }));
    peer::pumpFor(100);
    EXPECT_EQ(delivered, 0);
}

// Another thread keeps posting while the window goes away: every action is either run
// before the window is destroyed or dropped, never run on a destroyed window.
TEST(MessageWindow, PostingFromAnotherThreadRacesSafelyWithDestruction)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0};
        std::atomic<bool> alive{true};
        auto w = std::make_unique<MessageWindow>([](WindowMessage&) {});
        const quint64 id = w->id();
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop.load())
                MessageWindow::postTo(id, [&](MessageWindow&) {
                    EXPECT_TRUE(alive.load());
                    ++ran;
                });
        });
        peer::pumpFor(5);
        alive = false;
        w.reset();
        stop = true;
        poster.join();
        const int before = ran.load();
        peer::pumpFor(5);
        EXPECT_EQ(ran.load(), before);
    }
}

TEST(MessageWindow, TimersTickWithTheirIdUntilKilled)
{
    std::vector<quint32> ticks;
    MessageWindow w([&](WindowMessage& m) {
        if (m.Msg == platform::WM_TIMER)
            ticks.push_back(m.WParam);
    });
    EXPECT_EQ(w.setTimer(0, 20), 0u); // id 0 means none
    EXPECT_EQ(w.setTimer(1, 20), 1u);
    EXPECT_EQ(w.setTimer(1, 20), 1u); // restarts, still one timer
    ASSERT_TRUE(peer::pumpUntil([&] { return ticks.size() >= 3; }));
    for (quint32 id : ticks)
        EXPECT_EQ(id, 1u);
    EXPECT_TRUE(w.killTimer(1));
    EXPECT_FALSE(w.killTimer(1));
    const size_t count = ticks.size();
    peer::pumpFor(100);
    EXPECT_EQ(ticks.size(), count);
}

// However the loop interleaves timer expiry and queued messages, once killTimer has returned
// no tick of that timer arrives, not even one already queued.
TEST(MessageWindow, StoppedTimerDeliversNoQueuedTick)
{
    bool killed = false;
    int lateTicks = 0;
    int ticks = 0;
    MessageWindow w([&](WindowMessage& m) {
        if (m.Msg != platform::WM_TIMER)
            return;
        ++ticks;
        lateTicks += killed;
    });
    for (int round = 0; round < 40; ++round) {
        killed = false;
        w.setTimer(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.killTimer(1));
        killed = true;
        peer::pumpFor(3);
    }
    EXPECT_EQ(lateTicks, 0);
    // The same timer, left running, does tick in this loop.
    killed = false;
    w.setTimer(1, 1);
    EXPECT_TRUE(peer::pumpUntil([&] { return ticks > 0; }));
}

TEST(MessageWindow, WaitingPumpWakesForAMessageFromAnotherThread)
{
    bool delivered = false;
    MessageWindow w([&](WindowMessage&) {});
    const quint64 id = w.id();
    std::thread late([id, &delivered] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        MessageWindow::postTo(id, [&delivered](MessageWindow&) { delivered = true; });
    });
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20 && !delivered; ++i)
        MessageWindow::pumpOnce(true, 5000);
    late.join();
    EXPECT_TRUE(delivered);
    EXPECT_LT(clock.elapsed(), 4000); // woke for the message, not for the bound
}

TEST(MessageWindow, WaitingPumpGivesUpAtItsBound)
{
    QElapsedTimer clock;
    clock.start();
    MessageWindow::pumpOnce(true, 30);
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(MessageWindow, DefaultProcedureAnswersZero)
{
    WindowMessage m;
    m.Msg = platform::WM_USER + 9;
    m.Result = 5;
    EXPECT_EQ(platform::defWindowProc(m), 0);
    EXPECT_EQ(m.Result, 0);
}

} // namespace
} // namespace platform
