/*
 * Derives a dotted host name by text matching alone and reads a socket's local IPv4 address from
 * the system. The name search takes the hosts text as an argument, and a thin wrapper supplies
 * /etc/hosts from a function-local static. Either path reports failure as an empty array.
 */
#include "platform/LocalName.h"

#include <QByteArrayList>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform
{

namespace
{

bool isQualified(const QByteArray& name)
{
    if (!name.contains('.') || name.endsWith('.') || name.startsWith('.'))
        return false;
    // A dotted address is no name.
    for (const char c : name)
        if ((c < '0' || c > '9') && c != '.')
            return true;
    return false;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray fullyQualifiedName(const QByteArray& hostName, QByteArrayView hostsFile)
{
    if (hostName.isEmpty())
        return {};
    if (isQualified(hostName))
        return hostName;
    const QByteArray text = hostsFile.toByteArray();
    for (QByteArray line : text.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        QByteArrayList names;
        for (const QByteArray& f : line.simplified().split(' '))
            if (!f.isEmpty())
                names.append(f);
        if (names.size() < 2)
            continue;
        // The line is this host's when one of its names is the host name or begins with it
        // and a dot.
        bool named = false;
        for (qsizetype i = 1; i < names.size(); ++i) {
            const QByteArray& n = names[i];
            // The size test keeps at() in range. For host "vm", "vm.example.org" matches but
            // "vmx.example.org" does not.
            named = named || sameName(n, hostName) ||
                    (n.size() > hostName.size() && n.at(hostName.size()) == '.' &&
                     sameName(n.first(hostName.size()), hostName));
        }
        if (!named)
            continue;
        // The name returned need not be the one that matched; without a qualified name here, the
        // search goes on to later lines.
        for (qsizetype i = 1; i < names.size(); ++i)
            if (isQualified(names[i]))
                return names[i];
    }
    return {};
}

QByteArray localFullyQualifiedName(const QByteArray& hostName)
{
    // A failed open is kept as empty text for the whole process, and at most 1 MiB is read.
    static const QByteArray hosts = [] {
        QFile file(QStringLiteral("/etc/hosts"));
        return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
    }();
    return fullyQualifiedName(hostName, hosts);
}

QByteArray localAddressText(SOCKET socket)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // A socket of another family, such as IPv6, also ends here.
    if (::getsockname(int(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return {};
    return QByteArray(text);
}

} // namespace platform
