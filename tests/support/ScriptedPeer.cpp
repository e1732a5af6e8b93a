#include "ScriptedPeer.h"

#include "platform/MessageWindow.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace peer
{

namespace
{

Step step(Step::Kind kind, QByteArray text = {}, qint64 count = 0, int pauseMs = 0)
{
    Step s;
    s.kind = kind;
    s.text = std::move(text);
    s.count = count;
    s.pauseMs = pauseMs;
    return s;
}

} // namespace

Step Step::expect(QByteArray prefix)
{
    return step(Kind::ExpectLine, std::move(prefix));
}

Step Step::expectData()
{
    return step(Kind::ExpectData);
}

Step Step::reply(const QByteArray& line)
{
    return step(Kind::Send, line + QByteArrayLiteral("\r\n"));
}

Step Step::raw(QByteArray bytes)
{
    return step(Kind::Send, std::move(bytes));
}

Step Step::replySplit(const QByteArray& line, int firstPart, int pauseMs)
{
    return step(Kind::SendSplit, line + QByteArrayLiteral("\r\n"), firstPart, pauseMs);
}

Step Step::pause(int ms)
{
    return step(Kind::Pause, {}, 0, ms);
}

Step Step::close()
{
    return step(Kind::Close);
}

Step Step::reset()
{
    return step(Kind::Reset);
}

Step Step::flood(qint64 bytes, char fill)
{
    return step(Kind::Flood, QByteArray(1, fill), bytes);
}

Step Step::hang()
{
    return step(Kind::Hang);
}

Step Step::floodLines(const QByteArray& line, int maxMs)
{
    return step(Kind::FloodLines, line + QByteArrayLiteral("\r\n"), 0, maxMs);
}

Step Step::stopReading()
{
    return step(Kind::StopReading);
}

Step Step::resumeReading()
{
    return step(Kind::ResumeReading);
}

Script smtpAccepting(int recipients)
{
    Script s{Step::reply("220 peer ready"), Step::expect("HELO "), Step::reply("250 hello"),
             Step::expect("MAIL FROM:<"), Step::reply("250 ok")};
    for (int i = 0; i < recipients; ++i) {
        s.push_back(Step::expect("RCPT TO:<"));
        s.push_back(Step::reply("250 ok"));
    }
    s.insert(s.end(),
             {Step::expect("DATA"), Step::reply("354 go ahead"), Step::expectData(),
              Step::reply("250 accepted"), Step::expect("QUIT"), Step::reply("221 bye"), Step::close()});
    return s;
}

// The writer of a floodLines step: a thread of its own on a duplicate of the connection's
// descriptor, so that the flood does not wait for the test's thread to run the event loop.
class ScriptedPeer::LineFlood
{
public:
    LineFlood(int fd, const QByteArray& line, int maxMs, std::function<void()> done)
        : m_thread([this, fd, line, maxMs, done = std::move(done)] {
              run(fd, line, maxMs);
              ::close(fd);
              m_running = false;
              done();
          })
    {
    }
    ~LineFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    LineFlood(const LineFlood&) = delete;
    LineFlood& operator=(const LineFlood&) = delete;

    bool running() const { return m_running; }
    bool endedByClient() const { return m_endedByClient; }
    qint64 bytes() const { return m_bytes; }

private:
    void run(int fd, const QByteArray& line, int maxMs)
    {
        const QByteArray block =
            line.repeated(std::max<qsizetype>(1, 65536 / std::max<qsizetype>(1, line.size())));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        qsizetype offset = 0;
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP)) {
                m_endedByClient = true;
                return;
            }
            const ssize_t n = ::send(fd, block.constData() + offset, size_t(block.size() - offset),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                m_endedByClient = true;
                return;
            }
            m_bytes += n;
            offset = (offset + n) % block.size();
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_endedByClient{false};
    std::atomic<qint64> m_bytes{0};
    std::thread m_thread; // last: starts once the flags exist
};

struct ScriptedPeer::Connection {
    QTcpSocket* socket = nullptr;
    Script script;
    size_t step = 0;
    bool waiting = false; // a timed step is under way
    bool stopped = false; // hung, closed or reset: nothing more runs
    bool clientClosed = false;
    QByteArray received;
    QByteArray pending; // received, not yet taken by an expect step
    QList<QByteArray> lines;
    QList<QByteArray> data;
    bool readingStopped = false;
    std::unique_ptr<LineFlood> flood;
};

