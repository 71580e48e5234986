#include "platform/runtime/DeviceFacts.h"
#include "platform/runtime/Reachability.h"

#include <gtest/gtest.h>

TEST(DeviceFacts, SystemVersionIsASettingReadAsANumber) {
    auto& d = rt::DeviceFacts::current();
    EXPECT_FALSE(d.name().empty());
    EXPECT_FALSE(d.model().empty());
    auto old = d.systemVersion();
    EXPECT_GE(d.systemVersionNumber(), 7.0);
    d.setSystemVersion("6.1.3");
    EXPECT_LT(d.systemVersionNumber(), 7.0);
    d.setSystemVersion("8.4");
    EXPECT_DOUBLE_EQ(d.systemVersionNumber(), 8.4);
    d.setSystemVersion(old);
}

TEST(Reachability, DefaultRouteRulesOnKernelTables) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    EXPECT_TRUE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"));
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(
        header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n")); // not up
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(header));
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV4(""));
    const std::string zero(32, '0');
    EXPECT_TRUE(rt::Reachability::hasDefaultRouteV6(zero + " 00 " + zero +
                                                    " 00 fe800000000000000000000000000001 "
                                                    "00000400 00000001 00000000 00450003 eth0\n"));
    EXPECT_FALSE(rt::Reachability::hasDefaultRouteV6(zero + " 00 " + zero + " 00 " + zero +
                                                     " ffffffff 00000001 00000000 00200200 lo\n"));
}

TEST(Reachability, AnOverrideAnswersUntilCleared) {
    rt::Reachability::setOverrideForTesting(rt::ReachabilityStatus{true, false});
    auto s = rt::Reachability::current();
    EXPECT_TRUE(s.localNetwork);
    EXPECT_FALSE(s.internet);
    rt::Reachability::setOverrideForTesting(std::nullopt);
    (void)rt::Reachability::current(); // the machine's own answer; any value is fine
}
