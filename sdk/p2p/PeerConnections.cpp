/*
 * Runs a fixed set of slots, each pairing a PeerConnectionCore with two UDP sockets, a thread, a
 * mutex and a condition variable. connect takes a free slot, binds its sockets, starts the core
 * and, the first time, the slot's thread. That thread loops: under the lock it closes queued
 * sockets and either steps the core or, once a stream is up, reads from the stream; outside the
 * lock it polls the sockets and feeds datagrams back to the core. Each outbox is sent and each
 * event turned into a deferred callback by Slot::act. Server datagrams go to whichever slot's core
 * claims them, and send either writes framed bytes into the stream or drives message-mode
 * fragments, waiting on the condition variable for acknowledgements.
 */
#include "sdk/p2p/PeerConnections.h"

#include "sdk/base/Log.h"
#include "sdk/p2p/P2PSocket.h"
#include "sdk/base/Md5.h"
#include "sdk/p2p/rudp/Rudp.h"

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

// kStreamWriteMax caps one rudp_write call; kDrainMax caps how many datagrams are read from one
// socket per wake-up, so the loop returns to stepping the core and to the other socket.
constexpr size_t kStreamWriteMax = 1492;
constexpr int kDrainMax = 64;

// Monotonic microseconds, used for every deadline here and as the first half of a LinkClock.
int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Endpoint keeps address and port in host order; callbacks that take a sockaddr_in get them
// converted to network order.
sockaddr_in endpoint_sockaddr(Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.ip);
    a.sin_port = htons(e.port);
    return a;
}

using Calls = std::vector<std::function<void()>>;

// Owner callbacks are collected while a slot's mutex is held and run here after it is released,
// because a callback may call back into PeerConnections (close, send), which locks the same
// non-recursive mutex.
[[maybe_unused]] void run_calls(Calls& calls) {
    for (auto& c : calls)
        c();
    calls.clear();
}

