/*
 * Opens one connection to a device and reports it as an id, a kind and a relay flag. IP and domain
 * records go straight to a TCP connect, with a domain resolved to its first IPv4 address. A P2P
 * record first requires the P2P server status to be 1. It then reads the device's status JSON,
 * tries a direct TCP connect to a public IPv4 address it names, and otherwise opens a P2P
 * connection by uuid.
 */
#include "sdk/protocol/channel/DeviceConnect.h"

#include "sdk/net/qxnet.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/base/Log.h"
#include "sdk/protocol/channel/ControlRules.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace control {

namespace {

int validPort(const std::string& text) {
    const int port = kry::intValue(text);
    // Values outside 1..65535 give 0, which callers treat as no usable port. For example, 70000
    // gives 0.
    return (port >= 1 && port <= 65535) ? port : 0;
}

bool isIPv4Text(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The public address and port a P2P device's status text names, if any.
void readStatus(const char* text, std::string& ip, std::string& port) {
    if (!text[0]) return;
    // Parsing with exceptions off turns malformed text into a non-object result, which the next
    // line rejects.
    const auto status = nlohmann::json::parse(text, nullptr, false);
    if (!status.is_object()) return;
    auto i = status.find("ip4address");
    if (i != status.end() && i->is_string()) ip = i->get<std::string>();
    auto p = status.find("wanport");
    if (p == status.end()) return;
    // wanport may be a number or a string. A string is normalised through intValue here, and its
    // range is checked later by validPort.
    if (p->is_number_integer())
        port = std::to_string(p->get<int64_t>());
    else if (p->is_string())
        port = std::to_string(kry::intValue(p->get<std::string>()));
}

DeviceConnection openP2P(qxnet& net, const DeviceInfo& info, int directTimeout) {
    DeviceConnection c;
    c.kind = kKindP2P;
    if (net.return_p2pserver_status() != 1) {
        c.id = -1;
        return c;
    }
    const std::string uuid = info.uuid();
    char addr[100] = {};
    char upnp[1024] = {};
    net.p2pserver_getStatus_uuid(uuid.c_str(), addr, sizeof addr, upnp, sizeof upnp);
    // The last byte is forced to 0 so the buffer is terminated whatever the status call wrote.
    upnp[sizeof upnp - 1] = 0;
    std::string ip, portText;
    readStatus(upnp, ip, portText);
    const int port = validPort(portText);
    // isIPv4Text rejects host names and IPv6 text, so only a dotted public IPv4 address with a
    // valid port gets a direct attempt.
    if (!ip.empty() && !isPrivateOrUnset(ip) && isIPv4Text(ip) && port) {
        const int id = net.ipserver_create_connect_host(ip.c_str(), port, directTimeout);
        if (id >= 1) {
            c.id = id;
            // Kind 3 is not kKindP2P, so DeviceLink sends on and closes this id through the
            // ipserver calls.
            c.kind = kKindP2PDirect;
            return c;
        }
    }
    // This runs when there is no usable public address or the direct connect fails.
    const int id = net.p2pserver_create_connect_uuid(uuid.c_str());
    if (id < 1) {
        c.id = -2;
        return c;
    }
    P2PConnStatus st;
    // relayed is set only when the status query succeeds; otherwise it stays false.
    if (net.p2pserver_get_conn_status(id, &st) == 1) c.relayed = st.relayed == 1;
    c.id = id;
    return c;
}

} // namespace

DeviceConnection openDeviceConnection(qxnet& net, const DeviceInfo& info, int kind, int directTimeout,
                                      int tcpTimeout, const char* logName) {
    if (kind == kKindP2P) return openP2P(net, info, directTimeout);
    DeviceConnection c;
    c.kind = kind;
    // -3 stands for every failure on this path: an empty domain, a failed lookup, an empty host, a
    // port of 0, or a failed TCP connect.
    c.id = -3;
    const int port = validPort(info.nPort());
    std::string host;
    if (kind == kKindIp) {
        host = info.ipaddr();
    } else {
        const std::string domain = info.domain();
        if (domain.empty()) return c;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(domain.c_str(), nullptr, &hints, &res) != 0 || !res) {
            kryLog(LogTag::Channel, "%s::domain<%s> lookup failed", logName, domain.c_str());
            return c;
        }
        char text[INET_ADDRSTRLEN] = {};
        // Only the first address returned is used. It is copied to text before the result list is
        // freed.
        const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        freeaddrinfo(res);
        host = text;
        kryLog(LogTag::Channel, "%s::domain<%s>to IP<%s>", logName, domain.c_str(), host.c_str());
    }
    if (host.empty() || !port) return c;
    const int id = net.ipserver_create_connect_host(host.c_str(), port, tcpTimeout);
    if (id >= 1) c.id = id;
    return c;
}

} // namespace control
