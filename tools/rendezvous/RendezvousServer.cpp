#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace rdv {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

constexpr uint16_t kMagic = 0x2012;

void tea_words(uint32_t& y, uint32_t& z, const uint32_t k[4], bool decrypt) {
    const uint32_t delta = 0x9E3779B9u;
    if (!decrypt) {
        uint32_t sum = 0;
        for (int n = 32; n > 0; --n) {
            sum += delta;
            y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        }
    } else {
        uint32_t sum = 0xC6EF3720u; // delta * 32
        for (int n = 32; n > 0; --n) {
            z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
            y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            sum -= delta;
        }
    }
}

std::vector<uint8_t> frame(uint16_t command, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], kMagic);
    put_le16(&d[2], command);
    return d;
}

// A zero-terminated text inside [p, p + cap); empty when there is no terminator.
std::string text_at(const uint8_t* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n])
        ++n;
    if (n == cap) return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

void put_text(std::vector<uint8_t>& d, size_t off, const std::string& s, size_t field) {
    std::memcpy(&d[off], s.data(), std::min(s.size(), field));
}

uint32_t now_seconds() {
    return uint32_t(std::time(nullptr));
}

bool parse_peer(const std::string& ip, uint16_t port, Peer& out) {
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
    out.ip = ntohl(a.s_addr);
    out.port = port;
    return true;
}

} // namespace

void tea_crypt(uint8_t* buf, size_t len, const uint8_t key[16], bool decrypt) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4);
        tea_words(y, z, k, decrypt);
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