// Pairs the monotonic time with wall-clock time, both in microseconds.
LinkClock clock_now() {
    using namespace std::chrono;
    return {now_us(), duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

} // namespace

struct PeerConnections::Slot {
    Slot(int slot_id, ContextFn context) : id(slot_id), core(slot_id, std::move(context)) {}

    int id = 0;
    // Guards core, fd, to_close, stopping, reporting and opts.
    std::mutex mu;
    // Taken by send before mu and held for the whole call, so fragments or stream bytes of two
    // messages never interleave.
    std::mutex send_mu; // one message's datagrams (or stream bytes) at a time
    // Notified when a connection comes up, closes or sees acknowledgement progress; connect, send
    // and the idle slot thread wait on it.
    std::condition_variable cv;
    std::thread thread;
    // Made once with the slot's first connection, before its thread starts, and kept until the
    // slot goes: the thread reads it without the lock.
    std::atomic<int> wake_fd{-1};
    bool stopping = false;
    P2PClientOptions opts;
    // A loss is being reported: the slot stays taken until the report has returned, so an owner
    // closing the id it was told about cannot close a newer connection in the same slot.
    bool reporting = false;

    // The connection's protocol; everything below is what it runs on. All under mu.
    PeerConnectionCore core;
    // Indexed by PeerOutgoing::sock; -1 once closed or handed to the stream.
    int fd[2] = {-1, -1};
    // Released sockets are closed by the slot thread at the top of its loop (or by stop), not
    // where they are released, because the thread may still be polling a copy of the descriptor
    // outside the lock.
    std::vector<int> to_close;
    std::unique_ptr<StreamDeframer> deframer; // used by the slot thread only
    // Copied from the context at connect and passed to rudp_create when a stream is made.
    int send_pool = 65536;
    int receive_pool = 65536;

    // Besides the condition variable, the eventfd write makes a poll in the slot thread return at
    // once.
    void wake() {
        cv.notify_all();
        if (const int fd = wake_fd.load(); fd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        }
    }

    // Sends what the core put in its outbox, then acts on its events (under the lock).
    void act(PeerConnectionCore::Out& out, PeerConnectionCore::Events& ev, const p2p_callback& cb, Calls& calls) {
        // A datagram for a socket already closed or given to the stream is dropped.
        for (const auto& o : out)
            if (fd[o.sock] >= 0) send_datagram(fd[o.sock], o.to, o.bytes, opts.send_attempts, opts.send_retry_ms);
        out.clear();
        // Acting on one event may add others (a stream that cannot be made closes the slot).
        for (size_t i = 0; i < ev.size(); ++i) {
            const PeerEvent e = ev[i];
            on_event(e, ev, cb, calls);
        }
        ev.clear();
    }

    // Ends the connection; reason 0 reports nothing (a close this side asked for).
    void close_locked(int r, const p2p_callback& cb, Calls& calls) {
        PeerConnectionCore::Out out;
        PeerConnectionCore::Events ev;
        core.close(r, ev);
        act(out, ev, cb, calls);
    }

private:
    void on_event(const PeerEvent& e, PeerConnectionCore::Events& ev, const p2p_callback& cb, Calls& calls) {
        const int slot = id;
        switch (e.kind) {
        case PeerEvent::Kind::Closed: {
            // Both sockets are queued for the slot thread to close, and the stream, if any, is
            // closed here.
            for (int& f : fd) {
                if (f >= 0) to_close.push_back(f);
                f = -1;
            }
            if (core.stream() > 0) kry::rudp_close(core.stream());
            core.set_stream(0);
            cv.notify_all();
            if (e.reason > 0 && cb.on_disconnect) {
                auto fn = cb.on_disconnect;
                const int r = e.reason;
                // While set, connect will not reuse the slot; the deferred call clears it under mu
                // only after on_disconnect has returned.
                reporting = true;
                calls.push_back([this, fn, slot, r] {
                    fn(slot, r);
                    std::lock_guard<std::mutex> lk(mu);
                    reporting = false;
                });
            }
            return;
        }
        case PeerEvent::Kind::Up: {
            // Stream mode: the winning socket becomes the stream's; if rudp_create fails,
            // core.close appends a Closed event, which act's loop then handles.
            if (e.stream) {
                const int sock = e.sock;
                const int sid = kry::rudp_create(fd[sock], send_pool, receive_pool, opts.stream_window_to_peer_pool);
                if (sid <= 0) {
                    kryLog(LogTag::P2P, "P2P: no stream for connection %d (%d)", id, sid);
                    core.close(kReasonStreamFailed, ev);
                    return;
                }
                fd[sock] = -1; // the stream owns it now
                // The other socket is no longer needed once the stream owns one.
                if (fd[1 - sock] >= 0) to_close.push_back(fd[1 - sock]);
                fd[1 - sock] = -1;
                core.set_stream(sid);
                kry::rudp_connect(sid, e.from.address().c_str(), e.from.port);
                auto on_recv = cb.on_recv;
                auto on_frame = cb.on_recv_frame;
                // The deframer calls on_recv and on_recv_frame directly from the slot thread as
                // stream bytes arrive, not through Calls.
                deframer = std::make_unique<StreamDeframer>(
                    core.timings().stream_frame_max,
                    [on_recv, slot](const uint8_t* d, size_t n) {
                        if (on_recv) on_recv(slot, d, int(n));
                    },
                    [on_frame, slot](uint16_t sub, uint16_t value, const uint8_t* d, size_t n) {
                        if (on_frame) on_frame(slot, sub, value, d, int(n));
                    });
            }
            cv.notify_all();
            // on_connect runs later, outside the lock.
            if (auto fn = cb.on_connect) calls.push_back([fn, slot] { fn(slot); });
            return;
        }
        case PeerEvent::Kind::Receive: {
            if (auto fn = cb.on_recv) {
                auto bytes = e.bytes;
                calls.push_back([fn, slot, bytes] { fn(slot, bytes->data(), int(bytes->size())); });
            }
            return;
        }
        case PeerEvent::Kind::ReceiveChannel: {
            if (auto fn = cb.on_recv_channel) {
                auto bytes = e.bytes;
                const uint16_t sub = e.sub;
                const int sock = e.sock;
                calls.push_back(
                    [fn, slot, sub, bytes, sock] { fn(slot, sub, bytes->data(), int(bytes->size()), sock); });
            }
            return;
        }
        case PeerEvent::Kind::ReceiveFrame: {
            if (auto fn = cb.on_recv_frame) {
                auto bytes = e.bytes;
                const uint16_t sub = e.sub, value = e.value;
                calls.push_back(
                    [fn, slot, sub, value, bytes] { fn(slot, sub, value, bytes->data(), int(bytes->size())); });
            }
            return;
        }
        // The answer is sent from the deferred call with the descriptor read now; without an
        // on_peer_request callback the answer value is 1.
        case PeerEvent::Kind::PeerRequest: {
            auto bytes = e.bytes;
            const int f = fd[e.sock];
            const P2PClientOptions o = opts;
            const Endpoint from = e.from;
            const int sock = e.sock;
            auto fn = cb.on_peer_request;
            calls.push_back([fn, slot, bytes, from, sock, f, o] {
                const sockaddr_in sa = endpoint_sockaddr(from);
                const int v = fn ? fn(slot, bytes->data(), bytes->data() + kPeerRequestHeader, &sa, sock) : 1;
                send_datagram(f, from, build_peer_answer(v), o.send_attempts, o.send_retry_ms);
            });
            return;
        }
        case PeerEvent::Kind::PeerAnswer: {
            if (auto fn = cb.on_peer_answer) {
                const int v = e.answer, n = e.length, sock = e.sock;
                const Endpoint from = e.from;
                calls.push_back([fn, slot, v, n, from, sock] {
                    const sockaddr_in sa = endpoint_sockaddr(from);
                    fn(slot, v, n, &sa, sock);
                });
            }
            return;
        }
        // Only wakes a send waiting for acknowledgements.
        case PeerEvent::Kind::AckProgress:
            cv.notify_all();
            return;
        }
    }
};

// Slots are numbered 1 to kSlotCount; that number is the connection id callers use.
PeerConnections::PeerConnections(ContextFn context, std::function<uint32_t()> next_conn)
    : m_context(std::move(context)), m_next_conn(std::move(next_conn)) {
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[size_t(i)] = std::make_unique<Slot>(i + 1, m_context);
}

// The eventfds live as long as their slots, so they are closed only after every thread is joined.
PeerConnections::~PeerConnections() {
    stop();
    for (auto& s : m_slots)
        if (s->wake_fd >= 0) ::close(s->wake_fd);
}

// connect refuses until this has run.
void PeerConnections::start(const p2p_callback& callback, const P2PClientOptions& options) {
    std::lock_guard<std::mutex> lk(m_alloc_mu);
    m_callback = callback;
    m_options = options;
    m_running = true;
}

// Clears m_running first so no new connection starts, then closes every slot with reason 0 (no
// report), wakes its thread, joins it and resets the flags so the slots can be used after another
// start.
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

// Without a configured local port range, a server port or a span, any port is bound. Otherwise a
// random port in server_port+1 to server_port+span is tried; for server port 40000 and span 20
// that is 40001 to 40020, while server port 65535 gives an empty range and any port.
int PeerConnections::bind_slot_socket(const std::string& bind_address, int server_port, int span) {
    const P2PClientOptions& o = m_options;
    if ((o.local_port_min <= 0 && o.local_port_max <= 0) || server_port <= 0 || span <= 0)
        return bind_udp(bind_address, 0);
    const int lo = server_port + 1;
    const int hi = std::min(65535, server_port + span);
    if (lo > hi) return bind_udp(bind_address, 0);
    // One generator per calling thread, seeded once from the monotonic clock.
    static thread_local std::mt19937 rng{uint32_t(now_us())};
    return bind_udp_random(bind_address, lo, hi, o.bind_attempts, rng);
}

// Returns the slot id, 0 when the connection ended while waiting, -1 for a bad uid, offline link
// or stopped set, -2 when no slot, port or thread is available, -3 on timeout.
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
            // A slot is free only when its core is idle, it is not stopping and no loss report is
            // still running.
            if (!cand->core.in_use() && !cand->stopping && !cand->reporting) {
                sp = cand.get();
                break;
            }
        }
        if (!sp) return -2;
        Slot& s = *sp;
        const int f0 = bind_slot_socket(m_options.bind_address, ctx.server_port, m_options.peer.port_span);
        // The second socket is bound only if the first one succeeded, from the same port range.
        const int f1 =
            f0 < 0 ? -1 : bind_slot_socket(m_options.bind_address, ctx.server_port, m_options.peer.port_span);
        if (f0 < 0 || f1 < 0) {
            if (f0 >= 0) ::close(f0);
            kryLogError(LogTag::P2P, "P2P: no local port for a connection");
            return -2;
        }
        std::lock_guard<std::mutex> lk(s.mu);
        // A fresh connection; the thread, its wake-up and the sockets still to close stay.
        PeerConnectionCore::Start st;
        // Each connection gets a number from m_next_conn, or 1 without it.
        st.conn = m_next_conn ? m_next_conn() : 1;
        st.identity = ctx.identity;
        st.peer_uid = uid;
        // The password is never kept itself: only its MD5 digest, and only when it is non-empty.
        st.digest = (password && *password) ? md5_hex(password) : std::string();
        st.own_nat = ctx.nat_type;
        st.local_port = uint16_t(local_port(f0));
        st.timings = m_options.peer;
        s.opts = m_options;
        s.core.start(st);
        s.fd[0] = f0;
        s.fd[1] = f1;
        s.send_pool = ctx.send_pool;
        s.receive_pool = ctx.receive_pool;
        // Made once, under mu and before the thread is started, so the thread can read it without
        // the lock; on failure it stays -1, which poll ignores.
        if (s.wake_fd.load() < 0) s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A slot's thread outlives its connections; a new one is needed only first, or after stop
        // has joined the old one.
        if (!s.thread.joinable()) {
            try {
                s.thread = std::thread([this, &s] { run_slot(s); });
            } catch (const std::exception&) {
                Calls none;
                s.close_locked(0, m_callback, none);
                return -2;
            }
        }
        // Remembered so the wait below can tell whether this connection was replaced by a newer
        // one in the same slot.
        gen = s.core.generation();
    }
    Slot& s = *sp;
    s.wake();
    if (!wait) return s.id;

    const int poll_ms = std::max(1, s.core.timings().connect_poll_ms);
    const int64_t deadline = now_us() + int64_t(std::max(0, ctx.connect_timeout_ms)) * 1000;
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        // Waits in slices of connect_poll_ms, so the deadline is checked even without a
        // notification.
        s.cv.wait_for(lk, std::chrono::milliseconds(poll_ms), [&] {
            return s.core.generation() != gen || !s.core.in_use() || s.core.connected();
        });
        // A changed generation or a free slot means this connection already ended.
        if (s.core.generation() != gen || !s.core.in_use()) return 0;
        if (s.core.connected()) return s.id;
        // On timeout the connection is closed with reason 0, so on_disconnect is not called for
        // it.
        if (now_us() >= deadline) {
            Calls none;
            s.close_locked(0, m_callback, none);
            lk.unlock();
            s.wake(); // the slot's thread closes its sockets now
            return -3;
        }
    }
}

