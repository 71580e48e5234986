/*
 * Drives a rendezvous link from a dedicated thread. start binds a UDP server socket and an
 * eventfd, then server_thread loops: it resolves the server name, lets RendezvousLink decide what
 * to send on each pass, polls for replies and feeds them back through handle_datagram. Link state,
 * options and counters are read and changed under m_mutex, and m_cv wakes waiters such as
 * wait_online when the link reports news or the client stops. Peer connections are delegated to
 * PeerConnections, which pulls a PeerContext snapshot and fresh connection numbers back through
 * the two lambdas given at construction. m_start_mutex serialises start and stop.
 */
#include "sdk/p2p/P2PClient.h"

#include "sdk/base/Log.h"
#include "sdk/p2p/P2PSocket.h"
#include "sdk/p2p/rudp/Rudp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace p2p {

namespace {

// Seeds from the high-resolution clock's tick count truncated to 32 bits; used only for the
// starting connection number and the random local port choice.
std::mt19937 seeded_rng() {
    return std::mt19937(uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

// Size of lookup's stack receive buffer.
constexpr size_t kLookupAnswerMax = 2048;

} // namespace

// Both lambdas capture this, so PeerConnections calls back into the client; the destructor's stop
// shuts the peers down before any member goes away.
P2PClient::P2PClient()
    : m_peers(std::make_unique<PeerConnections>([this] { return peer_context(); },
                                                [this] { return next_connection_number(); })) {}

P2PClient::~P2PClient() {
    stop();
}

// Everything is read under one lock so the link fields agree with each other. online needs a
// running thread, a bound socket and a positive link status. The public address comes from the
// server entry at current_server, bounds-checked because the index can be negative before a server
// is in use.
PeerContext P2PClient::peer_context() {
    PeerContext c;
    std::lock_guard<std::mutex> lk(m_mutex);
    c.online = m_running && m_fd >= 0 && m_link.status(now()) > 0;
    c.server_fd = m_fd;
    c.server_port = p2p::local_port(m_fd);
    if (auto t = m_link.heartbeat_target()) c.server = *t;
    c.identity = m_link.identity();
    const int cur = m_link.current_server();
    if (cur >= 0 && size_t(cur) < m_link.servers().size()) {
        c.public_address = m_link.servers()[size_t(cur)].seen_address;
        c.public_port = m_link.servers()[size_t(cur)].seen_port;
    }
    c.own_addresses = m_link.own_addresses();
    std::string locals;
    const auto addrs =
        m_options.use_interface_addresses ? m_options.interface_addresses : interface_ipv4_addresses();
    for (const auto& a : addrs) {
        // The +1 reserves room for the comma. For example, with locals already 30 characters long,
        // a 12-character address is added only if 43 stays within kIdentityMax; the first address
        // that does not fit ends the list.
        if (locals.size() + a.size() + 1 > kIdentityMax) break;
        if (!locals.empty()) locals += ',';
        locals += a;
    }
    c.local_addresses = locals;
    c.nat_type = m_link.nat_type();
    // Zero or negative pool sizes leave PeerContext's own defaults in place.
    if (m_send_pool > 0) c.send_pool = m_send_pool;
    if (m_receive_pool > 0) c.receive_pool = m_receive_pool;
    // Falls back to 10000 ms when no positive peer timeout was set; the atomic is read without
    // m_mutex.
    c.connect_timeout_ms = m_peer_timeout_ms > 0 ? m_peer_timeout_ms.load() : 10000;
    return c;
}

int P2PClient::connect(const char* uid, bool wait, const char* password) {
    // Refuses with -1 while the link isn't running; otherwise PeerConnections handles the UID,
    // waiting and password.
    if (!m_running) return -1;
    return m_peers->connect(uid, wait, password);
}

void P2PClient::close(int id) {
    m_peers->close(id);
}

int P2PClient::send(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len, bool ack,
                    bool encrypt) {
    return m_peers->send(id, sub_id, value, data, len, ack, encrypt);
}

int P2PClient::conn_status(int id, P2PConnStatus* status) {
    return m_peers->status(id, status);
}

// Only stored here; server_thread rereads timings on every pass, while socket settings are read at
// each bind and peers get a copy at start.
void P2PClient::set_options(const P2PClientOptions& options) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_options = options;
}

P2PClientOptions P2PClient::options() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_options;
}

// Pairs a monotonic and a wall-clock reading, both in microseconds since their clocks' epochs, for
// RendezvousLink's use.
LinkClock P2PClient::now() {
    using namespace std::chrono;
    LinkClock c;
    c.steady_us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    c.wall_us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return c;
}

