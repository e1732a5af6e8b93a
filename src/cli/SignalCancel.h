// SIGINT and SIGTERM brought into the event loop: the first one calls the handler there (a send
// cancels its transaction the way the compose window's cancel does, so it still gets its log
// record; a flush abandons what is not yet accepted); a second one takes its default course.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace cli
{

class SignalCancel
{
public:
    explicit SignalCancel(std::function<void()> onSignal);
    ~SignalCancel();
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

private:
    static void handle(int);

    static inline int s_pipe[2] = {-1, -1};
    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace cli
