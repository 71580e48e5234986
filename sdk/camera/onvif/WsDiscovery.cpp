/*
 * Finds ONVIF video transmitters on an IPv4 network with WS-Discovery. probe sends a Probe
 * datagram to a multicast or unicast address and collects ProbeMatches answers until its wait time
 * runs out. Each datagram goes through readProbeMatches, which parses it with the SoapXml helpers
 * and keeps it only when RelatesTo names this probe's message ID. Every ProbeMatch in it becomes a
 * DiscoveredDevice. Devices are merged across datagrams by endpoint address, and the limits in
 * ProbeOptions bound each answer's size and the number of devices kept.
 */
#include "WsDiscovery.h"

#include "SoapXml.h"
#include "WsSecurity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace onvif::discovery {

namespace {

constexpr const char* kWsd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
// The receive buffer's size and the largest datagram readProbeMatches accepts.
constexpr size_t kMaxDatagram = 65536;

// Splits on any whitespace and keeps at most maxWords, dropping the rest without error.
std::vector<std::string> words(const std::string& s, size_t maxWords) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w && out.size() < maxWords) out.push_back(w);
    return out;
}

// Lays out 16 bytes of a fresh nonce as a random UUID in 8-4-4-4-12 hex form, forcing the version
// digit to 4 and the variant's top bits to binary 10 through 8 | (byte & 3).
std::string uuid() {
    const std::string b = wsse::newNonce();
    char buf[64]; // 36 characters; room for what the format could write
    auto u = [&](int i) { return unsigned(uint8_t(b[size_t(i)])); };
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-4%01x%02x-%01x%01x%02x-%02x%02x%02x%02x%02x%02x", u(0), u(1), u(2),
                  u(3), u(4), u(5), u(6) & 0x0f, u(7), 8 | (u(8) & 3), u(8) >> 4, u(9), u(10), u(11), u(12), u(13), u(14), u(15));
    return buf;
}

}  // namespace

// Returns "" when scope doesn't start with prefix. After the prefix, each % followed by two hex
// digits is decoded to its byte, and any other % is kept as is; the name prefix followed by
// My%20Cam gives "My Cam".
std::string scopeValue(const std::string& scope, const std::string& prefix) {
    if (scope.rfind(prefix, 0) != 0) return "";
    std::string v = scope.substr(prefix.size()), out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(uint8_t(v[i + 1])) && std::isxdigit(uint8_t(v[i + 2]))) {
            out += char(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    }
    // Only printable text goes on.
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return uint8_t(c) < 0x20; }), out.end());
    return out;
}

namespace {

// The IPv4 address of an interface given by name or address.
bool interfaceAddress(const std::string& iface, in_addr& out) {
    // A dotted address is used directly; otherwise the first IPv4 address of the interface with
    // that name is taken. Once getifaddrs succeeds, its list is freed on every path.
    if (inet_pton(AF_INET, iface.c_str(), &out) == 1) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && iface == i->ifa_name) {
            out = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

// Asks only for devices of type NetworkVideoTransmitter; the message ID is escaped because it goes
// into element text.
std::string probeMessage(const std::string& messageId) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"") +
           kWsd + "\" xmlns:dn=\"" + kNetwork +
           "\"><s:Header><a:MessageID>" + xml::escape(messageId) +
           "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
           "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
}

// Fails the whole datagram when it is too big, not a SOAP envelope, an answer to another probe or
// breaks a Reader bound. A single match without an endpoint or an http(s) XAddr is only skipped.
Result<std::vector<DiscoveredDevice>> readProbeMatches(const std::string& datagram, const std::string& messageId,
                                                       const Limits& limits) {
    using R = Result<std::vector<DiscoveredDevice>>;
    if (datagram.size() > kMaxDatagram) return R::fail(ErrorCode::BadAnswer, "datagram too large");
    xml::Answer a;
    if (auto e = xml::parseEnvelope(datagram, limits, a)) return R::fail(e);
    xml::Reader r(limits);
    if (r.text(xml::child(a.header, "RelatesTo")) != messageId)
        return R::fail(ErrorCode::NotOnvif, "not an answer to this probe");
    pugi::xml_node matches = xml::child(a.body, "ProbeMatches");
    if (!matches) return R::fail(ErrorCode::NotOnvif, "not a ProbeMatches message");
    std::vector<DiscoveredDevice> out;
    size_t n = 0;
    for (pugi::xml_node m : matches.children()) {
        // Past maxDiscoveryAnswers, count fails the reader, so the remaining matches are skipped
        // and the datagram fails after the loop.
        if (xml::localName(m) != "ProbeMatch" || !r.count(n, limits.maxDiscoveryAnswers, "probe matches")) continue;
        DiscoveredDevice d;
        d.endpoint = r.text(xml::path(m, {"EndpointReference", "Address"}));
        const std::string xaddrs = r.uri(xml::child(m, "XAddrs"));
        // At most 8 transport addresses are read, and only http and https ones kept.
        for (auto& x : words(xaddrs, 8))
            if (x.rfind("http://", 0) == 0 || x.rfind("https://", 0) == 0) d.xaddrs.push_back(x);
        pugi::xml_node types = xml::child(m, "Types");
        for (auto& t : words(r.text(types), 16)) {
            // A qualified name: kept as "{namespace}Local" when its prefix is declared.
            const std::string ns = xml::namespaceOf(types, t);
            const auto colon = t.find(':');
            // With dn declared, dn:NetworkVideoTransmitter becomes the declared namespace in
            // braces followed by NetworkVideoTransmitter; an undeclared prefix leaves the word as
            // sent.
            d.types.push_back(ns.empty() ? t : "{" + ns + "}" + (colon == std::string::npos ? t : t.substr(colon + 1)));
        }
        // Scopes can be long lists: read under the address bound, as a whole.
        d.scopes = words(r.uri(xml::child(m, "Scopes")), 64);
        // When several scopes carry a name or hardware value, the last one wins; empty values
        // never overwrite.
        for (const auto& s : d.scopes) {
            if (auto v = scopeValue(s, "onvif://www.onvif.org/name/"); !v.empty()) d.name = v;
            if (auto v = scopeValue(s, "onvif://www.onvif.org/hardware/"); !v.empty()) d.hardware = v;
        }
        // Checked for each match, so a bound this match breaks stops the datagram before the
        // device is kept.
        if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
        if (d.endpoint.empty() || d.xaddrs.empty()) continue;
        out.push_back(std::move(d));
    }
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    return R{out, {}};
}

