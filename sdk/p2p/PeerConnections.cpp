#include "sdk/p2p/PeerConnections.h"

#include "sdk/base/Log.h"
#include "sdk/p2p/P2PSocket.h"
#include "sdk/base/Md5.h"
#include "sdk/p2p/rudp/Rudp.h"
#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace p2p {

namespace {

constexpr int64_t kNever = INT64_MIN / 4;
constexpr size_t kVerifiedMax = 8;
constexpr size_t kStreamWriteMax = 1492;
constexpr int kDrainMax = 64;

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

sockaddr_in to_sockaddr(Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.ip);
    a.sin_port = htons(e.port);
    return a;
}

bool endpoint_of(const std::string& text, uint16_t port, Endpoint& out) {
    uint32_t ip = 0;
    if (port == 0 || text.size() < 7 || !parse_ipv4(text, ip)) return false;
    out = {ip, port};
    return true;
}

std::string md5_hex(const std::string& text) {
    uint8_t d[16];
    md5_digest(text.data(), text.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

using Calls = std::vector<std::function<void()>>;

[[maybe_unused]] void run_calls(Calls& calls) {
    for (auto& c : calls)
        c();
    calls.clear();
}

} // namespace

struct PeerConnections::Slot {
    int id = 0;
    std::mutex mu;
    std::mutex send_mu; // one message's datagrams (or stream bytes) at a time
    std::condition_variable cv;
    std::thread thread;
    // Made once with the slot's first connection, before its thread starts, and kept until the
    // slot goes: the thread reads it without the lock.
    std::atomic<int> wake_fd{-1};
    bool stopping = false;
    PeerTimings t;
    P2PClientOptions opts;

    bool in_use = false;
    // A loss is being reported: the slot stays taken until the report has returned, so an owner
    // closing the id it was told about cannot close a newer connection in the same slot.
    bool reporting = false;
    bool connected = false;
    bool initiator = false;
    uint64_t gen = 0;
    uint32_t conn = 0;
    uint32_t peer_conn = 0;
    std::string identity; // our own
    std::string peer_uid;
    std::string digest;
    int own_nat = 0;
    int server_result = 0;
    int64_t go_at_us = kNever;
    int fd[2] = {-1, -1};
    std::vector<int> to_close;
    Endpoint server; // where the introduction went

    bool answered = false;
    Endpoint peer_public;
    std::vector<Endpoint> peer_locals;
    Endpoint relay;
    bool relay_known = false;
    bool relay_ready = false;
    int peer_nat = 0;
    uint32_t peer_version = 0;
    int32_t answer_code = 0;
    uint8_t handover = 0;
    std::vector<Endpoint> verified; // addresses that sent a punch with the right identity

    int win = -1;
    Endpoint peer_addr;
    int attempt = 0;
    int64_t last_punch_us = kNever;
    int64_t last_relay_us = kNever;
    int intro_requests = 0;
    int64_t last_intro_us = kNever;
    int ka_missed = 0;
    uint32_t ka_counter = 0;
    int64_t last_ka_us = kNever;

    int stream = 0;
    std::unique_ptr<StreamDeframer> deframer; // used by the slot thread only
    int send_pool = 65536;
    int receive_pool = 65536;

    // Message mode.
    FragmentSender sender;
    uint16_t next_message = 0;
    bool ack_complete = false;
    bool missing_new = false;
    std::vector<unsigned> missing;
    std::unique_ptr<FragmentReceiver> receiver; // used by the slot thread only
    MessageStats stats;

    void wake() {
        cv.notify_all();
        if (const int fd = wake_fd.load(); fd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        }
    }

    bool send_to(int sock, Endpoint to, const std::vector<uint8_t>& d) {
        if (sock < 0 || sock > 1 || fd[sock] < 0 || d.empty()) return false;
        return send_datagram(fd[sock], to, d, opts.send_attempts, opts.send_retry_ms) > 0;
    }

    bool known(int sock, Endpoint from) const {
        if (connected && sock == win && from == peer_addr) return true;
        if (sock == 1 && relay_known && from == relay) return true;
        if (from == peer_public) return true;
        for (const auto& l : peer_locals)
            if (from == l) return true;
        for (const auto& v : verified)
            if (from == v) return true;
        return false;
    }

    void verify(Endpoint from) {
        if (std::find(verified.begin(), verified.end(), from) != verified.end()) return;
        if (verified.size() >= kVerifiedMax) verified.erase(verified.begin());
        verified.push_back(from);
    }

    // Ends the connection; reason 0 reports nothing (a close this side asked for).
    void close_locked(int r, const p2p_callback& cb, Calls& calls) {
        if (!in_use) return;
        in_use = false;
        connected = false;
        ++gen;
        for (int& f : fd) {
            if (f >= 0) to_close.push_back(f);
            f = -1;
        }
        if (stream > 0) kry::rudp_close(stream);
        stream = 0;
        sender.finish();
        cv.notify_all();
        if (r > 0 && cb.on_disconnect) {
            const int slot = id;
            auto fn = cb.on_disconnect;
            reporting = true;
            calls.push_back([this, fn, slot, r] {
                fn(slot, r);
                std::lock_guard<std::mutex> lk(mu);
                reporting = false;
            });
        }
        kryLog(LogTag::P2P, "P2P: connection %d closed, reason %d", id, r);
    }
};

PeerConnections::PeerConnections(ContextFn context, std::function<uint32_t()> next_conn)
    : m_context(std::move(context)), m_next_conn(std::move(next_conn)) {
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[size_t(i)] = std::make_unique<Slot>();
        m_slots[size_t(i)]->id = i + 1;
    }
}

