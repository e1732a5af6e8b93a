// TLS over a socket of the library, client side, with OpenSSL 3.
//
// OpenSSL never touches the descriptor: it works on two memory buffers, and TlsChannel moves
// bytes between them and the non-blocking socket when SocketNotifier sees the socket ready or
// the library's recv/send are called. So the handshake, reads and writes run on the GUI thread
// from the same readiness notifications as a plain connection: no thread, no blocking call.
//
// Verification: TLS 1.2 at least; the server's chain is checked against the system's store or
// a CA file, and its certificate against the host name (or dotted address) given
// (SSL_set1_host). With a pinned SHA-256 fingerprint the chain and the name are not checked:
// the certificate must be the pinned one.
//
// What the socket component sees is in SocketLibrary.h (tlsStart, discardReceived, tlsResult).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <memory>

namespace platform
{

struct TlsOptions {
    // The name the certificate must be for, or a dotted IPv4 address; a name is also sent as
    // the server name indication. Empty: no name check (only with a pin).
    QByteArray hostName;
    // PEM file of the certificate authorities to trust; empty: the system's store.
    QByteArray caFile;
    // SHA-256 of the server certificate (DER), 32 bytes; empty: verify the chain instead.
    QByteArray pinnedSha256;
};

// Why a handshake ended without a secure connection. The numbers travel in the high 16 bits of
// the handshake notification (FD_HANDSHAKE).
enum class TlsFailure : quint16 {
    None = 0,
    HandshakeFailed = 1,     // no TLS 1.2 or later in common, an alert, not TLS at all, a CA file
                             // that cannot be read
    UntrustedIssuer = 2,     // the chain does not lead to a trusted authority
    Expired = 3,             // a certificate of the chain has expired or is not valid yet
    WrongHostName = 4,       // the certificate is not for the host name or address asked for
    SelfSigned = 5,          // a self-signed certificate and no pin
    FingerprintMismatch = 6, // the certificate is not the pinned one
    NotYetValid = 7,         // a certificate of the chain is not valid yet
    KeyTooWeak = 8,          // a key of the chain is too short (RSA under 2048 bits...)
    SignatureTooWeak = 9,    // a certificate of the chain is signed with SHA-1 or weaker
    NotForServerUse = 10,    // the certificate may not be used by a server (extended key usage)
    CaFileUnreadable = 11,   // the CA file given cannot be read
};

// The server's own certificate as a person checks it; all ASCII.
struct CertificateInfo {
    QByteArray subject;   // RFC 2253, e.g. "CN=mail.example.net,O=Example"
    QByteArray issuer;    // the same form
    QByteArray notBefore; // "2027-01-02 06:00:00 UTC"
    QByteArray notAfter;
    QByteArray sha256; // 32 bytes of the DER form; empty: no certificate was seen
};

struct TlsResult {
    TlsFailure failure = TlsFailure::None;
    QByteArray detail;           // ASCII text for a person: what OpenSSL found, and for which certificate
    CertificateInfo certificate; // the server's, when it sent one
};

// "subject: ...; issuer: ...; valid from ... to ...; SHA-256 fingerprint: AA:BB:..."; empty
// without a certificate.
QByteArray describeCertificate(const CertificateInfo& certificate);

enum class TlsState {
    Off,         // plain bytes
    Handshaking, // tlsStart called, no outcome yet
    Up,          // send and recv carry plaintext through TLS
    Failed,      // the handshake failed; the connection carries nothing more
};

// The 32 bytes of a fingerprint written as 64 hexadecimal digits, in either case, with or
// without ':' or blanks between the bytes (as `openssl x509 -fingerprint -sha256` prints it);
// empty if the text is no such fingerprint.
QByteArray parseSha256Fingerprint(QByteArrayView text);
// The fingerprint as upper-case hexadecimal pairs joined by ':'.
QByteArray formatSha256Fingerprint(const QByteArray& sha256);

// Reads and drops what a non-blocking socket has, at most `limit` bytes; notes the end of the
// stream or the error (a Windows Sockets number) that stopped it.
struct Drained {
    qint64 bytes = 0;
    bool ended = false;
    quint16 error = 0;
};
Drained drainSocket(int socket, qint64 limit);

// One TLS client session over one connected socket.
class TlsChannel
{
public:
    // Sets the session up; a set-up that fails (a CA file that cannot be read) is reported by
    // the first advance() as HandshakeFailed.
    TlsChannel(int socket, const TlsOptions& options);
    // Leaves a close_notify for the peer if the session is up (one attempt, never waits).
    ~TlsChannel();

    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // What advance() found.
    enum class Progress {
        Waiting,         // nothing for the owner; more bytes from the peer are needed
        HandshakeDone,   // the session is up
        HandshakeFailed, // result() says why
        Readable,        // plaintext is waiting for read()
        Ended,           // the peer closed or reset the connection (transportError())
    };
    // Takes what the socket has, then runs the handshake or looks for plaintext.
    Progress advance();

    // Socket-like plaintext transfers: a count, 0 at the end of the stream (read only), or -1
    // with a Windows Sockets number in `error` (WSAEWOULDBLOCK while there is nothing to read,
    // while the handshake runs or while too much output waits for the socket).
    int read(char* buffer, int length, quint16& error);
    int write(const char* buffer, int length, quint16& error);
    // Hands the session's output to the socket; true if some of it is still waiting.
    bool flush();
    bool outputWaiting() const;
    // True once after a write that would have blocked, when the write can be tried again.
    bool takeWriteWanted();
    // Throws away received bytes not yet read: the socket's and the session's plaintext.
    void discardInput();

    TlsState state() const { return m_state; }
    const TlsResult& result() const { return m_result; }
    // The Windows Sockets number the connection ended with (0: closed by the peer).
    quint16 transportError() const { return m_transportError; }

    // Received bytes taken from the socket and not yet read as plaintext: records waiting to be
    // opened, and the opened record's rest. The socket is read only while this is below
    // kMaxReadAhead (a few full records, so that a whole one is always there to open).
    static constexpr qsizetype kMaxReadAhead = 4 * (16 * 1024 + 256 + 5);
    qsizetype bufferedInput() const;

private:
    struct Session;

    void pull();
    Progress handshakeStep();
    Progress lookForPlaintext();
    Progress failHandshake();
    int readFailure(int sslError, quint16& error);
    bool transportEnded() const { return m_eof || m_transportError != 0; }

    int m_socket;
    std::unique_ptr<Session> m_session;
    TlsState m_state = TlsState::Handshaking;
    TlsResult m_result;
    bool m_eof = false;
    quint16 m_transportError = 0;
    bool m_writeWanted = false;
};

} // namespace platform
