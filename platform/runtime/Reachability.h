// Whether the local network and the internet can be reached, from the machine's interfaces and
// routes: the local network when a non-loopback IPv4 interface is up and running; the internet
// when a default route (IPv4 or IPv6, not through loopback) exists. Tests may set the answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rt {

struct ReachabilityStatus {
    bool localNetwork = false;
    bool internet = false;
};

class Reachability {
public:
    static ReachabilityStatus current();
    static void setOverrideForTesting(std::optional<ReachabilityStatus> status);

    // The rules, on the kernel's text tables (/proc/net/route, /proc/net/ipv6_route).
    static bool hasDefaultRouteV4(const std::string& procNetRoute);
    static bool hasDefaultRouteV6(const std::string& procNetIpv6Route);
    // Names of non-loopback IPv4 interfaces that are up and running.
    static std::vector<std::string> activeIPv4Interfaces();
};

} // namespace rt
