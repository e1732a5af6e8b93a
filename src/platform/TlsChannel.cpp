#include "platform/TlsChannel.h"

#include "platform/SocketErrors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <vector>

namespace platform
{

namespace
{

constexpr int kReadChunk = 16 * 1024;
// Output the session may hold for the socket before a write would block.
constexpr size_t kOutputLimit = 256 * 1024;
// Most plaintext thrown away by one discard; the rest is treated as received later.
constexpr int kMaxDiscard = 1024 * 1024;

bool isAddress(const QByteArray& host)
{
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.constData(), &v4) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), &v6) == 1;
}

// The first entry of OpenSSL's error queue as text; the queue is emptied.
QByteArray errorQueueText()
{
    const unsigned long e = ERR_peek_error();
    ERR_clear_error();
    if (e == 0)
        return QByteArrayLiteral("no reason given");
    if (const char* reason = ERR_reason_error_string(e))
        return QByteArray(reason);
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QByteArray(text);
}

QByteArray nameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const QByteArray text(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return text;
}

QByteArray sha256Of(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QByteArray timeText(const ASN1_TIME* time)
{
    tm t{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &t) != 1)
        return {};
    char text[64]; // room for any int in each field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return QByteArray(text);
}

CertificateInfo infoOf(X509* certificate)
{
    return {nameText(X509_get_subject_name(certificate)), nameText(X509_get_issuer_name(certificate)),
            timeText(X509_get0_notBefore(certificate)), timeText(X509_get0_notAfter(certificate)),
            sha256Of(certificate)};
}

// What the verification saw, for the reason and the text of a refusal.
struct VerifyNotes {
    CertificateInfo leaf; // the server's own certificate, from the first look at the chain
    QByteArray pin;       // empty: the chain is verified
    bool pinMismatch = false;
    QByteArray seenFingerprint;
    QByteArray leafSubject;
    QByteArray failedSubject; // the certificate of the first error
};