PeerConnections::~PeerConnections() {
    stop();
    for (auto& s : m_slots)
        if (s->wake_fd >= 0) ::close(s->wake_fd);
}

void PeerConnections::start(const p2p_callback& callback, const P2PClientOptions& options) {
    std::lock_guard<std::mutex> lk(m_alloc_mu);
    m_callback = callback;
    m_options = options;
    m_running = true;
}

void PeerConnections::stop() {
    {
        std::lock_guard<std::mutex> lk(m_alloc_mu);
        m_running = false;
    }
    Calls none;
    for (auto& sp : m_slots) {
        Slot& s = *sp;
        {
            std::lock_guard<std::mutex> lk(s.mu);
            s.stopping = true;
            s.close_locked(0, m_callback, none);
        }
        s.wake();
    }
    for (auto& sp : m_slots) {
        Slot& s = *sp;
        if (s.thread.joinable()) s.thread.join();
        std::lock_guard<std::mutex> lk(s.mu);
        for (int f : s.to_close)
            ::close(f);
        s.to_close.clear();
        s.stopping = false;
        s.reporting = false;
    }
}

int PeerConnections::bind_slot_socket(const std::string& bind_address, int server_port, int span) {
    const P2PClientOptions& o = m_options;
    if ((o.local_port_min <= 0 && o.local_port_max <= 0) || server_port <= 0 || span <= 0)
        return bind_udp(bind_address, 0);
    const int lo = server_port + 1;
    const int hi = std::min(65535, server_port + span);
    if (lo > hi) return bind_udp(bind_address, 0);
    static thread_local std::mt19937 rng{uint32_t(now_us())};
    return bind_udp_random(bind_address, lo, hi, o.bind_attempts, rng);
}

