// The EHLO reply as the submission dialogue reads it: received chunks of fuzzed sizes, split
// into lines, held to the bounds of one reply, and each complete reply parsed for the server's
// extensions. Besides memory errors: no reply gathered goes past kMaxReplyLines lines or
// kMaxReplyBytes bytes; the verdict turns exactly on the line that goes past; the mechanisms
// found are upper case, without blanks, each once; and STARTTLS is found only when a line
// after the first says it.
#include "FuzzCheck.h"

#include "mail/Capabilities.h"
#include "mail/ReplyReader.h"

using mail::ReplyBounds;
using mail::ReplyReader;

namespace
{

bool isContinuation(const QByteArray& line)
{
    return line.size() >= 4 && line.at(3) == '-';
}

void checkParsed(const QByteArrayList& reply)
{
    const mail::Capabilities caps = mail::parseEhloReply(reply);
    for (qsizetype i = 0; i < caps.authMechanisms.size(); ++i) {
        const QByteArray& m = caps.authMechanisms.at(i);
        FUZZ_CHECK(!m.isEmpty());
        FUZZ_CHECK(m == m.toUpper());
        FUZZ_CHECK(!m.contains(' '));
        FUZZ_CHECK(caps.authMechanisms.indexOf(m) == i);
    }
    if (caps.startTls) {
        bool said = false;
        for (qsizetype i = 1; i < reply.size(); ++i)
            said = said || reply.at(i).toUpper().contains("STARTTLS");
        FUZZ_CHECK(said);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    ReplyReader reader;
    ReplyBounds bounds;
    QByteArrayList reply;
    qsizetype replyBytes = 0;
    while (in.remaining_bytes() > 0) {
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, 600);
        const std::string chunk = in.ConsumeBytesAsString(n);
        reader.append(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        for (int guard = 0; guard < 10000; ++guard) {
            QByteArray line;
            const ReplyReader::Result r = reader.next(line);
            if (r == ReplyReader::Result::NeedMore)
                break;
            if (r == ReplyReader::Result::Overlong) {
                reply.clear();
                replyBytes = 0;
                bounds.clear();
                continue;
            }
            const bool final = !line.isEmpty() && !isContinuation(line);
            const ReplyBounds::Verdict verdict = bounds.take(line, final);
            reply.append(line);
            replyBytes += line.size() + 2;
            const bool past = reply.size() > mail::kMaxReplyLines || replyBytes > mail::kMaxReplyBytes;
            FUZZ_CHECK((verdict != ReplyBounds::Verdict::Within) == past);
            if (verdict == ReplyBounds::Verdict::TooManyLines)
                FUZZ_CHECK(reply.size() == mail::kMaxReplyLines + 1);
            if (past) { // the dialogue ends here; a new one starts from nothing
                reply.clear();
                replyBytes = 0;
                continue;
            }
            if (final) {
                checkParsed(reply);
                reply.clear();
                replyBytes = 0;
            }
        }
        FUZZ_CHECK(reply.size() <= mail::kMaxReplyLines);
        FUZZ_CHECK(replyBytes <= mail::kMaxReplyBytes);
    }
    return 0;
}
