// Whether the local network and the internet can be reached, from the machine's interfaces and
// routes: the local network when a non-loopback interface is up and running with an IPv4 address or
// an IPv6 address beyond its own link (a link-local IPv6 address comes with every interface, wired
// or not); the internet when a default route (IPv4 or IPv6, not through loopback) exists. Nothing
// here knows the medium (cable or radio). An object reads the machine's answer unless it was made
// on another source (a program that simulates a network, or a test). Any thread.
#pragma once

#include <functional>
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
    // Where the answer comes from.
    using Source = std::function<ReachabilityStatus()>;
    // `source`: none, the machine's (machine()).
    explicit Reachability(Source source = {});

    // The answer now.
    ReachabilityStatus current() const;
    // The machine's answer now, from its interfaces and routes.
    static ReachabilityStatus machine();

    // The rules, on the kernel's text tables (/proc/net/route, /proc/net/ipv6_route).
    static bool hasDefaultRouteV4(const std::string& procNetRoute);
    static bool hasDefaultRouteV6(const std::string& procNetIpv6Route);
    // Whether an interface with these flags (IFF_*) and this address (sockaddr_in or sockaddr_in6)
    // reaches a local network.
    static bool reachesLocalNetwork(unsigned flags, const struct sockaddr* address);
    // Names of the interfaces that reach a local network now (one entry per address).
    static std::vector<std::string> activeInterfaces();

private:
    Source m_source;
};

} // namespace rt
