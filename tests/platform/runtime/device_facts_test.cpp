/*
 * Tests rt::DeviceFacts and rt::Reachability. DeviceFacts is checked for a non-empty name and
 * model and for how its system version, which can be overwritten, reads as a number. Reachability
 * is checked through pure functions: default-route detection on route table text in the kernel's
 * IPv4 and IPv6 layouts, and local-network rules on interface flags and addresses. One further
 * test checks that an injected status source is answered as given and that the machine's own
 * answer can be taken.
 */
#include "platform/runtime/DeviceFacts.h"
#include "platform/runtime/Reachability.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

TEST(DeviceFacts, SystemVersionIsASettingReadAsANumber) {
    auto& d = rt::DeviceFacts::current();
    EXPECT_FALSE(d.name().empty());
    EXPECT_FALSE(d.model().empty());
    // The setter below changes the object that current() returns, so the old version is kept here
    // and put back at the end.
    auto old = d.systemVersion();
    EXPECT_GE(d.systemVersionNumber(), 7.0);
    // "6.1.3" has two dots, yet it must still read as a number below 7.
    d.setSystemVersion("6.1.3");
    EXPECT_LT(d.systemVersionNumber(), 7.0);
    d.setSystemVersion("8.4");
    EXPECT_DOUBLE_EQ(d.systemVersionNumber(), 8.4);
    d.setSystemVersion(old);
}

TEST(Reachability, DefaultRouteRulesOnKernelTables) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // The destination 00000000 with flags 0003 (up and gateway) counts as a default route.
    EXPECT_TRUE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"));
    // A route with a nonzero destination and mask is a network route, not a default one.
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"));
    // Flags 0002 lack the up bit, so the route is ignored.
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n")); // not up
    // Text with only a header, or empty text, finds no route.
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(header));
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(""));
    const std::string zero(32, '0');
    // IPv6 lines are space-separated, with a zero destination and prefix length 00; this route has
    // a link-local gateway on eth0.
    EXPECT_TRUE(rt::Reachability::hasDefaultRouteV6(zero + " 00 " + zero +
                                                    " 00 fe800000000000000000000000000001 "
                                                    "00000400 00000001 00000000 00450003 eth0\n"));
    // This line also has a zero destination, but it differs in gateway, metric, flags and
    // interface, and it must not count.
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV6(zero + " 00 " + zero + " 00 " + zero +
                                                     " ffffffff 00000001 00000000 00200200 lo\n"));
}

TEST(Reachability, AnswersFromItsSourceElseTheMachine) {
    // The injected source's answer is returned as it is, without consulting the machine.
    const rt::Reachability given([] { return rt::ReachabilityStatus{true, false}; });
    auto s = given.current();
    EXPECT_TRUE(s.localNetwork);
    EXPECT_FALSE(s.internet);
    (void)rt::Reachability().current(); // the machine's own answer; any value is fine
}

// Which addresses of an interface reach a local network: any IPv4 one, and IPv6 beyond the link
// (every interface that is up has a link-local IPv6 address, connected or not); never loopback, and
// never an interface that is down or has no carrier.
TEST(Reachability, LocalNetworkRulesOnAddresses) {
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // inet_pton writes the binary address into the zero-initialised struct; only the family
        // and address are set.
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    };
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return a;
    };
    // An interface needs both flags: up alone means no carrier, and running without up means down.
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    struct Case {
        const char* what;
        unsigned flags;
        bool v6;
        const char* address;
        bool local;
    };
    for (const Case& c : {
             Case{"wired or radio IPv4", upRunning, false, "192.168.1.20", true},
             Case{"IPv4 without carrier", IFF_UP, false, "192.168.1.20", false},
             Case{"IPv4 down", IFF_RUNNING, false, "10.0.0.2", false},
             Case{"loopback", upRunning | IFF_LOOPBACK, false, "127.0.0.1", false},
             Case{"global IPv6", upRunning, true, "2001:db8::5", true},
             Case{"unique local IPv6", upRunning, true, "fd12:3456::5", true},
             Case{"link-local IPv6 only", upRunning, true, "fe80::1", false},
             Case{"IPv6 loopback", upRunning | IFF_LOOPBACK, true, "::1", false},
         }) {
        if (c.v6) {
            auto a = v6(c.address);
            // The family-specific struct is passed as a generic sockaddr, so the function must go
            // by its family to read the address.
            EXPECT_EQ(rt::Reachability::reachesLocalNetwork(c.flags, reinterpret_cast<sockaddr*>(&a)), c.local) << c.what;
        } else {
            auto a = v4(c.address);
            EXPECT_EQ(rt::Reachability::reachesLocalNetwork(c.flags, reinterpret_cast<sockaddr*>(&a)), c.local) << c.what;
        }
    }
    // A null address gives false.
    EXPECT_FALSE(rt::Reachability::reachesLocalNetwork(upRunning, nullptr));
}
