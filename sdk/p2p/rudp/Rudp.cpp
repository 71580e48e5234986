/*
 * Runs the process-wide machinery behind the rudp_* functions: a registry of Entry records, each
 * pairing a UDP socket with a Stream, and three threads that drive every Stream. The receiver
 * polls all sockets and feeds datagrams to Stream::on_datagram. The sender calls Stream::pump
 * until nothing more goes, then waits on the WakeSignal that streams post. The timer calls
 * Stream::on_timer every 20 ms and drops finished records. The public functions find a record by
 * id under list_mu and then call its Stream, which takes its own lock. The threads start with the
 * first creation and stop in rudp_shutdown, which joins them before it closes sockets and empties
 * the registry.
 */
#include "sdk/p2p/rudp/Rudp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace kry {

namespace {

using namespace rudp;
using Clock = std::chrono::steady_clock;

// Period of timer_loop. The timer steps a running deadline by this amount, so a slow pass shortens
// the next wait instead of making later ticks drift.
constexpr auto kTimerPeriod = std::chrono::milliseconds(20);
// Longest the receiver blocks in poll or in its idle wait. This bounds how late a newly listed
// socket joins the poll set and how long shutdown waits for the receiver.
constexpr int kPollTimeoutMs = 20;
// 200 tries 10 ms apart cap one blocked send at about 2 s, and fd_mu stays held for all of that
// time.
constexpr int kSendRetries = 200;  // while the system has no buffer space, 10 ms apart
// Limits the reads from one socket per poll wake so that one busy socket cannot starve the others;
// any datagrams left make the next poll report the socket again.
constexpr int kMaxDatagramsPerWake = 64;

// Steady-clock microseconds, used as every Stream's time source. The epoch is unspecified, so only
// differences between readings mean anything.
uint64_t mono_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// One registry record, held by shared_ptr. A thread working from a snapshot keeps the record alive
// even after timer_loop or rudp_shutdown has removed it from the list.
struct Entry {
    int id = 0;
    std::mutex fd_mu;  // held around every use of fd by the sender side and around its close
    int fd = -1;
    // Built in rudp_create before the record is listed, so every listed record has a core.
    std::unique_ptr<Stream> core;
};

// The sender's wake-up: a counting signal, so a wake that comes while the sender works is kept.
class WakeSignal {
public:
    // The count is raised under m_mu before the notify, so a post that lands between a waiter's
    // check and its sleep is not lost.
    void post() {
        {
            std::lock_guard lk(m_mu);
            ++m_count;
        }
        m_cv.notify_one();
    }
    // Returns on a post, on time-out, or at once if posts are already counted. It then resets the
    // count, so any number of posts since the last wait yield a single wake.
    void wait_for(std::chrono::microseconds d) {
        std::unique_lock lk(m_mu);
        m_cv.wait_for(lk, d, [this] { return m_count > 0; });
        m_count = 0;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    unsigned m_count = 0;
};

// State shared by the three threads and the public functions, reached only through M().
struct Machinery {
    std::mutex start_mu;  // serialises start and shutdown
    std::mutex list_mu;   // guards streams and next_id
    std::vector<std::shared_ptr<Entry>> streams;
    // Each creation takes the next number, even a creation that later fails, so the first id
    // handed out is 1.
    int next_id = 1;
    Config config;  // for new streams, under list_mu
    // The loops read this without a lock. rudp_shutdown clears it under stop_mu, so a waiter that
    // has just checked its predicate cannot miss the notify.
    std::atomic<bool> running{false};
    std::thread timer, sender, receiver;
    WakeSignal wake;
    // Together with stop_cv, this lets the timer and the idle receiver sleep and still wake at
    // once on shutdown.
    std::mutex stop_mu;
    std::condition_variable stop_cv;
};

// Never destroyed: threads may still run while the process exits.
Machinery& M() {
    // Function-local static initialisation runs once even with concurrent first calls.
    static Machinery* m = new Machinery;
    return *m;
}

// Returns a copy of the list, so the loops can call into streams without holding list_mu while
// public functions add records.
std::vector<std::shared_ptr<Entry>> snapshot() {
    std::lock_guard lk(M().list_mu);
    return M().streams;
}

// Linear search. The returned shared_ptr keeps the record alive for the caller's whole call, even
// if the timer frees it in the meantime.
std::shared_ptr<Entry> find(int id) {
    std::lock_guard lk(M().list_mu);
    for (auto& e : M().streams)
        if (e->id == id) return e;
    return nullptr;
}

// This is the Stream's send callback. It converts the host-order Addr into a sockaddr_in and
// answers the bytes sent, or -1. It also answers -1 once the socket has been closed.
int send_datagram(Entry* e, const uint8_t* p, size_t n, const Addr& to) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    // fd_mu is held across the whole retry loop, so close_fd waits for the send to finish and
    // never closes the socket under sendto.
    std::lock_guard lk(e->fd_mu);
    for (int i = 0; i < kSendRetries; ++i) {
        if (e->fd < 0) return -1;
        // MSG_NOSIGNAL suppresses SIGPIPE. MSG_DONTWAIT makes a full buffer fail at once instead
        // of blocking while fd_mu is held.
        const ssize_t r = ::sendto(e->fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa),
                                   sizeof sa);
        if (r >= 0) return int(r);
        // An interrupted call is retried at once, but it still uses up one of the tries.
        if (errno == EINTR) continue;
        // Any other error gives up immediately; the stream's resends and probes deal with the
        // loss.
        if (errno != ENOBUFS && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Sets fd to -1 so that a second call, from the receiver and then from shutdown, closes nothing
// twice.
void close_fd(Entry& e) {
    std::lock_guard lk(e.fd_mu);
    if (e.fd >= 0) ::close(e.fd);
    e.fd = -1;
}

void timer_loop() {
    auto& m = M();
    auto next = Clock::now();
    while (m.running) {
        next += kTimerPeriod;
        {
            std::unique_lock lk(m.stop_mu);
            // The predicate ends the wait early only for shutdown; otherwise the thread sleeps
            // until the tick's deadline.
            m.stop_cv.wait_until(lk, next, [&] { return !m.running; });
        }
        if (!m.running) break;
        // After a stall of more than a second, the deadline restarts from now. Otherwise a 3 s
        // stall would fire about 150 catch-up ticks back to back.
        if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();  // after a stall
        // Runs on a snapshot, so list_mu is not held during on_timer.
        for (auto& e : snapshot()) e->core->on_timer();
        // Free the streams that are closed, whose socket is gone and that hold nothing readable.
        std::lock_guard lk(m.list_mu);
        // Only a finished stream whose socket the receiver has already closed is removed. The
        // locks are taken in the order list_mu, then the stream's lock, then fd_mu. A finished
        // record with an open socket stays until the receiver closes that socket, and the next
        // tick frees it.
        std::erase_if(m.streams, [](const std::shared_ptr<Entry>& e) {
            if (!e->core->finished()) return false;
            std::lock_guard fl(e->fd_mu);
            return e->fd < 0;
        });
    }
}

void sender_loop() {
    auto& m = M();
    while (m.running) {
        bool sent = false, pending = false;
        for (auto& e : snapshot()) {
            switch (e->core->pump()) {
            case PumpResult::Sent: sent = true; break;
            case PumpResult::Pending: pending = true; break;
            case PumpResult::Idle: break;
            }
        }
        // After any stream has sent, all streams are pumped again at once without waiting.
        if (sent) continue;
        // Data waiting for credit or acknowledgements: look again in 1 ms; otherwise sleep until
        // a writer, an acknowledgement or a probe wakes us.
        m.wake.wait_for(pending ? std::chrono::microseconds(1000) : std::chrono::microseconds(1000000));
    }
}

void receiver_loop() {
    auto& m = M();
    // fds and polled run in parallel: index i in both names the same record.
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Entry>> polled;
    uint8_t buf[2048];
    while (m.running) {
        fds.clear();
        polled.clear();
        for (auto& e : snapshot()) {
            // Sockets are closed only here (and at shutdown), so none closes under a poll.
            if (e->core->closed()) close_fd(*e);
            // fd is read under fd_mu so the value agrees with any close in progress.
            std::lock_guard fl(e->fd_mu);
            if (e->fd < 0) continue;
            fds.push_back({e->fd, POLLIN, 0});
            polled.push_back(e);
        }
        // With no sockets, the receiver sleeps for one poll period, or until shutdown, instead of
        // polling an empty set.
        if (fds.empty()) {
            std::unique_lock lk(m.stop_mu);
            m.stop_cv.wait_for(lk, std::chrono::milliseconds(kPollTimeoutMs), [&] { return !m.running; });
            continue;
        }
        const int r = ::poll(fds.data(), fds.size(), kPollTimeoutMs);
        // A poll error and a time-out are handled the same way: the set is rebuilt on the next
        // pass.
        if (r <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            // On POLLERR, recvfrom is still called so that it collects the pending socket error.
            if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
            for (int k = 0; k < kMaxDatagramsPerWake; ++k) {
                sockaddr_in from{};
                socklen_t flen = sizeof from;
                // MSG_TRUNC makes recvfrom answer the datagram's full length even when it is
                // longer than buf. An oversized datagram therefore shows up as n > kMaxPacket and
                // is skipped rather than handed on cut short.
                const ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                                             reinterpret_cast<sockaddr*>(&from), &flen);
                if (n < 0) {
                    // An interrupted read is retried, but it still uses up one of the 64 reads.
                    if (errno == EINTR) continue;
                    break;  // drained (or an ICMP error reported on the socket)
                }
                if (size_t(n) > kMaxPacket || from.sin_family != AF_INET) continue;  // not ours
                const Addr a{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
                // The shared_ptr in polled keeps the record alive for this call. If the stream has
                // closed since the poll set was built, on_datagram drops the packet.
                polled[i]->core->on_datagram(buf, size_t(n), a);
            }
        }
    }
}

// Starts the three threads once and answers true when they are already running. start_mu keeps a
// concurrent creation or shutdown from interleaving with the start.
bool ensure_started() {
    auto& m = M();
    std::lock_guard lk(m.start_mu);
    if (m.running) return true;
    // Set before the threads start, so their loops do not exit on their first check.
    m.running = true;
    try {
        m.timer = std::thread(timer_loop);
        m.sender = std::thread(sender_loop);
        m.receiver = std::thread(receiver_loop);
    } catch (const std::exception&) {
        m.running = false;
        m.stop_cv.notify_all();
        m.wake.post();
        for (auto* t : {&m.timer, &m.sender, &m.receiver})
            if (t->joinable()) t->join();
        return false;
    }
    return true;
}

} // namespace

// Reads the global window_to_peer_pool setting at the moment of the call.
int rudp_create(int sock, int send_pool_bytes, int recv_pool_bytes) {
    return rudp_create(sock, send_pool_bytes, recv_pool_bytes, rudp_config().window_to_peer_pool);
}

int rudp_create(int sock, int send_pool_bytes, int recv_pool_bytes, bool windowToPeerPool) {
    if (sock < 0) return kRudpBadSocket;
    // Each pool must hold at least one block; for example, a pool of 1,423 bytes is refused.
    if (send_pool_bytes < int(kBlockBytes) || recv_pool_bytes < int(kBlockBytes)) return kRudpNoPool;
    std::shared_ptr<Entry> e;
    try {
        e = std::make_shared<Entry>();
    } catch (const std::bad_alloc&) {
        return kRudpNoRecord;
    }
    {
        // The id is taken first so the stream knows it; a creation that fails below skips it.
        std::lock_guard lk(M().list_mu);
        e->id = M().next_id++;
    }
    // The Stream lives inside this record, so the record outlives every send call the Stream makes
    // through the captured pointer.
    Entry* raw = e.get();
    Env env;
    env.now_us = mono_us;
    env.send = [raw](const uint8_t* p, size_t n, const Addr& to) { return send_datagram(raw, p, n, to); };
    // Every stream posts the one shared signal, so a write, an acknowledgement or a probe on any
    // stream wakes the single sender.
    env.wake = [] { M().wake.post(); };
    try {
        // The config is copied into the stream, so a later rudp_set_config does not change this
        // stream.
        e->core = std::make_unique<Stream>(e->id, size_t(send_pool_bytes), size_t(recv_pool_bytes), std::move(env),
                                           [&] {
                                               Config cfg = rudp_config();
                                               cfg.window_to_peer_pool = windowToPeerPool;
                                               return cfg;
                                           }());
    } catch (const std::bad_alloc&) {
        return kRudpNoPool;
    }
    // On failure the record is dropped unlisted and fd was never stored, so the socket stays with
    // the caller.
    if (!ensure_started()) return kRudpNoRecord;
    // fd is stored only after every failing step has passed, so no failure path closes the
    // caller's socket.
    e->fd = sock;
    std::lock_guard lk(M().list_mu);
    // From here on, find and the threads can see the record.
    M().streams.push_back(e);
    return e->id;
}

int rudp_connect(int id, const char* addr, int port) {
    auto e = find(id);
    if (!e) return kRudpNoStream;
    in_addr ia{};
    // inet_pton yields network order, which is converted to the host order that Addr holds. Port 0
    // is refused.
    if (!addr || ::inet_pton(AF_INET, addr, &ia) != 1 || port <= 0 || port > 65535) return kRudpBadAddress;
    e->core->connect(Addr{ntohl(ia.s_addr), uint16_t(port)});
    return 0;
}

int rudp_send_space(int id, int* payload_size) {
    auto e = find(id);
    if (!e) return kRudpNoStream;
    return e->core->send_space(payload_size);
}

int rudp_write(int id, const void* data, int len) {
    auto e = find(id);
    if (!e) return kRudpNoStream;
    // An empty write answers 0 on an open stream and -1 on a closed one, without queuing anything.
    if (!data || len <= 0) return e->core->closed() ? kRudpNoStream : 0;
    return e->core->write(static_cast<const uint8_t*>(data), size_t(len));
}

int rudp_read(int id, void* buf, int len) {
    auto e = find(id);
    if (!e) return kRudpNoStream;
    // A negative length is treated as 0. The read then only reports 0, or -1 for a closed stream
    // with nothing left to read.
    if (len < 0) len = 0;
    return e->core->read(static_cast<uint8_t*>(buf), size_t(len));
}

int rudp_close(int id) {
    auto e = find(id);
    if (!e) return kRudpNoStream;
    // The record stays listed until the timer sees it finished with its socket closed.
    e->core->close();  // the receiver thread closes the socket on its next pass
    return 0;
}

// The threads are joined first, so no thread is using a socket when it is closed. The list is then
// swapped out under list_mu, and the sockets are closed outside the lock. The records are freed
// when the local vector goes, unless a caller still holds one. The function also works when the
// threads are not running.
void rudp_shutdown() {
    auto& m = M();
    std::lock_guard lk(m.start_mu);
    if (m.running) {
        {
            // running is cleared under stop_mu so that a timer or receiver waiting on stop_cv
            // cannot miss the notify that follows.
            std::lock_guard sl(m.stop_mu);
            m.running = false;
        }
        m.stop_cv.notify_all();
        // The post frees the sender from its wait of up to 1 s.
        m.wake.post();
        for (auto* t : {&m.timer, &m.sender, &m.receiver})
            if (t->joinable()) t->join();
    }
    std::vector<std::shared_ptr<Entry>> all;
    {
        std::lock_guard ll(m.list_mu);
        all.swap(m.streams);
    }
    for (auto& e : all) close_fd(*e);
}

namespace {
std::mutex g_users_mu;
int g_users = 0;
} // namespace

void rudp_retain() {
    std::lock_guard lk(g_users_mu);
    ++g_users;
}

void rudp_release() {
    bool last = false;
    {
        std::lock_guard lk(g_users_mu);
        // Never lets the count drop below zero, so a release without a matching retain does not
        // trigger a shutdown.
        last = g_users > 0 && --g_users == 0;
    }
    // Called outside g_users_mu, so a shutdown never holds the counter lock.
    if (last) rudp_shutdown();
}

bool rudp_running() {
    auto& m = M();
    std::lock_guard lk(m.start_mu);
    return m.running;
}

// Takes list_mu because rudp_create reads the config under the same lock.
void rudp_set_config(const Config& cfg) {
    std::lock_guard lk(M().list_mu);
    M().config = cfg;
}

Config rudp_config() {
    std::lock_guard lk(M().list_mu);
    return M().config;
}

int rudp_info(int id, RudpInfo* out) {
    auto e = find(id);
    if (!e || !out) return 0;
    // Each accessor takes the stream lock separately, so the fields may come from slightly
    // different moments.
    out->mtu = e->core->mtu();
    out->window = e->core->window();
    out->rtt_us = e->core->rtt_us();
    out->closed = e->core->closed();
    out->peer = e->core->peer();
    out->stats = e->core->stats();
    return 1;
}

int rudp_stream_count() {
    std::lock_guard lk(M().list_mu);
    return int(M().streams.size());
}

} // namespace kry