std::string Peer::ip_text() const {
    in_addr a{};
    a.s_addr = htonl(ip);
    char b[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

RendezvousServer::RendezvousServer(ServerOptions options)
    : m_options(std::move(options)), m_faults(m_options.faults) {}

RendezvousServer::~RendezvousServer() {
    stop();
}

bool RendezvousServer::start() {
    if (m_running) return true;
    for (const auto& addr : m_options.addresses) {
        Listener l;
        if (!parse_peer(addr, m_options.port, l.local)) {
            stop();
            return false;
        }
        l.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(l.local.ip);
        sa.sin_port = htons(l.local.port);
        if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (l.fd >= 0) ::close(l.fd);
            stop();
            return false;
        }
        socklen_t n = sizeof sa;
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&sa), &n);
        l.local.port = ntohs(sa.sin_port);
        m_listeners.push_back(l);
    }
    if (!m_options.relay_address.empty()) {
        if (!parse_peer(m_options.relay_address, m_options.relay_port, m_relay.local)) {
            stop();
            return false;
        }
        m_relay.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(m_relay.local.ip);
        sa.sin_port = htons(m_relay.local.port);
        if (m_relay.fd < 0 || ::bind(m_relay.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            stop();
            return false;
        }
        socklen_t n = sizeof sa;
        ::getsockname(m_relay.fd, reinterpret_cast<sockaddr*>(&sa), &n);
        m_relay.local.port = ntohs(sa.sin_port);
    }
    if (m_listeners.empty() || ::pipe2(m_stop_pipe, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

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
    if (listener >= m_listeners.size() || bytes.empty()) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    return ::sendto(m_listeners[listener].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(bytes.size());
}

void RendezvousServer::run() {
    std::vector<uint8_t> buf(65536);
    while (m_running) {
        std::vector<pollfd> fds;
        for (const auto& l : m_listeners)
            fds.push_back({l.fd, POLLIN, 0});
        fds.push_back({m_relay.fd, POLLIN, 0});
        fds.push_back({m_stop_pipe[0], POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        if (fds.back().revents) break;
        if (m_relay.fd >= 0 && (fds[m_listeners.size()].revents & POLLIN)) {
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
        ++m_counts[cmd];
        f = m_faults;
        extra = m_extra;
    }
    if (f.silent) return;
    if (extra && extra(*this, li, from, cmd, d, len)) return;

    switch (cmd) {
    case 5001: { // server list
        if (len < 12) return;
        std::string text;
        for (const auto& l : m_listeners)
            text += l.local.ip_text() + ":" + std::to_string(l.local.port) + "\n";
        const size_t padded = (text.size() + 7) / 8 * 8;
        auto out = frame(5002, 20 + padded);
        put_le32(&out[4], now_seconds());
        put_le32(&out[8], uint32_t(m_listeners.size()));
        put_le32(&out[16], uint32_t(f.oversize ? padded + 4096 : padded));
        put_text(out, 20, text, padded);
        uint8_t key[16];
        std::memcpy(key, out.data(), 16);
        tea_crypt(&out[20], padded, key, false);
        send(li, from, out);
        return;
    }
    case 1000: { // where the client came from, and its send time back
        if (len < 12) return;
        auto out = frame(1001, 32);
        const std::string seen = from.ip_text();
        if (f.oversize)
            std::memset(&out[4], '9', 16);
        else
            put_text(out, 4, seen, 15);
        put_le16(&out[20], uint16_t(f.symmetric_nat && li > 0 ? from.port + 1 : from.port));
        std::memcpy(&out[24], d + 4, 8);
        send(li, from, out);
        return;
    }
    case 1012: { // keyed heartbeat
        if (len < 49) return;
        uint8_t field[32];
        std::memcpy(field, d + 16, 32);
        tea_crypt(field, 32, d, true);
        const std::string presented = text_at(field, 32);
        const std::string identity = text_at(d + 48, len - 48);
        const bool ok = !f.refuse_key && !identity.empty() && presented == m_options.access_key;
        auto out = frame(1013, 48);
        if (ok) {
            put_le32(&out[4], 1);
            put_le32(&out[8], f.interval);
            put_le32(&out[12], uint32_t(int64_t(now_seconds()) + f.time_skew_s));
            put_text(out, 16, m_options.access_key, 31);
            uint8_t key[16];
            std::memcpy(key, out.data(), 16);
            tea_crypt(&out[16], 32, key, false);
            std::lock_guard<std::mutex> lk(m_mutex);
            ClientRecord& c = m_clients[identity];
            c.seen = from;
            c.listener = li;
        }
        send(li, from, out);
        return;
    }
    case 1021: { // heartbeat without key
        if (len < 20) return;
        const uint32_t n = get_le32(d + 16);
        if (n == 0 || n > len - 20 || n > 256) return;
        std::vector<uint8_t> id(d + 20, d + 20 + n);
        tea_crypt(id.data(), n, d, true);
        id.push_back(0);
        const std::string identity(reinterpret_cast<const char*>(id.data()));
        if (identity.empty()) return;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_clients[identity] = {from, li, get_le32(d + 12)};
        }
        auto out = frame(1022, 8);
        put_le32(&out[4], f.interval);
        send(li, from, out);
        return;
    }
    case 1014: { // registration without identity: assign one
        if (len < 37) return;
        uint8_t num[8];
        std::memcpy(num, d + 16, 8);
        tea_crypt(num, 8, d, true);
        std::string echoed(reinterpret_cast<const char*>(num),
                           strnlen(reinterpret_cast<const char*>(num), 8));
        std::string identity = text_at(d + 36, len - 36);
        if (identity.empty()) {
            char buf[40];
            std::lock_guard<std::mutex> lk(m_mutex);
            std::snprintf(buf, sizeof buf, "sim%08x%08x", from.ip, m_next_identity++);
            identity = buf;
        }
        auto id = frame(1007, 4 + identity.size() + 1);
        put_text(id, 4, identity, identity.size());
        send(li, from, id);
        auto out = frame(1015, 24);
        put_le32(&out[4], 1);
        put_le32(&out[8], now_seconds());
        put_text(out, 16, echoed, 8);
        uint8_t key[16];
        std::memcpy(key, out.data(), 16);
        tea_crypt(&out[16], 8, key, false);
        send(li, from, out);
        return;
    }
    case 1018: { // NAT probe: the named listener answers the asking socket
        if (len < 24) return;
        const std::string ip = text_at(d + 4, 16);
        Peer named;
        if (!parse_peer(ip, get_le16(d + 20), named)) return;
        const uint16_t sock = get_le16(d + 22);
        if (sock > 2 || !(f.probe_answer_mask & (1u << sock))) return;
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (m_listeners[i].local == named) {
                auto out = frame(kProbeAnswer, 12);
                put_le32(&out[4], sock);
                put_le32(&out[8], now_seconds());
                send(i, from, out);
            }
        }
        return;
    }
    case 1004: // introduction request or answer
        handle_introduction(li, from, d, len, f);
        return;
    case 1010: { // device lookup
        if (len < 104) return;
        const std::string uid = text_at(d + 4, 100);
        std::optional<Device> dev;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            auto it = m_devices.find(uid);
            if (it != m_devices.end() && !f.lookup_not_found) dev = it->second;
        }
        if (!dev) {
            auto out = frame(1011, 148);
            put_text(out, 4, uid, 99);
            send(li, from, out);
            return;
        }
        auto out = frame(1011, 148 + dev->status.size() + 1);
        put_text(out, 4, uid, 99);
        put_le16(&out[104], 1);
        if (f.oversize)
            std::memset(&out[108], '7', 36);
        else
            put_text(out, 108, dev->address, 35);
        put_le32(&out[144], uint32_t(dev->status.size() + (f.oversize ? 1000 : 0)));
        put_text(out, 148, dev->status, dev->status.size());
        send(li, from, out);
        return;
    }
    default:
        return;
    }
}

uint64_t RendezvousServer::relayed() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_relayed;
}

size_t RendezvousServer::relay_sessions() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_forward.size() / 2;
}

bool RendezvousServer::send_fd(int fd, const Peer& to, const uint8_t* data, size_t len) {
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    return ::sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(len);
}

// 1004 layout: 4 sender's number, 8 sender identity (100), 108 wanted UID (100), 208 public address
// (16), 224 public port, 226 local port, 228 local addresses (100), 328 peer's number, 332 relay
// address (16), 348 relay port, 351 handover, 352 time, 356 version, 360 NAT type, 364 own
// addresses (100), 464 result, 468 password digest (36).
void RendezvousServer::handle_introduction(size_t li, const Peer& from, const uint8_t* d, size_t len,
                                           const Faults& f) {
    if (len < 504) return;
    std::vector<uint8_t> out(d, d + 504);
    const uint32_t conn = get_le32(d + 4);
    const std::string sender = text_at(d + 8, 100);
    const std::string wanted = text_at(d + 108, 100);
    const uint32_t peer_conn = get_le32(d + 328);
    if (sender.empty() || wanted.empty()) return;
    // The sender as this server sees it, and the relay.
    std::memset(&out[208], 0, 16);
    put_text(out, 208, from.ip_text(), 15);
    put_le16(&out[224], from.port);
    std::memset(&out[332], 0, 16);
    put_le16(&out[348], 0);
    if (!f.relay_off && m_relay.fd >= 0) {
        put_text(out, 332, m_relay.local.ip_text(), 15);
        put_le16(&out[348], m_relay.local.port);
    }

    if (peer_conn == 0) { // a request
        if (f.ignore_introductions) return;
        std::optional<ClientRecord> target;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            auto it = m_clients.find(wanted);
            if (it != m_clients.end()) target = it->second;
            if (target) m_pending[{sender, conn}] = {from, li};
        }
        if (!target) {
            auto res = frame(1005, 12);
            put_le32(&res[4], conn);
            put_le32(&res[8], uint32_t(-1));
            send(li, from, res);
            return;
        }
        send(target->listener, target->seen, out);
        return;
    }
    // An answer: back to whoever asked.
    std::optional<Pending> p;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        auto it = m_pending.find({wanted, peer_conn});
        if (it != m_pending.end()) {
            p = it->second;
            m_pending.erase(it);
        }
    }
    if (!p) return;
    const int32_t result = int32_t(get_le32(d + 464));
    if (!f.go_without_answer) send(p->listener, p->requester, out);
    auto res = frame(1005, 12);
    put_le32(&res[4], peer_conn);
    put_le32(&res[8], uint32_t(result < 0 ? result : 1));
    send(p->listener, p->requester, res);
}

