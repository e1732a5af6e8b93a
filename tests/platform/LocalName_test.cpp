// This machine's fully qualified name as EHLO says it, found without asking the network.
#include "platform/LocalName.h"

#include <gtest/gtest.h>

using platform::fullyQualifiedName;

namespace
{

// Both the host name and the hosts file's text are passed in as bytes, so the rows depend on
// neither the name nor the hosts file of the machine running them.
TEST(LocalName, FullyQualifiedNameFromTheNameOrTheHostsFile)
{
    const QByteArray debianHosts = "127.0.0.1\tlocalhost\n"
                                   "127.0.1.1\tvm.example.org vm\n"
                                   "::1     localhost ip6-localhost ip6-loopback\n";
    const struct {
        const char* name;
        QByteArray host;
        QByteArray hosts;
        QByteArray expected;
    } rows[] = {
        {"alreadyQualified", "mx1.example.jp", {}, "mx1.example.jp"},
        {"debianLine", "vm", debianHosts, "vm.example.org"},
        {"caseDiffers", "VM", debianHosts, "vm.example.org"},
        {"aliasFirst", "box", "10.0.0.5 box box.lan.example\n", "box.lan.example"},
        {"commented", "vm", "#127.0.1.1 vm.example.org vm\n", {}},
        {"commentAfter", "vm", "127.0.1.1 vm # vm.example.org\n", {}},
        {"otherHostOnly", "vm", "127.0.1.1 other.example.org other\n", {}},
        {"bareNameOnly", "vm", "127.0.1.1 vm\n", {}},
        {"prefixIsNotTheName", "vm", "127.0.1.1 vmware.example.org vmware\n", {}},
        {"dottedAddressIsNoName", "192.0.2.1", {}, {}},
        {"trailingDot", "vm.", {}, {}},
        {"empty", {}, debianHosts, {}},
    };
    // EXPECT rather than ASSERT, so a failing row does not hide the ones after it.
    for (const auto& r : rows)
        EXPECT_EQ(fullyQualifiedName(r.host, r.hosts), r.expected) << r.name;
}

} // namespace
