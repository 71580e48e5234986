/*
 * Wraps the POSIX UDP calls of the P2P client: binding IPv4 sockets to a fixed or random port,
 * sending with retries on buffer shortage, non-blocking receives, name resolution and interface
 * listing. Endpoints stay in host byte order and are converted only where a sockaddr is built or
 * read. Failures come back as -1, 0 or false, and the caller owns every returned descriptor.
 */
#include "sdk/p2p/P2PSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace p2p {

namespace {
sockaddr_in to_sockaddr(Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.ip);
    a.sin_port = htons(e.port);
    return a;
}
} // namespace

int bind_udp(const std::string& bind_address, int port) {
    uint32_t ip = 0;
    // An empty address leaves ip 0, which binds to every interface; a non-empty text must be
    // dotted IPv4.
    if (!bind_address.empty() && !parse_ipv4(bind_address, ip)) return -1;
    if (port < 0 || port > 65535) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = to_sockaddr({ip, uint16_t(port)});
    // A failed bind closes the descriptor here, so the caller gets either a bound socket or -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bind_udp_random(const std::string& bind_address, int port_min, int port_max, int attempts,
                    std::mt19937& rng) {
    // Both bounds at or below zero mean one bind to port 0, where the system picks; attempts is
    // not used then.
    if (port_min <= 0 && port_max <= 0) return bind_udp(bind_address, 0);
    if (port_min < 1 || port_max > 65535 || port_min > port_max) return -1;
    std::uniform_int_distribution<int> pick(port_min, port_max);
    // Draws are independent, so a refused port can be drawn again; with attempts 0 or less nothing
    // is tried.
    for (int i = 0; i < attempts; ++i) {
        const int fd = bind_udp(bind_address, pick(rng));
        if (fd >= 0) return fd;
    }
    return -1;
}

int local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // 0 stands for unknown, both for a negative descriptor and for a failed getsockname.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

int send_datagram(int fd, Endpoint to, const uint8_t* data, size_t len, int attempts, int retry_ms) {
    if (fd < 0 || !data || len == 0) return -1;
    const sockaddr_in a = to_sockaddr(to);
    for (int i = 0; i < std::max(1, attempts); ++i) {
        const ssize_t n =
            ::sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n >= 0) return int(n);
        // Only transient errors (no buffer space, would block, interrupted) are retried after
        // retry_ms; any other error fails at once.
        if (errno != ENOBUFS && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
    }
    return -1;
}

int receive_datagram(int fd, uint8_t* buf, size_t cap, Endpoint& from) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // MSG_DONTWAIT returns -1 with EAGAIN instead of blocking; a datagram longer than cap is cut
    // to cap.
    const ssize_t r = ::recvfrom(fd, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &n);
    if (r < 0) return -1;
    from.ip = ntohl(a.sin_addr.s_addr);
    from.port = ntohs(a.sin_port);
    return int(r);
}

bool resolve_ipv4(const std::string& host, uint32_t& ip) {
    if (host.empty()) return false;
    if (parse_ipv4(host, ip)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    bool ok = false;
    for (addrinfo* r = res; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addr) {
            ip = ntohl(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(res);
    return ok;
}

std::vector<std::string> interface_ipv4_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
        out.push_back(ipv4_text(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr)));
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace p2p
