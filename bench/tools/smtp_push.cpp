// The machine's limit for a large transfer, for the comparison scripts to set beside a
// client's figure. One thread, no event loop, large blocks:
//
//   smtp_push push PORT MESSAGE    one SMTP transaction on 127.0.0.1:PORT whose data is the
//                                  file MESSAGE as it stands (read in 4 MB blocks, written
//                                  unchanged), then "." - the raw loopback push
//   smtp_push encode FILE [--qp]   FILE through a table encoder (base64 in 76-character lines,
//                                  or Quoted-Printable as SendMail writes it for an attachment,
//                                  eight bytes at a time), output discarded
//   smtp_push encode-push PORT FILE [--qp]
//                                  both: FILE encoded block by block straight into the data of
//                                  one transaction - what a sender of FILE cannot beat on one
//                                  thread
//   smtp_push starttls-push PORT CAFILE MESSAGE [USER:PASSWORD]
//                                  the raw push inside TLS: EHLO, STARTTLS, the handshake
//                                  (OpenSSL on the blocking socket, the certificate checked
//                                  against CAFILE and 127.0.0.1), EHLO, AUTH PLAIN with an initial
//                                  response when a login is given, then MESSAGE written in 4 MB
//                                  blocks through the session - the limit of a STARTTLS sender
//
// Prints the bytes it produced or sent; exits 1 on any failure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

constexpr size_t kBlock = 57 * 73584; // about 4 MB, whole base64 lines: the raw push's reads
// The encoders' blocks: whole base64 lines, small enough that a block and its text stay in the
// cache between the read, the encoding and the write (faster than 4 MB blocks here).
constexpr size_t kEncodeBlock = 57 * 1152; // 65664 bytes

// The session once STARTTLS has been taken up; the dialogue then goes through it.
SSL* g_ssl = nullptr;
SSL_CTX* g_context = nullptr;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "smtp_push: %s: %s\n", what, strerror(errno));
    exit(1);
}

[[noreturn]] void failTls(const char* what)
{
    const unsigned long e = ERR_peek_error();
    fprintf(stderr, "smtp_push: %s: %s\n", what, e ? ERR_reason_error_string(e) : "no reason");
    exit(1);
}

void writeAll(int fd, const char* p, size_t n)
{
    if (g_ssl) {
        // One call for the whole block: OpenSSL cuts it into full records itself.
        size_t written = 0;
        if (n > 0 && SSL_write_ex(g_ssl, p, n, &written) != 1)
            failTls("SSL_write");
        return;
    }
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        p += w;
        n -= size_t(w);
    }
}

// Reads one reply (the last line of a multi-line one) and checks its code.
void expect(int fd, const char* code)
{
    std::string text;
    char c;
    for (;;) {
        const ssize_t r = g_ssl ? SSL_read(g_ssl, &c, 1) : read(fd, &c, 1);
        if (r <= 0)
            fail("reply");
        text += c;
        if (c == '\n') {
            if (text.size() >= 4 && text[3] == '-') {
                text.clear();
                continue;
            }
            break;
        }
    }
    if (text.compare(0, 3, code) != 0) {
        fprintf(stderr, "smtp_push: expected %s, got %s", code, text.c_str());
        exit(1);
    }
}

// Fills the buffer unless the file ends first, so that base64 lines stay whole.
size_t readFull(int fd, unsigned char* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            fail("read");
        }
        if (r == 0)
            break;
        got += size_t(r);
    }
    return got;
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("connect");
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    expect(fd, "220");
    return fd;
}

void step(int fd, const char* line, const char* code)
{
    writeAll(fd, line, strlen(line));
    expect(fd, code);
}

// The greeting (none: it has been made) and the envelope, up to the go-ahead for the data.
void startTransaction(int fd, const char* greeting)
{
    if (greeting)
        step(fd, greeting, "250");
    step(fd, "MAIL FROM:<push@example.jp>\r\n", "250");
    step(fd, "RCPT TO:<sink@example.jp>\r\n", "250");
    step(fd, "DATA\r\n", "354");
}

int openTransaction(int port)
{
    const int fd = connectTo(port);
    startTransaction(fd, "HELO push\r\n");
    return fd;
}