// With a pin only the server's own certificate counts: it must be the pinned one, whatever
// the chain says. Without a pin OpenSSL's verdict stands, and the first refusal is noted.
int verifyCallback(int preverified, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* notes = static_cast<VerifyNotes*>(SSL_get_app_data(ssl));
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    // The chain may be refused before its walk reaches the server's own certificate: that one
    // is the verification's target from the start.
    if (notes->leaf.sha256.isEmpty())
        if (X509* target = X509_STORE_CTX_get0_cert(store))
            notes->leaf = infoOf(target);
    if (depth == 0 && certificate != nullptr)
        notes->leafSubject = nameText(X509_get_subject_name(certificate));
    if (notes->pin.isEmpty()) {
        if (!preverified && notes->failedSubject.isEmpty() && certificate != nullptr)
            notes->failedSubject = nameText(X509_get_subject_name(certificate));
        return preverified;
    }
    if (depth == 0 && certificate != nullptr) {
        notes->seenFingerprint = sha256Of(certificate);
        if (notes->seenFingerprint != notes->pin) {
            notes->pinMismatch = true;
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

TlsFailure reasonOf(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TlsFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TlsFailure::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TlsFailure::WrongHostName;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return TlsFailure::SelfSigned;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return TlsFailure::KeyTooWeak;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return TlsFailure::SignatureTooWeak;
    case X509_V_ERR_INVALID_PURPOSE:
        return TlsFailure::NotForServerUse;
    default:
        return TlsFailure::UntrustedIssuer;
    }
}

// The session's records on their way to the socket. A memory BIO would do, but it hands its
// bytes over only by copying them out (a partly taken write costs a second copy of the rest)
// and clears its whole buffer on every reset; this queue is read in place, and its storage is
// kept from one write to the next, so a large transfer costs one copy into it and nothing more.
class OutputQueue
{
public:
    const char* data() const { return m_bytes.data() + m_head; }
    size_t size() const { return m_bytes.size() - m_head; }

    void append(const char* p, size_t n)
    {
        // What is already gone is dropped once it outweighs what still waits: each byte is
        // moved at most once on average.
        if (m_head > 0 && m_head >= size()) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    void consume(size_t n)
    {
        m_head += std::min(n, size());
        if (m_head == m_bytes.size())
            clear();
    }
    void clear()
    {
        m_bytes.clear(); // the capacity stays for the next records
        m_head = 0;
    }

private:
    std::vector<char> m_bytes;
    size_t m_head = 0; // bytes before it have gone to the socket
};

// A write-only BIO over an OutputQueue (its data): everything OpenSSL writes is taken at once.
BIO_METHOD* outputMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillpod session output");
        if (m == nullptr)
            return m;
        BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, size_t length, size_t* written) {
            static_cast<OutputQueue*>(BIO_get_data(bio))->append(data, length);
            *written = length;
            return 1;
        });
        BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
            switch (command) {
            case BIO_CTRL_FLUSH:
                return 1; // the queue has it; the socket is fed by TlsChannel::flush
            case BIO_CTRL_WPENDING:
            case BIO_CTRL_PENDING:
                return static_cast<long>(static_cast<OutputQueue*>(BIO_get_data(bio))->size());
            default:
                return 0;
            }
        });
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray parseSha256Fingerprint(QByteArrayView text)
{
    QByteArray digest;
    int high = -1;
    for (const char c : text) {
        if (c == ':' || c == ' ' || c == '\t') {
            if (high >= 0)
                return {}; // a separator inside a byte
            continue;
        }
        const int v = hexValue(c);
        if (v < 0)
            return {};
        if (high < 0) {
            high = v;
        } else {
            digest.append(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return digest.size() == 32 && high < 0 ? digest : QByteArray();
}

QByteArray formatSha256Fingerprint(const QByteArray& sha256)
{
    return sha256.toHex(':').toUpper();
}

QByteArray describeCertificate(const CertificateInfo& c)
{
    if (c.sha256.isEmpty())
        return {};
    return "subject: " + c.subject + "; issuer: " + c.issuer + "; valid from " + c.notBefore + " to " +
           c.notAfter + "; SHA-256 fingerprint: " + formatSha256Fingerprint(c.sha256);
}

struct TlsChannel::Session {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;  // bytes from the peer, owned by ssl
    BIO* out = nullptr; // writes into output, owned by ssl
    OutputQueue output; // bytes for the peer
    VerifyNotes notes;
    QByteArray hostName;
    QByteArray setUpError; // not empty: there is no session to run
    TlsFailure setUpFailure = TlsFailure::HandshakeFailed;

    ~Session()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }

    bool makeContext(const TlsOptions& options)
    {
        context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            setUpError = errorQueueText();
            return false;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
        if (!options.pinnedSha256.isEmpty())
            return true; // the pin replaces the authorities
        const int loaded = options.caFile.isEmpty()
                               ? SSL_CTX_set_default_verify_paths(context)
                               : SSL_CTX_load_verify_locations(context, options.caFile.constData(), nullptr);
        if (loaded != 1) {
            setUpError = "cannot read the CA file " + options.caFile + ": " + errorQueueText();
            if (!options.caFile.isEmpty())
                setUpFailure = TlsFailure::CaFileUnreadable;
            return false;
        }
        return true;
    }

    bool makeSession(const TlsOptions& options)
    {
        ssl = SSL_new(context);
        in = BIO_new(BIO_s_mem());
        out = outputMethod() != nullptr ? BIO_new(outputMethod()) : nullptr;
        if (out != nullptr)
            BIO_set_data(out, &output);
        if (ssl == nullptr || in == nullptr || out == nullptr) {
            BIO_free(in);
            BIO_free(out);
            setUpError = errorQueueText();
            return false;
        }
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
        notes.pin = options.pinnedSha256;
        SSL_set_app_data(ssl, &notes);
        SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyCallback);
        hostName = options.hostName;
        if (!hostName.isEmpty() && !isAddress(hostName))
            SSL_set_tlsext_host_name(ssl, hostName.constData());
        if (notes.pin.isEmpty() && SSL_set1_host(ssl, hostName.constData()) != 1) {
            setUpError = "cannot check the certificate against " + hostName;
            return false;
        }
        // The name must be in the subjectAltName (RFC 6125): a certificate that names its host
        // only in the subject's CN is refused, not matched by the old fallback.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        return true;
    }

    // Why the handshake failed, with a text that names the certificate.
    TlsResult failure() const
    {
        if (notes.pinMismatch)
            return {TlsFailure::FingerprintMismatch,
                    "the certificate of " + notes.leafSubject + " has the SHA-256 fingerprint " +
                        formatSha256Fingerprint(notes.seenFingerprint) + ", not the pinned " +
                        formatSha256Fingerprint(notes.pin),
                    notes.leaf};
        const long verified = SSL_get_verify_result(ssl);
        if (verified == X509_V_OK)
            return {TlsFailure::HandshakeFailed, errorQueueText(), notes.leaf};
        ERR_clear_error();
        QByteArray text = QByteArray(X509_verify_cert_error_string(verified)) + ": " +
                          (notes.failedSubject.isEmpty() ? notes.leafSubject : notes.failedSubject);
        if (reasonOf(verified) == TlsFailure::WrongHostName)
            text += " is not for " + hostName;
        return {reasonOf(verified), text, notes.leaf};
    }
};

TlsChannel::TlsChannel(int socket, const TlsOptions& options)
    : m_socket(socket), m_session(std::make_unique<Session>())
{
    if (options.pinnedSha256.isEmpty() && options.hostName.isEmpty()) {
        m_session->setUpError = QByteArrayLiteral("no host name to check the certificate against");
        return;
    }
    if (m_session->makeContext(options))
        m_session->makeSession(options);
}

TlsChannel::~TlsChannel()
{
    if (m_state == TlsState::Up && m_transportError == 0) {
        ERR_clear_error();
        SSL_shutdown(m_session->ssl);
        ERR_clear_error();
        flush();
    }
}

qsizetype TlsChannel::bufferedInput() const
{
    return static_cast<qsizetype>(BIO_ctrl_pending(m_session->in)) +
           (m_session->ssl != nullptr ? SSL_pending(m_session->ssl) : 0);
}

void TlsChannel::pull()
{
    // What the session already holds is read first: the socket is left alone until it is used
    // up, so a peer that sends without pause fills the socket's buffers and TCP makes it wait,
    // instead of filling memory here.
    char chunk[kReadChunk];
    for (qsizetype held = bufferedInput(); held < kMaxReadAhead && !transportEnded();) {
        const size_t room = static_cast<size_t>(std::min<qsizetype>(kReadChunk, kMaxReadAhead - held));
        const ssize_t n = ::recv(m_socket, chunk, room, MSG_DONTWAIT);
        if (n > 0) {
            BIO_write(m_session->in, chunk, static_cast<int>(n));
            held += n;
        } else if (n == 0) {
            m_eof = true;
            BIO_set_mem_eof_return(m_session->in, 0); // OpenSSL now meets the end of the stream
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_transportError = translateErrno(errno);
            return;
        }
    }
}

TlsChannel::Progress TlsChannel::advance()
{
    switch (m_state) {
    case TlsState::Handshaking:
        pull();
        return handshakeStep();
    case TlsState::Up:
        pull();
        return lookForPlaintext();
    case TlsState::Failed:
        discardInput();
        return transportEnded() ? Progress::Ended : Progress::Waiting;
    case TlsState::Off:
        break;
    }
    return Progress::Waiting;
}

TlsChannel::Progress TlsChannel::handshakeStep()
{
    if (!m_session->setUpError.isEmpty()) {
        m_state = TlsState::Failed;
        m_result = {m_session->setUpFailure, m_session->setUpError, {}};
        return Progress::HandshakeFailed;
    }
    ERR_clear_error();
    const int r = SSL_do_handshake(m_session->ssl);
    const int error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(m_session->ssl, r);
    flush();
    if (r == 1) {
        m_state = TlsState::Up;
        if (X509* peer = SSL_get0_peer_certificate(m_session->ssl))
            m_result.certificate = infoOf(peer);
        return Progress::HandshakeDone;
    }
    if (error == SSL_ERROR_WANT_READ && !transportEnded())
        return Progress::Waiting;
    // The peer going away in the middle is a closed or reset connection, as it would be
    // without TLS; anything else (an alert, a refused certificate) is the handshake's failure.
    const bool cutOff = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_SYSCALL ||
                        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    if (transportEnded() && cutOff) {
        ERR_clear_error();
        m_state = TlsState::Failed;
        m_result = {TlsFailure::HandshakeFailed,
                    QByteArrayLiteral("the connection ended during the handshake"), m_session->notes.leaf};
        return Progress::Ended;
    }
    return failHandshake();
}

TlsChannel::Progress TlsChannel::failHandshake()
{
    m_state = TlsState::Failed;
    m_result = m_session->failure();
    return Progress::HandshakeFailed;
}

TlsChannel::Progress TlsChannel::lookForPlaintext()
{
    char byte;
    ERR_clear_error();
    const int r = SSL_peek(m_session->ssl, &byte, 1);
    const int error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_session->ssl, r);
    flush();
    if (r > 0)
        return Progress::Readable;
    quint16 ignored = 0;
    if (error == SSL_ERROR_WANT_READ && !transportEnded())
        return Progress::Waiting;
    readFailure(error, ignored);
    return Progress::Ended;
}