int PeerConnections::connect(const char* uid, bool wait, const char* password) {
    if (!uid || !*uid || std::strlen(uid) > kIdentityMax) return -1;
    const PeerContext ctx = m_context();
    if (!ctx.online) return -1;
    Slot* sp = nullptr;
    uint64_t gen = 0;
    {
        std::lock_guard<std::mutex> al(m_alloc_mu);
        if (!m_running) return -1;
        for (auto& cand : m_slots) {
            std::lock_guard<std::mutex> lk(cand->mu);
            if (!cand->in_use && !cand->stopping && !cand->reporting) {
                sp = cand.get();
                break;
            }
        }
        if (!sp) return -2;
        Slot& s = *sp;
        const int f0 = bind_slot_socket(m_options.bind_address, ctx.server_port, m_options.peer.port_span);
        const int f1 =
            f0 < 0 ? -1 : bind_slot_socket(m_options.bind_address, ctx.server_port, m_options.peer.port_span);
        if (f0 < 0 || f1 < 0) {
            if (f0 >= 0) ::close(f0);
            kryLog(LogTag::P2P, "P2P: no local port for a connection");
            return -2;
        }
        std::lock_guard<std::mutex> lk(s.mu);
        const uint64_t g = s.gen + 1;
        std::vector<int> pending = std::move(s.to_close);
        // A fresh slot record; the thread, its wake-up and the sockets still to close stay.
        s.opts = m_options;
        s.t = m_options.peer;
        s.in_use = true;
        s.connected = false;
        s.initiator = true;
        s.gen = g;
        s.conn = m_next_conn ? m_next_conn() : 1;
        s.peer_conn = 0;
        s.identity = ctx.identity;
        s.peer_uid = uid;
        s.digest = (password && *password) ? md5_hex(password) : std::string();
        s.own_nat = ctx.nat_type;
        s.server_result = 0;
        s.go_at_us = kNever;
        s.server = {};
        s.fd[0] = f0;
        s.fd[1] = f1;
        s.to_close = std::move(pending);
        s.answered = false;
        s.peer_public = {};
        s.peer_locals.clear();
        s.relay = {};
        s.relay_known = s.relay_ready = false;
        s.peer_nat = 0;
        s.peer_version = 0;
        s.answer_code = 0;
        s.handover = 0;
        s.verified.clear();
        s.win = -1;
        s.peer_addr = {};
        s.attempt = 0;
        s.last_punch_us = s.last_relay_us = s.last_intro_us = s.last_ka_us = kNever;
        s.intro_requests = 0;
        s.ka_missed = 0;
        s.ka_counter = 0;
        s.stream = 0;
        s.send_pool = ctx.send_pool;
        s.receive_pool = ctx.receive_pool;
        s.ack_complete = s.missing_new = false;
        s.missing.clear();
        s.stats = MessageStats{};
        if (s.wake_fd.load() < 0) s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!s.thread.joinable()) {
            try {
                s.thread = std::thread([this, &s] { run_slot(s); });
            } catch (const std::exception&) {
                Calls none;
                s.close_locked(0, m_callback, none);
                return -2;
            }
        }
        gen = g;
    }
    Slot& s = *sp;
    s.wake();
    if (!wait) return s.id;

    const int poll_ms = std::max(1, s.t.connect_poll_ms);
    const int64_t deadline = now_us() + int64_t(std::max(0, ctx.connect_timeout_ms)) * 1000;
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        s.cv.wait_for(lk, std::chrono::milliseconds(poll_ms),
                      [&] { return s.gen != gen || !s.in_use || s.connected; });
        if (s.gen != gen || !s.in_use) return 0;
        if (s.connected) return s.id;
        if (now_us() >= deadline) {
            Calls none;
            s.close_locked(0, m_callback, none);
            lk.unlock();
            s.wake(); // the slot's thread closes its sockets now
            return -3;
        }
    }
}

void PeerConnections::close(int id) {
    if (id < 1 || id > kSlotCount) return;
    Slot& s = *m_slots[size_t(id - 1)];
    Calls none;
    {
        std::lock_guard<std::mutex> lk(s.mu);
        if (!s.in_use) return;
        if (s.connected && !s.handover && s.stream == 0)
            s.send_to(s.win, s.peer_addr, build_peer_close(s.conn, s.peer_conn));
        s.close_locked(0, m_callback, none);
    }
    s.wake();
}

int PeerConnections::status(int id, P2PConnStatus* st) {
    if (id < 1 || id > kSlotCount) return -1;
    Slot& s = *m_slots[size_t(id - 1)];
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.in_use) return 0;
    if (st) {
        *st = P2PConnStatus{};
        const std::string a = s.connected ? s.peer_addr.address() : s.peer_public.address();
        std::snprintf(st->peerAddr, sizeof st->peerAddr, "%s", a.c_str());
        st->peerPort = s.connected ? s.peer_addr.port : s.peer_public.port;
        st->relayed = (s.connected && s.win == 1) ? 1 : 0;
        st->lossRatio = s.stats.loss_ratio;
        st->rate = s.stats.rate_kbps;
        st->peerNatType = s.peer_nat;
        st->ownNatType = s.own_nat;
        st->peerVersion = int(s.peer_version);
        st->streamHandle = s.stream;
    }
    return 1;
}

// ---- Sending ----