// STARTTLS (RFC 3207) on a blocking socket, then the transaction inside the session.
int openTlsTransaction(int port, const char* caFile, const char* login)
{
    const int fd = connectTo(port);
    step(fd, "EHLO push\r\n", "250");
    step(fd, "STARTTLS\r\n", "220");
    SSL_CTX* context = g_context = SSL_CTX_new(TLS_client_method());
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1)
        failTls(caFile);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(context);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_set1_host(ssl, "127.0.0.1") != 1)
        failTls("SSL_new");
    if (SSL_connect(ssl) != 1)
        failTls("handshake");
    g_ssl = ssl;
    if (!login) {
        startTransaction(fd, "EHLO push\r\n");
        return fd;
    }
    step(fd, "EHLO push\r\n", "250");
    // PLAIN's response is NUL user NUL password, in base64.
    std::string plain = std::string(1, '\0') + login;
    const size_t colon = plain.find(':');
    if (colon == std::string::npos)
        fail("USER:PASSWORD");
    plain[colon] = '\0';
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    encoded.resize(strlen(encoded.c_str()));
    const std::string auth = "AUTH PLAIN " + encoded + "\r\n";
    step(fd, auth.c_str(), "235");
    startTransaction(fd, nullptr);
    return fd;
}

void closeTransaction(int fd, bool endsWithLineBreak)
{
    const char* end = endsWithLineBreak ? ".\r\n" : "\r\n.\r\n";
    writeAll(fd, end, strlen(end));
    expect(fd, "250");
    writeAll(fd, "QUIT\r\n", 6);
    expect(fd, "221");
    if (g_ssl) {
        SSL_shutdown(g_ssl);
        SSL_free(g_ssl);
        SSL_CTX_free(g_context);
        g_ssl = nullptr;
        g_context = nullptr;
    }
    close(fd);
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: two lookups for every three bytes.
struct PairTable {
    char pairs[4096][2];
    PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
const PairTable kPairs;

// Base64 of whole 57-byte lines (the last may be short), each 76 characters and CR LF.
size_t base64(const unsigned char* in, size_t n, char* out)
{
    char* o = out;
    while (n > 0) {
        const size_t line = n < 57 ? n : 57;
        size_t i = 0;
        for (; i + 3 <= line; i += 3) {
            const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
            memcpy(o, kPairs.pairs[v >> 12], 2);
            memcpy(o + 2, kPairs.pairs[v & 4095], 2);
            o += 4;
        }
        if (i < line) {
            const unsigned v = unsigned(in[i]) << 16 | (i + 1 < line ? unsigned(in[i + 1]) << 8 : 0u);
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 63];
            o[2] = i + 1 < line ? kAlphabet[(v >> 6) & 63] : '=';
            o[3] = '=';
            o += 4;
        }
        *o++ = '\r';
        *o++ = '\n';
        in += line;
        n -= line;
    }
    return size_t(o - out);
}

// Quoted-Printable as SendMail writes an attachment, so that the limit pushes the very bytes
// of the message: the file is binary data, every byte outside "!".."~" and "=" itself becomes
// =XX (blanks, CR and LF included), and a soft break follows the byte that takes the line past
// 70 characters. At the end, the empty line that closes the part. Eight bytes at a time (the
// escapes of a word and the running count of its characters from word operations, a word
// without escape copied whole), the fastest way known here to make that text; the sender uses
// the same method, so the limit is what its encoder costs with nothing around it.
struct QuotedPrintable {
    struct Code {
        char text[3];
        unsigned char size;
    };
    Code codes[256];
    int column = 0;
    QuotedPrintable()
    {
        static const char hex[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c)
            codes[c] = (c >= 33 && c <= 126 && c != '=') ? Code{{char(c), 0, 0}, 1}
                                                         : Code{{'=', hex[c >> 4], hex[c & 15]}, 3};
    }
    static constexpr uint64_t k01 = 0x0101010101010101ull, k7F = 0x7F * k01, k80 = 0x80 * k01;
    char* write(const unsigned char* in, int from, int to, char* o) const
    {
        for (int k = from; k < to; ++k) {
            memcpy(o, &codes[in[k]], 4);
            o += codes[in[k]].size;
        }
        return o;
    }
    size_t encode(const unsigned char* in, size_t n, bool last, char* out)
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read little-endian");
        char* o = out;
        int length = column;
        size_t i = 0;
        for (; n - i >= 8; i += 8) {
            uint64_t w;
            memcpy(&w, in + i, 8);
            const uint64_t low = w & k7F;
            const uint64_t escapes =
                (w | ~(low + (0x80 - 33) * k01) | (low + k01) | ~((low ^ (61 * k01)) + k7F)) & k80;
            if (escapes == 0 && length + 8 <= 70) {
                memcpy(o, in + i, 8);
                o += 8;
                length += 8;
                continue;
            }
            const uint64_t running = (k01 + (escapes >> 6)) * k01; // byte k: characters of bytes 0..k
            const int total = int(running >> 56);
            if (length + total <= 70) {
                o = write(in + i, 0, 8, o);
                length += total;
                continue;
            }
            const int at = __builtin_ctzll((running + (0x7F - unsigned(70 - length)) * k01) & k80) >> 3;
            o = write(in + i, 0, at + 1, o);
            memcpy(o, "=\r\n", 3);
            o += 3;
            length = total - int((running >> (8 * at)) & 0xFF);
            o = write(in + i, at + 1, 8, o);
        }
        for (; i < n; ++i) {
            o = write(in + i, 0, 1, o);
            length += codes[in[i]].size;
            if (length > 70) {
                memcpy(o, "=\r\n", 3);
                o += 3;
                length = 0;
            }
        }
        column = length;
        if (last) {
            *o++ = '\r';
            *o++ = '\n';
        }
        return size_t(o - out);
    }
};

