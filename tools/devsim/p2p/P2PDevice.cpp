#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/DeviceStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

constexpr uint16_t kMagic = 0x2012;
constexpr size_t kFrag = 1300;
constexpr size_t kMaxMsg = 10400;

uint64_t now_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

std::vector<uint8_t> frame(uint16_t cmd, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], kMagic);
    put_le16(&d[2], cmd);
    return d;
}

std::string text_at(const uint8_t* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n])
        ++n;
    if (n == cap) return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

void put_text(uint8_t* p, size_t cap, const std::string& s) {
    std::memcpy(p, s.data(), std::min(s.size(), cap - 1));
}

bool ip_of(const std::string& s, uint32_t& ip) {
    in_addr a{};
    if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

int udp_socket(const std::string& bind_address) {
    uint32_t ip = 0;
    if (!ip_of(bind_address, ip)) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

void send_udp(int fd, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (fd < 0 || port == 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    ::sendto(fd, d, n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void send_udp(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t>& d) {
    send_udp(fd, ip, port, d.data(), d.size());
}

// TEA over whole 8-byte blocks, little-endian words, the key being 16 bytes.
void tea_encrypt(uint8_t* buf, size_t len, const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4), sum = 0;
        for (int r = 0; r < 32; ++r) {
            sum += 0x9E3779B9u;
            y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        }
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

void tea_decrypt(uint8_t* buf, size_t len, const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4), sum = 0xC6EF3720u;
        for (int r = 0; r < 32; ++r) {
            z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
            y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            sum -= 0x9E3779B9u;
        }
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

std::string md5_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

struct Addr {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const Addr&) const = default;
};

struct Message {
    uint16_t sub = 0, value = 0;
    std::vector<uint8_t> bytes;
};

} // namespace

struct P2PDevice::Conn {
    std::mutex mu;
    std::condition_variable cv;
    std::mutex send_mu;
    uint32_t conn = 0;
    uint32_t peer_conn = 0;
    std::string peer_id;
    int fd[2] = {-1, -1};
    std::vector<Addr> locals;
    Addr pub;
    Addr relay;
    bool relay_ready = false;
    uint64_t last_relay_us = 0;
    bool connected = false;
    bool ended = false;
    int win = -1;
    Addr peer;
    int rounds = 0;
    uint64_t last_punch_us = 0;
    uint64_t last_ka_us = 0;
    uint64_t last_heard_us = 0;
    uint32_t ka_counter = 0;

    // Message mode, sending.
    uint16_t next_msg = 1;
    uint16_t cur_msg = 0;
    uint8_t cur_count = 0;
    bool ack_done = false;
    bool missing_new = false;
    std::vector<int> missing;
    // Message mode, receiving.
    bool rx_have = false;
    bool rx_delivered = false;
    uint16_t rx_msg = 0;
    uint8_t rx_count = 0;
    uint32_t rx_total = 0;
    uint16_t rx_sub = 0, rx_value = 0;
    bool rx_marks[8] = {};
    std::vector<uint8_t> rx_buf = std::vector<uint8_t>(kMaxMsg);

    // Stream mode.
    std::unique_ptr<DeviceStream> stream;
    uint8_t hdr[8] = {};
    size_t hdr_have = 0;
    uint32_t left = 0;
    Message cur;

    // Deliveries waiting for the lock to be released, and the echo queue.
    std::vector<Message> pending;
    std::deque<Message> echo;
    int tcp = -1;

    void send_to_peer(const std::vector<uint8_t>& d) {
        if (win >= 0) send_udp(fd[win], peer.ip, peer.port, d);
    }
    bool known(int sock, Addr a) const {
        if (connected && sock == win && a == peer) return true;
        if (sock == 1 && a == relay) return true;
        if (a == pub) return true;
        return std::find(locals.begin(), locals.end(), a) != locals.end();
    }
};

P2PDevice::P2PDevice(P2PDeviceSettings settings) : m_s(std::move(settings)) {}

P2PDevice::~P2PDevice() {
    stop();
}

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
    if (m_stop[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        conns = m_conns;
    }
    for (auto& c : conns) {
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
        m_conns.clear();
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    for (int& f : m_stop) {
        if (f >= 0) ::close(f);
        f = -1;
    }
}

uint16_t P2PDevice::server_socket_port() const {
    return port_of(m_fd);
}

bool P2PDevice::wait_registered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(m_mu);
    return m_cv.wait_for(lk, timeout, [&] { return m_registered; });
}

bool P2PDevice::wait_connections(size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (connections() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return connections() >= n;
}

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

int P2PDevice::send_message(uint16_t sub_id, uint16_t value, const std::vector<uint8_t>& data) {
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        conns = m_conns;
    }
    int n = 0;
    for (auto& c : conns) {
        {
            std::lock_guard<std::mutex> cl(c->mu);
            if (!c->connected || c->ended) continue;
        }
        if (send_msg(*c, sub_id, value, data.data(), data.size())) ++n;
    }
    return n;
}

int P2PDevice::send_raw(const std::vector<uint8_t>& d) {
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        conns = m_conns;
    }
    int n = 0;
    for (auto& c : conns) {
        std::lock_guard<std::mutex> cl(c->mu);
        if (!c->connected || c->ended || c->stream) continue;
        c->send_to_peer(d);
        ++n;
    }
    return n;
}

int P2PDevice::send_short(uint16_t sub_id, const std::vector<uint8_t>& data) {
    const size_t n = std::min<size_t>(data.size(), 0xFFFF);
    auto d = frame(2003, 12 + n);
    put_le16(&d[4], sub_id);
    put_le16(&d[6], uint16_t(n));
    if (n) std::memcpy(&d[12], data.data(), n);
    return send_raw(d);
}

int P2PDevice::send_request(const std::vector<uint8_t>& data) {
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
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        conns = m_conns;
    }
    for (auto& c : conns) {
        std::lock_guard<std::mutex> cl(c->mu);
        end(*c, true);
    }
}

// ---- Registration and introductions ----

void P2PDevice::server_loop() {
    uint8_t buf[4096];
    uint64_t last_hb = 0;
    while (m_running) {
        const uint64_t now = now_us();
        if (!m_frozen && (last_hb == 0 || now - last_hb >= uint64_t(m_s.heartbeat_ms) * 1000)) {
            // 1021: time, version, NAT type, encrypted length, the UID encrypted.
            const size_t enc = (m_s.uid.size() + 7) / 8 * 8;
            auto d = frame(1021, 20 + enc);
            put_le32(&d[4], uint32_t(std::time(nullptr)));
            put_le32(&d[8], m_s.version);
            put_le32(&d[12], 1);
            put_le32(&d[16], uint32_t(enc));
            std::memcpy(&d[20], m_s.uid.data(), m_s.uid.size());
            tea_encrypt(&d[20], enc, d.data());
            send_udp(m_fd, m_server_ip, m_s.server_port, d);
            last_hb = now;
        }
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(p, 2, std::max(1, m_s.heartbeat_ms / 2)) <= 0) continue;
        if (p[1].revents) break;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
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
        c->conn = m_next_conn++;
    }
    // The phone's addresses.
    const uint16_t local_port = get_le16(d + 226);
    const std::string locals = text_at(d + 228, 100);
    size_t pos = 0;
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

    if (result < 0) {
        for (int f : c->fd)
            if (f >= 0) ::close(f);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_conns.push_back(c);
    }
    std::lock_guard<std::mutex> tl(m_threads_mu);
    m_threads.emplace_back([this, c] { conn_loop(c); });
}