int PeerConnections::send(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len, bool ack,
                          bool encrypt) {
    if (id < 1 || id > kSlotCount) return -1;
    if (!data || len <= 0) return -1;
    Slot& s = *m_slots[size_t(id - 1)];
    std::lock_guard<std::mutex> sg(s.send_mu);
    std::unique_lock<std::mutex> lk(s.mu);
    if (!s.in_use || !s.connected) return 0;
    const uint64_t gen = s.gen;
    const PeerTimings t = s.t;

    if (s.stream > 0) {
        const int sid = s.stream;
        lk.unlock();
        std::vector<uint8_t> buf(kStreamHeader + size_t(len));
        write_stream_header(buf.data(), sub_id, value, uint32_t(len));
        std::memcpy(buf.data() + kStreamHeader, data, size_t(len));
        size_t off = 0;
        int64_t deadline = now_us() + int64_t(t.stream_send_timeout_ms) * 1000;
        while (off < buf.size()) {
            {
                std::lock_guard<std::mutex> g(s.mu);
                if (!s.in_use || s.gen != gen) return -1;
            }
            const int space = kry::rudp_send_space(sid, nullptr);
            if (space < 0) return -1;
            const size_t n = std::min({buf.size() - off, kStreamWriteMax, size_t(std::max(space, 0))});
            int w = 0;
            if (n > 0) w = kry::rudp_write(sid, buf.data() + off, int(n));
            if (w < 0) return -1;
            if (w == 0) {
                if (now_us() >= deadline) return -3;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, t.stream_idle_ms)));
                continue;
            }
            off += size_t(w);
            deadline = now_us() + int64_t(t.stream_send_timeout_ms) * 1000;
        }
        return len;
    }

    size_t off = 0;
    while (off < size_t(len)) {
        const size_t chunk = std::min(size_t(len) - off, std::min(s.stats.size_limit, kMaxMessage));
        if (!s.sender.begin(s.next_message++, sub_id, value, data + off, chunk, ack, encrypt)) return -2;
        s.ack_complete = false;
        s.missing_new = false;
        s.missing.clear();
        const unsigned count = s.sender.count();
        const int64_t first = now_us();
        for (unsigned i = 0; i < count; ++i) {
            const auto* d = s.sender.transmit(i, t.fragment_max_sends);
            if (!d) return -3;
            s.send_to(s.win, s.peer_addr, *d);
            ++s.stats.datagrams_sent;
        }
        if (!ack) {
            s.sender.finish();
            off += chunk;
            continue;
        }
        const int64_t deadline = first + int64_t(t.ack_timeout_ms) * 1000;
        auto probe = [&] {
            s.send_to(s.win, s.peer_addr, s.sender.probe());
            ++s.stats.datagrams_sent;
            return now_us() +
                   int64_t(s.stats.probe_interval_ms(count, t.probe_min_ms, t.probe_max_ms)) * 1000;
        };
        int64_t next_probe = probe();
        for (;;) {
            const int64_t until = std::min(next_probe, deadline);
            s.cv.wait_for(lk, std::chrono::microseconds(std::max<int64_t>(0, until - now_us())),
                          [&] { return s.ack_complete || s.missing_new || !s.in_use || s.gen != gen; });
            if (!s.in_use || s.gen != gen) return -3;
            if (s.ack_complete) {
                s.stats.delivered(now_us() - first, count);
                break;
            }
            if (s.missing_new) {
                s.missing_new = false;
                for (unsigned i : s.missing) {
                    const auto* d = s.sender.transmit(i, t.fragment_max_sends);
                    if (!d) {
                        s.sender.finish();
                        return -3;
                    }
                    s.send_to(s.win, s.peer_addr, *d);
                    ++s.stats.datagrams_sent;
                    ++s.stats.resent;
                }
                next_probe = probe();
                continue;
            }
            const int64_t now = now_us();
            if (now >= deadline) {
                s.sender.finish();
                return -3;
            }
            if (now >= next_probe) next_probe = probe();
        }
        s.sender.finish();
        off += chunk;
    }
    return len;
}

// ---- Introductions from the server ----

void PeerConnections::on_server_datagram(const uint8_t* data, size_t len) {
    uint16_t cmd = 0;
    if (!read_header(data, len, cmd)) return;
    if (cmd == kCmdPeerResult) {
        uint32_t conn = 0;
        int32_t result = 0;
        if (!parse_peer_result(data, len, conn, result) || conn == 0) return;
        for (auto& sp : m_slots) {
            Slot& s = *sp;
            std::lock_guard<std::mutex> lk(s.mu);
            if (apply_result(s, conn, result)) return;
        }
        return;
    }
    if (cmd != kCmdPeerIntroduce) return;
    Introduction in;
    if (!parse_introduction(data, len, in)) return;
    if (in.peer_conn == 0) {
        // Someone wants a connection to this phone: it takes no incoming connections.
        const PeerContext ctx = m_context();
        if (ctx.server_fd < 0 || ctx.identity.empty()) return;
        Introduction a;
        a.identity = ctx.identity;
        a.peer_uid = in.identity;
        a.peer_conn = in.conn;
        a.result = kRefuseNotAccepting;
        a.nat_type = ctx.nat_type;
        send_datagram(ctx.server_fd, ctx.server, build_introduction(a), m_options.send_attempts,
                      m_options.send_retry_ms);
        return;
    }
    for (auto& sp : m_slots) {
        Slot& s = *sp;
        std::lock_guard<std::mutex> lk(s.mu);
        if (apply_answer(s, in)) return;
    }
}

