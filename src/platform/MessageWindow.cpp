#include "platform/MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>
#include <unordered_map>

namespace platform
{

namespace
{

// A queued message or action. Both go through one queue so their order is kept.
class PostedEvent final : public QEvent
{
public:
    static QEvent::Type kind()
    {
        static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit PostedEvent(const WindowMessage& m) : QEvent(kind()), message(m) {}
    explicit PostedEvent(std::function<void(MessageWindow&)> a) : QEvent(kind()), action(std::move(a)) {}

    WindowMessage message;
    std::function<void(MessageWindow&)> action;
};

// Live windows by id, so that another thread can post to a window that may be going away:
// a window leaves the registry before its QObject part removes its queued events, and a
// post happens under the same lock, so every event posted to it is either delivered or
// removed with it.
struct Registry {
    QMutex mutex;
    std::unordered_map<quint64, MessageWindow*> windows;
};

Registry& registry()
{
    static auto* r = new Registry; // outlives every window and every worker thread
    return *r;
}

std::atomic<quint64> g_nextId{1};

} // namespace

qint32 defWindowProc(WindowMessage& message)
{
    message.Result = 0;
    return 0;
}

MessageWindow::MessageWindow(Procedure procedure) : m_procedure(std::move(procedure)), m_id(g_nextId++)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.windows.emplace(m_id, this);
}

MessageWindow::~MessageWindow()
{
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        r.windows.erase(m_id);
    }
    for (const auto& [windowTimer, timer] : m_timers)
        QObject::killTimer(timer.qtTimer);
    m_timers.clear();
    // QObject's destructor removes the events still queued for this object.
}

void MessageWindow::post(quint32 msg, quint32 wParam, qint32 lParam)
{
    WindowMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    QCoreApplication::postEvent(this, new PostedEvent(m));
}

qint32 MessageWindow::send(quint32 msg, quint32 wParam, qint32 lParam)
{
    WindowMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    dispatch(m);
    return m.Result;
}

void MessageWindow::postAction(std::function<void(MessageWindow&)> action)
{
    QCoreApplication::postEvent(this, new PostedEvent(std::move(action)));
}

bool MessageWindow::postTo(quint64 windowId, std::function<void(MessageWindow&)> action)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.windows.find(windowId);
    if (it == r.windows.end())
        return false;
    QCoreApplication::postEvent(it->second, new PostedEvent(std::move(action)));
    return true;
}

void MessageWindow::dispatch(WindowMessage& message)
{
    if (m_procedure)
        m_procedure(message);
    else
        defWindowProc(message);
}

quint32 MessageWindow::setTimer(quint32 id, int periodMs)
{
    if (id == 0)
        return 0;
    killTimer(id);
    const int qtTimer = QObject::startTimer(periodMs, Qt::CoarseTimer);
    if (qtTimer == 0)
        return 0;
    m_timers[id] = Timer{qtTimer, ++m_timerGeneration};
    return id;
}

bool MessageWindow::killTimer(quint32 id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    QObject::killTimer(it->second.qtTimer);
    m_timers.erase(it);
    return true;
}

void MessageWindow::pumpOnce(bool wait, int maxWaitMs)
{
    if (!wait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The guard timer only bounds the sleep; when events are pending, processEvents does
    // not sleep at all.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(maxWaitMs < 0 ? 0 : maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool MessageWindow::event(QEvent* e)
{
    if (e->type() != PostedEvent::kind())
        return QObject::event(e);
    auto* posted = static_cast<PostedEvent*>(e);
    if (posted->action) {
        auto action = std::move(posted->action);
        action(*this);
    } else {
        WindowMessage m = posted->message;
        dispatch(m);
    }
    return true;
}

void MessageWindow::timerEvent(QTimerEvent* e)
{
    for (const auto& [windowTimer, timer] : m_timers) {
        if (timer.qtTimer != e->timerId())
            continue;
        const quint32 id = windowTimer;
        const quint64 generation = timer.generation;
        postAction([id, generation](MessageWindow& w) {
            auto it = w.m_timers.find(id);
            if (it == w.m_timers.end() || it->second.generation != generation)
                return;
            WindowMessage m;
            m.Msg = WM_TIMER;
            m.WParam = id;
            w.dispatch(m);
        });
        return;
    }
}

} // namespace platform