int P2PClient::start(const char* server, int port, const char* identity, int local_port,
                     const p2p_callback* callback, const char* access_key) {
    // A running link is stopped first. The stream machinery is retained once, and m_holdsStreams
    // makes stop_locked release it exactly once, even when the bind below fails and start returns
    // 0.
    std::lock_guard<std::mutex> g(m_start_mutex);
    stop_locked();
    kry::rudp_retain();
    m_holdsStreams = true;

    std::mt19937 rng = seeded_rng();
    P2PClientOptions opts;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        opts = m_options;
        // A fresh RendezvousLink replaces the old one, so whatever the previous run learned is
        // dropped.
        m_link = RendezvousLink(opts.timings);
        m_link.set_interface_addresses(opts.use_interface_addresses ? opts.interface_addresses
                                                                    : interface_ipv4_addresses());
        if (identity) m_link.set_identity(identity);
        if (access_key) m_link.set_access_key(access_key);
        m_server_name = server ? server : "";
        m_server_port = port;
        m_requested_port = local_port;
        // rng() % 65534 gives 0..65533, so numbers start at a random value in 1..65534.
        m_connection_counter = 1 + rng() % 65534;
        m_send_pool = 0;
        m_receive_pool = 0;
        m_callback = callback ? *callback : p2p_callback{};
    }
    // Atomic, so it is reset outside the lock; a peer timeout set before start does not survive
    // it.
    m_peer_timeout_ms = 0;

    // The first bind happens on the calling thread so start can report failure; rebinds after a
    // receive error happen inside server_thread.
    const int fd = bind_server_socket();
    if (fd < 0) {
        kryLogError(LogTag::P2P, "P2P: no UDP port could be bound");
        return 0;
    }
    m_fd = fd;
    // stop writes to this eventfd so the thread's poll wakes without waiting out receive_wait_ms.
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Peers start before m_running is set and the thread launched, using the same options copy the
    // link was built from.
    m_peers->start(m_callback, opts);
    m_running = true;
    m_thread = std::thread([this] { server_thread(); });
    return 1;
}

int P2PClient::bind_server_socket() {
    P2PClientOptions opts = options();
    // A requested port is bound as given with no fallback; otherwise bind_udp_random is handed the
    // configured port range and attempt count.
    if (m_requested_port > 0) return bind_udp(opts.bind_address, m_requested_port);
    std::mt19937 rng = seeded_rng();
    return bind_udp_random(opts.bind_address, opts.local_port_min, opts.local_port_max, opts.bind_attempts,
                           rng);
}

void P2PClient::stop() {
    std::lock_guard<std::mutex> g(m_start_mutex);
    stop_locked();
}

// m_running drops under m_mutex so every cv waiter sees it. The eventfd write then wakes poll, and
// the sockets are closed only after the join, so the thread never polls a closed descriptor.
void P2PClient::stop_locked() {
    m_peers->stop(); // every slot closed and its thread joined while the server socket is still open
    // The slots' streams are closed: the reliable-stream threads end with the client.
    if (std::exchange(m_holdsStreams, false)) kry::rudp_release();
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_running = false;
        m_cv.notify_all();
    }
    if (m_wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake_fd, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    // Swapping in -1 makes local_port and peer_context see no socket from here on.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (m_wake_fd >= 0) ::close(m_wake_fd);
    m_wake_fd = -1;
}

int P2PClient::status() {
    // Returns -1 when stopped, and also between a receive error and the rebind, when m_fd is -1.
    if (!m_running || m_fd < 0) return -1;
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.status(now());
}

// Each round waits up to poll_ms and wakes early on any notify from handle_datagram, run_probe,
// StartOver or stop. For example, polls 5 and poll_ms 200 give up after about a second with one
// last status() check.
bool P2PClient::wait_online(int polls, int poll_ms) {
    for (int i = 0; i < polls; ++i) {
        std::unique_lock<std::mutex> lk(m_mutex);
        auto settled = [&] { return !m_running || (m_fd >= 0 && m_link.status(now()) > 0); };
        m_cv.wait_for(lk, std::chrono::milliseconds(poll_ms), settled);
        if (!m_running) return false; // stopped meanwhile
        if (m_fd >= 0 && m_link.status(now()) > 0) return true;
    }
    return status() > 0;
}

void P2PClient::set_access_key(const char* key) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_link.set_access_key(key ? key : "");
}

// Atomic and unlocked; it takes effect wherever peer_context is next read.
void P2PClient::set_peer_connect_timeout(int ms) {
    m_peer_timeout_ms = ms;
}

void P2PClient::set_stream_buffer_sizes(int send_bytes, int receive_bytes) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_send_pool = send_bytes;
    m_receive_pool = receive_bytes;
}

std::string P2PClient::server_address_text() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.server_address_text();
}