// The server's copy of the peer's answer, when it answers this slot's request (under its lock).
bool PeerConnections::apply_answer(Slot& s, const Introduction& in) {
    if (!s.in_use || !s.initiator || s.connected || s.conn != in.peer_conn || s.peer_uid != in.identity)
        return false;
    s.answered = true;
    if (s.peer_conn == 0) s.peer_conn = in.conn;
    s.peer_public = {};
    endpoint_of(in.public_address, in.public_port, s.peer_public);
    s.peer_locals.clear();
    size_t pos = 0;
    while (pos < in.local_addresses.size() && s.peer_locals.size() < 8) {
        size_t comma = in.local_addresses.find(',', pos);
        if (comma == std::string::npos) comma = in.local_addresses.size();
        Endpoint e;
        if (endpoint_of(in.local_addresses.substr(pos, comma - pos), in.local_port, e))
            s.peer_locals.push_back(e);
        pos = comma + 1;
    }
    s.relay_known = in.relay_address != "127.0.0.1" && endpoint_of(in.relay_address, in.relay_port, s.relay);
    s.peer_nat = in.nat_type;
    s.peer_version = in.version;
    s.answer_code = in.result;
    s.wake();
    return true;
}

bool PeerConnections::apply_result(Slot& s, uint32_t conn, int32_t result) {
    if (!s.in_use || s.conn != conn || s.connected) return false;
    s.server_result = result;
    if (result > 0 && s.go_at_us == kNever) s.go_at_us = now_us();
    s.wake();
    return true;
}

// ---- The slot thread ----

void PeerConnections::run_slot(Slot& s) {
    std::vector<uint8_t> buf(kMaxDatagram);
    Calls calls;
    for (;;) {
        int fds[2] = {-1, -1};
        int stream = 0;
        uint64_t gen = 0;
        int timeout_ms = 0;
        p2p_callback cb;
        {
            std::unique_lock<std::mutex> lk(s.mu);
            for (int f : s.to_close)
                ::close(f);
            s.to_close.clear();
            if (s.stopping) return;
            cb = m_callback;
            if (!s.in_use) {
                s.deframer.reset();
                s.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, s.t.idle_slot_ms)),
                              [&] { return s.in_use || s.stopping; });
                continue;
            }
            gen = s.gen;
            stream = s.connected ? s.stream : 0;
            if (!stream) timeout_ms = step_slot(s, cb, calls);
            fds[0] = s.fd[0];
            fds[1] = s.fd[1];
        }
        run_calls(calls);

        if (stream > 0) {
            const int n = kry::rudp_read(stream, buf.data(), 65536);
            if (n > 0) {
                if (s.deframer) s.deframer->feed(buf.data(), size_t(n));
                continue;
            }
            std::unique_lock<std::mutex> lk(s.mu);
            if (n < 0) {
                if (s.gen == gen && s.in_use) {
                    kryLog(LogTag::P2P, "P2P: stream of connection %d failed", s.id);
                    s.close_locked(kReasonLost, cb, calls);
                }
            } else {
                s.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, s.t.stream_idle_ms)),
                              [&] { return s.gen != gen || s.stopping; });
            }
            lk.unlock();
            run_calls(calls);
            continue;
        }

        const int wake_fd = s.wake_fd.load();
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int r = ::poll(p, 3, std::max(0, timeout_ms));
        if (r <= 0) continue;
        if (p[2].revents & POLLIN) {
            uint64_t v = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_fd, &v, sizeof v);
        }
        for (int sock = 0; sock < 2; ++sock) {
            if (fds[sock] < 0 || !(p[sock].revents & (POLLIN | POLLERR))) continue;
            for (int k = 0; k < kDrainMax; ++k) {
                Endpoint from;
                const int n = receive_datagram(fds[sock], buf.data(), buf.size(), from);
                if (n < 0) break;
                {
                    std::lock_guard<std::mutex> lk(s.mu);
                    if (s.gen != gen || !s.in_use || s.fd[sock] != fds[sock]) break;
                    handle_datagram(s, sock, from, buf.data(), size_t(n), cb, calls);
                }
                run_calls(calls);
            }
        }
    }
}

