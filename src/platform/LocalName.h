// This machine's names as the greeting of a mail dialogue uses them: its fully qualified name
// and the address of a connection's local end. Nothing here asks the network: the name is
// found in the host name itself or in the hosts file, so a greeting never waits on DNS.
#pragma once

#include "platform/SocketLibrary.h"

#include <QByteArray>
#include <QByteArrayView>

namespace platform
{

// The fully qualified name of `hostName`: the name itself when it has a dot (and is no dotted
// address), else the first name with a dot on a hosts-file line that names `hostName` (as
// Debian writes "127.0.1.1 vm.example.org vm"); empty when neither gives one.
QByteArray fullyQualifiedName(const QByteArray& hostName, QByteArrayView hostsFile);
// The same with this system's /etc/hosts (read once per process).
QByteArray localFullyQualifiedName(const QByteArray& hostName);

// The local address of a connected IPv4 socket as dotted text; empty on failure.
QByteArray localAddressText(SOCKET socket);

} // namespace platform