// 3001 / 3003 layout: 4 identity (100), 104 number, 108 peer UID (100), 208 peer number.
void RendezvousServer::handle_relay(const Peer& from, const uint8_t* d, size_t len) {
    const uint16_t cmd = (len >= 4 && get_le16(d) == kMagic) ? get_le16(d + 2) : 0;
    std::unique_lock<std::mutex> lk(m_mutex);
    if (m_faults.silent || m_faults.relay_off) return;
    if ((cmd == 3001 || cmd == 3003) && len >= 212) {
        RelaySide side{text_at(d + 4, 100), get_le32(d + 104), text_at(d + 108, 100), get_le32(d + 208),
                       from};
        if (side.identity.empty() || side.peer_uid.empty()) return;
        auto same = [&](const RelaySide& a) { return a.identity == side.identity && a.conn == side.conn; };
        if (cmd == 3003) {
            auto it = m_forward.find({from.ip, from.port});
            if (it != m_forward.end()) {
                m_forward.erase({it->second.ip, it->second.port});
                m_forward.erase(it);
            }
            std::erase_if(m_relay_sides, same);
            return;
        }
        std::erase_if(m_relay_sides, same);
        m_relay_sides.push_back(side);
        auto other = std::find_if(m_relay_sides.begin(), m_relay_sides.end(), [&](const RelaySide& a) {
            return a.identity == side.peer_uid && a.conn == side.peer_conn && a.peer_uid == side.identity &&
                   a.peer_conn == side.conn;
        });
        if (other == m_relay_sides.end()) return;
        const Peer a = side.from, b = other->from;
        m_forward[{a.ip, a.port}] = b;
        m_forward[{b.ip, b.port}] = a;
        lk.unlock();
        std::vector<uint8_t> ready(d, d + 212);
        put_le16(&ready[2], 3002);
        send_fd(m_relay.fd, a, ready.data(), ready.size());
        send_fd(m_relay.fd, b, ready.data(), ready.size());
        return;
    }
    auto it = m_forward.find({from.ip, from.port});
    if (it == m_forward.end()) return;
    const Peer to = it->second;
    ++m_relayed;
    lk.unlock();
    send_fd(m_relay.fd, to, d, len);
}

} // namespace rdv
