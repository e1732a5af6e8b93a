/*
 * Turns a signal into an event-loop call through a non-blocking pipe: the handler writes one byte,
 * the notifier wakes, and the callback runs as ordinary code. The pipe is static, so one instance
 * at a time may exist.
 */
#include "cli/SignalCancel.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace cli
{

SignalCancel::SignalCancel(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        char c = 0;
        if (::read(s_pipe[0], &c, 1) == 1 && m_onSignal)
            m_onSignal();
    });
    struct sigaction action {
    };
    action.sa_handler = &SignalCancel::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // the second signal takes its default course
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalCancel::~SignalCancel()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // By now the default signal actions are back, so no new signal writes to the pipe; the
    // notifier must go before the descriptor it watches is closed.
    m_notifier.reset();
    for (int& fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalCancel::handle(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &c, 1);
}

} // namespace cli
