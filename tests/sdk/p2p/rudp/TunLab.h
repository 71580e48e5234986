// A two-host lab inside this process: two private network namespaces, each with a TUN device
// (10.77.0.1 and 10.77.0.2, point to point), and a bridge thread that carries IP packets between
// the devices, dropping each with a seeded probability and holding the rest for a fixed delay.
// TCP and UDP sockets made in the namespaces see one emulated link; nothing leaves the process.
// Needs CAP_NET_ADMIN (unshare, setns) and /dev/net/tun: make() answers null without them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace rudptest {

// Namespace setup runs on short-lived threads, and each namespace is then kept alive by its fd in
// m_nsfd. in_ns re-enters a namespace later with setns. Only the bridge thread touches the held
// packets, while m_mu guards the loss rate and generator that set_loss and the bridge share.
class TunLab {
public:
    using Clock = std::chrono::steady_clock;
    // Entry i is the local address of namespace i; its peer is always entry 1 - i.
    static constexpr const char* kAddr[2] = {"10.77.0.1", "10.77.0.2"};

    static std::unique_ptr<TunLab> make(std::chrono::microseconds delay) {
        std::unique_ptr<TunLab> lab(new TunLab(delay));
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            // unshare moves only the calling thread, so a throwaway thread does it and the test
            // thread keeps its own namespace; capturing by reference is fine because the thread is
            // joined here.
            std::thread([&] { ok = lab->make_ns(i); }).join();
            // Returning here destroys the lab: the bridge has not started, so the destructor only
            // closes the fds opened so far.
            if (!ok) return nullptr;
        }
        // Started only once both devices exist; the bridge reads m_tun without the lock, so the
        // fds must not change afterwards.
        lab->m_bridge = std::thread([l = lab.get()] { l->bridge(); });
        return lab;
    }

    ~TunLab() {
        // The bridge checks m_stop on each pass and waits at most 5 ms per ppoll, so the join
        // returns soon after.
        m_stop = true;
        if (m_bridge.joinable()) m_bridge.join();
        for (int fd : m_tun)
            if (fd >= 0) ::close(fd);
        for (int fd : m_nsfd)
            if (fd >= 0) ::close(fd);
    }
    TunLab(const TunLab&) = delete;
    TunLab& operator=(const TunLab&) = delete;

    void set_loss(double loss, uint32_t seed) {
        std::lock_guard lk(m_mu);
        m_loss = loss;
        // Reseeding under the bridge's lock restarts the drop sequence at this point; later
        // decisions follow the order in which packets are read.
        m_rng.seed(seed);
    }

    // Runs fn on a thread inside namespace i (sockets it makes belong there).
    void in_ns(int i, const std::function<void()>& fn) {
        std::thread([&] {
            // If setns fails, fn never runs and callers keep their initial values, such as s = -1.
            if (::setns(m_nsfd[i], CLONE_NEWNET) == 0) fn();
        }).join();
    }

    // A UDP socket bound in namespace i; its port in *port. -1 on failure.
    int udp_socket(int i, uint16_t* port) {
        int s = -1;
        in_ns(i, [&] {
            s = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (s < 0) return;
            sockaddr_in sa = addr(i, 0);
            int big = 4 << 20;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
            // Port 0 lets the kernel choose; getsockname then reports the chosen port.
            if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                ::close(s);
                s = -1;
                return;
            }
            socklen_t len = sizeof sa;
            ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
            *port = ntohs(sa.sin_port);
        });
        return s;
    }

    // A TCP connection from namespace 0 to namespace 1: {client, accepted}, or {-1, -1}.
    std::pair<int, int> tcp_pair() {
        int lst = -1, cli = -1;
        uint16_t port = 0;
        in_ns(1, [&] {
            lst = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa = addr(1, 0);
            ::bind(lst, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            ::listen(lst, 1);
            socklen_t len = sizeof sa;
            ::getsockname(lst, reinterpret_cast<sockaddr*>(&sa), &len);
            port = ntohs(sa.sin_port);
        });
        // Sockets keep the namespace they were created in, so the connect and accept below run on
        // the calling thread.
        in_ns(0, [&] { cli = ::socket(AF_INET, SOCK_STREAM, 0); });
        sockaddr_in to = addr(1, port);
        // connect blocks until the handshake has crossed the bridge both ways, which relies on the
        // bridge thread already running.
        if (lst < 0 || cli < 0 || ::connect(cli, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (cli >= 0) ::close(cli);
            if (lst >= 0) ::close(lst);
            return {-1, -1};
        }
        const int acc = ::accept(lst, nullptr, nullptr);
        ::close(lst);
        return {cli, acc};
    }

private:
    explicit TunLab(std::chrono::microseconds delay) : m_delay(delay) {}

    static sockaddr_in addr(int i, uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, kAddr[i], &sa.sin_addr);
        sa.sin_port = htons(port);
        return sa;
    }

    bool make_ns(int i) {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        // The fd names this thread's namespace and keeps it alive after the thread exits.
        m_nsfd[i] = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_tun[i] = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (m_nsfd[i] < 0 || m_tun[i] < 0) return false;
        ifreq ifr{};
        // IFF_NO_PI makes reads and writes bare IP packets, so the bridge forwards bytes
        // unchanged.
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        // Both devices share one name, which works because each name lives in its own namespace.
        std::strncpy(ifr.ifr_name, "krylab0", IFNAMSIZ - 1);
        if (::ioctl(m_tun[i], TUNSETIFF, &ifr) != 0) return false;
        ::fcntl(m_tun[i], F_SETFL, O_NONBLOCK);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) return false;
        auto set_addr = [&](unsigned long req, const char* text) {
            ifreq r{};
            std::strncpy(r.ifr_name, "krylab0", IFNAMSIZ - 1);
            auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
            a->sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &a->sin_addr);
            return ::ioctl(s, req, &r) == 0;
        };
        // Local address, peer as destination and a /32 mask make a point-to-point route to the
        // peer through this device.
        bool ok = set_addr(SIOCSIFADDR, kAddr[i]) && set_addr(SIOCSIFDSTADDR, kAddr[1 - i]) &&
                  set_addr(SIOCSIFNETMASK, "255.255.255.255");
        ifreq r{};
        std::strncpy(r.ifr_name, "krylab0", IFNAMSIZ - 1);
        r.ifr_mtu = 1500;
        ok = ok && ::ioctl(s, SIOCSIFMTU, &r) == 0;
        // Reading the flags first keeps the existing ones when up and running are added.
        ok = ok && ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
        r.ifr_flags = short(r.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
        ::close(s);
        return ok;
    }

    void bridge() {
        struct Held {
            Clock::time_point at;
            uint64_t order;
            int out;
            std::vector<uint8_t> pkt;
            // Equal due times fall back to arrival order; std::greater turns the priority queue
            // into a min-heap on this order.
            bool operator>(const Held& o) const { return at != o.at ? at > o.at : order > o.order; }
        };
        std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
        uint64_t order = 0;
        // 2048 bytes covers the 1500-byte device MTU.
        uint8_t buf[2048];
        while (!m_stop) {
            while (!held.empty() && held.top().at <= Clock::now()) {
                (void)!::write(m_tun[held.top().out], held.top().pkt.data(), held.top().pkt.size());
                held.pop();
            }
            timespec ts{0, 5000000};
            if (!held.empty()) {
                // Example: a packet due in 12 ms gives a 5 ms wait; one due in 2 ms gives 2 ms;
                // one overdue gives 0.
                const auto wait = std::max<Clock::duration>(held.top().at - Clock::now(), Clock::duration(0));
                const auto ns = std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count(), 5000000);
                ts = {0, long(ns)};
            }
            pollfd fds[2] = {{m_tun[0], POLLIN, 0}, {m_tun[1], POLLIN, 0}};
            // A timeout restarts the loop so that packets now due are written first.
            if (::ppoll(fds, 2, &ts, nullptr) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                for (;;) {
                    const ssize_t n = ::read(m_tun[i], buf, sizeof buf);
                    if (n <= 0) break;
                    std::lock_guard lk(m_mu);
                    // Dropped packets are not counted; the lock is taken per packet so set_loss
                    // can change the rate mid-stream.
                    if (std::uniform_real_distribution<double>(0, 1)(m_rng) < m_loss) continue;
                    // A packet read from device i goes to device 1 - i after the fixed delay.
                    held.push({Clock::now() + m_delay, order++, 1 - i, std::vector<uint8_t>(buf, buf + n)});
                }
            }
        }
    }

    const std::chrono::microseconds m_delay;
    int m_nsfd[2] = {-1, -1};
    int m_tun[2] = {-1, -1};
    std::mutex m_mu;
    double m_loss = 0;
    std::mt19937 m_rng{1};
    // Atomic because the destructor sets it while the bridge thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_bridge;
};

} // namespace rudptest
