/*
 * Checks two lookups on made-up data: cutting a list of interfaces down to the wanted addresses,
 * and finding the default route's interface in a routing table given as text. Each filter flag is
 * tried alone on the same machine and then with the others, so a row shows just what that flag
 * removes. The expected lists also fix the order, which follows the interfaces and the addresses
 * within them.
 */
#include "app/core/net/local_interfaces.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::net;

namespace {

TEST(LocalInterfacesTest, EachFilterLeavesOutOnlyWhatItNames) {
    const QHostAddress lan(QStringLiteral("192.168.1.20"));
    const QHostAddress linkLocal(QStringLiteral("169.254.3.4"));
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    const QHostAddress onDummy(QStringLiteral("127.0.0.9")); // a loopback address on a plain interface
    const QHostAddress down(QStringLiteral("10.0.0.5"));
    // The flags after the name are up, then loopback. ::1 and fe80::1 appear in no expected list,
    // since IPv6 addresses are dropped whatever the filter says.
    const QList<ListedInterface> machine = {
        {QStringLiteral("lo"), true, true, {loopback, QHostAddress(QStringLiteral("::1"))}},
        {QStringLiteral("wlan0"), true, false, {QHostAddress(QStringLiteral("fe80::1")), lan, linkLocal}},
        {QStringLiteral("dummy0"), true, false, {onDummy}},
        {QStringLiteral("eth0"), false, false, {down}},
    };
    const InterfaceAddress lo{QStringLiteral("lo"), loopback};
    const InterfaceAddress wlan{QStringLiteral("wlan0"), lan};
    const InterfaceAddress wlanLink{QStringLiteral("wlan0"), linkLocal};
    const InterfaceAddress dummy{QStringLiteral("dummy0"), onDummy};
    const InterfaceAddress eth{QStringLiteral("eth0"), down};
    const std::vector<std::tuple<const char*, InterfaceFilter, QList<InterfaceAddress>>> cases = {
        {"every IPv4 address", {}, {lo, wlan, wlanLink, dummy, eth}},
        {"up only", {.upOnly = true}, {lo, wlan, wlanLink, dummy}},
        {"no loopback interface", {.noLoopbackInterface = true}, {wlan, wlanLink, dummy, eth}},
        {"no loopback address", {.noLoopbackAddress = true}, {wlan, wlanLink, eth}},
        {"no link-local", {.noLinkLocal = true}, {lo, wlan, dummy, eth}},
        {"all at once", {true, true, true, true}, {wlan}},
    };
    for (const auto& [what, filter, expected] : cases)
        EXPECT_EQ(filtered(machine, filter), expected) << what;
}

} // namespace

namespace {

TEST(LocalInterfacesTest, TheDefaultRouteIsTheUpRouteToAnywhereOfTheLowestMetric) {
    const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {head + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         QStringLiteral("eth0")},
        // Two defaults: the lower metric wins, whichever comes first.
        {head + "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         QStringLiteral("enp3s0")},
        // A route that is down, or one to a network, is no default.
        {head + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
         std::nullopt},
        {head, std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const auto& [table, expected] : cases)
        EXPECT_EQ(defaultRouteInterfaceIn(table), expected) << table.toStdString();
}

} // namespace