ScriptedPeer::ScriptedPeer(Script firstConnection) : m_server(new QTcpServer(this))
{
    m_scripts.push_back(std::move(firstConnection));
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedPeer::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

ScriptedPeer::~ScriptedPeer()
{
    for (auto& c : m_connections) {
        c->flood.reset(); // joins the writer
        if (c->socket)
            QObject::disconnect(c->socket, nullptr, this, nullptr);
    }
    delete m_server;
}

void ScriptedPeer::addConnection(Script script)
{
    m_scripts.push_back(std::move(script));
}

quint16 ScriptedPeer::port() const
{
    return m_server->serverPort();
}

int ScriptedPeer::connections() const
{
    return static_cast<int>(m_connections.size()) + m_extra;
}

bool ScriptedPeer::finished() const
{
    if (m_connections.size() < m_scripts.size())
        return false;
    return std::all_of(m_connections.begin(), m_connections.end(),
                       [](const auto& c) { return c->step >= c->script.size() && !c->waiting; });
}

ScriptedPeer::Connection* ScriptedPeer::find(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_connections.size()))
        return nullptr;
    return m_connections[static_cast<size_t>(index)].get();
}

int ScriptedPeer::stepsDone(int connection) const
{
    const Connection* c = find(connection);
    return c ? static_cast<int>(c->step) : 0;
}

QByteArray ScriptedPeer::received(int connection) const
{
    const Connection* c = find(connection);
    return c ? c->received : QByteArray();
}

QList<QByteArray> ScriptedPeer::lines(int connection) const
{
    const Connection* c = find(connection);
    return c ? c->lines : QList<QByteArray>();
}

QList<QByteArray> ScriptedPeer::data(int connection) const
{
    const Connection* c = find(connection);
    return c ? c->data : QList<QByteArray>();
}

bool ScriptedPeer::clientClosed(int connection) const
{
    const Connection* c = find(connection);
    return c && c->clientClosed;
}

QStringList ScriptedPeer::mismatches() const
{
    return m_mismatches;
}

bool ScriptedPeer::flooding(int connection) const
{
    const Connection* c = find(connection);
    return c && c->flood && c->flood->running();
}

bool ScriptedPeer::floodEndedByClient(int connection) const
{
    const Connection* c = find(connection);
    return c && c->flood && !c->flood->running() && c->flood->endedByClient();
}

qint64 ScriptedPeer::floodBytes(int connection) const
{
    const Connection* c = find(connection);
    return c && c->flood ? c->flood->bytes() : 0;
}

void ScriptedPeer::startLineFlood(Connection& c, const Step& s)
{
    // What earlier steps wrote goes out first, so the flood follows it on the wire.
    c.socket->flush();
    for (int i = 0; i < 50 && c.socket->bytesToWrite() > 0; ++i)
        c.socket->waitForBytesWritten(100);
    c.waiting = true;
    const int fd = ::dup(static_cast<int>(c.socket->socketDescriptor()));
    if (fd < 0) {
        c.waiting = false;
        return;
    }
    c.flood = std::make_unique<LineFlood>(fd, s.text, s.pauseMs, [this, &c] {
        QMetaObject::invokeMethod(
            this,
            [this, &c] {
                c.waiting = false;
                ++c.step;
                advance(c);
            },
            Qt::QueuedConnection);
    });
}

void ScriptedPeer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (m_connections.size() >= m_scripts.size()) {
            ++m_extra;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        c->script = m_scripts[m_connections.size()];
        Connection* raw = c.get();
        m_connections.push_back(std::move(c));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { take(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->clientClosed = true; });
        advance(*raw);
    }
}

void ScriptedPeer::take(Connection& c)
{
    if (c.readingStopped)
        return;
    const QByteArray bytes = c.socket->readAll();
    c.received += bytes;
    c.pending += bytes;
    advance(c);
}