// close_here puts the peer's notice in the outbox; act sends it before the Closed event moves the
// sockets to to_close.
void PeerConnections::close(int id) {
    if (id < 1 || id > kSlotCount) return;
    Slot& s = *m_slots[size_t(id - 1)];
    Calls none;
    {
        std::lock_guard<std::mutex> lk(s.mu);
        if (!s.core.in_use()) return;
        PeerConnectionCore::Out out;
        PeerConnectionCore::Events ev;
        s.core.close_here(out, ev);
        s.act(out, ev, m_callback, none);
    }
    s.wake();
}

// Returns -1 for an id out of range, 0 for a free slot, 1 when the status was filled.
int PeerConnections::status(int id, P2PConnStatus* st) {
    if (id < 1 || id > kSlotCount) return -1;
    Slot& s = *m_slots[size_t(id - 1)];
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.core.in_use()) return 0;
    if (st) s.core.fill_status(*st);
    return 1;
}

// ---- Sending ----

int PeerConnections::send(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len, bool ack,
                          bool encrypt) {
    // Returns len on success, 0 when not connected, -1 for bad arguments, a stream error or a
    // replaced connection, or message_begin's negative code; -3 on timeout or a lost connection.
    if (id < 1 || id > kSlotCount) return -1;
    if (!data || len <= 0) return -1;
    Slot& s = *m_slots[size_t(id - 1)];
    // send_mu is always taken before mu; mu itself is released while writing to the stream and
    // while waiting.
    std::lock_guard<std::mutex> sg(s.send_mu);
    std::unique_lock<std::mutex> lk(s.mu);
    if (!s.core.in_use() || !s.core.connected()) return 0;
    const uint64_t gen = s.core.generation();
    const PeerTimings t = s.core.timings();

    // Stream mode: header and payload are copied into one buffer and written in pieces no larger
    // than the free send space and kStreamWriteMax.
    if (s.core.stream() > 0) {
        const int sid = s.core.stream();
        lk.unlock();
        std::vector<uint8_t> buf(kStreamHeader + size_t(len));
        write_stream_header(buf.data(), sub_id, value, uint32_t(len));
        std::memcpy(buf.data() + kStreamHeader, data, size_t(len));
        size_t off = 0;
        int64_t deadline = now_us() + int64_t(t.stream_send_timeout_ms) * 1000;
        while (off < buf.size()) {
            {
                std::lock_guard<std::mutex> g(s.mu);
                // Checked on each piece, since the connection may close or be replaced while mu is
                // not held.
                if (!s.core.in_use() || s.core.generation() != gen) return -1;
            }
            const int space = kry::rudp_send_space(sid, nullptr);
            if (space < 0) return -1;
            // For example, 3000 bytes left and 2000 bytes of space give a 1492-byte write; no
            // space gives n 0, treated as a write of nothing.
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
            // The deadline restarts after any progress, so -3 means no byte could be written for
            // stream_send_timeout_ms.
            deadline = now_us() + int64_t(t.stream_send_timeout_ms) * 1000;
        }
        return len;
    }

    PeerConnectionCore::Out out;
    PeerConnectionCore::Events ev;
    Calls none;
    size_t off = 0;
    // Message mode: the data is cut into chunks by message_chunk and each chunk sent as fragments;
    // without acknowledgement the next chunk follows at once.
    while (off < size_t(len)) {
        const size_t chunk = s.core.message_chunk(size_t(len) - off);
        const int64_t first = now_us();
        const int begun = s.core.message_begin(sub_id, value, data + off, chunk, ack, encrypt, out);
        s.act(out, ev, m_callback, none);
        if (begun < 0) return begun;
        if (!ack) {
            off += chunk;
            continue;
        }
        // Saved for the delivery statistics before the wait changes the sender.
        const unsigned count = s.core.message_count();
        // The acknowledgement timeout counts from the chunk's first send, not from the last probe.
        const int64_t deadline = first + int64_t(t.ack_timeout_ms) * 1000;
        auto probe = [&] {
            const int64_t next = s.core.message_probe(clock_now(), out);
            s.act(out, ev, m_callback, none);
            return next;
        };
        int64_t next_probe = probe();
        for (;;) {
            const int64_t until = std::min(next_probe, deadline);
            // Sleeps until the next probe or the deadline, whichever is first, unless
            // acknowledgement progress, a close or a new connection wakes it earlier; wait_for
            // releases mu meanwhile.
            s.cv.wait_for(lk, std::chrono::microseconds(std::max<int64_t>(0, until - now_us())), [&] {
                return s.core.message_complete() || s.core.message_missing_new() || !s.core.in_use() ||
                       s.core.generation() != gen;
            });
            if (!s.core.in_use() || s.core.generation() != gen) return -3;
            if (s.core.message_complete()) {
                s.core.message_delivered(now_us() - first, count);
                break;
            }
            bool resent = false;
            // Fragments reported missing are sent again; false means one was sent too often and
            // the chunk is given up.
            const bool ok = s.core.message_missing(resent, out);
            s.act(out, ev, m_callback, none);
            if (!ok) return -3;
            // After a resend a probe goes out at once and restarts the probe interval.
            if (resent) {
                next_probe = probe();
                continue;
            }
            const int64_t now = now_us();
            if (now >= deadline) {
                s.core.message_finish();
                return -3;
            }
            if (now >= next_probe) next_probe = probe();
        }
        s.core.message_finish();
        off += chunk;
    }
    return len;
}