// One pass of the state machine of an unconnected or message-mode slot (under its lock): what is
// due is sent; the answer is how long the thread may wait for datagrams.
int PeerConnections::step_slot(Slot& s, const p2p_callback& cb, Calls& calls) {
    const PeerTimings& t = s.t;
    const int64_t now = now_us();
    auto ms_left = [&](int64_t since, int period_ms) {
        const int64_t left = since + int64_t(period_ms) * 1000 - now;
        return int(std::clamp<int64_t>((left + 999) / 1000, 0, 1000));
    };

    if (s.connected) { // message mode
        if (now - s.last_ka_us >= int64_t(t.keepalive_ms) * 1000) {
            if (s.ka_missed >= t.keepalive_misses) {
                kryLog(LogTag::P2P, "P2P: connection %d lost (no keepalive answered)", s.id);
                s.close_locked(kReasonLost, cb, calls);
                return 0;
            }
            s.send_to(s.win, s.peer_addr, build_keepalive(++s.ka_counter, kClientVersion));
            ++s.ka_missed;
            s.last_ka_us = now;
        }
        return ms_left(s.last_ka_us, t.keepalive_ms);
    }

    if (s.answered && s.answer_code < 0 && s.peer_version >= kRefusalVersion) {
        s.close_locked(kReasonPeerRefused, cb, calls);
        return 0;
    }
    if (s.server_result < 0) {
        s.close_locked(kReasonRefused, cb, calls);
        return 0;
    }
    if (s.server_result == 0) {
        if (now - s.last_intro_us >= int64_t(t.intro_wait_ms) * 1000) {
            if (s.intro_requests >= t.intro_requests) {
                s.close_locked(kReasonNoServer, cb, calls);
                return 0;
            }
            const PeerContext ctx = m_context();
            Introduction in;
            in.conn = s.conn;
            in.identity = s.identity;
            in.peer_uid = s.peer_uid;
            in.public_address = ctx.public_address;
            in.public_port = ctx.public_port;
            in.local_port = uint16_t(local_port(s.fd[0]));
            in.local_addresses = ctx.local_addresses;
            in.time = uint32_t(std::time(nullptr));
            in.nat_type = ctx.nat_type;
            in.own_addresses = ctx.own_addresses;
            in.password_digest = s.digest;
            // From the primary socket: the server sees (and passes on) the address the punches
            // will come from; its answers come back here (or to the server socket).
            s.server = ctx.server;
            s.send_to(0, ctx.server, build_introduction(in));
            ++s.intro_requests;
            s.last_intro_us = now;
        }
        return ms_left(s.last_intro_us, t.intro_wait_ms);
    }
    if (s.peer_conn == 0) {
        if (now - s.go_at_us >= int64_t(t.go_wait_ms) * 1000) {
            s.close_locked(kReasonNoPeerNumber, cb, calls);
            return 0;
        }
        return ms_left(s.go_at_us, t.go_wait_ms);
    }

    // Hole punching.
    if (now - s.last_punch_us >= int64_t(t.punch_round_ms) * 1000) {
        if (s.attempt >= t.punch_attempts) {
            s.close_locked(s.initiator ? kReasonPunchFailed : 0, cb, calls);
            return 0;
        }
        Punch pu;
        pu.conn = s.conn;
        pu.identity = s.identity;
        pu.attempt = uint32_t(s.attempt);
        const auto d = build_punch(pu);
        if (s.attempt == 0)
            for (const auto& l : s.peer_locals)
                s.send_to(0, l, d);
        if (s.attempt < t.direct_attempts && s.peer_public.port != 0) {
            Endpoint to = s.peer_public;
            if (s.attempt == 0 && s.own_nat >= 3 && to.port < 65535) ++to.port;
            s.send_to(0, to, d);
        }
        if (s.attempt >= t.relay_punch_from && s.relay_ready) s.send_to(1, s.relay, d);
        ++s.attempt;
        s.last_punch_us = now;
    }
    if (s.attempt >= t.relay_open_from && s.relay_known && !s.relay_ready &&
        now - s.last_relay_us >= int64_t(t.relay_open_ms) * 1000) {
        RelayRequest r;
        r.identity = s.identity;
        r.conn = s.conn;
        r.peer_uid = s.peer_uid;
        r.peer_conn = s.peer_conn;
        s.send_to(1, s.relay, build_relay(r));
        s.last_relay_us = now;
    }
    return std::min(t.punch_wait_ms, ms_left(s.last_punch_us, t.punch_round_ms));
}

