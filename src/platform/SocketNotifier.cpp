#include "platform/SocketNotifier.h"

#include "platform/MessageWindow.h"

#include <QSocketNotifier>

#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unordered_map>

namespace platform
{

namespace
{

// Most bytes one discard throws away; more is taken as arriving after it.
constexpr qint64 kMaxDiscard = 1024 * 1024;

} // namespace

SocketNotifier::SocketNotifier(SOCKET s, quint64 windowId, quint32 msg, qint32 mask)
    : m_socket(s), m_window(windowId), m_msg(msg), m_mask(mask),
      m_read(new QSocketNotifier(s, QSocketNotifier::Read, this)),
      m_write(new QSocketNotifier(s, QSocketNotifier::Write, this))
{
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    QObject::connect(m_read, &QSocketNotifier::activated, this, [this] { onReadable(); });
    QObject::connect(m_write, &QSocketNotifier::activated, this, [this] { onWritable(); });
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        becomeConnected();
}

SocketNotifier::~SocketNotifier() = default;

void SocketNotifier::connectStarted()
{
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Connecting;
    m_write->setEnabled(true);
}

void SocketNotifier::afterRecv()
{
    if (m_phase != Phase::Connected || !(m_mask & (FD_READ | FD_CLOSE)))
        return;
    if (m_tls)
        scheduleTlsRun(); // plaintext may be left in the session, where no readiness shows it
    else
        m_read->setEnabled(true);
}

quint16 SocketNotifier::takeReset()
{
    const quint16 r = m_recvReset;
    m_recvReset = 0;
    return r;
}

void SocketNotifier::afterBlockedSend()
{
    if (m_phase != Phase::Connected || !(m_mask & FD_WRITE))
        return;
    if (m_tls)
        armTlsWrite(); // during the handshake the write notification follows its end
    else
        m_write->setEnabled(true);
}

void SocketNotifier::afterSend()
{
    if (m_tls && m_phase == Phase::Connected)
        armTlsWrite();
}

void SocketNotifier::discardInput()
{
    if (m_tls) {
        m_tls->discardInput();
    } else {
        const Drained drained = drainSocket(m_socket, kMaxDiscard);
        if (drained.error != 0) { // reading it has cleared it: keep it for the close
            m_reset = drained.error;
            m_recvReset = drained.error;
        }
    }
    afterRecv();
}

void SocketNotifier::startTls(const TlsOptions& options)
{
    discardInput();
    m_tls = std::make_unique<TlsChannel>(m_socket, options);
    m_read->setEnabled(false);
    runTls(); // sends the client's first flight, or reports a set-up that failed
}

void SocketNotifier::post(int event, quint16 error)
{
    if (!(m_mask & event) && event != FD_HANDSHAKE)
        return;
    platform::WindowMessage m;
    m.Msg = m_msg;
    m.WParam = static_cast<quint32>(m_socket);
    m.LParam = static_cast<qint32>((quint32(error) << 16) | quint32(event));
    platform::MessageWindow::postTo(m_window, [m](platform::MessageWindow& w) mutable { w.dispatch(m); });
}

void SocketNotifier::becomeConnected()
{
    m_phase = Phase::Connected;
    post(FD_WRITE, 0);
    afterRecv();
}

void SocketNotifier::onWritable()
{
    m_write->setEnabled(false);
    if (m_phase == Phase::Connecting)
        finishConnect();
    else if (m_phase == Phase::Connected && m_tls)
        onTlsWritable();
    else if (m_phase == Phase::Connected)
        post(FD_WRITE, 0);
}

void SocketNotifier::finishConnect()
{
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int error = 0;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        socklen_t len = sizeof error;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
    }
    // A reset that came in before this first look means the connection was made and lost
    // already: report the connect as made, the data still queued as readable, and the reset
    // with the close (reading the error here has cleared it).
    if (error == ECONNRESET || error == EPIPE) {
        m_reset = translateErrno(error);
        m_recvReset = m_reset;
        error = 0;
    }
    if (error != 0) {
        m_phase = Phase::Failed;
        m_read->setEnabled(false);
        post(FD_CONNECT, translateErrno(error));
        return;
    }
    post(FD_CONNECT, 0);
    becomeConnected();
}

void SocketNotifier::onReadable()
{
    if (m_tls) {
        m_read->setEnabled(false);
        runTls();
        return;
    }
    char byte;
    const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const int error = n < 0 ? errno : 0;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
        return;
    m_read->setEnabled(false);
    if (n > 0) {
        post(FD_READ, 0);
        return;
    }
    m_phase = Phase::Closed;
    m_write->setEnabled(false);
    post(FD_CLOSE, n == 0 && m_reset != 0 ? m_reset : translateErrno(error));
}

void SocketNotifier::runTls()
{
    TlsChannel::Progress progress = m_tls->advance();
    if (progress == TlsChannel::Progress::HandshakeDone) {
        post(FD_HANDSHAKE, 0);
        if (m_tls->takeWriteWanted())
            post(FD_WRITE, 0);
        progress = m_tls->advance(); // the peer may have sent data right behind its handshake
    }
    switch (progress) {
    case TlsChannel::Progress::Waiting:
    case TlsChannel::Progress::HandshakeDone:
        m_read->setEnabled(true);
        break;
    case TlsChannel::Progress::HandshakeFailed:
        post(FD_HANDSHAKE, static_cast<quint16>(m_tls->result().failure));
        m_read->setEnabled(true); // to see the peer go
        break;
    case TlsChannel::Progress::Readable:
        post(FD_READ, 0); // no more until recv has been called
        break;
    case TlsChannel::Progress::Ended:
        m_phase = Phase::Closed;
        m_write->setEnabled(false);
        post(FD_CLOSE, m_tls->transportError());
        return;
    }
    armTlsWrite();
}

// Deferred to the loop, so that a reader that takes everything in one go sees no read
// notification for data it has already read.
void SocketNotifier::scheduleTlsRun()
{
    if (m_tlsRunQueued)
        return;
    m_tlsRunQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_tlsRunQueued = false;
            if (m_phase != Phase::Connected)
                return;
            m_read->setEnabled(false);
            runTls();
        },
        Qt::QueuedConnection);
}

void SocketNotifier::onTlsWritable()
{
    if (m_tls->flush()) {
        m_write->setEnabled(true);
        return;
    }
    if (m_tls->state() == TlsState::Up && m_tls->takeWriteWanted())
        post(FD_WRITE, 0);
}

void SocketNotifier::armTlsWrite()
{
    if (m_tls->outputWaiting())
        m_write->setEnabled(true);
}

namespace
{

std::unordered_map<SOCKET, std::unique_ptr<SocketNotifier>>& notifiers()
{
    static std::unordered_map<SOCKET, std::unique_ptr<SocketNotifier>> map;
    return map;
}

} // namespace

void registerNotifications(SOCKET s, quint64 windowId, quint32 msg, qint32 mask)
{
    notifiers().erase(s);
    if (mask != 0)
        notifiers()[s] = std::make_unique<SocketNotifier>(s, windowId, msg, mask);
}

SocketNotifier* notifierOf(SOCKET s)
{
    auto it = notifiers().find(s);
    return it == notifiers().end() ? nullptr : it->second.get();
}

void dropNotifications(SOCKET s)
{
    notifiers().erase(s);
}

int registeredSockets()
{
    return static_cast<int>(notifiers().size());
}

} // namespace platform