void ScriptedPeer::advance(Connection& c)
{
    static const QByteArray kCrLf = QByteArrayLiteral("\r\n");
    while (!c.waiting && !c.stopped && c.step < c.script.size()) {
        const Step& s = c.script[c.step];
        switch (s.kind) {
        case Step::Kind::ExpectLine: {
            const qsizetype end = c.pending.indexOf(kCrLf);
            if (end < 0)
                return;
            const QByteArray line = c.pending.left(end);
            c.pending.remove(0, end + 2);
            c.lines.append(line);
            if (!line.startsWith(s.text))
                m_mismatches.append(
                    QStringLiteral("step %1: expected \"%2\", got \"%3\"")
                        .arg(c.step)
                        .arg(QString::fromLatin1(s.text), QString::fromLatin1(line.left(200))));
            break;
        }
        case Step::Kind::ExpectData: {
            qsizetype end = -1;
            qsizetype skip = 0;
            if (c.pending.startsWith(QByteArrayLiteral(".\r\n"))) {
                end = 0;
                skip = 3;
            } else {
                const qsizetype at = c.pending.indexOf(QByteArrayLiteral("\r\n.\r\n"));
                if (at >= 0) {
                    end = at + 2;
                    skip = 3;
                }
            }
            if (end < 0)
                return;
            c.data.append(c.pending.left(end));
            c.pending.remove(0, end + skip);
            break;
        }
        case Step::Kind::Send:
            c.socket->write(s.text);
            break;
        case Step::Kind::SendSplit: {
            const qsizetype first = std::clamp<qsizetype>(s.count, 0, s.text.size());
            c.socket->write(s.text.left(first));
            c.socket->flush();
            c.waiting = true;
            const QByteArray rest = s.text.mid(first);
            QTimer::singleShot(s.pauseMs, this, [this, &c, rest] {
                c.socket->write(rest);
                c.waiting = false;
                ++c.step;
                advance(c);
            });
            return;
        }
        case Step::Kind::Pause:
            c.waiting = true;
            QTimer::singleShot(s.pauseMs, this, [this, &c] {
                c.waiting = false;
                ++c.step;
                advance(c);
            });
            return;
        case Step::Kind::Close:
            c.socket->disconnectFromHost();
            c.stopped = true;
            break;
        case Step::Kind::Reset: {
            c.socket->flush();
            const linger hard{1, 0};
            ::setsockopt(static_cast<int>(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard);
            c.socket->abort();
            c.stopped = true;
            break;
        }
        case Step::Kind::Flood:
            c.socket->write(QByteArray(static_cast<qsizetype>(s.count), s.text.isEmpty() ? 'x' : s.text[0]));
            break;
        case Step::Kind::Hang:
            c.stopped = true;
            break;
        case Step::Kind::FloodLines:
            startLineFlood(c, s);
            if (c.waiting)
                return;
            break;
        case Step::Kind::StopReading:
            c.readingStopped = true;
            c.socket->setReadBufferSize(1);
            break;
        case Step::Kind::ResumeReading:
            c.readingStopped = false;
            c.socket->setReadBufferSize(0);
            ++c.step;
            take(c); // what the socket holds already brings no new readyRead
            return;
        }
        ++c.step;
    }
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return done();
        platform::MessageWindow::pumpOnce(true, static_cast<int>(std::min<qint64>(left, 50)));
    }
    return true;
}

void pumpFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed())
        platform::MessageWindow::pumpOnce(true, static_cast<int>(std::min<qint64>(left, 50)));
}

namespace
{

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

quint16 boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace

UnansweredListener::UnansweredListener()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in a = loopback(0);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 0) != 0)
        return;
    m_port = boundPort(m_listener);
    // Fill the accept queue with connections nobody accepts, until one attempt stays
    // unanswered: from then on every SYN to this port is dropped.
    for (int i = 0; i < 16 && !m_ready; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        m_fillers.push_back(fd);
        sockaddr_in to = loopback(m_port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0)
            m_ready = true;
    }
}

UnansweredListener::~UnansweredListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

quint16 refusedPort()
{
    // Bound but never listening, and kept for the whole run, so that nothing else can take
    // the port: every connection attempt to it is refused.
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return quint16(0);
        return boundPort(fd);
    }();
    return port;
}

} // namespace peer