void PeerConnections::connection_up(Slot& s, int sock, Endpoint from, const p2p_callback& cb, Calls& calls) {
    s.connected = true;
    s.win = sock;
    s.peer_addr = from;
    s.ka_missed = 0;
    s.last_ka_us = now_us();
    if (sock == 0 && s.relay_ready) {
        RelayRequest r;
        r.command = kCmdRelayRelease;
        r.identity = s.identity;
        r.conn = s.conn;
        r.peer_uid = s.peer_uid;
        r.peer_conn = s.peer_conn;
        s.send_to(1, s.relay, build_relay(r));
    }
    s.send_to(sock, from, build_keepalive(++s.ka_counter, kClientVersion));
    kryLog(LogTag::P2P, "P2P: connection %d up over the %s socket, peer version %u", s.id, sock ? "secondary" : "primary",
           s.peer_version);
    const int id = s.id;
    if (s.peer_version < kStreamVersion) {
        s.receiver = std::make_unique<FragmentReceiver>();
    } else {
        const int sid = kry::rudp_create(s.fd[sock], s.send_pool, s.receive_pool, s.opts.stream_window_to_peer_pool);
        if (sid <= 0) {
            kryLog(LogTag::P2P, "P2P: no stream for connection %d (%d)", s.id, sid);
            s.close_locked(kReasonStreamFailed, cb, calls);
            return;
        }
        s.fd[sock] = -1; // the stream owns it now
        if (s.fd[1 - sock] >= 0) s.to_close.push_back(s.fd[1 - sock]);
        s.fd[1 - sock] = -1;
        s.stream = sid;
        kry::rudp_connect(sid, from.address().c_str(), from.port);
        auto on_recv = cb.on_recv;
        auto on_frame = cb.on_recv_frame;
        s.deframer = std::make_unique<StreamDeframer>(
            s.t.stream_frame_max,
            [on_recv, id](const uint8_t* d, size_t n) {
                if (on_recv) on_recv(id, d, int(n));
            },
            [on_frame, id](uint16_t sub, uint16_t value, const uint8_t* d, size_t n) {
                if (on_frame) on_frame(id, sub, value, d, int(n));
            });
    }
    s.cv.notify_all();
    if (cb.on_connect) {
        auto fn = cb.on_connect;
        calls.push_back([fn, id] { fn(id); });
    }
}

