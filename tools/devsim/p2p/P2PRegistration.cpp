// Registration with the rendezvous server (the 1021 heartbeat, acknowledged by 1022) and the
// introductions it passes on (1004): each accepted one becomes a connection of its own.
#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/P2PConn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;
using namespace p2p;

void P2PDevice::server_loop() {
    uint8_t buf[4096];
    uint64_t last_hb = 0;
    while (m_running) {
        const uint64_t now = now_us();
        // The first pass sends at once because last_hb is 0; after that a heartbeat goes every
        // heartbeat_ms. No heartbeat goes while frozen.
        if (!m_frozen && (last_hb == 0 || now - last_hb >= uint64_t(m_s.heartbeat_ms) * 1000)) {
            // 1021: time, version, NAT type, encrypted length, the UID encrypted.
            const size_t enc = (m_s.uid.size() + 7) / 8 * 8;
            // The UID is padded to whole 8-byte blocks because the cipher leaves a shorter tail
            // unencrypted: 8 characters give 8, 9 give 16. The zeroed frame supplies the padding
            // bytes.
            auto d = frame(1021, 20 + enc);
            put_le32(&d[4], uint32_t(std::time(nullptr)));
            put_le32(&d[8], m_s.version);
            put_le32(&d[12], 1);
            put_le32(&d[16], uint32_t(enc));
            std::memcpy(&d[20], m_s.uid.data(), m_s.uid.size());
            // The key is the datagram's own first 16 bytes, so time, version, NAT type and length
            // must be written before encrypting.
            tea_encrypt(&d[20], enc, d.data());
            send_udp(m_fd, m_server_ip, m_s.server_port, d);
            last_hb = now;
        }
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        // Polling for half a heartbeat period keeps each heartbeat at most about half a period
        // late. Activity on the stop pipe ends the loop.
        if (::poll(p, 2, std::max(1, m_s.heartbeat_ms / 2)) <= 0) continue;
        if (p[1].revents) break;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        // Only datagrams from the server's address are handled, and none while frozen.
        if (n < 4 || ntohl(from.sin_addr.s_addr) != m_server_ip || m_frozen) continue;
        handle_server(buf, size_t(n));
    }
}

void P2PDevice::handle_server(const uint8_t* d, size_t n) {
    if (get_le16(d) != kMagic) return;
    const uint16_t cmd = get_le16(d + 2);
    if (cmd == 1022) {
        std::lock_guard<std::mutex> lk(m_mu);
        m_registered = true;
        m_cv.notify_all();
        return;
    }
    // Only a 1004 of at least 504 bytes with zero at offset 328 is taken as an introduction. Its
    // target name must equal this UID, and its phone name must not be empty.
    if (cmd != 1004 || n < 504 || get_le32(d + 328) != 0) return;
    const std::string phone = text_at(d + 8, 100);
    if (phone.empty() || text_at(d + 108, 100) != m_s.uid) return;
    const uint32_t phone_conn = get_le32(d + 4);

    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        size_t open = 0;
        for (const auto& c : m_conns) {
            std::lock_guard<std::mutex> cl(c->mu);
            if (!c->ended) ++open;
        }
        // Refusal follows this order: a forced code, then a password digest that does not match
        // (-1), then too many connections that have not ended (-3). With max_connections 16 and 16
        // open, the seventeenth is refused.
        if (m_s.refuse < 0)
            result = m_s.refuse;
        else if (!m_s.password.empty() && text_at(d + 468, 36) != md5_hex(m_s.password))
            result = -1;
        else if (open >= size_t(m_s.max_connections))
            result = -3;
    }
    {
        std::lock_guard<std::mutex> lk(m_stats_mu);
        ++m_stats.introductions;
        if (result < 0) ++m_stats.refused;
    }

    auto c = std::make_shared<Conn>();
    c->peer_conn = phone_conn;
    c->peer_id = phone;
    if (result == 0) {
        c->fd[0] = udp_socket(m_s.bind_address);
        c->fd[1] = udp_socket(m_s.bind_address);
        if (c->fd[0] < 0 || c->fd[1] < 0) result = -3;
    }
    {
        std::lock_guard<std::mutex> lk(m_mu);
        // Refused introductions also take a connection number, so numbers count up from 7000
        // across all answers.
        c->conn = m_next_conn++;
    }
    // The phone's addresses.
    const uint16_t local_port = get_le16(d + 226);
    const std::string locals = text_at(d + 228, 100);
    size_t pos = 0;
    // Up to 8 comma-separated local addresses are read, each paired with the single local port.
    // Entries that are not dotted IPv4 addresses are skipped.
    while (pos < locals.size() && c->locals.size() < 8) {
        size_t comma = locals.find(',', pos);
        if (comma == std::string::npos) comma = locals.size();
        uint32_t ip = 0;
        if (ip_of(locals.substr(pos, comma - pos), ip)) c->locals.push_back({ip, local_port});
        pos = comma + 1;
    }
    ip_of(text_at(d + 208, 16), c->pub.ip);
    c->pub.port = get_le16(d + 224);
    const std::string relay = text_at(d + 332, 16);
    if (relay != "127.0.0.1" && ip_of(relay, c->relay.ip)) c->relay.port = get_le16(d + 348);

    auto a = frame(1004, 504);
    put_le32(&a[4], c->conn);
    put_text(&a[8], 100, m_s.uid);
    put_text(&a[108], 100, phone);
    put_text(&a[208], 16, m_s.bind_address);
    put_le16(&a[224], port_of(m_fd));
    put_le16(&a[226], port_of(c->fd[0]));
    put_text(&a[228], 100, m_s.bind_address);
    put_le32(&a[328], phone_conn);
    put_le32(&a[352], uint32_t(std::time(nullptr)));
    put_le32(&a[356], m_s.version);
    put_le32(&a[360], 1);
    put_text(&a[364], 100, m_s.bind_address);
    put_le32(&a[464], uint32_t(result));
    // An accepted answer leaves from the connection's primary socket, so the server passes on
    // the address the punches will come from.
    send_udp(result < 0 ? m_fd : c->fd[0], m_server_ip, m_s.server_port, a);

    // A refused connection never joins m_conns, and any sockets it opened are closed here.
    if (result < 0) {
        for (int f : c->fd)
            if (f >= 0) ::close(f);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_conns.push_back(c);
    }
    // The connection is listed before its thread starts. The thread list has its own lock, taken
    // after m_mu has been released.
    std::lock_guard<std::mutex> tl(m_threads_mu);
    m_threads.emplace_back([this, c] { conn_loop(c); });
}

} // namespace devsim
