// The hidden message window of a non-visual component, as a small object of the GUI thread.
// Messages posted to it (message number, two parameters) reach its procedure one at a time, in
// the order they were posted, from the thread's event loop; window timers tick into the same
// queue, so a tick never overtakes a message posted before it, and a timer once stopped
// delivers no tick that was already queued. Destroying the window stops its timers and drops every message
// still queued for it, also one that another thread posts afterwards.
#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <map>

namespace platform
{

// Window message numbers the components rely on.
inline constexpr quint32 WM_QUERYENDSESSION = 17;
inline constexpr quint32 WM_TIMER = 275;
inline constexpr quint32 WM_USER = 1024;

// The message record a window procedure receives: four 32-bit fields.
struct WindowMessage {
    quint32 Msg = 0;
    quint32 WParam = 0;
    qint32 LParam = 0;
    qint32 Result = 0;
};

// What a window does with a message its procedure leaves alone: nothing, result 0.
qint32 defWindowProc(WindowMessage& message);

class MessageWindow final : public QObject
{
public:
    using Procedure = std::function<void(WindowMessage&)>;

    // Creates the window on the calling thread (which must run an event loop to deliver).
    explicit MessageWindow(Procedure procedure);
    ~MessageWindow() override;

    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Queues a message for the procedure; returns at once. Only from the window's thread;
    // other threads use postTo with the window's id.
    void post(quint32 msg, quint32 wParam = 0, qint32 lParam = 0);

    // Calls the procedure at once and returns the message's result.
    qint32 send(quint32 msg, quint32 wParam = 0, qint32 lParam = 0);

    // Runs `action` on the window's thread in the order of the posted messages (the action
    // may then hand a message to dispatch()). Dropped if the window is gone by then.
    void postAction(std::function<void(MessageWindow&)> action);

    // Hands a message to the procedure now.
    void dispatch(WindowMessage& message);

    // A window timer: ticks as WM_TIMER with wParam = id every periodMs. Setting an id that
    // runs already restarts it. Returns the id, or 0 if no timer could be made (id 0 is none).
    quint32 setTimer(quint32 id, int periodMs);
    // Stops the timer; true if it was running.
    bool killTimer(quint32 id);

    // Every window has an id, unique for the run, that other threads may hold safely.
    quint64 id() const { return m_id; }
    // Thread-safe: queues the action for the window with that id; false if it is gone.
    static bool postTo(quint64 windowId, std::function<void(MessageWindow&)> action);

    // Processes the calling thread's pending events once. With `wait`, when nothing is
    // pending it first sleeps until something arrives (a socket becoming ready, a timer, a
    // posted message), but never longer than maxWaitMs.
    static void pumpOnce(bool wait, int maxWaitMs = 1000);

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    Procedure m_procedure;
    quint64 m_id;
    struct Timer {
        int qtTimer;
        quint64 generation; // a tick queued for an earlier run of this id is dropped
    };
    std::map<quint32, Timer> m_timers; // by window timer id
    quint64 m_timerGeneration = 0;
};

} // namespace platform