void PeerConnections::handle_datagram(Slot& s, int sock, Endpoint from, const uint8_t* data, size_t len,
                                      const p2p_callback& cb, Calls& calls) {
    uint16_t cmd = 0;
    if (!read_header(data, len, cmd)) return;
    const int id = s.id;
    switch (cmd) {
    case kCmdPeerIntroduce: {
        Introduction in;
        if (sock == 0 && from == s.server && parse_introduction(data, len, in)) apply_answer(s, in);
        return;
    }
    case kCmdPeerResult: {
        uint32_t conn = 0;
        int32_t result = 0;
        if (sock == 0 && from == s.server && parse_peer_result(data, len, conn, result))
            apply_result(s, conn, result);
        return;
    }
    case kCmdPunch: {
        Punch pu;
        if (!parse_punch(data, len, pu) || pu.identity != s.peer_uid || pu.conn == 0) return;
        if (s.peer_conn != 0 && pu.conn != s.peer_conn) return;
        if (s.peer_conn == 0) {
            s.peer_conn = pu.conn;
            if (s.server_result == 0) s.server_result = 1;
        }
        s.verify(from);
        Punch a = pu;
        a.command = kCmdPunchAnswer;
        a.conn = s.conn;
        a.identity = s.identity;
        a.version = kClientVersion; // our own version, so the peer learns it
        a.flag = 0;
        s.send_to(sock, from, build_punch(a));
        return;
    }
    case kCmdPunchAnswer: {
        Punch pu;
        if (s.connected || s.peer_conn == 0 || !parse_punch(data, len, pu)) return;
        if (pu.conn != s.peer_conn || pu.identity != s.peer_uid) return;
        // A peer that echoes our punch unchanged leaves our own version in it: then the version
        // from its introduction answer stands. (Our own answers carry our version.)
        if (pu.flag == 0 && (pu.version != kClientVersion || s.peer_version == 0))
            s.peer_version = pu.version;
        s.verify(from);
        connection_up(s, sock, from, cb, calls);
        return;
    }
    case kCmdKeepalive: {
        Keepalive k;
        if (!parse_keepalive(data, len, k) || !s.known(sock, from)) return;
        s.ka_missed = 0;
        if (k.has_version == 1) s.peer_version = k.version;
        if (!s.connected) {
            if (s.peer_conn != 0) connection_up(s, sock, from, cb, calls);
        } else if (s.stream == 0) {
            s.win = sock; // the path the peer uses now
            s.peer_addr = from;
        }
        return;
    }
    case kCmdShortData: {
        uint16_t sub = 0;
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (!s.connected || !s.known(sock, from) || !parse_short_data(data, len, sub, p, n)) return;
        s.ka_missed = 0;
        auto bytes = std::make_shared<std::vector<uint8_t>>(p, p + n);
        if (sub == 0) {
            if (auto fn = cb.on_recv)
                calls.push_back([fn, id, bytes] { fn(id, bytes->data(), int(bytes->size())); });
        } else if (auto fn = cb.on_recv_channel) {
            calls.push_back(
                [fn, id, sub, bytes, sock] { fn(id, sub, bytes->data(), int(bytes->size()), sock); });
        }
        return;
    }
    case kCmdPeerClose: {
        if (!s.known(sock, from) || len < 8) return;
        if (s.peer_conn != 0 && kry::get_le32(data + 4) != s.peer_conn) return;
        s.close_locked(kReasonPeerClosed, cb, calls);
        return;
    }
    case kCmdFragment: {
        if (!s.connected || !s.receiver || !s.known(sock, from)) return;
        s.ka_missed = 0;
        FragmentReceiver::Result r = s.receiver->on_datagram(data, len);
        if (r.deliver) {
            FragmentReceiver& rx = *s.receiver;
            auto bytes = std::make_shared<std::vector<uint8_t>>(rx.data(), rx.data() + rx.total());
            const uint16_t sub = rx.sub_id(), value = rx.value();
            if (sub == 0) {
                if (auto fn = cb.on_recv)
                    calls.push_back([fn, id, bytes] { fn(id, bytes->data(), int(bytes->size())); });
            } else if (auto fn = cb.on_recv_frame) {
                calls.push_back(
                    [fn, id, sub, value, bytes] { fn(id, sub, value, bytes->data(), int(bytes->size())); });
            }
        }
        if (!r.reply.empty()) s.send_to(sock, from, r.reply);
        return;
    }
    case kCmdFragmentAck: {
        FragmentAck a;
        if (!s.known(sock, from) || !parse_fragment_ack(data, len, a)) return;
        std::vector<unsigned> missing;
        switch (s.sender.on_ack(a, missing)) {
        case FragmentSender::Ack::Ignored:
            return;
        case FragmentSender::Ack::Complete:
            s.ack_complete = true;
            break;
        case FragmentSender::Ack::Missing:
            s.missing = std::move(missing);
            s.missing_new = true;
            break;
        }
        s.cv.notify_all();
        return;
    }
    case kCmdPeerRequest: {
        if (!s.connected || !s.known(sock, from) || len < kPeerRequestHeader) return;
        auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + len);
        const int f = s.fd[sock];
        const P2PClientOptions o = s.opts;
        auto fn = cb.on_peer_request;
        calls.push_back([fn, id, bytes, from, sock, f, o] {
            const sockaddr_in sa = to_sockaddr(from);
            const int v = fn ? fn(id, bytes->data(), bytes->data() + kPeerRequestHeader, &sa, sock) : 1;
            send_datagram(f, from, build_peer_answer(v), o.send_attempts, o.send_retry_ms);
        });
        return;
    }
    case kCmdPeerAnswer: {
        if (!s.known(sock, from) || len < 8) return;
        const int v = int(int32_t(kry::get_le32(data + 4)));
        if (auto fn = cb.on_peer_answer) {
            const int n = int(len);
            calls.push_back([fn, id, v, n, from, sock] {
                const sockaddr_in sa = to_sockaddr(from);
                fn(id, v, n, &sa, sock);
            });
        }
        return;
    }
    case kCmdRelayReady: {
        if (sock == 1 && s.relay_known && from == s.relay) s.relay_ready = true;
        return;
    }
    default:
        return;
    }
}

} // namespace p2p
