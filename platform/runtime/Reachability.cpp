/*
 * Reports whether the machine has a local network and a route to the internet, from an injected
 * source when one is given, else from the interface list and the kernel's /proc routing tables.
 * Nothing is sent. An up default route counts as internet, and an up, running, non-loopback
 * address counts as a local network. The table parsers take text, so they can be fed fixed input.
 */
#include "platform/runtime/Reachability.h"

#include "platform/runtime/Files.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <sstream>

namespace rt {

Reachability::Reachability(Source source) : m_source(std::move(source)) {}

ReachabilityStatus Reachability::current() const { return m_source ? m_source() : machine(); }

bool Reachability::hasDefaultRouteV4(const std::string& table) {
    std::istringstream in(table);
    std::string line;
    // /proc/net/route starts with a column header; ipv6_route has none, so it skips nothing.
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        if (iface == "lo") continue;
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        // Fields are hex: a default route has destination and mask 00000000, and flags such as
        // 0003 have RTF_UP (0x1) set.
        if (dest == "00000000" && mask == "00000000" && (fl & 0x1 /* RTF_UP */)) return true;
    }
    return false;
}

bool Reachability::hasDefaultRouteV6(const std::string& table) {
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dest, destLen, src, srcLen, next, metric, refcnt, use, flags, iface;
        if (!(f >> dest >> destLen >> src >> srcLen >> next >> metric >> refcnt >> use >> flags >> iface))
            continue;
        if (iface == "lo") continue;
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        bool reject = fl & 0x0200; // RTF_REJECT
        // The default IPv6 route is :: with prefix length 00 (hex). A route that is up but
        // rejecting does not count.
        if (dest == std::string(32, '0') && destLen == "00" && (fl & 0x1) && !reject) return true;
    }
    return false;
}

bool Reachability::reachesLocalNetwork(unsigned flags, const sockaddr* address) {
    if (!address || (flags & IFF_LOOPBACK)) return false;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING)) return false;
    if (address->sa_family == AF_INET) return true;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // Link-local (fe80::/10), loopback and unspecified addresses do not count as a network. An
        // interface entry without an address was already answered false above.
        return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    return false;
}

std::vector<std::string> Reachability::activeInterfaces() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (reachesLocalNetwork(a->ifa_flags, a->ifa_addr)) out.push_back(a->ifa_name);
    ::freeifaddrs(list);
    return out;
}

ReachabilityStatus Reachability::machine() {
    ReachabilityStatus s;
    s.localNetwork = !activeInterfaces().empty();
    // Each table is read up to 1 MiB. A missing file reads as empty, and so as no route.
    bool route = hasDefaultRouteV4(Files::readFile("/proc/net/route", 1u << 20).value_or("")) ||
                 hasDefaultRouteV6(Files::readFile("/proc/net/ipv6_route", 1u << 20).value_or(""));
    s.internet = route;
    return s;
}

} // namespace rt
