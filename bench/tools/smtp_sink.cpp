// A discarding SMTP server for benchmarks: single-threaded, epoll, on 127.0.0.1. It takes
// message data far faster than any client produces it (one large recv buffer, the end of
// data found with memchr), so a comparison measures the clients, not the server.
//
//   smtp_sink [--port N] [--capture DIR] [--tls-cert PEM --tls-key PEM] [--require-tls]
//             [--auth USER:PASSWORD] [--delay-ms N] [--trace FILE]
//
// Prints "PORT <n>" once it listens, then one line per closed connection:
// "CLOSED messages=<m> bytes=<data bytes> cpu_us=<the server's CPU time so far> tls=<0|1>
// auth=<0|1>", so that the server's own cost of a connection can be set beside the client's.
// Ends when its standard input reaches end of file (or on SIGTERM / SIGINT). With --capture,
// every message's data (dot-stuffing undone, the final "." line left off) is written to
// DIR/msg<k>.eml, k counting from 1 over the run.
//
// Dialogue: "220" on connect; "250" to EHLO, HELO, MAIL, RCPT, RSET and NOOP; "354" to DATA,
// then the data is discarded up to CR LF "." CR LF and answered "250"; "221" to QUIT, then
// the connection is closed; "502" to anything else. Several messages per connection, and
// commands sent ahead of their replies, are fine (PIPELINING is not offered, though).
//
// TLS (OpenSSL): with --tls-cert and --tls-key the reply to EHLO offers STARTTLS (RFC 3207);
// "220" to STARTTLS, then the handshake, then the dialogue again inside the session. Bytes a
// client sends behind STARTTLS before the handshake are taken as the handshake's. The session
// reads and writes through memory buffers, so the trace below sees every byte on the wire.
// --require-tls answers MAIL before the handshake with "530". --auth offers AUTH PLAIN
// (RFC 4616; after the handshake when TLS is configured), with or without the initial
// response, and answers MAIL before a successful login with "530", a wrong one with "535".
//
// --delay-ms holds every write of the server (replies, handshake flights) for that long, as a
// network with that one-way delay would. With --trace, every connection's dialogue is
// appended to FILE at its close: "CONNECTION <k>", then one line per event,
// "<microseconds since the accept> <kind> <text>": R (bytes read from the socket, text the
// count), W (bytes written to the socket), C (what the client sent: a command, a TLS
// handshake message, a message's data), S (what the server produced: a reply, a TLS
// handshake message), I (the TLS version and cipher once the handshake is done). A client
// that waits for an answer it does not need shows, with a delay, as reads that begin only
// after a write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace
{

constexpr size_t kReadBuffer = 4 << 20;
constexpr int kPlainBuffer = 1 << 20; // plaintext taken out of the session per SSL_read
constexpr size_t kLineCap = 1 << 16;
const char kEnd[] = "\r\n.\r\n";
constexpr size_t kEndLength = 5;

volatile sig_atomic_t g_stop = 0;
const char* g_captureDir = nullptr;
long g_captured = 0;
SSL_CTX* g_tls = nullptr;
bool g_requireTls = false;
std::string g_authUser;
std::string g_authPassword;
bool g_auth = false;
long long g_delayUs = 0;
FILE* g_trace = nullptr;
long g_connections = 0;

long long nowUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

struct Event {
    long long us;
    char kind;
    std::string text;
};

struct Pending {
    long long due; // when the bytes may go out
    std::string bytes;
};

struct Connection {
    int fd = -1;
    bool inData = false;
    bool closing = false; // close once the replies are out
    bool watchingOut = false;
    std::string line;        // a command line being read
    std::deque<Pending> out; // bytes for the socket, in order
    char tail[kEndLength - 1] = {};
    size_t tailLength = 0;
    long messages = 0;
    long long dataBytes = 0;
    std::string capture;
    // TLS: the session works on two memory buffers; the socket is read and written here.
    SSL* ssl = nullptr;
    BIO* fromPeer = nullptr; // owned by ssl
    BIO* toPeer = nullptr;   // owned by ssl
    bool tlsUp = false;
    bool startTls = false; // the go-ahead is queued; what follows on the wire is TLS
    bool authed = false;
    bool authContinues = false; // "334" sent, the response line comes next
    long long dataFrom = 0;     // dataBytes at the start of the message being received
    long long accepted = 0;     // nowUs() at the accept
    std::vector<Event> trace;
};

void traceEvent(Connection& c, char kind, std::string text)
{
    if (g_trace)
        c.trace.push_back({nowUs() - c.accepted, kind, std::move(text)});
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void writeCapture(const std::string& raw)
{
    // raw ends with the terminator's "." CR LF, which is no part of the message.
    std::string data = raw.substr(0, raw.size() >= 3 ? raw.size() - 3 : 0);
    std::string plain;
    plain.reserve(data.size());
    bool lineStart = true;
    for (size_t i = 0; i < data.size(); ++i) {
        if (lineStart && data[i] == '.') {
            lineStart = false;
            continue;
        }
        plain += data[i];
        lineStart = data[i] == '\n' && i > 0 && data[i - 1] == '\r';
    }
    const std::string path = std::string(g_captureDir) + "/msg" + std::to_string(++g_captured) + ".eml";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(plain.data(), 1, plain.size(), f) != plain.size() || fclose(f) != 0) {
        fprintf(stderr, "smtp_sink: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Bytes for the socket, after the delay.
void queueRaw(Connection& c, const char* p, size_t n)
{
    if (n == 0)
        return;
    const long long due = g_delayUs > 0 ? nowUs() + g_delayUs : 0;
    if (!c.out.empty() && c.out.back().due == due)
        c.out.back().bytes.append(p, n);
    else
        c.out.push_back({due, std::string(p, n)});
}

// What the session has produced for the peer (handshake flights, records).
void drainSession(Connection& c)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(c.toPeer, &data);
    if (n > 0) {
        queueRaw(c, data, size_t(n));
        (void)BIO_reset(c.toPeer);
    }
}

void reply(Connection& c, const char* text)
{
    if (g_trace) {
        std::string shown(text);
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        for (size_t at; (at = shown.find("\r\n")) != std::string::npos;)
            shown.replace(at, 2, " / ");
        traceEvent(c, 'S', shown);
    }
    const size_t n = strlen(text);
    if (c.tlsUp) {
        if (SSL_write(c.ssl, text, int(n)) != int(n)) {
            fprintf(stderr, "smtp_sink: SSL_write failed\n");
            exit(1);
        }
        drainSession(c);
    } else {
        queueRaw(c, text, n);
    }
}

const char* handshakeName(int type)
{
    switch (type) {
    case 1:
        return "ClientHello";
    case 2:
        return "ServerHello";
    case 4:
        return "NewSessionTicket";
    case 5:
        return "EndOfEarlyData";
    case 8:
        return "EncryptedExtensions";
    case 11:
        return "Certificate";
    case 12:
        return "ServerKeyExchange";
    case 13:
        return "CertificateRequest";
    case 14:
        return "ServerHelloDone";
    case 15:
        return "CertificateVerify";
    case 16:
        return "ClientKeyExchange";
    case 20:
        return "Finished";
    case 24:
        return "KeyUpdate";
    default:
        return "handshake message";
    }
}

void onTlsMessage(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg)
{
    auto& c = *static_cast<Connection*>(arg);
    const auto* b = static_cast<const unsigned char*>(buf);
    std::string text;
    if (contentType == SSL3_RT_HANDSHAKE && len > 0)
        text = std::string("TLS ") + handshakeName(b[0]);
    else if (contentType == SSL3_RT_CHANGE_CIPHER_SPEC)
        text = "TLS ChangeCipherSpec";
    else if (contentType == SSL3_RT_ALERT && len >= 2)
        text = std::string("TLS alert ") + (b[1] == 0 ? "close_notify" : std::to_string(b[1]));
    else
        return; // record headers and inner content types: not messages
    traceEvent(c, writeP ? 'S' : 'C', text);
}

bool beginTls(Connection& c)
{
    c.ssl = SSL_new(g_tls);
    c.fromPeer = BIO_new(BIO_s_mem());
    c.toPeer = BIO_new(BIO_s_mem());
    if (!c.ssl || !c.fromPeer || !c.toPeer)
        return false;
    SSL_set_bio(c.ssl, c.fromPeer, c.toPeer);
    SSL_set_accept_state(c.ssl);
    if (g_trace) {
        SSL_set_msg_callback(c.ssl, onTlsMessage);
        SSL_set_msg_callback_arg(c.ssl, &c);
    }
    return true;
}

std::string base64Decode(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return {};
    size_t length = size_t(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i)
        --length; // EVP_DecodeBlock counts the padding as bytes
    out.resize(length);
    return out;
}

// The PLAIN response (RFC 4616): [authzid] NUL authcid NUL password.
void checkPlain(Connection& c, const std::string& encoded)
{
    const std::string plain = base64Decode(encoded);
    const size_t first = plain.find('\0');
    const size_t second = first == std::string::npos ? first : plain.find('\0', first + 1);
    const bool good = second != std::string::npos &&
                      plain.substr(first + 1, second - first - 1) == g_authUser &&
                      plain.substr(second + 1) == g_authPassword;
    c.authed = good;
    reply(c, good ? "235 2.7.0 Authentication successful\r\n"
                  : "535 5.7.8 Authentication credentials invalid\r\n");
}

void ehlo(Connection& c)
{
    std::string text = "250";
    std::vector<const char*> extensions;
    if (g_tls && !c.tlsUp)
        extensions.push_back("STARTTLS");
    if (g_auth && (c.tlsUp || !g_tls))
        extensions.push_back("AUTH PLAIN");
    text += extensions.empty() ? " sink\r\n" : "-sink\r\n";
    for (size_t i = 0; i < extensions.size(); ++i)
        text += std::string(i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
    reply(c, text.c_str());
}

void command(Connection& c, const std::string& line)
{
    auto is = [&line](const char* verb) {
        const size_t n = strlen(verb);
        return line.size() >= n && strncasecmp(line.c_str(), verb, n) == 0;
    };
    if (g_trace)
        traceEvent(c, 'C', c.authContinues || is("AUTH PLAIN ") ? "AUTH PLAIN ****" : line);
    if (c.authContinues) {
        c.authContinues = false;
        checkPlain(c, line);
    } else if (is("EHLO")) {
        ehlo(c);
    } else if (is("HELO"))
        reply(c, "250 sink\r\n");
    else if (is("STARTTLS") && g_tls && !c.tlsUp && !c.ssl) {
        reply(c, "220 2.0.0 Ready to start TLS\r\n");
        c.startTls = true;
    } else if (is("AUTH PLAIN") && g_auth && (c.tlsUp || !g_tls) && !c.authed) {
        if (line.size() > 11)
            checkPlain(c, line.substr(11));
        else {
            reply(c, "334 \r\n");
            c.authContinues = true;
        }
    } else if (is("MAIL") && g_requireTls && !c.tlsUp)
        reply(c, "530 5.7.0 Must issue a STARTTLS command first\r\n");
    else if (is("MAIL") && g_auth && !c.authed)
        reply(c, "530 5.7.0 Authentication required\r\n");
    else if (is("MAIL") || is("RCPT") || is("RSET") || is("NOOP"))
        reply(c, "250 OK\r\n");
    else if (is("DATA")) {
        reply(c, "354 End data with <CR><LF>.<CR><LF>\r\n");
        c.inData = true;
        c.dataFrom = c.dataBytes;
        memcpy(c.tail, "\r\n", 2); // the data begins at a line start
        c.tailLength = 2;
    } else if (is("QUIT")) {
        reply(c, "221 Bye\r\n");
        c.closing = true;
    } else
        reply(c, "502 Command not implemented\r\n");
}

// The first CR LF "." CR LF wholly inside [p, p + n), or null. Each LF is looked at once
// (memchr finds them faster than memmem finds the five bytes).
const char* findEnd(const char* p, size_t n)
{
    if (n < kEndLength)
        return nullptr;
    const char* const lastLf = p + n - kEndLength + 1; // the LF of a terminator starting last
    for (const char* q = p + 1; q <= lastLf;) {
        const char* lf = static_cast<const char*>(memchr(q, '\n', size_t(lastLf - q) + 1));
        if (!lf)
            return nullptr;
        if (lf[-1] == '\r' && lf[1] == '.' && lf[2] == '\r' && lf[3] == '\n')
            return lf - 1;
        q = lf + 1;
    }
    return nullptr;
}

// Data bytes up to the end of data; returns how many of them belong to this message
// (all when the end is not among them).
size_t dataChunk(Connection& c, const char* p, size_t n)
{
    size_t used = n;
    bool ended = false;
    // An end split between the previous chunk and this one.
    char joint[2 * (kEndLength - 1)];
    const size_t head = n < kEndLength - 1 ? n : kEndLength - 1;
    memcpy(joint, c.tail, c.tailLength);
    memcpy(joint + c.tailLength, p, head);
    if (const void* m = memmem(joint, c.tailLength + head, kEnd, kEndLength)) {
        const size_t at = size_t(static_cast<const char*>(m) - joint);
        if (at < c.tailLength) {
            used = at + kEndLength - c.tailLength;
            ended = true;
        }
    }
    if (!ended) {
        if (const char* m = findEnd(p, n)) {
            used = size_t(m - p) + kEndLength;
            ended = true;
        }
    }
    c.dataBytes += static_cast<long long>(used);
    if (g_captureDir)
        c.capture.append(p, used);
    if (ended) {
        c.inData = false;
        ++c.messages;
        if (g_trace)
            traceEvent(c, 'C',
                       "<message data, " + std::to_string(c.dataBytes - c.dataFrom) + " bytes, and \".\">");
        if (g_captureDir) {
            writeCapture(c.capture);
            c.capture.clear();
        }
        reply(c, "250 OK: queued\r\n");
        return used;
    }
    // Keep the last bytes seen, for an end that straddles the next chunk.
    char both[2 * (kEndLength - 1)];
    memcpy(both, c.tail, c.tailLength);
    const size_t take = n < kEndLength - 1 ? n : kEndLength - 1;
    memcpy(both + c.tailLength, p + n - take, take);
    const size_t total = c.tailLength + take;
    c.tailLength = total < kEndLength - 1 ? total : kEndLength - 1;
    memcpy(c.tail, both + total - c.tailLength, c.tailLength);
    return used;
}

// Plaintext of the dialogue; returns false when the connection is to be closed. `used`
// tells how much of it was taken: less than n when STARTTLS was accepted, as what follows it
// belongs to the handshake.
bool received(Connection& c, const char* p, size_t n, size_t& used)
{
    const char* const start = p;
    while (n > 0 && !c.closing && !c.startTls) {
        if (c.inData) {
            const size_t taken = dataChunk(c, p, n);
            p += taken;
            n -= taken;
            continue;
        }
        const void* lf = memchr(p, '\n', n);
        const size_t take = lf ? size_t(static_cast<const char*>(lf) - p) + 1 : n;
        c.line.append(p, take);
        p += take;
        n -= take;
        if (c.line.size() > kLineCap)
            return false;
        if (lf) {
            std::string line = c.line;
            c.line.clear();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            command(c, line);
        }
    }
    used = size_t(p - start);
    return true;
}

// Raw bytes from the socket after STARTTLS: the handshake, then records of the dialogue.
bool tlsReceived(Connection& c, const char* p, size_t n, char* plain)
{
    if (n > 0 && BIO_write(c.fromPeer, p, int(n)) != int(n))
        return false;
    if (!c.tlsUp) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r != 1) {
            const int e = SSL_get_error(c.ssl, r);
            drainSession(c); // an alert, perhaps
            if (e == SSL_ERROR_WANT_READ)
                return true;
            fprintf(stderr, "smtp_sink: handshake failed: %s\n",
                    ERR_reason_error_string(ERR_peek_error()) ? ERR_reason_error_string(ERR_peek_error())
                                                              : "no reason");
            return false;
        }
        c.tlsUp = true;
        if (g_trace)
            traceEvent(c, 'I',
                       std::string("TLS session ") + SSL_get_version(c.ssl) + " " +
                           SSL_CIPHER_get_name(SSL_get_current_cipher(c.ssl)));
    }
    for (;;) {
        ERR_clear_error();
        const int r = SSL_read(c.ssl, plain, kPlainBuffer);
        if (r <= 0) {
            const int e = SSL_get_error(c.ssl, r);
            drainSession(c);
            // A close_notify ends the dialogue as a close would.
            return e == SSL_ERROR_WANT_READ;
        }
        size_t used = 0;
        if (!received(c, plain, size_t(r), used))
            return false;
        drainSession(c);
    }
}

// Writes what is due; false when the connection is to be closed.
bool flush(Connection& c, long long now)
{
    while (!c.out.empty() && c.out.front().due <= now) {
        std::string& bytes = c.out.front().bytes;
        const ssize_t w = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (g_trace)
            traceEvent(c, 'W', std::to_string(w));
        if (size_t(w) == bytes.size())
            c.out.pop_front();
        else {
            bytes.erase(0, size_t(w));
            return true; // the socket is full
        }
    }
    return !(c.closing && c.out.empty());
}

void onSignal(int)
{
    g_stop = 1;
}

int usage()
{
    fprintf(stderr,
            "usage: smtp_sink [--port N] [--capture DIR] [--tls-cert PEM --tls-key PEM] [--require-tls]\n"
            "                 [--auth USER:PASSWORD] [--delay-ms N] [--trace FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    const char* certFile = nullptr;
    const char* keyFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (strcmp(argv[i], "--port") == 0 && more)
            port = atoi(argv[++i]);
        else if (strcmp(argv[i], "--capture") == 0 && more)
            g_captureDir = argv[++i];
        else if (strcmp(argv[i], "--tls-cert") == 0 && more)
            certFile = argv[++i];
        else if (strcmp(argv[i], "--tls-key") == 0 && more)
            keyFile = argv[++i];
        else if (strcmp(argv[i], "--require-tls") == 0)
            g_requireTls = true;
        else if (strcmp(argv[i], "--auth") == 0 && more) {
            const std::string both = argv[++i];
            const size_t colon = both.find(':');
            if (colon == std::string::npos)
                return usage();
            g_authUser = both.substr(0, colon);
            g_authPassword = both.substr(colon + 1);
            g_auth = true;
        } else if (strcmp(argv[i], "--delay-ms") == 0 && more)
            g_delayUs = atoll(argv[++i]) * 1000;
        else if (strcmp(argv[i], "--trace") == 0 && more) {
            g_trace = fopen(argv[++i], "a");
            if (!g_trace) {
                perror("smtp_sink: --trace");
                return 1;
            }
        } else
            return usage();
    }
    if ((certFile == nullptr) != (keyFile == nullptr) || (g_requireTls && certFile == nullptr))
        return usage();
    if (certFile) {
        g_tls = SSL_CTX_new(TLS_server_method());
        if (!g_tls || SSL_CTX_set_min_proto_version(g_tls, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(g_tls, certFile) != 1 ||
            SSL_CTX_use_PrivateKey_file(g_tls, keyFile, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(g_tls) != 1) {
            fprintf(stderr, "smtp_sink: cannot use %s / %s\n", certFile, keyFile);
            return 1;
        }
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
        perror("smtp_sink: bind/listen");
        return 1;
    }
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    setNonBlocking(listener);

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = STDIN_FILENO;
    const bool watchStdin = epoll_ctl(ep, EPOLL_CTL_ADD, STDIN_FILENO, &ev) == 0;

    printf("PORT %d\n", ntohs(addr.sin_port));
    fflush(stdout);

    std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    std::unique_ptr<char[]> plain(new char[kPlainBuffer]);
    // Connections stay where they are in the map: the session's message callback holds one.
    std::map<int, Connection> connections;
    auto close_ = [&](Connection& c) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                              usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        if (g_trace) {
            fprintf(g_trace, "CONNECTION %ld\n", ++g_connections);
            for (const Event& e : c.trace)
                fprintf(g_trace, "%lld %c %s\n", e.us, e.kind, e.text.c_str());
            fflush(g_trace);
        }
        printf("CLOSED messages=%ld bytes=%lld cpu_us=%lld tls=%d auth=%d\n", c.messages, c.dataBytes, cpu,
               c.tlsUp ? 1 : 0, c.authed ? 1 : 0);
        fflush(stdout);
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        SSL_free(c.ssl);
        connections.erase(c.fd);
    };
    auto watch = [&](Connection& c) {
        // Output held by the delay is not waiting for the socket: the timeout brings it.
        const bool wantOut = !c.out.empty() && c.out.front().due <= nowUs();
        if (wantOut == c.watchingOut)
            return;
        c.watchingOut = wantOut;
        epoll_event e{};
        e.events = EPOLLIN | (wantOut ? unsigned(EPOLLOUT) : 0u);
        e.data.fd = c.fd;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
    };
    // Handles what was read; false when the connection is to be closed.
    auto take = [&](Connection& c, const char* p, size_t n) {
        if (c.ssl)
            return tlsReceived(c, p, n, plain.get());
        size_t used = 0;
        if (!received(c, p, n, used))
            return false;
        if (c.startTls) {
            // The go-ahead is plaintext and already queued; everything after it is TLS.
            c.startTls = false;
            if (!beginTls(c))
                return false;
            return tlsReceived(c, p + used, n - used, plain.get());
        }
        return true;
    };
    // Milliseconds until the next held write is due, -1 when none is held.
    auto nextDue = [&]() {
        long long next = -1;
        for (auto& [fd, c] : connections)
            if (!c.out.empty() && c.out.front().due > 0 && (next < 0 || c.out.front().due < next))
                next = c.out.front().due;
        if (next < 0)
            return -1;
        const long long wait = (next - nowUs() + 999) / 1000;
        return int(wait < 0 ? 0 : wait);
    };

    epoll_event events[64];
    while (!g_stop) {
        const int n = epoll_wait(ep, events, 64, nextDue());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("smtp_sink: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int cfd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (cfd < 0)
                        break;
                    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    Connection& c = connections[cfd];
                    c.fd = cfd;
                    c.accepted = nowUs();
                    reply(c, "220 sink ESMTP\r\n");
                    epoll_event e{};
                    e.events = EPOLLIN;
                    e.data.fd = cfd;
                    epoll_ctl(ep, EPOLL_CTL_ADD, cfd, &e);
                    if (!flush(c, nowUs()))
                        close_(c);
                    else
                        watch(c);
                }
                continue;
            }
            if (fd == STDIN_FILENO && watchStdin) {
                const ssize_t r = read(STDIN_FILENO, buffer.get(), kReadBuffer);
                if (r <= 0)
                    g_stop = 1;
                continue;
            }
            auto it = connections.find(fd);
            if (it == connections.end())
                continue;
            Connection& c = it->second;
            bool open = true;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                // Read until the socket is empty: one connection at a time at full speed.
                for (;;) {
                    const ssize_t r = recv(fd, buffer.get(), kReadBuffer, 0);
                    if (r > 0) {
                        if (g_trace)
                            traceEvent(c, 'R', std::to_string(r));
                        if (!take(c, buffer.get(), size_t(r))) {
                            open = false;
                            break;
                        }
                        if (!flush(c, nowUs())) {
                            open = false;
                            break;
                        }
                        continue;
                    }
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        open = false;
                    break;
                }
            }
            if (open && (events[i].events & EPOLLOUT))
                open = flush(c, nowUs());
            if (!open)
                close_(c);
            else
                watch(c);
        }
        // Writes held by the delay that are due now.
        if (g_delayUs > 0) {
            const long long now = nowUs();
            std::vector<int> done;
            for (auto& [cfd, c] : connections) {
                if (c.out.empty() || c.out.front().due > now)
                    continue;
                if (!flush(c, now))
                    done.push_back(cfd);
                else
                    watch(c);
            }
            for (const int cfd : done)
                close_(connections.at(cfd));
        }
    }
    while (!connections.empty())
        close_(connections.begin()->second);
    SSL_CTX_free(g_tls);
    return 0;
}