// After a read that gave nothing: would-block, the end of the stream (0) or the error the
// connection ended with. A stream cut off without close_notify ends as a plain connection's
// close does; the message framing above tells whether anything is missing.
int TlsChannel::readFailure(int sslError, quint16& error)
{
    const bool truncated = m_eof && (sslError == SSL_ERROR_SYSCALL ||
                                     ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    ERR_clear_error();
    if (sslError == SSL_ERROR_WANT_READ && !transportEnded()) {
        error = WSAEWOULDBLOCK;
        return -1;
    }
    if (m_transportError == 0 && sslError != SSL_ERROR_ZERO_RETURN && !truncated &&
        sslError != SSL_ERROR_WANT_READ)
        m_transportError = WSAECONNABORTED; // a damaged record: the session cannot go on
    if (m_transportError == 0)
        return 0;
    error = m_transportError;
    return -1;
}

int TlsChannel::read(char* buffer, int length, quint16& error)
{
    if (m_state != TlsState::Up) {
        error = m_state == TlsState::Handshaking ? quint16(WSAEWOULDBLOCK) : quint16(WSAECONNABORTED);
        return -1;
    }
    if (length <= 0)
        return 0;
    pull();
    ERR_clear_error();
    const int r = SSL_read(m_session->ssl, buffer, length);
    const int sslError = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_session->ssl, r);
    flush();
    if (r > 0)
        return r;
    return readFailure(sslError, error);
}

