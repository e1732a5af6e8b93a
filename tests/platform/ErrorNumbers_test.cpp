// POSIX and getaddrinfo error numbers become the Windows Sockets numbers the rest of the
// program maps to its messages.
#include "platform/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace platform
{
namespace
{

struct Case {
    int code;
    quint16 wsa;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.code << " -> " << c.wsa;
}

class ErrnoTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ErrnoTest, TranslatesToTheWinsockNumberOfTheSameName)
{
    EXPECT_EQ(translateErrno(GetParam().code), GetParam().wsa) << "errno " << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrnoTest,
    ::testing::Values(Case{0, 0}, Case{ECONNREFUSED, 10061}, Case{ETIMEDOUT, 10060}, Case{ENETUNREACH, 10051},
                      Case{EHOSTUNREACH, 10065}, Case{ECONNRESET, 10054}, Case{EWOULDBLOCK, 10035},
                      Case{EAGAIN, 10035}, Case{EINPROGRESS, 10035}, Case{ENETDOWN, 10050},
                      Case{EACCES, 10013}, Case{EINTR, 10004}, Case{EFAULT, 10014}, Case{EINVAL, 10022},
                      Case{ENOTSOCK, 10038}, Case{EBADF, 10038}, Case{EMSGSIZE, 10040},
                      Case{EOPNOTSUPP, 10045}, Case{EAFNOSUPPORT, 10047}, Case{EADDRINUSE, 10048},
                      Case{EADDRNOTAVAIL, 10049}, Case{ENETRESET, 10052}, Case{ECONNABORTED, 10053},
                      Case{ENOBUFS, 10055}, Case{EISCONN, 10056}, Case{ENOTCONN, 10057},
                      Case{ESHUTDOWN, 10058}, Case{EMFILE, 10024}, Case{EALREADY, 10037}, Case{EPIPE, 10054},
                      Case{ENAMETOOLONG, 10063}, Case{EHOSTDOWN, 10064},
                      // no Windows Sockets name: a number the mail sender calls "Unknown Error"
                      Case{ENOENT, 10107}, Case{EROFS, 10107}));

class LookupErrorTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(LookupErrorTest, TranslatesToTheWinsockLookupNumbers)
{
    EXPECT_EQ(translateLookupError(GetParam().code), GetParam().wsa) << "getaddrinfo " << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Errors, LookupErrorTest,
                         ::testing::Values(Case{0, 0}, Case{EAI_NONAME, 11001}, Case{EAI_AGAIN, 11002},
                                           Case{EAI_FAIL, 11003}, Case{EAI_NODATA, 11004},
                                           Case{EAI_ADDRFAMILY, 11004}, Case{EAI_MEMORY, 10055},
                                           Case{EAI_FAMILY, 10047}));

TEST(ErrorNumbers, SystemLookupErrorUsesErrno)
{
    EXPECT_EQ(translateLookupError(EAI_SYSTEM, ECONNREFUSED), 10061);
    EXPECT_EQ(translateLookupError(EAI_SYSTEM, 0), 11003);
}

// Whatever the system reports, the number above the platform layer is one the Windows
// Sockets layer can give: never a raw errno, never 0 for a failure.
TEST(ErrorNumbers, EveryErrnoLandsOnAWinsockNumber)
{
    for (int e = 1; e < 134; ++e) {
        const quint16 w = translateErrno(e);
        const bool winsock = (w >= 10004 && w <= 10107) || (w >= 11001 && w <= 11004);
        EXPECT_TRUE(winsock) << "errno " << e << " gives " << w;
    }
}

} // namespace
} // namespace platform