int P2PClient::nat_type() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.nat_type();
}

std::string P2PClient::identity() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.identity();
}

std::string P2PClient::own_addresses() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.own_addresses();
}

int P2PClient::interval_s() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_link.interval_s();
}

int P2PClient::local_port() const {
    return p2p::local_port(m_fd);
}

// Post-increment under m_mutex gives each caller a distinct number until the uint32_t wraps.
uint32_t P2PClient::next_connection_number() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_connection_counter++;
}

bool P2PClient::wait_unless_stopped(int ms) {
    std::unique_lock<std::mutex> lk(m_mutex);
    // wait_for returns true once m_running went false, so the negation is true only when the full
    // ms passed while still running.
    return !m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !m_running.load(); });
}

void P2PClient::send_all(const std::vector<RendezvousLink::Outgoing>& out) {
    if (out.empty()) return;
    // Options are copied once per batch so every datagram uses the same retry settings.
    P2PClientOptions opts = options();
    for (const auto& o : out)
        send_datagram(m_fd, o.to, o.bytes, opts.send_attempts, opts.send_retry_ms);
}

// Each pass resolves the name if needed, rebinds a dropped socket, lets the link decide under
// m_mutex, then acts outside the lock. StartOver forces a fresh resolution, and Probe replaces
// this pass's send and receive. Otherwise queued datagrams go out and the thread waits up to
// receive_wait_ms for one reply.
void P2PClient::server_thread() {
    std::vector<uint8_t> buf(kMaxDatagram);
    bool resolved = false;
    while (m_running) {
        const P2PTimings t = options().timings;
        if (!resolved) {
            uint32_t ip = 0;
            // The port must fit 1..65535 before the uint16_t cast; otherwise the pass retries
            // after resolve_retry_ms, as for a failed resolution.
            if (resolve_ipv4(m_server_name, ip) && m_server_port > 0 && m_server_port <= 65535) {
                std::lock_guard<std::mutex> lk(m_mutex);
                m_link.set_server({ip, uint16_t(m_server_port)});
                resolved = true;
            } else {
                if (!wait_unless_stopped(t.resolve_retry_ms)) break;
                continue;
            }
        }
        if (m_fd < 0) {
            const int fd = bind_server_socket();
            if (fd < 0) {
                if (!wait_unless_stopped(t.resolve_retry_ms)) break;
                continue;
            }
            m_fd = fd;
        }

        std::vector<RendezvousLink::Outgoing> out;
        RendezvousLink::Action action;
        RendezvousLink::ProbePlan plan;
        bool probe = false;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            action = m_link.pass(now(), out);
            if (action == RendezvousLink::Action::StartOver) {
                m_link.start_over();
                m_cv.notify_all();
            } else if (action == RendezvousLink::Action::Probe) {
                probe = m_link.plan_probe(plan);
            }
        }
        if (action == RendezvousLink::Action::StartOver) {
            kryLog(LogTag::P2P, "P2P: no answer from the rendezvous server, starting over");
            resolved = false;
            continue;
        }
        if (action == RendezvousLink::Action::Probe) {
            if (probe) run_probe(plan);
            continue;
        }
        send_all(out);

        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
        const int r = ::poll(fds, 2, t.receive_wait_ms);
        if (!m_running) break;
        // Timeouts and eventfd wake-ups loop back to the next pass; POLLERR is included so a
        // pending socket error is read and handled below.
        if (r <= 0 || !(fds[0].revents & (POLLIN | POLLERR))) continue;
        Endpoint from;
        const int n = receive_datagram(m_fd, buf.data(), buf.size(), from);
        // Transient errors just retry; any other error drops the socket so the loop top binds a
        // new one, which changes the local port.
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            kryLog(LogTag::P2P, "P2P: receive error on the server socket, binding a new one");
            const int old = m_fd.exchange(-1);
            if (old >= 0) ::close(old);
            continue;
        }
        handle_datagram(from, buf.data(), size_t(n));
    }
}

// The link is updated and the callback table copied under m_mutex. Replies and the application
// callback run after the lock is released, so a callback may call back into the client.
void P2PClient::handle_datagram(Endpoint from, const uint8_t* data, size_t len) {
    std::vector<RendezvousLink::Outgoing> out;
    RendezvousLink::Received r;
    p2p_callback cb;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        r = m_link.receive(now(), from, data, len, out);
        cb = m_callback;
        // Dropped datagrams change nothing worth waking waiters for.
        if (r != RendezvousLink::Received::Dropped) m_cv.notify_all();
    }
    send_all(out);
    if (r == RendezvousLink::Received::ServerRequest) {
        ServerRequest req;
        // The table carries the request's text and its numbers: the value at byte 104 and the
        // length of the data that followed.
        if (parse_server_request(data, len, req) && cb.on_server_request)
            cb.on_server_request(req.text.c_str(), int(req.value), 0, 0, int(req.payload.size()));
    } else if (r == RendezvousLink::Received::PeerRendezvous) {
        on_peer_rendezvous(from, data, len);
    }
}

