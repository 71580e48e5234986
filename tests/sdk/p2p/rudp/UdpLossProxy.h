// A UDP relay on loopback that loses, reorders, duplicates and delays datagrams. Its decisions
// come from a seeded generator, taken in the order datagrams arrive. Side A talks to port_a(),
// side B to port_b(); each side sees the proxy as its peer. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rudptest {

class UdpLossProxy {
public:
    struct Options {
        double loss = 0;
        double duplicate = 0;
        double reorder = 0;                 // held back by reorder_extra
        std::chrono::microseconds delay{0};  // one way, both directions
        std::chrono::microseconds reorder_extra{2000};
        uint32_t seed = 1;
    };

    // a_port and b_port: the loopback ports of the two real endpoints.
    UdpLossProxy(uint16_t a_port, uint16_t b_port, Options o) : m_opt(o), m_rng(o.seed) {
        m_dest[0] = a_port;
        m_dest[1] = b_port;
        for (int i = 0; i < 2; ++i) m_sock[i] = bind_loopback(&m_port[i]);
        m_thread = std::thread([this] { run(); });
    }
    ~UdpLossProxy() {
        m_stop = true;
        m_thread.join();
        for (int s : m_sock) ::close(s);
    }
    UdpLossProxy(const UdpLossProxy&) = delete;
    UdpLossProxy& operator=(const UdpLossProxy&) = delete;

    uint16_t port_a() const { return m_port[0]; }  // A sends here; it reaches B
    uint16_t port_b() const { return m_port[1]; }  // B sends here; it reaches A
    void set_loss(double loss) {
        std::lock_guard lk(m_mu);
        m_opt.loss = loss;
    }
    uint64_t forwarded() const { return m_forwarded; }
    uint64_t dropped() const { return m_dropped; }

    static int bind_loopback(uint16_t* port) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) throw std::runtime_error("socket");
        int big = 4 << 20;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
        socklen_t len = sizeof sa;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
        *port = ntohs(sa.sin_port);
        return s;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point at;
        uint64_t order;
        int out;  // socket index that sends it on
        std::vector<uint8_t> bytes;
        bool operator>(const Held& o) const { return at != o.at ? at > o.at : order > o.order; }
    };

    void run() {
        std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
        uint64_t order = 0;
        uint8_t buf[65536];
        while (!m_stop) {
            auto now = Clock::now();
            while (!held.empty() && held.top().at <= now) {
                const Held& h = held.top();
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // Socket 0 faces A, socket 1 faces B: what came in on 0 leaves from 1 to B.
                to.sin_port = htons(m_dest[h.out]);
                ::sendto(m_sock[h.out], h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
                ++m_forwarded;
                held.pop();
            }
            int timeout_ms = 5;
            if (!held.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(held.top().at - now);
                timeout_ms = int(std::clamp<int64_t>((wait.count() + 999) / 1000, 0, 5));
            }
            pollfd fds[2] = {{m_sock[0], POLLIN, 0}, {m_sock[1], POLLIN, 0}};
            if (::poll(fds, 2, held.empty() ? 5 : std::max(timeout_ms, 0)) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                for (;;) {
                    sockaddr_in from{};
                    socklen_t flen = sizeof from;
                    const ssize_t n = ::recvfrom(m_sock[i], buf, sizeof buf, MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &flen);
                    if (n < 0) break;
                    if (ntohs(from.sin_port) != m_dest[i]) continue;  // only the two endpoints
                    std::lock_guard lk(m_mu);
                    std::uniform_real_distribution<double> u(0, 1);
                    const bool lose = u(m_rng) < m_opt.loss;
                    const bool late = u(m_rng) < m_opt.reorder;
                    const bool twice = u(m_rng) < m_opt.duplicate;
                    if (lose) {
                        ++m_dropped;
                        continue;
                    }
                    auto at = Clock::now() + m_opt.delay + (late ? m_opt.reorder_extra : std::chrono::microseconds(0));
                    const int out = 1 - i;
                    held.push({at, order++, out, std::vector<uint8_t>(buf, buf + n)});
                    if (twice) held.push({at + std::chrono::microseconds(300), order++, out, std::vector<uint8_t>(buf, buf + n)});
                }
            }
        }
    }

    Options m_opt;
    std::mt19937 m_rng;
    std::mutex m_mu;
    uint16_t m_dest[2] = {0, 0};  // real ports of A and B
    int m_sock[2] = {-1, -1};
    uint16_t m_port[2] = {0, 0};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_forwarded{0}, m_dropped{0};
    std::thread m_thread;
};

} // namespace rudptest