int usage()
{
    fprintf(stderr, "usage: smtp_push push PORT MESSAGE | encode FILE [--qp] | encode-push PORT FILE [--qp]\n"
                    "       smtp_push starttls-push PORT CAFILE MESSAGE [USER:PASSWORD]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    // Left uninitialised: pages are touched only as far as the data goes.
    const std::unique_ptr<unsigned char[]> inBuffer(new unsigned char[kBlock + 1]);
    const std::unique_ptr<char[]> outBuffer(
        new char[kBlock * 4 + 64]); // Quoted-Printable: 3.13 a byte at worst
    unsigned char* const inData = inBuffer.get();
    char* const outData = outBuffer.get();
    unsigned long long total = 0;

    const bool tlsPush = mode == "starttls-push" && (argc == 5 || argc == 6);
    if ((mode == "push" && argc == 4) || tlsPush) {
        const int sock = tlsPush ? openTlsTransaction(atoi(argv[2]), argv[3], argc == 6 ? argv[5] : nullptr)
                                 : openTransaction(atoi(argv[2]));
        const char* path = argv[tlsPush ? 4 : 3];
        const int fd = open(path, O_RDONLY);
        if (fd < 0)
            fail(path);
        char lastTwo[2] = {0, 0};
        for (;;) {
            const size_t r = readFull(fd, inData, kBlock);
            if (r == 0)
                break;
            writeAll(sock, reinterpret_cast<const char*>(inData), r);
            total += r;
            if (r >= 2) {
                memcpy(lastTwo, inData + r - 2, 2);
            } else {
                lastTwo[0] = lastTwo[1];
                lastTwo[1] = char(inData[0]);
            }
        }
        close(fd);
        closeTransaction(sock, lastTwo[0] == '\r' && lastTwo[1] == '\n');
    } else if ((mode == "encode" && (argc == 3 || argc == 4)) ||
               (mode == "encode-push" && (argc == 4 || argc == 5))) {
        const bool push = mode == "encode-push";
        const char* path = argv[push ? 3 : 2];
        const bool qp = argc == (push ? 5 : 4) && strcmp(argv[argc - 1], "--qp") == 0;
        if (argc == (push ? 5 : 4) && !qp)
            return usage();
        const int sock = push ? openTransaction(atoi(argv[2])) : -1;
        const int fd = open(path, O_RDONLY);
        if (fd < 0)
            fail(path);
        QuotedPrintable q;
        unsigned sum = 0;
        for (;;) {
            const size_t n = readFull(fd, inData, kEncodeBlock);
            const bool last = n < kEncodeBlock;
            const size_t made = qp ? q.encode(inData, n, last, outData) : base64(inData, n, outData);
            if (push)
                writeAll(sock, outData, made);
            else if (made > 0)
                sum += unsigned(outData[made - 1]); // the output is used, so it is made
            total += made;
            if (last)
                break;
        }
        close(fd);
        if (push)
            closeTransaction(sock, true);
        else if (sum == 1)
            fprintf(stderr, " ");
    } else {
        return usage();
    }
    printf("%llu\n", total);
    return 0;
}
