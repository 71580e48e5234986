// The P2P side's lifecycle, what tests ask of it, and what they make it send. Registration is in
// P2PRegistration.cpp, one connection's punching and keepalives in P2PConnection.cpp, message
// mode in P2PMessages.cpp, the stream and the TCP side in P2PBridge.cpp.
#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/P2PConn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace devsim {

using kry::put_le16;
using kry::put_le32;
using namespace p2p;

P2PDevice::P2PDevice(P2PDeviceSettings settings) : m_s(std::move(settings)) {}

P2PDevice::~P2PDevice() {
    stop();
}

// Returns true at once when already running; if the server address does not resolve, nothing is
// set up, and a later failure is undone by stop.
bool P2PDevice::start() {
    if (m_running) return true;
    if (!ip_of(m_s.server_address, m_server_ip)) return false;
    m_fd = udp_socket(m_s.bind_address);
    if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_running = true;
    m_thread = std::thread([this] { server_loop(); });
    return true;
}

void P2PDevice::stop() {
    m_running = false;
    // Clearing m_running and writing one byte to the stop pipe both come before the join.
    if (m_stop[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    // Each connection is marked ended and its TCP side shut down, so the conn_loop and bridge
    // threads can leave.
    for (auto& c : snapshot()) {
        std::lock_guard<std::mutex> lk(c->mu);
        c->ended = true;
        if (c->tcp >= 0) ::shutdown(c->tcp, SHUT_RDWR);
        c->cv.notify_all();
    }
    // A connection thread may start its bridge while this runs: join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> tl(m_threads_mu);
            threads.swap(m_threads);
        }
        if (threads.empty()) break;
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
    {
        std::lock_guard<std::mutex> lk(m_mu);
        // Connections are dropped only after every thread has been joined, so no thread still uses
        // one.
        m_conns.clear();
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    for (int& f : m_stop) {
        if (f >= 0) ::close(f);
        f = -1;
    }
}

// A copy, so callers iterate without holding m_mu while sending, which can wait.
std::vector<std::shared_ptr<P2PDevice::Conn>> P2PDevice::snapshot() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_conns;
}

// A pointer to member lets one locked helper serve every counter, as in
// bump(&P2PDeviceStats::closes).
void P2PDevice::bump(uint64_t P2PDeviceStats::*counter) {
    std::lock_guard<std::mutex> lk(m_stats_mu);
    ++(m_stats.*counter);
}

uint16_t P2PDevice::server_socket_port() const {
    return port_of(m_fd);
}

bool P2PDevice::wait_registered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(m_mu);
    return m_cv.wait_for(lk, timeout, [&] { return m_registered; });
}

// Polls every 5 ms and checks once more at the deadline, so a zero timeout still reports the
// current count.
bool P2PDevice::wait_connections(size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (connections() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return connections() >= n;
}

// Locks m_mu, then each c->mu in turn.
size_t P2PDevice::connections() const {
    std::lock_guard<std::mutex> lk(m_mu);
    size_t n = 0;
    for (const auto& c : m_conns) {
        std::lock_guard<std::mutex> cl(c->mu);
        if (c->connected && !c->ended) ++n;
    }
    return n;
}

std::vector<std::pair<std::string, uint16_t>> P2PDevice::peer_endpoints() const {
    std::vector<std::pair<std::string, uint16_t>> out;
    std::lock_guard<std::mutex> lk(m_mu);
    for (const auto& c : m_conns) {
        std::lock_guard<std::mutex> cl(c->mu);
        if (!c->connected || c->ended) continue;
        in_addr a{};
        a.s_addr = htonl(c->peer.ip);
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        out.emplace_back(ip, c->peer.port);
    }
    return out;
}

P2PDeviceStats P2PDevice::stats() const {
    std::lock_guard<std::mutex> lk(m_stats_mu);
    return m_stats;
}

void P2PDevice::set_frozen(bool frozen) {
    m_frozen = frozen;
}

// c->mu is released before send_msg, which takes send_mu and then mu and checks the state again,
// since the connection can end in between; returns how many connections accepted the message.
int P2PDevice::send_message(uint16_t sub_id, uint16_t value, const std::vector<uint8_t>& data) {
    int n = 0;
    for (auto& c : snapshot()) {
        {
            std::lock_guard<std::mutex> cl(c->mu);
            if (!c->connected || c->ended) continue;
        }
        if (send_msg(*c, sub_id, value, data.data(), data.size())) ++n;
    }
    return n;
}

// One datagram to the phone on every open message-mode connection.
int P2PDevice::send_raw(const std::vector<uint8_t>& d) {
    int n = 0;
    for (auto& c : snapshot()) {
        std::lock_guard<std::mutex> cl(c->mu);
        if (!c->connected || c->ended || c->stream) continue;
        c->send_to_peer(d);
        ++n;
    }
    return n;
}

int P2PDevice::send_short(uint16_t sub_id, const std::vector<uint8_t>& data) {
    // The length field is 16 bits, so larger data is cut to 65535 bytes.
    const size_t n = std::min<size_t>(data.size(), 0xFFFF);
    // Frame 2003 holds the sub id at 4, the length at 6 and the payload from 12.
    auto d = frame(2003, 12 + n);
    put_le16(&d[4], sub_id);
    put_le16(&d[6], uint16_t(n));
    if (n) std::memcpy(&d[12], data.data(), n);
    return send_raw(d);
}

int P2PDevice::send_request(const std::vector<uint8_t>& data) {
    // The payload follows a 24-byte frame.
    auto d = frame(2007, 24 + data.size());
    if (!data.empty()) std::memcpy(&d[24], data.data(), data.size());
    return send_raw(d);
}

int P2PDevice::send_answer(int32_t value) {
    auto d = frame(2008, 24);
    put_le32(&d[4], uint32_t(value));
    return send_raw(d);
}

std::vector<int32_t> P2PDevice::answers() const {
    std::lock_guard<std::mutex> lk(m_stats_mu);
    return m_answers;
}

void P2PDevice::close_all() {
    for (auto& c : snapshot()) {
        std::lock_guard<std::mutex> cl(c->mu);
        // Each connected peer is told; the connection threads then notice ended and clean up.
        end(*c, true);
    }
}

} // namespace devsim
