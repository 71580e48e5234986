// The server's lifecycle, its socket loop and the dispatch of each datagram to its family:
// discovery (RendezvousDiscovery.cpp), registration and lookup (RendezvousRegistration.cpp),
// introductions (RendezvousIntroductions.cpp) and the relay (RendezvousRelay.cpp).
#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/Datagram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace rdv {

using kry::get_le16;

RendezvousServer::RendezvousServer(ServerOptions options)
    : m_options(std::move(options)), m_faults(m_options.faults) {}

RendezvousServer::~RendezvousServer() {
    stop();
}

// Each address gets a listener on the same configured port, where 0 lets the system choose one per
// socket. The relay socket is made only when a relay address is set. Any failure calls stop(),
// which closes whatever was opened so far, and returns false. Calling it again while running does
// nothing.
bool RendezvousServer::start() {
    if (m_running) return true;
    for (const auto& addr : m_options.addresses) {
        Listener l;
        if (!parse_peer(addr, m_options.port, l.local)) {
            stop();
            return false;
        }
        l.fd = bind_udp(l.local);
        if (l.fd < 0) {
            stop();
            return false;
        }
        m_listeners.push_back(l);
    }
    if (!m_options.relay_address.empty()) {
        if (!parse_peer(m_options.relay_address, m_options.relay_port, m_relay.local)) {
            stop();
            return false;
        }
        m_relay.fd = bind_udp(m_relay.local);
        if (m_relay.fd < 0) {
            stop();
            return false;
        }
    }
    // The stop pipe lets stop() wake the poll in run(). Having no listeners at all also counts as
    // failure.
    if (m_listeners.empty() || ::pipe2(m_stop_pipe, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_running = true;
    // The thread starts only after every socket exists. run() reads m_listeners without the lock,
    // so the listener list must not change while the server runs.
    m_thread = std::thread([this] { run(); });
    return true;
}

// One byte on the pipe wakes the poll. The join comes before the sockets are closed, so the thread
// is never polling closed descriptors. Every descriptor is reset to -1, so a second call, or a
// call before start(), does nothing harmful.
void RendezvousServer::stop() {
    m_running = false;
    if (m_stop_pipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop_pipe[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    for (auto& l : m_listeners)
        if (l.fd >= 0) ::close(l.fd);
    m_listeners.clear();
    if (m_relay.fd >= 0) ::close(m_relay.fd);
    m_relay = Listener{};
    for (int& fd : m_stop_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

uint16_t RendezvousServer::port(size_t listener) const {
    // An index out of range gives port 0 here and an empty text in address().
    return listener < m_listeners.size() ? m_listeners[listener].local.port : 0;
}

std::string RendezvousServer::address(size_t listener) const {
    return listener < m_listeners.size() ? m_listeners[listener].local.ip_text() : std::string();
}

void RendezvousServer::set_faults(const Faults& f) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_faults = f;
}

Faults RendezvousServer::faults() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_faults;
}

void RendezvousServer::add_device(const std::string& uid, const std::string& address,
                                  const std::string& status_json) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_devices[uid] = {address, status_json};
}

void RendezvousServer::set_extra_handler(ExtraHandler handler) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_extra = std::move(handler);
}

std::optional<ClientRecord> RendezvousServer::client(const std::string& identity) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_clients.find(identity);
    if (it == m_clients.end()) return std::nullopt;
    return it->second;
}

uint64_t RendezvousServer::received(uint16_t command) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_counts.find(command);
    return it == m_counts.end() ? 0 : it->second;
}

uint64_t RendezvousServer::hellos() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_hellos;
}

bool RendezvousServer::send(size_t listener, const Peer& to, const std::vector<uint8_t>& bytes) {
    // It returns false for an unknown listener index or empty bytes, without sending.
    if (listener >= m_listeners.size() || bytes.empty()) return false;
    return send_datagram(m_listeners[listener].fd, to, bytes.data(), bytes.size());
}

void RendezvousServer::run() {
    // One 64 KiB buffer holds any UDP payload. The handlers get pointers into it that are valid
    // only during their call.
    std::vector<uint8_t> buf(65536);
    while (m_running) {
        std::vector<pollfd> fds;
        for (const auto& l : m_listeners)
            fds.push_back({l.fd, POLLIN, 0});
        // The poll set is rebuilt each round: listeners first, then the relay (a -1 descriptor
        // when there is no relay, which poll ignores), then the stop pipe last. With two
        // listeners, for example, fds[2] is the relay and fds[3] the pipe.
        fds.push_back({m_relay.fd, POLLIN, 0});
        fds.push_back({m_stop_pipe[0], POLLIN, 0});
        // The one-second timeout makes the loop recheck m_running even when nothing arrives.
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        // Any event on the stop pipe ends the loop before any socket is read.
        if (fds.back().revents) break;
        if (m_relay.fd >= 0 && (fds[m_listeners.size()].revents & POLLIN)) {
            // Up to 64 waiting relay datagrams are drained per round, while each listener reads
            // one.
            for (int k = 0; k < 64; ++k) {
                sockaddr_in sa{};
                socklen_t n = sizeof sa;
                const ssize_t r = ::recvfrom(m_relay.fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&sa), &n);
                if (r <= 0) break;
                handle_relay({ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}, buf.data(), size_t(r));
            }
        }
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in sa{};
            socklen_t n = sizeof sa;
            const ssize_t r = ::recvfrom(m_listeners[i].fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&sa), &n);
            if (r <= 0) continue;
            Peer from{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
            handle(i, from, buf.data(), size_t(r));
        }
    }
}

void RendezvousServer::handle(size_t li, const Peer& from, const uint8_t* d, size_t len) {
    // "HELLO" is matched with its terminating zero, so exactly 6 bytes. It is only counted and
    // gets no answer.
    if (len == 6 && std::memcmp(d, "HELLO", 6) == 0) {
        std::lock_guard<std::mutex> lk(m_mutex);
        ++m_hellos;
        return;
    }
    if (len < 4 || get_le16(d) != kMagic) return;
    const uint16_t cmd = get_le16(d + 2);
    Faults f;
    ExtraHandler extra;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The command is counted before the silent check, so a silent server still counts what it
        // receives.
        ++m_counts[cmd];
        // The faults and the handler are copied under the lock, so each handler runs unlocked with
        // a consistent snapshot. The Request refers to these locals.
        f = m_faults;
        extra = m_extra;
    }
    if (f.silent) return;
    // An extra handler that returns true stops the built-in dispatch for this datagram.
    if (extra && extra(*this, li, from, cmd, d, len)) return;

    const Request r{li, from, d, len, f};
    switch (cmd) {
    case 5001:
        return handle_server_list(r);
    case 1000:
        return handle_echo(r);
    case 1012:
        return handle_keyed_heartbeat(r);
    case 1021:
        return handle_heartbeat(r);
    case 1014:
        return handle_register(r);
    case 1018:
        return handle_nat_probe(r);
    case 1004:
        return handle_introduction(r);
    case 1010:
        return handle_lookup(r);
    // Unknown commands are ignored, though they have already been counted.
    default:
        return;
    }
}

} // namespace rdv