// The sender is not used; RendezvousLink has already classified the datagram as a peer
// introduction.
void P2PClient::on_peer_rendezvous(Endpoint, const uint8_t* data, size_t len) {
    m_peers->on_server_datagram(data, len);
}

// Binds three extra sockets. Socket 1 sends a hello to the probe endpoint's next port, socket 2
// sends one to the probe endpoint itself, and all three send build_nat_probe with their index to
// plan.current. A server reply on socket i ranks as type 2 + i and the lowest wins; for example,
// replies on sockets 1 and 2 give 3. No reply, or any failed bind, records -1.
void P2PClient::run_probe(const RendezvousLink::ProbePlan& plan) {
    const P2PClientOptions opts = options();
    int fds[3] = {-1, -1, -1};
    bool ok = true;
    for (int& fd : fds) {
        fd = bind_udp(opts.bind_address, 0);
        ok = ok && fd >= 0;
    }
    int best = 0;
    if (ok) {
        const uint8_t* hello = reinterpret_cast<const uint8_t*>(kHello);
        const size_t hello_len = sizeof kHello; // with its terminating zero
        Endpoint beside = plan.probe;
        beside.port = uint16_t(plan.probe.port + 1);
        send_datagram(fds[1], beside, hello, hello_len, opts.send_attempts, opts.send_retry_ms);
        send_datagram(fds[2], plan.probe, hello, hello_len, opts.send_attempts, opts.send_retry_ms);
        for (uint16_t i = 0; i < 3; ++i)
            send_datagram(fds[i], plan.current, build_nat_probe(plan.probe.address(), plan.probe.port, i),
                          opts.send_attempts, opts.send_retry_ms);

        uint8_t buf[2048];
        // Waiting ends after probe_waits polls, on stop, or as soon as type 2, the lowest
        // possible, is seen.
        for (int w = 0; w < opts.timings.probe_waits && best != 2 && m_running; ++w) {
            pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
            if (::poll(p, 3, opts.timings.probe_wait_ms) <= 0) continue;
            for (int i = 0; i < 3; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                Endpoint from;
                const int n = receive_datagram(fds[i], buf, sizeof buf, from);
                uint16_t cmd = 0;
                bool from_server = false;
                {
                    std::lock_guard<std::mutex> lk(m_mutex);
                    from_server = m_link.is_server_address(from.ip);
                }
                // Replies from addresses not known as servers, failed receives and datagrams
                // without a valid header don't count.
                if (n < 0 || !from_server || !read_header(buf, size_t(n), cmd)) continue;
                const int type = 2 + i;
                if (best == 0 || type < best) best = type;
            }
        }
    }
    // Runs even after a failed bind; entries still at -1 are skipped.
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    std::lock_guard<std::mutex> lk(m_mutex);
    m_link.set_nat_type(best ? best : -1);
    m_cv.notify_all();
}

// Returns -3 before any network use for a null, empty or too long UID, when stopped, or while no
// server is known. The query uses its own socket bound to port 0, apart from the server thread's
// traffic.
int P2PClient::lookup(const char* uid, LookupAnswer& answer) {
    answer = {};
    if (!uid) return -3;
    const std::string u(uid);
    if (u.empty() || u.size() >= kUidField) return -3;
    std::optional<Endpoint> server;
    P2PClientOptions opts;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_running) server = m_link.server();
        opts = m_options;
    }
    if (!server) return -3;
    const int fd = bind_udp(opts.bind_address, 0);
    if (fd < 0) return -3;
    // Stays -2 when the send fails or the deadline passes without an answer from the server.
    int result = -2;
    if (send_datagram(fd, *server, build_lookup(u), opts.send_attempts, opts.send_retry_ms) > 0) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(opts.timings.lookup_timeout_ms);
        uint8_t buf[kLookupAnswerMax];
        for (;;) {
            // The remaining time is recomputed each round so datagrams from other senders cannot
            // stretch the wait past lookup_timeout_ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or poll failure just loops back to recheck the deadline.
            if (::poll(&p, 1, int(left)) <= 0) continue;
            Endpoint from;
            const int n = receive_datagram(fd, buf, sizeof buf, from);
            if (n < 0 || from != *server) continue; // only the server asked may answer
            result = parse_lookup_answer(buf, size_t(n), answer);
            break;
        }
    }
    ::close(fd);
    return result;
}

} // namespace p2p