// ---- Introductions from the server ----

void PeerConnections::on_server_datagram(const uint8_t* data, size_t len) {
    uint16_t cmd = 0;
    if (!read_header(data, len, cmd)) return;
    // A result goes to the first slot whose core claims its connection number; others are ignored.
    if (cmd == kCmdPeerResult) {
        uint32_t conn = 0;
        int32_t result = 0;
        if (!parse_peer_result(data, len, conn, result) || conn == 0) return;
        const LinkClock now = clock_now();
        for (auto& sp : m_slots) {
            Slot& s = *sp;
            std::lock_guard<std::mutex> lk(s.mu);
            if (s.core.on_result(now, conn, result)) {
                s.wake();
                return;
            }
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
        // The refusal swaps the roles: our identity, the requester's identity as the peer, its
        // connection number as peer_conn.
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
        // The answer wakes the slot so its thread starts punching without waiting out its timeout.
        if (s.core.on_answer(in)) {
            s.wake();
            return;
        }
    }
}

// ---- The slot thread ----

void PeerConnections::run_slot(Slot& s) {
    // One buffer for datagrams and stream reads, reused on every pass.
    std::vector<uint8_t> buf(kMaxDatagram);
    Calls calls;
    PeerConnectionCore::Out out;
    PeerConnectionCore::Events ev;
    // Each pass takes a snapshot of the slot under mu, then polls or reads without it.
    for (;;) {
        int fds[2] = {-1, -1};
        int stream = 0;
        uint64_t gen = 0;
        int timeout_ms = 0;
        p2p_callback cb;
        {
            std::unique_lock<std::mutex> lk(s.mu);
            // Safe point for closing released sockets: no poll of this thread is using them now.
            for (int f : s.to_close)
                ::close(f);
            s.to_close.clear();
            if (s.stopping) return;
            cb = m_callback;
            // A free slot drops its deframer and waits for a new connection or stop.
            if (!s.core.in_use()) {
                s.deframer.reset();
                s.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, s.core.timings().idle_slot_ms)),
                              [&] { return s.core.in_use() || s.stopping; });
                continue;
            }
            gen = s.core.generation();
            // Only a connected slot with a stream skips the core's step; otherwise the step also
            // yields the poll timeout.
            stream = s.core.connected() ? s.core.stream() : 0;
            if (!stream) {
                timeout_ms = s.core.step(clock_now(), out, ev);
                s.act(out, ev, cb, calls);
            }
            fds[0] = s.fd[0];
            fds[1] = s.fd[1];
        }
        run_calls(calls);

        if (stream > 0) {
            // Bytes read are fed to the deframer without mu, since only this thread touches it.
            const int n = kry::rudp_read(stream, buf.data(), 65536);
            if (n > 0) {
                if (s.deframer) s.deframer->feed(buf.data(), size_t(n));
                continue;
            }
            std::unique_lock<std::mutex> lk(s.mu);
            // A read error closes the connection as lost, unless it was already replaced; a read
            // of nothing waits up to stream_idle_ms.
            if (n < 0) {
                if (s.core.generation() == gen && s.core.in_use()) {
                    kryLog(LogTag::P2P, "P2P: stream of connection %d failed", s.id);
                    s.close_locked(kReasonLost, cb, calls);
                }
            } else {
                s.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, s.core.timings().stream_idle_ms)),
                              [&] { return s.core.generation() != gen || s.stopping; });
            }
            lk.unlock();
            run_calls(calls);
            continue;
        }

        const int wake_fd = s.wake_fd.load();
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // Waits on both sockets and the eventfd at most as long as step allowed (0 to 1000 ms);
        // negative descriptors are ignored by poll.
        const int r = ::poll(p, 3, std::max(0, timeout_ms));
        // On timeout or error the next pass steps the core again.
        if (r <= 0) continue;
        if (p[2].revents & POLLIN) {
            uint64_t v = 0;
            // Draining the counter keeps the eventfd from waking every later poll.
            [[maybe_unused]] ssize_t n = ::read(wake_fd, &v, sizeof v);
        }
        for (int sock = 0; sock < 2; ++sock) {
            // POLLERR also leads to a read, so the pending socket error is taken up.
            if (fds[sock] < 0 || !(p[sock].revents & (POLLIN | POLLERR))) continue;
            for (int k = 0; k < kDrainMax; ++k) {
                Endpoint from;
                const int n = receive_datagram(fds[sock], buf.data(), buf.size(), from);
                if (n < 0) break;
                {
                    std::lock_guard<std::mutex> lk(s.mu);
                    // The datagram is dropped when the connection was replaced, or the socket was
                    // closed or given to a stream, since the snapshot.
                    if (s.core.generation() != gen || !s.core.in_use() || s.fd[sock] != fds[sock]) break;
                    s.core.on_datagram(clock_now(), sock, from, buf.data(), size_t(n), out, ev);
                    s.act(out, ev, cb, calls);
                }
                run_calls(calls);
            }
        }
    }
}

} // namespace p2p
