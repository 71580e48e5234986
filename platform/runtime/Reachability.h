// Whether the local network and the internet can be reached, from the machine's interfaces and
// routes: the local network when a non-loopback interface is up and running with an IPv4 address or
// an IPv6 address beyond its own link (a link-local IPv6 address comes with every interface, wired
// or not); the internet when a default route (IPv4 or IPv6, not through loopback) exists. Nothing
// here knows the medium (cable or radio). Tests may set the answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sockaddr;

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
    // Whether an interface with these flags (IFF_*) and this address (sockaddr_in or sockaddr_in6)
    // reaches a local network.
    static bool reachesLocalNetwork(unsigned flags, const struct sockaddr* address);
    // Names of the interfaces that reach a local network now (one entry per address).
    static std::vector<std::string> activeInterfaces();
};

} // namespace rt