// ---- One connection ----

void P2PDevice::conn_loop(std::shared_ptr<Conn> cp) {
    Conn& c = *cp;
    uint8_t buf[65536];
    c.last_heard_us = now_us();
    bool bridge_started = false;
    while (m_running) {
        std::vector<Message> deliveries;
        {
            std::unique_lock<std::mutex> lk(c.mu);
            if (c.ended) break;
            const uint64_t now = now_us();
            if (!m_frozen) {
                if (!c.connected) {
                    if (now - c.last_punch_us >= uint64_t(m_s.punch_round_ms) * 1000) {
                        if (c.rounds++ >= m_s.punch_rounds) {
                            end(c, false);
                            break;
                        }
                        auto pu = frame(2000, 120);
                        put_le32(&pu[4], c.conn);
                        put_text(&pu[8], 100, m_s.uid);
                        put_le32(&pu[108], uint32_t(c.rounds));
                        put_le32(&pu[112], m_s.version);
                        put_le32(&pu[116], 1);
                        if (!m_s.ignore_direct) {
                            for (const auto& l : c.locals)
                                send_udp(c.fd[0], l.ip, l.port, pu);
                            send_udp(c.fd[0], c.pub.ip, c.pub.port, pu);
                        }
                        // The relay only after the direct path had its chance, as the phone does.
                        if (c.relay_ready && c.rounds > 4) send_udp(c.fd[1], c.relay.ip, c.relay.port, pu);
                        c.last_punch_us = now;
                    }
                    if (c.relay.port && !c.relay_ready && c.rounds > 2 && now - c.last_relay_us >= 100000) {
                        auto r = frame(3001, 212);
                        put_text(&r[4], 100, m_s.uid);
                        put_le32(&r[104], c.conn);
                        put_text(&r[108], 100, c.peer_id);
                        put_le32(&r[208], c.peer_conn);
                        send_udp(c.fd[1], c.relay.ip, c.relay.port, r);
                        c.last_relay_us = now;
                    }
                } else if (c.stream) {
                    c.stream->on_timer(now);
                    if (c.stream->closed()) {
                        end(c, false);
                        break;
                    }
                } else if (now - c.last_ka_us >= uint64_t(m_s.keepalive_ms) * 1000) {
                    auto k = frame(2002, 24);
                    put_le32(&k[4], ++c.ka_counter);
                    put_le32(&k[8], m_s.version);
                    put_le32(&k[12], 1);
                    c.send_to_peer(k);
                    c.last_ka_us = now;
                }
                if (now - c.last_heard_us > uint64_t(m_s.idle_timeout_ms) * 1000) {
                    end(c, false);
                    break;
                }
            }
            if (c.connected && !bridge_started) {
                bridge_started = true;
                std::lock_guard<std::mutex> ml(m_threads_mu);
                m_threads.emplace_back([this, cp] { bridge_loop(cp); });
            }
        }
        pollfd p[2] = {{c.fd[0], POLLIN, 0}, {c.fd[1], POLLIN, 0}};
        if (::poll(p, 2, 5) > 0) {
            for (int sock = 0; sock < 2; ++sock) {
                if (!(p[sock].revents & POLLIN)) continue;
                for (int k = 0; k < 64; ++k) {
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    const ssize_t n = ::recvfrom(c.fd[sock], buf, sizeof buf, MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &fl);
                    if (n < 0) break;
                    std::lock_guard<std::mutex> lk(c.mu);
                    if (c.ended || m_frozen) continue;
                    if (sock == 0 && m_s.ignore_direct) continue;
                    handle_conn(c, sock, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), buf, size_t(n));
                    for (auto& m : c.pending)
                        deliveries.push_back(std::move(m));
                    c.pending.clear();
                }
            }
        }
        for (auto& m : deliveries)
            deliver(c, m.sub, m.value, m.bytes.data(), m.bytes.size());
    }
    std::lock_guard<std::mutex> lk(c.mu);
    c.ended = true;
    c.cv.notify_all();
    if (c.tcp >= 0) ::shutdown(c.tcp, SHUT_RDWR);
    if (!bridge_started && c.tcp >= 0) {
        ::close(c.tcp);
        c.tcp = -1;
    }
    c.stream.reset();
    for (int& f : c.fd) {
        if (f >= 0) ::close(f);
        f = -1;
    }
}

