#include "platform/LargeBuffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform
{

QByteArray largeBuffer(qsizetype size)
{
    QByteArray buffer(size, Qt::Uninitialized);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    constexpr qsizetype kWorthIt = qsizetype(8) << 20; // four large pages
    if (size >= kWorthIt) {
        // Only the large pages wholly inside the buffer; the advice is a hint, its failure harmless.
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        const std::uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
        const std::uintptr_t to = (begin + std::uintptr_t(size)) & ~(kLargePage - 1);
        if (to > from)
            (void)::madvise(buffer.data() + (from - begin), to - from, MADV_HUGEPAGE);
    }
#endif
    return buffer;
}

} // namespace platform
