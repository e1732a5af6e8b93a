// OpenSSL stays out of the process until a TLS connection needs it, so that starting the
// programs costs nothing for it; its first function then opens it and works.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <link.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Whether a library whose file name starts with `prefix` is mapped into this process.
bool mapped(const char* prefix)
{
    struct Search {
        const char* prefix;
        bool found;
    } search{prefix, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            const char* file = slash ? slash + 1 : info->dlpi_name;
            if (file && std::strncmp(file, s->prefix, std::strlen(s->prefix)) == 0)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

TEST(OpenSslOnDemandDeathTest, NoOpenSslBeforeTheFirstCallAndAWorkingOneAfterIt)
{
    // In a process of its own: other tests of this program may have used TLS already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = mapped("libssl.so") || mapped("libcrypto.so");
            const bool method = TLS_client_method() != nullptr;
            const bool after = mapped("libssl.so") && mapped("libcrypto.so");
            const bool noError = ERR_peek_error() == 0;
            std::_Exit(!before && method && after && noError ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
