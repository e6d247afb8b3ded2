/*
 * Checks two classifiers by table: one gives a host address its scope, the other gives an
 * interface a kind from its name and address. The same loop that checks the scope also holds
 * isLocalAddress to it, so an address is local exactly when its scope is not elsewhere. The rows
 * sit at the edges of the ranges and on names that could fit several kinds, where a slightly wrong
 * mask or pattern shows first.
 */
#include "app/core/net/local_addresses.h"

#include <gtest/gtest.h>

#include <vector>

using namespace parvolan::net;

namespace {

TEST(LocalAddressesTest, EachAddressFormHasItsScope) {
    using S = AddressScope;
    const std::vector<std::pair<const char*, AddressScope>> cases = {
        // IPv4, at and just past each range's edges.
        {"127.0.0.1", S::loopback},           {"127.255.255.254", S::loopback},
        {"169.254.0.1", S::linkLocal},        {"169.254.169.254", S::linkLocal}, // cloud metadata
        {"169.255.0.1", S::elsewhere},        {"10.0.0.0", S::privateRange},
        {"10.255.255.255", S::privateRange},  {"11.0.0.1", S::elsewhere},
        {"172.16.0.1", S::privateRange},      {"172.31.255.254", S::privateRange},
        {"172.15.255.255", S::elsewhere},     {"172.32.0.1", S::elsewhere},
        {"192.168.1.20", S::privateRange},    {"192.169.0.1", S::elsewhere},
        {"100.64.0.1", S::sharedRange},       {"100.127.255.255", S::sharedRange},
        {"100.63.255.255", S::elsewhere},     {"100.128.0.1", S::elsewhere},
        {"8.8.8.8", S::elsewhere},            {"0.0.0.0", S::elsewhere},
        {"255.255.255.255", S::elsewhere},
        // IPv6.
        {"::1", S::loopback},                 {"fe80::1", S::linkLocal},
        {"febf::1", S::linkLocal},            {"fec0::1", S::elsewhere},
        {"fe80::1%eth0", S::linkLocal},       {"fd12:3456::1%2", S::privateRange},
        {"fc00::1", S::privateRange},         {"fdff::1", S::privateRange},
        {"fe00::1", S::elsewhere},            {"2001:db8::1", S::elsewhere},
        {"::", S::elsewhere},
        // IPv4 written as IPv6 is judged as IPv4.
        {"::ffff:127.0.0.1", S::loopback},    {"::ffff:169.254.1.1", S::linkLocal},
        {"::ffff:192.168.1.2", S::privateRange}, {"::ffff:100.64.0.9", S::sharedRange},
        {"::ffff:8.8.8.8", S::elsewhere},
        // Not an address at all.
        {"", S::elsewhere},                   {"garbage", S::elsewhere},
    };
    for (const auto& [text, scope] : cases) {
        // Text that does not parse gives a null address, which must come out as elsewhere and not
        // as local.
        const QHostAddress address(QString::fromLatin1(text));
        EXPECT_EQ(addressScope(address), scope) << text;
        EXPECT_EQ(isLocalAddress(address), scope != S::elsewhere) << text;
    }
}

TEST(LocalAddressesTest, NamesTheKindOfEachInterface) {
    using K = InterfaceKind;
    // A private address outside the hotspot networks below, so in the rows that use it the name
    // decides.
    const char* const home = "192.168.1.20";
    // Several rows guard the precedence between kinds: swlan0 contains "wlan" but is a hotspot,
    // and p2p-wlan0-0 contains it too but is other. wlan0 is wifi on the home address and a
    // hotspot on 192.168.43.7. MyWWAN shows that case does not matter and that some names match in
    // the middle.
    const std::vector<std::tuple<const char*, const char*, InterfaceKind>> cases = {
        {"wlp2s0", home, K::wifi},           {"wlan0", home, K::wifi},
        {"Wi-Fi", home, K::wifi},            {"en0", home, K::ethernet},
        {"enp3s0", home, K::ethernet},       {"eth0", home, K::ethernet},
        {"bridge100", home, K::hotspot},     {"ap0", home, K::hotspot},
        {"swlan0", home, K::hotspot},        {"usb0", home, K::hotspot},
        {"rndis0", home, K::hotspot},        {"my-softap", home, K::hotspot},
        // A hotspot's network makes a hotspot of any interface on it.
        {"wlan0", "192.168.43.7", K::hotspot}, {"eth1", "10.155.3.2", K::hotspot},
        {"rmnet0", "100.64.1.2", K::mobile}, {"MyWWAN", home, K::mobile},
        {"v4-rmnet", home, K::mobile},       {"tun0", home, K::tunnel},
        {"tailscale0", home, K::tunnel},     {"wg0", home, K::tunnel},
        {"utun3", home, K::tunnel},          {"docker0", "172.17.0.1", K::virtualLink},
        {"veth3f2a1b", home, K::virtualLink}, {"br-5c1d", home, K::virtualLink},
        {"virbr0", home, K::virtualLink},    {"p2p-wlan0-0", "192.168.49.1", K::other},
        {"lo", "127.0.0.1", K::other},
        // The anchored names only at the start.
        {"enwg0", home, K::ethernet},        {"eth-tap", home, K::ethernet},
    };
    for (const auto& [name, address, kind] : cases)
        EXPECT_EQ(interfaceKind(QString::fromLatin1(name), QString::fromLatin1(address)), kind) << name << " " << address;
}

} // namespace