int TlsChannel::write(const char* buffer, int length, quint16& error)
{
    const size_t waiting = m_session->output.size();
    if (m_state == TlsState::Handshaking || (m_state == TlsState::Up && waiting >= kOutputLimit)) {
        m_writeWanted = true;
        error = WSAEWOULDBLOCK;
        return -1;
    }
    if (m_state != TlsState::Up || m_transportError != 0) {
        error = m_transportError != 0 ? m_transportError : quint16(WSAECONNABORTED);
        return -1;
    }
    if (length <= 0)
        return 0;
    const int chunk = static_cast<int>(std::min(static_cast<size_t>(length), kOutputLimit - waiting));
    ERR_clear_error();
    const int r = SSL_write(m_session->ssl, buffer, chunk); // into memory: all or nothing
    if (r <= 0) {
        ERR_clear_error();
        error = WSAECONNABORTED;
        return -1;
    }
    flush();
    return r;
}

bool TlsChannel::flush()
{
    OutputQueue& output = m_session->output;
    while (m_transportError == 0 && output.size() > 0) {
        const ssize_t sent = ::send(m_socket, output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_transportError = translateErrno(errno);
            break;
        }
        output.consume(static_cast<size_t>(sent));
    }
    if (m_transportError != 0)
        output.clear(); // nobody will take it
    return false;
}

bool TlsChannel::outputWaiting() const
{
    return m_session->output.size() > 0;
}

bool TlsChannel::takeWriteWanted()
{
    const bool wanted = m_writeWanted;
    m_writeWanted = false;
    return wanted;
}

void TlsChannel::discardInput()
{
    if (m_state == TlsState::Handshaking)
        return; // everything received now belongs to the handshake
    if (m_state != TlsState::Up) {
        const Drained drained = drainSocket(m_socket, kMaxDiscard);
        m_eof = m_eof || drained.ended;
        if (m_transportError == 0)
            m_transportError = drained.error;
        return;
    }
    pull();
    char scratch[kReadChunk];
    for (int taken = 0; taken < kMaxDiscard;) {
        ERR_clear_error();
        const int r = SSL_read(m_session->ssl, scratch, sizeof scratch);
        if (r <= 0)
            break;
        taken += r;
    }
    ERR_clear_error();
    flush();
}

Drained drainSocket(int socket, qint64 limit)
{
    Drained drained;
    char scratch[kReadChunk];
    while (drained.bytes < limit) {
        const ssize_t n = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            drained.bytes += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            drained.ended = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            drained.error = translateErrno(errno);
        break;
    }
    return drained;
}

} // namespace platform
