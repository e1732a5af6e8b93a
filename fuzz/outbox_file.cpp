// The outbox file reader on fuzzed file contents. Besides memory errors: a file it takes is
// one it would write itself (written again, it reads back as the same message and the same
// bytes); a file it refuses carries a reason; no prefix of a taken file is taken (a file cut
// short is never read as a shorter message).
#include "FuzzCheck.h"

#include "delivery/Outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    delivery::Damage why = delivery::Damage::None;
    const std::optional<delivery::Message> m = delivery::parse(bytes, &why);
    if (!m) {
        FUZZ_CHECK(why != delivery::Damage::None);
        FUZZ_CHECK(!delivery::damageText(why).isEmpty());
        return 0;
    }
    FUZZ_CHECK(why == delivery::Damage::None);
    FUZZ_CHECK(m->part >= 1 && m->part <= m->parts);
    FUZZ_CHECK(!m->chain.isEmpty());
    const QByteArray again = delivery::serialize(*m);
    const std::optional<delivery::Message> back = delivery::parse(again);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *m);
    FUZZ_CHECK(delivery::serialize(*back) == again);
    // Cut anywhere before its end, the file is refused, as "truncated" when the cut falls
    // after its first line began.
    for (const qsizetype cut : {again.size() - 1, again.size() / 2, qsizetype(1)}) {
        if (cut <= 0 || cut >= again.size())
            continue;
        delivery::Damage cutWhy = delivery::Damage::None;
        FUZZ_CHECK(!delivery::parse(again.left(cut), &cutWhy));
        FUZZ_CHECK(cutWhy == delivery::Damage::Truncated);
    }
    return 0;
}
