// Reliable UDP stream against TCP on the same path: goodput and delivery latency (50th and 99th
// percentile) of 1 KB messages with 30 ms of one-way delay in each direction and 0, 1 or 5 % loss.
//
// Two labs:
//  - "tun": two private network namespaces joined by a pair of TUN devices; a bridge thread in
//    this process delays and drops IP packets, so TCP and the stream see exactly the same link.
//    Needs CAP_NET_ADMIN and /dev/net/tun; skipped otherwise.
//  - "proxy": loopback only. The stream goes through the seeded UDP relay of the tests; TCP goes
//    through a delaying byte relay, which cannot drop segments, so TCP runs only at 0 % there.
// Two loads:
//  - "paced50", "paced100": 50 or 100 messages per second (50 or 100 KB/s, sub-stream rates);
//    latency is measured from the moment each message was due to be written, so waiting for
//    window or buffer counts.
//  - "saturated": messages written as fast as the transport takes them; goodput is what arrived.
// Each run warms up first (KRY_BENCH_WARMUP, default 8 s: the stream's window starts at 5 blocks and
// grows one block per 20 clean acknowledgements) and then measures KRY_BENCH_SECONDS (default 10).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/p2p/rudp/Rudp.h"
#include "sdk/protocol/ByteOrder.h"
#include "tests/sdk/p2p/rudp/UdpLossProxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMsg = 1024;
constexpr auto kDelay = 30ms;  // one way, each direction

double env_seconds(const char* name, double fallback) {
    if (const char* s = std::getenv(name)) return std::max(0.0, std::atof(s));
    return fallback;
}

uint64_t now_ns() { return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()); }

// ---- Transports under test -----------------------------------------------------------------

// Writes one whole message (blocking as the transport needs); false when the transport failed.
using WriteFn = std::function<bool(const uint8_t*, size_t, Clock::time_point deadline)>;
// Reads what has arrived: bytes, 0 for nothing yet, negative for an error.
using ReadFn = std::function<int(uint8_t*, size_t)>;

struct Endpoints {
    WriteFn write;
    ReadFn read;
    bool read_blocks = false;  // read waits (with a short time-out) instead of answering 0
    std::function<void()> close;
};

struct Result {
    double goodput_kBps = 0;
    double p50_ms = 0, p99_ms = 0;
    size_t sent = 0, delivered = 0;  // messages due within the measured span
};

// Runs the load for warm-up + measured seconds. Only the measured span counts: messages due in it
// give the latencies (paced), bytes arriving in it give the goodput.
Result measure(Endpoints& ep, int rate, double warmup, double seconds) {
    const bool paced = rate > 0;
    std::atomic<bool> stop{false};
    std::atomic<size_t> arrived{0};
    struct Arrival {
        uint64_t due_ns, at_ns;
    };
    std::vector<Arrival> arrivals;
    arrivals.reserve(1 << 20);
    std::mutex mu;
    const auto t0 = Clock::now();
    const auto dur = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const auto t_meas = t0 + dur(warmup);
    const auto end = t_meas + dur(seconds);
    const auto ns_of = [](Clock::time_point t) {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };

    std::thread reader([&] {
        std::vector<uint8_t> buf(65536), pending;
        while (!stop) {
            const int n = ep.read(buf.data(), buf.size());
            if (n < 0) break;
            if (n == 0) {
                if (!ep.read_blocks) std::this_thread::sleep_for(100us);
                continue;
            }
            const uint64_t t = now_ns();
            pending.insert(pending.end(), buf.begin(), buf.begin() + n);
            size_t off = 0;
            std::lock_guard lk(mu);
            for (; pending.size() - off >= kMsg; off += kMsg) {
                arrivals.push_back({kry::get_le64(pending.data() + off), t});
                ++arrived;
            }
            pending.erase(pending.begin(), pending.begin() + long(off));
        }
    });

    std::vector<uint8_t> msg(kMsg, 0x5A);
    size_t sent = 0, sent_measured = 0;
    bool ok = true;
    while (ok && Clock::now() < end) {
        Clock::time_point due = Clock::now();
        if (paced) {
            due = t0 + std::chrono::microseconds(uint64_t(sent) * 1000000u / uint64_t(rate));
            if (due >= end) break;
            std::this_thread::sleep_until(due);
        }
        kry::put_le64(msg.data(), ns_of(due));
        kry::put_le32(msg.data() + 8, uint32_t(sent));
        ok = ep.write(msg.data(), msg.size(), end);
        if (!ok) break;
        ++sent;
        if (due >= t_meas) ++sent_measured;
    }
    if (paced) {
        // Let the last messages arrive (they count with their full delay).
        const auto drain = Clock::now() + 10s;
        while (arrived < sent && Clock::now() < drain) std::this_thread::sleep_for(1ms);
    } else {
        std::this_thread::sleep_until(end);
    }
    stop = true;
    if (ep.close) ep.close();
    reader.join();

    Result r;
    r.sent = sent_measured;
    std::vector<double> lat_ms;
    size_t in_span = 0;
    const uint64_t m0 = ns_of(t_meas), m1 = ns_of(end);
    for (const Arrival& a : arrivals) {
        if (a.at_ns >= m0 && a.at_ns < m1) ++in_span;
        if (a.due_ns >= m0 && a.due_ns < m1) lat_ms.push_back(double(a.at_ns - a.due_ns) / 1e6);
    }
    r.delivered = lat_ms.size();
    r.goodput_kBps = double(paced ? lat_ms.size() : in_span) * kMsg / 1024.0 / seconds;
    if (!lat_ms.empty()) {
        std::sort(lat_ms.begin(), lat_ms.end());
        auto pct = [&](double p) { return lat_ms[std::min(lat_ms.size() - 1, size_t(p * double(lat_ms.size())))]; };
        r.p50_ms = pct(0.50);
        r.p99_ms = pct(0.99);
    }
    return r;
}