void P2PDevice::up(Conn& c, int sock, uint32_t ip, uint16_t port) {
    if (m_s.device_port != 0 && c.tcp < 0) {
        c.tcp = open_tcp();
        if (c.tcp < 0) {
            end(c, false);
            return;
        }
    }
    c.connected = true;
    c.win = sock;
    c.peer = {ip, port};
    auto k = frame(2002, 24);
    put_le32(&k[4], ++c.ka_counter);
    put_le32(&k[8], m_s.version);
    put_le32(&k[12], 1);
    c.send_to_peer(k);
    c.last_ka_us = now_us();
    {
        std::lock_guard<std::mutex> lk(m_stats_mu);
        ++m_stats.connected;
        if (sock == 1) ++m_stats.relayed;
    }
    if (m_s.version >= 36) {
        const int fd = c.fd[sock];
        const Addr to = c.peer;
        Conn* cp = &c;
        c.stream = std::make_unique<DeviceStream>(
            [fd, to](const uint8_t* d, size_t n) { send_udp(fd, to.ip, to.port, d, n); },
            [cp](const uint8_t* d, size_t n) {
                // The byte stream holds messages: an 8-byte header, then the bytes.
                Conn& c = *cp;
                while (n > 0) {
                    if (c.left == 0 && c.hdr_have < 8) {
                        const size_t take = std::min(n, 8 - c.hdr_have);
                        std::memcpy(c.hdr + c.hdr_have, d, take);
                        c.hdr_have += take;
                        d += take;
                        n -= take;
                        if (c.hdr_have < 8) return;
                        c.cur = Message{get_le16(c.hdr), get_le16(c.hdr + 2), {}};
                        c.left = get_le32(c.hdr + 4);
                        if (c.left > (16u << 20)) c.left = 0; // nonsense: dropped
                        if (c.left == 0) c.hdr_have = 0;
                        continue;
                    }
                    const size_t take = std::min<size_t>(n, c.left);
                    c.cur.bytes.insert(c.cur.bytes.end(), d, d + take);
                    d += take;
                    n -= take;
                    c.left -= uint32_t(take);
                    if (c.left == 0) {
                        c.hdr_have = 0;
                        c.pending.push_back(std::move(c.cur));
                        c.cur = Message{};
                    }
                }
            },
            m_s.stream_payload);
    }
}

