#include "mail/Capabilities.h"

namespace mail
{

bool Capabilities::offersAuth(QByteArrayView mechanism) const
{
    for (const QByteArray& m : authMechanisms)
        if (m.compare(mechanism, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Capabilities parseEhloReply(const QByteArrayList& lines)
{
    Capabilities caps;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // "250-KEYWORD params" or "250 KEYWORD params": the text after the code and its mark.
        if (line.size() < 5)
            continue;
        const QByteArrayList words = line.mid(4).simplified().toUpper().split(' ');
        if (words.isEmpty())
            continue;
        QByteArray keyword = words.first();
        QByteArrayList params = words.mid(1);
        if (keyword.startsWith("AUTH=")) {
            params.prepend(keyword.mid(5));
            keyword = "AUTH";
        }
        if (keyword == "STARTTLS") {
            caps.startTls = true;
        } else if (keyword == "AUTH") {
            for (const QByteArray& p : params)
                if (!p.isEmpty() && !caps.authMechanisms.contains(p))
                    caps.authMechanisms.append(p);
        } else if (keyword == "SIZE") {
            caps.sizeGiven = true;
            bool ok = false;
            const qint64 limit = params.value(0).toLongLong(&ok);
            caps.sizeLimit = ok && limit > 0 ? limit : 0;
        } else if (keyword == "8BITMIME") {
            caps.eightBitMime = true;
        } else if (keyword == "SMTPUTF8") {
            caps.smtpUtf8 = true;
        } else if (keyword == "PIPELINING") {
            caps.pipelining = true;
        } else if (keyword == "DSN") {
            caps.dsn = true;
        }
    }
    return caps;
}

} // namespace mail