Endpoints rudp_endpoints(int from, int to) {
    Endpoints ep;
    ep.write = [from](const uint8_t* p, size_t n, Clock::time_point deadline) {
        for (;;) {
            const int w = kry::rudp_write(from, p, int(n));
            if (w > 0) return true;
            if (w < 0 || Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);  // window full: as the P2P connection does
        }
    };
    ep.read = [to](uint8_t* p, size_t n) { return kry::rudp_read(to, p, int(n)); };
    return ep;
}

Endpoints tcp_endpoints(int from, int to) {
    Endpoints ep;
    timeval tv{0, 20000};
    ::setsockopt(to, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(from, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(from, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ep.read_blocks = true;
    ep.write = [from](const uint8_t* p, size_t n, Clock::time_point deadline) {
        size_t off = 0;
        while (off < n) {
            const ssize_t w = ::send(from, p + off, n - off, MSG_NOSIGNAL);
            if (w > 0) {
                off += size_t(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (Clock::now() > deadline) return false;
                continue;
            }
            return false;
        }
        return true;
    };
    ep.read = [to](uint8_t* p, size_t n) {
        const ssize_t r = ::recv(to, p, n, 0);
        if (r > 0) return int(r);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    };
    ep.close = [from, to] {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
    };
    return ep;
}

bool wait_ready(int a, int b, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (kry::rudp_send_space(a, nullptr) > 0 && kry::rudp_send_space(b, nullptr) > 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// ---- TUN lab -------------------------------------------------------------------------------

class TunLab {
public:
    static TunLab* get() {
        static TunLab* lab = [] {
            auto* l = new TunLab;
            if (!l->setup()) {
                delete l;
                return static_cast<TunLab*>(nullptr);
            }
            return l;
        }();
        return lab;
    }

    static constexpr const char* kAddr[2] = {"10.77.0.1", "10.77.0.2"};

    void set_loss(double loss, uint32_t seed) {
        std::lock_guard lk(m_mu);
        m_loss = loss;
        m_rng.seed(seed);
    }

    // Runs fn on a thread inside namespace i (sockets it makes belong there).
    void in_ns(int i, const std::function<void()>& fn) {
        std::thread([&] {
            if (::setns(m_nsfd[i], CLONE_NEWNET) == 0) fn();
        }).join();
    }

    int udp_socket(int i, uint16_t* port) {
        int s = -1;
        in_ns(i, [&] {
            s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa = addr(i, 0);
            int big = 4 << 20;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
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

    // A TCP connection from namespace 0 to namespace 1: {client, accepted}.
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
        in_ns(0, [&] { cli = ::socket(AF_INET, SOCK_STREAM, 0); });
        sockaddr_in to = addr(1, port);
        if (::connect(cli, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(cli);
            ::close(lst);
            return {-1, -1};
        }
        const int acc = ::accept(lst, nullptr, nullptr);
        ::close(lst);
        return {cli, acc};
    }

private:
    static sockaddr_in addr(int i, uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, kAddr[i], &sa.sin_addr);
        sa.sin_port = htons(port);
        return sa;
    }

    bool setup() {
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            std::thread([&] { ok = make_ns(i); }).join();
            if (!ok) return false;
        }
        m_bridge = std::thread([this] { bridge(); });
        return true;
    }

    bool make_ns(int i) {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        m_nsfd[i] = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_tun[i] = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (m_nsfd[i] < 0 || m_tun[i] < 0) return false;
        ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, "krylab0", IFNAMSIZ - 1);
        if (::ioctl(m_tun[i], TUNSETIFF, &ifr) != 0) return false;
        ::fcntl(m_tun[i], F_SETFL, O_NONBLOCK);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        auto set_addr = [&](unsigned long req, const char* text) {
            ifreq r{};
            std::strncpy(r.ifr_name, "krylab0", IFNAMSIZ - 1);
            auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
            a->sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &a->sin_addr);
            return ::ioctl(s, req, &r) == 0;
        };
        bool ok = set_addr(SIOCSIFADDR, kAddr[i]) && set_addr(SIOCSIFDSTADDR, kAddr[1 - i]) &&
                  set_addr(SIOCSIFNETMASK, "255.255.255.255");
        ifreq r{};
        std::strncpy(r.ifr_name, "krylab0", IFNAMSIZ - 1);
        r.ifr_mtu = 1500;
        ok = ok && ::ioctl(s, SIOCSIFMTU, &r) == 0;
        ok = ok && ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
        r.ifr_flags = short(r.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
        ::close(s);
        return ok;
    }

    // Moves IP packets between the two TUN devices: each is dropped with the set probability,
    // otherwise held for the delay.
    void bridge() {
        struct Held {
            Clock::time_point at;
            uint64_t order;
            int out;
            std::vector<uint8_t> pkt;
            bool operator>(const Held& o) const { return at != o.at ? at > o.at : order > o.order; }
        };
        std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
        uint64_t order = 0;
        uint8_t buf[2048];
        for (;;) {
            const auto now = Clock::now();
            while (!held.empty() && held.top().at <= now) {
                (void)!::write(m_tun[held.top().out], held.top().pkt.data(), held.top().pkt.size());
                held.pop();
            }
            timespec ts{0, 5000000};
            if (!held.empty()) {
                const auto wait = std::max<Clock::duration>(held.top().at - Clock::now(), Clock::duration(0));
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                ts = {time_t(ns / 1000000000), long(ns % 1000000000)};
            }
            pollfd fds[2] = {{m_tun[0], POLLIN, 0}, {m_tun[1], POLLIN, 0}};
            if (::ppoll(fds, 2, &ts, nullptr) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                for (;;) {
                    const ssize_t n = ::read(m_tun[i], buf, sizeof buf);
                    if (n <= 0) break;
                    std::lock_guard lk(m_mu);
                    if (std::uniform_real_distribution<double>(0, 1)(m_rng) < m_loss) continue;
                    held.push({Clock::now() + kDelay, order++, 1 - i, std::vector<uint8_t>(buf, buf + n)});
                }
            }
        }
    }

    int m_nsfd[2] = {-1, -1};
    int m_tun[2] = {-1, -1};
    std::mutex m_mu;
    double m_loss = 0;
    std::mt19937 m_rng{1};
    std::thread m_bridge;  // runs for the life of the process
};

// ---- Loopback lab: TCP through a delaying byte relay ---------------------------------------

class TcpDelayRelay {
public:
    // A TCP connection that passes through this relay: {client, accepted}.
    std::pair<int, int> open() {
        uint16_t server_port = 0, relay_port = 0;
        const int server = listener(&server_port);
        const int relay = listener(&relay_port);
        const int cli = connect_to(relay_port);
        const int rin = ::accept(relay, nullptr, nullptr);
        const int rout = connect_to(server_port);
        const int acc = ::accept(server, nullptr, nullptr);
        ::close(server);
        ::close(relay);
        m_fds = {rin, rout};
        m_pumps.emplace_back([this, rin, rout] { pump(rin, rout); });
        m_pumps.emplace_back([this, rout, rin] { pump(rout, rin); });
        return {cli, acc};
    }
    ~TcpDelayRelay() {
        for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : m_pumps) t.join();
        for (int fd : m_fds) ::close(fd);
    }

private:
    static int listener(uint16_t* port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(s, 1);
        socklen_t len = sizeof sa;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
        *port = ntohs(sa.sin_port);
        return s;
    }
    static int connect_to(uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    // Reads from `in` and writes each chunk to `out` once it is kDelay old.
    static void pump(int in, int out) {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> q;
        bool done = false;
        std::thread writer([&] {
            std::unique_lock lk(mu);
            for (;;) {
                cv.wait(lk, [&] { return done || !q.empty(); });
                if (q.empty()) return;
                auto [at, bytes] = std::move(q.front());
                q.pop_front();
                lk.unlock();
                std::this_thread::sleep_until(at);
                for (size_t off = 0; off < bytes.size();) {
                    const ssize_t w = ::send(out, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += size_t(w);
                }
                lk.lock();
            }
        });
        std::vector<uint8_t> buf(65536);
        for (;;) {
            const ssize_t n = ::recv(in, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            std::lock_guard lk(mu);
            q.emplace_back(Clock::now() + kDelay, std::vector<uint8_t>(buf.begin(), buf.begin() + n));
            cv.notify_one();
        }
        {
            std::lock_guard lk(mu);
            done = true;
            q.clear();
        }
        cv.notify_one();
        writer.join();
        ::shutdown(out, SHUT_RDWR);
    }

    std::vector<int> m_fds;
    std::vector<std::thread> m_pumps;
};

// ---- Benchmarks ----------------------------------------------------------------------------

void report(benchmark::State& state, const Result& r) {
    state.counters["goodput_KBps"] = r.goodput_kBps;
    state.counters["p50_ms"] = r.p50_ms;
    state.counters["p99_ms"] = r.p99_ms;
    state.counters["sent"] = double(r.sent);
    state.counters["delivered"] = double(r.delivered);
}

struct Scenario {
    bool tun;    // else the loopback proxy
    bool tcp;    // else the reliable stream
    double loss;
    int rate;  // messages per second; 0: as fast as the transport takes them
};

void run_scenario(benchmark::State& state, Scenario sc) {
    const double secs = std::max(1.0, env_seconds("KRY_BENCH_SECONDS", 10));
    const double warm = env_seconds("KRY_BENCH_WARMUP", 8);
    for (auto _ : state) {
        Result r;
        if (sc.tun) {
            TunLab* lab = TunLab::get();
            if (!lab) {
                state.SkipWithError("netns lab needs CAP_NET_ADMIN and /dev/net/tun");
                return;
            }
            lab->set_loss(sc.loss, 7);
            if (sc.tcp) {
                auto [cli, acc] = lab->tcp_pair();
                if (cli < 0) {
                    state.SkipWithError("TCP connect through the lab failed");
                    return;
                }
                Endpoints ep = tcp_endpoints(cli, acc);
                r = measure(ep, sc.rate, warm, secs);
                ::close(cli);
                ::close(acc);
            } else {
                uint16_t pa = 0, pb = 0;
                const int sa = lab->udp_socket(0, &pa), sb = lab->udp_socket(1, &pb);
                const int a = kry::rudp_create(sa, 262144, 524288), b = kry::rudp_create(sb, 262144, 524288);
                kry::rudp_connect(a, TunLab::kAddr[1], pb);
                kry::rudp_connect(b, TunLab::kAddr[0], pa);
                if (!wait_ready(a, b, 10s)) {
                    state.SkipWithError("stream not ready");
                    kry::rudp_shutdown();
                    return;
                }
                Endpoints ep = rudp_endpoints(a, b);
                r = measure(ep, sc.rate, warm, secs);
                kry::rudp_shutdown();
            }
        } else if (sc.tcp) {
            TcpDelayRelay relay;
            auto [cli, acc] = relay.open();
            Endpoints ep = tcp_endpoints(cli, acc);
            r = measure(ep, sc.rate, warm, secs);
            ::close(cli);
            ::close(acc);
        } else {
            uint16_t pa = 0, pb = 0;
            const int sa = rudptest::UdpLossProxy::bind_loopback(&pa);
            const int sb = rudptest::UdpLossProxy::bind_loopback(&pb);
            rudptest::UdpLossProxy::Options o;
            o.loss = sc.loss;
            o.delay = kDelay;
            o.seed = 7;
            rudptest::UdpLossProxy proxy(pa, pb, o);
            const int a = kry::rudp_create(sa, 262144, 524288), b = kry::rudp_create(sb, 262144, 524288);
            kry::rudp_connect(a, "127.0.0.1", proxy.port_a());
            kry::rudp_connect(b, "127.0.0.1", proxy.port_b());
            if (!wait_ready(a, b, 10s)) {
                state.SkipWithError("stream not ready");
                kry::rudp_shutdown();
                return;
            }
            Endpoints ep = rudp_endpoints(a, b);
            r = measure(ep, sc.rate, warm, secs);
            kry::rudp_shutdown();
        }
        report(state, r);
    }
}

const bool registered = [] {
    for (bool tun : {true, false})
        for (int rate : {50, 100, 0})
            for (double loss : {0.0, 0.01, 0.05})
                for (bool tcp : {false, true}) {
                    if (!tun && tcp && loss > 0) continue;  // a byte relay cannot lose TCP segments
                    const std::string name = std::string(tcp ? "tcp" : "rudp") + "/" + (tun ? "tun" : "proxy") + "/loss" +
                                             std::to_string(int(loss * 100)) + "/" +
                                             (rate ? "paced" + std::to_string(rate) : std::string("saturated"));
                    benchmark::RegisterBenchmark(name.c_str(), run_scenario, Scenario{tun, tcp, loss, rate})
                        ->Iterations(1)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
    return true;
}();

} // namespace