// When the wait ends, returns success with whatever was found, possibly nothing; errors come from
// setup or from both sends failing.
Result<std::vector<DiscoveredDevice>> probe(const ProbeOptions& options) {
    using R = Result<std::vector<DiscoveredDevice>>;
    in_addr target{};
    if (inet_pton(AF_INET, options.target.c_str(), &target) != 1)
        return R::fail(ErrorCode::Unreachable, "the probe's target is not an IPv4 address");
    in_addr local{};
    // With no interface, the socket binds to every local address.
    local.s_addr = htonl(INADDR_ANY);
    if (!options.interface.empty() && !interfaceAddress(options.interface, local))
        return R::fail(ErrorCode::Unreachable, "no IPv4 interface " + options.interface);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return R::fail(ErrorCode::Unreachable, std::string("socket: ") + std::strerror(errno));
    // The port stays 0, so the system picks a free one, and answers come back to it.
    sockaddr_in bindAddr{};
    bindAddr.sin_family = AF_INET;
    bindAddr.sin_addr = local;
    const bool multicast = IN_MULTICAST(ntohl(target.s_addr));
    if (multicast) {
        const unsigned char ttl = 1;  // the LAN only
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        // With a chosen interface, multicast leaves through it rather than the route the system
        // picks.
        if (local.s_addr != htonl(INADDR_ANY)) ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bindAddr), sizeof bindAddr) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return R::fail(ErrorCode::Unreachable, "bind: " + why);
    }
    // A fresh ID for each call, which answers must echo in RelatesTo.
    const std::string id = "urn:uuid:" + uuid();
    const std::string msg = probeMessage(id);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    to.sin_port = htons(options.port);
    std::vector<DiscoveredDevice> out;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + options.wait;
    int sent = 0, delivered = 0;
    std::string why;
    // Allocated once and reused for every receive.
    std::string buf(kMaxDatagram, '\0');
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The probe goes out at once and again 100 ms later.
        if (sent < 2 && now >= start + std::chrono::milliseconds(100 * sent)) {
            if (::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(msg.size()))
                ++delivered;
            else
                why = std::strerror(errno);
            ++sent;
            // Neither went out (no route for it, say): nothing can answer.
            if (sent == 2 && delivered == 0) {
                ::close(fd);
                return R::fail(ErrorCode::Unreachable, "the probe could not be sent: " + why);
            }
        }
        if (now >= deadline) break;
        auto next = deadline;
        // Poll wakes at the earlier of the deadline and the second send time, at least 1 ms ahead
        // so the wait never rounds down to zero.
        if (sent < 2) next = std::min(next, start + std::chrono::milliseconds(100 * sent));
        const int ms = int(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
        pollfd p{fd, POLLIN, 0};
        // A timeout or a poll error loops back to the send and deadline checks.
        if (::poll(&p, 1, ms) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        // Each datagram is checked on its own against this probe's ID and the limits.
        auto found = readProbeMatches(std::string(buf.data(), size_t(n)), id, options.limits);
        if (!found.ok()) continue;  // not ours, or not readable: dropped
        char addr[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
        for (auto& d : found.value) {
            // A device that answers both probes, or in several datagrams, is kept once with the
            // address of its first sender, and the total stays within maxDiscoveryAnswers.
            const bool known = std::any_of(out.begin(), out.end(), [&](const DiscoveredDevice& o) { return o.endpoint == d.endpoint; });
            if (known || out.size() >= options.limits.maxDiscoveryAnswers) continue;
            d.from = addr;
            out.push_back(std::move(d));
        }
    }
    ::close(fd);
    return R{out, {}};
}

}  // namespace onvif::discovery