void P2PDevice::handle_conn(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    const Addr from{ip, port};
    if (sock == 1 && from == c.relay && n >= 4 && get_le16(d) == kMagic && get_le16(d + 2) == 3002) {
        c.relay_ready = true;
        return;
    }
    if (c.connected && c.stream && sock == c.win && from == c.peer) {
        if (c.stream->on_datagram(d, n, now_us())) {
            c.last_heard_us = now_us();
            return;
        }
    }
    if (n < 4 || get_le16(d) != kMagic) return;
    const uint16_t cmd = get_le16(d + 2);
    switch (cmd) {
    case 2000: {
        if (n < 120 || get_le32(d + 4) != c.peer_conn || text_at(d + 8, 100) != c.peer_id) return;
        std::vector<uint8_t> a(d, d + 120);
        put_le16(&a[2], 2001);
        put_le32(&a[4], c.conn);
        std::memset(&a[8], 0, 100);
        put_text(&a[8], 100, m_s.uid);
        if (!m_s.echo_punch_version) put_le32(&a[112], m_s.version);
        put_le32(&a[116], 0);
        send_udp(c.fd[sock], ip, port, a);
        c.last_heard_us = now_us();
        return;
    }
    case 2001:
        if (n < 120 || c.connected || get_le32(d + 4) != c.peer_conn || text_at(d + 8, 100) != c.peer_id)
            return;
        c.last_heard_us = now_us();
        up(c, sock, ip, port);
        return;
    case 2002:
        if (!c.known(sock, from)) return;
        c.last_heard_us = now_us();
        {
            std::lock_guard<std::mutex> lk(m_stats_mu);
            ++m_stats.keepalives;
        }
        if (!c.connected) up(c, sock, ip, port);
        return;
    case 2003: {
        if (!c.connected || !c.known(sock, from) || n < 12) return;
        const size_t len = get_le16(d + 6);
        if (len > n - 12) return;
        c.pending.push_back(Message{get_le16(d + 4), 0, std::vector<uint8_t>(d + 12, d + 12 + len)});
        return;
    }
    case 2008:
        if (c.known(sock, from) && n >= 8) {
            std::lock_guard<std::mutex> lk(m_stats_mu);
            m_answers.push_back(int32_t(get_le32(d + 4)));
        }
        return;
    case 2004:
        if (!c.known(sock, from)) return;
        {
            std::lock_guard<std::mutex> lk(m_stats_mu);
            ++m_stats.closes;
        }
        end(c, false);
        return;
    case 2005: {
        if (!c.connected || !c.known(sock, from) || n < 20) return;
        c.last_heard_us = now_us();
        const uint16_t msg = get_le16(d + 4);
        const uint8_t count = d[6], index = d[7];
        const uint32_t total = get_le32(d + 16);
        if (count < 1 || count > 8 || index > count || total < 1 || total > kMaxMsg ||
            (total + kFrag - 1) / kFrag != count || d[14] > 1)
            return;
        if (!c.rx_have || msg != c.rx_msg) {
            c.rx_have = true;
            c.rx_delivered = false;
            c.rx_msg = msg;
            c.rx_count = count;
            c.rx_total = total;
            c.rx_sub = get_le16(d + 8);
            c.rx_value = get_le16(d + 10);
            std::fill(std::begin(c.rx_marks), std::end(c.rx_marks), false);
        } else if (count != c.rx_count || total != c.rx_total) {
            return;
        }
        auto complete = [&] {
            for (int i = 0; i < c.rx_count; ++i)
                if (!c.rx_marks[i]) return false;
            return true;
        };
        auto deliver_now = [&] {
            c.rx_delivered = true;
            c.pending.push_back(Message{
                c.rx_sub, c.rx_value, std::vector<uint8_t>(c.rx_buf.begin(), c.rx_buf.begin() + c.rx_total)});
            std::lock_guard<std::mutex> lk(m_stats_mu);
            ++m_stats.messages;
        };
        if (index < count) {
            const size_t want = std::min(kFrag, size_t(total) - size_t(index) * kFrag);
            if (n - 20 != want) return;
            {
                std::lock_guard<std::mutex> lk(m_stats_mu);
                ++m_stats.fragments;
            }
            if (!c.rx_marks[index]) {
                std::memcpy(&c.rx_buf[size_t(index) * kFrag], d + 20, want);
                if (d[14] == 1) {
                    uint8_t key[16];
                    std::memcpy(key, d, 16);
                    key[13] = 0;
                    tea_decrypt(&c.rx_buf[size_t(index) * kFrag], want, key);
                }
                c.rx_marks[index] = true;
            }
            if (!d[12] && !c.rx_delivered && complete()) deliver_now();
            return;
        }
        {
            std::lock_guard<std::mutex> lk(m_stats_mu);
            ++m_stats.probes;
        }
        if (!c.rx_delivered && complete()) deliver_now();
        auto a = frame(2006, 16);
        put_le16(&a[4], c.rx_msg);
        a[6] = c.rx_count;
        a[7] = d[13];
        for (int i = 0; i < c.rx_count; ++i)
            a[8 + i] = c.rx_marks[i] ? 1 : 0;
        send_udp(c.fd[sock], ip, port, a);
        return;
    }
    case 2006: {
        if (!c.known(sock, from) || n < 8) return;
        const uint16_t msg = get_le16(d + 4);
        const uint8_t count = d[6];
        if (msg != c.cur_msg || count != c.cur_count || n < 8u + count) return;
        c.missing.clear();
        for (int i = 0; i < count; ++i)
            if (!d[8 + i]) c.missing.push_back(i);
        if (c.missing.empty())
            c.ack_done = true;
        else
            c.missing_new = true;
        c.cv.notify_all();
        return;
    }
    default:
        return;
    }
}

