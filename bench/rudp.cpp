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
// grows one block per clean acknowledgement until the first loss, then one per 20) and then
// measures KRY_BENCH_SECONDS (default 10).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include "sdk/base/ByteOrder.h"
#include "tests/sdk/p2p/rudp/TunLab.h"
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

// ---- TUN lab ----------------------------------------------------------------------------

// One lab for the whole run (made on first use, kept until the process ends); null without rights.
rudptest::TunLab* tun_lab() {
    static rudptest::TunLab* lab = rudptest::TunLab::make(kDelay).release();
    return lab;
}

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
    // KRY_RUDP_ACK_REQUESTS=0: ask for immediate acknowledgements only on the last queued block.
    kry::rudp::Config cfg;
    cfg.ack_request_when_waiting = env_seconds("KRY_RUDP_ACK_REQUESTS", 1) != 0;
    // KRY_RUDP_PROTOCOL_WINDOW=1: the protocol's window of at most 20 blocks on both sides; by
    // default the senders grow theirs to the peer's receive pool, as the P2P client does.
    cfg.window_to_peer_pool = env_seconds("KRY_RUDP_PROTOCOL_WINDOW", 0) == 0;
    kry::rudp_set_config(cfg);
    const double secs = std::max(1.0, env_seconds("KRY_BENCH_SECONDS", 10));
    const double warm = env_seconds("KRY_BENCH_WARMUP", 8);
    for (auto _ : state) {
        Result r;
        if (sc.tun) {
            rudptest::TunLab* lab = tun_lab();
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
                kry::rudp_connect(a, rudptest::TunLab::kAddr[1], pb);
                kry::rudp_connect(b, rudptest::TunLab::kAddr[0], pa);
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
