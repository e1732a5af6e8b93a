// OpenSSL, loaded the first time a connection asks for TLS rather than with the program.
//
// Linked as a library of the program, libssl and libcrypto are mapped and relocated (they are
// built with immediate binding) before main runs: a few milliseconds of every start, the GUI's
// main window kept back by them, while most sends never use TLS. So the programs do not link
// them; the functions TlsChannel.cpp calls are defined here and pass each call on to the
// library, which the first of them opens.
//
// Every OpenSSL function the program calls must be listed here: one that is not fails the link
// with an undefined reference to it. The signatures are checked against OpenSSL's headers.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifndef QP_LIBSSL_SONAME
#error "QP_LIBSSL_SONAME must name the shared OpenSSL library (CMakeLists.txt sets it)"
#endif

namespace
{

// libssl, and through it libcrypto; a program that asks for TLS without them cannot go on.
void* library()
{
    static void* const handle = [] {
        void* h = ::dlopen(QP_LIBSSL_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "TLS needs OpenSSL: %s\n", ::dlerror());
            std::abort();
        }
        return h;
    }();
    return handle;
}

template <class Function> Function resolve(const char* name)
{
    void* address = ::dlsym(library(), name);
    if (!address) {
        std::fprintf(stderr, "TLS needs OpenSSL's %s: %s\n", name, ::dlerror());
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

} // namespace

// Defines `name` with the header's signature; the library's function is looked up once.
#define QP_OPENSSL(result, name, parameters, arguments)                                                      \
    extern "C" result name parameters                                                                        \
    {                                                                                                        \
        static const auto real = resolve<decltype(&(name))>(#name);                                          \
        return real arguments;                                                                               \
    }

// libcrypto
QP_OPENSSL(long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
QP_OPENSSL(size_t, BIO_ctrl_pending, (BIO * b), (b))
QP_OPENSSL(int, BIO_free, (BIO * a), (a))
QP_OPENSSL(void*, BIO_get_data, (BIO * a), (a))
QP_OPENSSL(int, BIO_get_new_index, (void), ())
QP_OPENSSL(BIO_METHOD*, BIO_meth_new, (int type, const char* name), (type, name))
QP_OPENSSL(int, BIO_meth_set_create, (BIO_METHOD * biom, int (*create)(BIO*)), (biom, create))
QP_OPENSSL(int, BIO_meth_set_ctrl, (BIO_METHOD * biom, long (*ctrl)(BIO*, int, long, void*)), (biom, ctrl))
QP_OPENSSL(int, BIO_meth_set_write_ex, (BIO_METHOD * biom, int (*bwrite)(BIO*, const char*, size_t, size_t*)),
           (biom, bwrite))
QP_OPENSSL(BIO*, BIO_new, (const BIO_METHOD* type), (type))
QP_OPENSSL(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
QP_OPENSSL(const BIO_METHOD*, BIO_s_mem, (void), ())
QP_OPENSSL(void, BIO_set_data, (BIO * a, void* ptr), (a, ptr))
QP_OPENSSL(void, BIO_set_init, (BIO * a, int init), (a, init))
QP_OPENSSL(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
QP_OPENSSL(void, ERR_clear_error, (void), ())
QP_OPENSSL(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
QP_OPENSSL(unsigned long, ERR_peek_error, (void), ())
QP_OPENSSL(const char*, ERR_reason_error_string, (unsigned long e), (e))
QP_OPENSSL(int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))
QP_OPENSSL(const EVP_MD*, EVP_sha256, (void), ())
QP_OPENSSL(int, X509_NAME_print_ex, (BIO * out, const X509_NAME* nm, int indent, unsigned long flags),
           (out, nm, indent, flags))
QP_OPENSSL(X509*, X509_STORE_CTX_get0_cert, (const X509_STORE_CTX* ctx), (ctx))
QP_OPENSSL(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
QP_OPENSSL(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))
QP_OPENSSL(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
QP_OPENSSL(void, X509_STORE_CTX_set_error, (X509_STORE_CTX * ctx, int s), (ctx, s))
QP_OPENSSL(int, X509_digest, (const X509* data, const EVP_MD* type, unsigned char* md, unsigned int* len),
           (data, type, md, len))
QP_OPENSSL(const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x))
QP_OPENSSL(const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x))
QP_OPENSSL(X509_NAME*, X509_get_issuer_name, (const X509* a), (a))
QP_OPENSSL(X509_NAME*, X509_get_subject_name, (const X509* a), (a))
QP_OPENSSL(const char*, X509_verify_cert_error_string, (long n), (n))

// libssl
QP_OPENSSL(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
QP_OPENSSL(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
QP_OPENSSL(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* CAfile, const char* CApath),
           (ctx, CAfile, CApath))
QP_OPENSSL(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
QP_OPENSSL(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
QP_OPENSSL(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
QP_OPENSSL(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
QP_OPENSSL(int, SSL_do_handshake, (SSL * s), (s))
QP_OPENSSL(void, SSL_free, (SSL * ssl), (ssl))
QP_OPENSSL(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
QP_OPENSSL(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
QP_OPENSSL(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
QP_OPENSSL(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
QP_OPENSSL(X509*, SSL_get0_peer_certificate, (const SSL* s), (s))
QP_OPENSSL(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
QP_OPENSSL(int, SSL_pending, (const SSL* s), (s))
QP_OPENSSL(int, SSL_peek, (SSL * ssl, void* buf, int num), (ssl, buf, num))
QP_OPENSSL(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
QP_OPENSSL(int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
QP_OPENSSL(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
QP_OPENSSL(void, SSL_set_connect_state, (SSL * s), (s))
QP_OPENSSL(void, SSL_set_hostflags, (SSL * s, unsigned int flags), (s, flags))
QP_OPENSSL(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
QP_OPENSSL(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb callback), (s, mode, callback))
QP_OPENSSL(int, SSL_shutdown, (SSL * s), (s))
QP_OPENSSL(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
QP_OPENSSL(const SSL_METHOD*, TLS_client_method, (void), ())