void P2PDevice::end(Conn& c, bool tell_peer) {
    if (c.ended) return;
    if (tell_peer && c.connected) {
        if (c.stream) {
            c.stream->close(now_us());
        } else {
            auto b = frame(2004, 24);
            put_le32(&b[4], c.conn);
            put_le32(&b[8], c.peer_conn);
            c.send_to_peer(b);
        }
    }
    c.ended = true;
    if (c.tcp >= 0) ::shutdown(c.tcp, SHUT_RDWR);
    c.cv.notify_all();
}

// ---- Data between the phone and the TCP side ----

void P2PDevice::deliver(Conn& c, uint16_t sub, uint16_t value, const uint8_t* d, size_t n) {
    if (m_s.device_port == 0) {
        std::lock_guard<std::mutex> lk(c.mu);
        c.echo.push_back(Message{sub, value, std::vector<uint8_t>(d, d + n)});
        c.cv.notify_all();
        return;
    }
    if (sub != 0) return; // only the device protocol goes to the recorder
    int fd;
    {
        std::lock_guard<std::mutex> lk(c.mu);
        fd = c.tcp;
    }
    size_t off = 0;
    while (fd >= 0 && off < n) {
        const ssize_t w = ::send(fd, d + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += size_t(w);
    }
}

bool P2PDevice::send_msg(Conn& c, uint16_t sub, uint16_t value, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> sg(c.send_mu);
    std::unique_lock<std::mutex> lk(c.mu);
    if (c.ended || !c.connected) return false;
    if (c.stream) {
        // Flow control: wait while much is still queued.
        c.cv.wait_for(lk, std::chrono::milliseconds(m_s.ack_timeout_ms),
                      [&] { return c.ended || !c.stream || c.stream->queued() < 4096; });
        if (c.ended || !c.stream) return false;
        std::vector<uint8_t> m(8 + len);
        put_le16(&m[0], sub);
        put_le16(&m[2], value);
        put_le32(&m[4], uint32_t(len));
        if (len) std::memcpy(&m[8], data, len);
        c.stream->write(m.data(), m.size());
        c.stream->flush(now_us());
        return true;
    }
    size_t off = 0;
    do {
        const size_t chunk = std::min(kMaxMsg, len - off);
        const uint8_t count = uint8_t(std::max<size_t>(1, (chunk + kFrag - 1) / kFrag));
        c.cur_msg = c.next_msg++;
        c.cur_count = count;
        c.ack_done = c.missing_new = false;
        std::vector<std::vector<uint8_t>> frags(count);
        for (uint8_t i = 0; i < count; ++i) {
            const size_t n = std::min(kFrag, chunk - size_t(i) * kFrag);
            auto& f = frags[i];
            f = frame(2005, 20 + n);
            put_le16(&f[4], c.cur_msg);
            f[6] = count;
            f[7] = i;
            put_le16(&f[8], sub);
            put_le16(&f[10], value);
            f[12] = 1;
            f[13] = 1;
            put_le32(&f[16], uint32_t(chunk));
            std::memcpy(&f[20], data + off + size_t(i) * kFrag, n);
            c.send_to_peer(f);
        }
        uint8_t probes = 0;
        auto probe = [&] {
            auto p = frame(2005, 20);
            put_le16(&p[4], c.cur_msg);
            p[6] = count;
            p[7] = count;
            put_le16(&p[8], sub);
            put_le16(&p[10], value);
            p[12] = 1;
            p[13] = ++probes;
            put_le32(&p[16], uint32_t(chunk));
            c.send_to_peer(p);
        };
        probe();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_s.ack_timeout_ms);
        for (;;) {
            c.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, m_s.probe_ms)),
                          [&] { return c.ack_done || c.missing_new || c.ended; });
            if (c.ended) return false;
            if (c.ack_done) break;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (m_frozen) continue;
            if (c.missing_new) {
                c.missing_new = false;
                for (int i : c.missing) {
                    frags[size_t(i)][13]++;
                    c.send_to_peer(frags[size_t(i)]);
                }
            }
            probe();
        }
        off += chunk;
    } while (off < len);
    return true;
}

void P2PDevice::bridge_loop(std::shared_ptr<Conn> cp) {
    Conn& c = *cp;
    if (m_s.device_port == 0) { // echo
        for (;;) {
            Message m;
            {
                std::unique_lock<std::mutex> lk(c.mu);
                c.cv.wait(lk, [&] { return c.ended || !c.echo.empty(); });
                if (c.ended) return;
                m = std::move(c.echo.front());
                c.echo.pop_front();
            }
            send_msg(c, m.sub, m.value, m.bytes.data(), m.bytes.size());
        }
    }
    int fd;
    {
        std::lock_guard<std::mutex> lk(c.mu);
        fd = c.tcp;
    }
    if (fd < 0) return;
    std::vector<uint8_t> buf(kMaxMsg);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (!send_msg(c, 0, 0, buf.data(), size_t(n))) break;
    }
    std::lock_guard<std::mutex> lk(c.mu);
    end(c, true);
    c.tcp = -1;
    ::close(fd);
}

// The recorder's TCP side for one P2P connection, opened before any byte of the phone arrives.
int P2PDevice::open_tcp() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_s.device_port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace devsim
