/*
 * Implements the P2P family as plain TCP connections to the loopback port named in the shared
 * config. Each connection gets the smallest free id from 1, its own socket and a reader thread,
 * and is registered in a map under m_lock. Close and destruction take it out of the map before
 * shutting down, joining and closing. send_connect watches outgoing registrations to learn each
 * connection's channel. The reader reassembles packets with 32-byte headers from the stream and
 * either passes them to on_recv or, in frame mode, cuts media payloads into units for
 * on_recv_frame.
 */
#include "P2PBridge.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

// Held by shared_ptr so the reader thread keeps the connection alive after it leaves the map.
struct P2PBridge::Conn {
    int id = 0;
    int fd = -1;
    std::atomic<int> channel{0}; // live channel registered on it; -1 auxiliary
    std::thread thread;
};

P2PBridge::~P2PBridge() {
    std::map<int, std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The map is swapped out under the lock; shutdown then wakes each reader blocked in recv
        // so its join returns.
        conns.swap(m_conns);
    }
    for (auto& [id, c] : conns) {
        shutdown(c->fd, SHUT_RDWR);
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
}

int P2PBridge::getStatus_uuid(const char*, char* ipaddr, int len, char* pUpnp, int upnpLen) {
    if (ipaddr && len > 0) std::snprintf(ipaddr, size_t(len), "127.0.0.1:%d", m_config->port.load());
    // A private address: no direct TCP attempt.
    if (pUpnp && upnpLen > 0)
        std::snprintf(pUpnp, size_t(upnpLen), "{\"ip4address\":\"%s\",\"wanport\":%d}",
                      m_config->publicAddress ? "127.0.0.1" : "192.168.1.9", m_config->port.load());
    return 1;
}

int P2PBridge::create_connect_uuid(const char* uuid) {
    // Every uuid leads to the same configured port. A null uuid gives -1, and a failed socket or
    // connect gives -2.
    if (!uuid) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(m_config->port.load()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -2;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Smallest unused id, e.g. with ids {1,2,4} open the new one is 3.
        int id = 1;
        while (m_conns.count(id)) ++id;
        c->id = id;
        m_conns[id] = c;
    }
    ++m_config->opened;
    // The thread starts after the map insert, so send_connect from a callback already finds the
    // id.
    c->thread = std::thread([this, c] { reader(c); });
    return c->id;
}

void P2PBridge::close_connect(int id) {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_conns.find(id);
        if (it == m_conns.end()) return;
        c = it->second;
        m_conns.erase(it);
    }
    shutdown(c->fd, SHUT_RDWR);
    // The join is skipped when the close runs on the reader's own thread, since a thread cannot
    // join itself.
    if (c->thread.joinable() && c->thread.get_id() != std::this_thread::get_id()) c->thread.join();
    close(c->fd);
}

int P2PBridge::send_connect(int id, const uint8_t* data, int length) {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_conns.find(id);
        if (it == m_conns.end()) return -1;
        c = it->second;
    }
    // Note which channel a registration binds the connection to.
    if (length >= 32 && data[0] == 0xf1) c->channel = data[12] == 1 ? data[13] : -1;
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = send(c->fd, data, size_t(length), MSG_NOSIGNAL);
    return n < 0 ? -1 : int(n);
}

int P2PBridge::get_conn_status(int id, P2PConnStatus* status) {
    // Ids outside 1..100 give -1, and an unknown id in range gives 0.
    if (id < 1 || id > 100) return -1;
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_conns.count(id)) return 0;
    if (status) status->relayed = m_config->relayed.load();
    return 1;
}

void P2PBridge::reader(std::shared_ptr<Conn> c) {
    std::vector<uint8_t> buf;
    std::vector<uint8_t> media; // payload bytes of media packets, cut into units
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = recv(c->fd, chunk, sizeof chunk, 0);
        // The loop ends on end of stream, on error, or when a close shuts the socket down.
        if (n <= 0) break;
        buf.insert(buf.end(), chunk, chunk + n);
        size_t at = 0;
        while (buf.size() - at >= 32) {
            const uint8_t* p = buf.data() + at;
            // The payload length is little-endian at offset 4, e.g. 100 gives a 132-byte packet; a
            // shorter tail waits for the next recv.
            const size_t total = 32 + kry::get_le32(p + 4);
            if (buf.size() - at < total) break;
            const bool frames = m_config->frameMode.load();
            if (frames && p[0] == 0xbc && total > 32) {
                // Units may span packets, so payloads accumulate in media; each unit's length is
                // read at its offset 12.
                media.insert(media.end(), p + 32, p + total);
                size_t m = 0;
                while (media.size() - m >= 24) {
                    const size_t len = kry::get_le32(media.data() + m + 12);
                    if (len < 32 || media.size() - m < len) break;
                    const int ch = c->channel.load();
                    // A live channel n becomes media type n-1 (channel 3 gives 2); auxiliary and
                    // unbound connections give 0.
                    const uint16_t type = uint16_t(ch > 0 ? ch - 1 : 0);
                    // Only the low three bits are kept, in the high byte: bandwidth 5 gives
                    // 0x0500.
                    const uint16_t value = uint16_t((m_config->bandwidth.load() & 7) << 8);
                    if (m_table && m_table->on_recv_frame) m_table->on_recv_frame(c->id, type, value, media.data() + m, int(len));
                    m += len;
                }
                // Whole units are removed; a partial unit stays for the next packet.
                media.erase(media.begin(), media.begin() + long(m));
            } else if (frames && p[0] == 0x1d && c->channel.load() == -1) {
                // On the auxiliary connection the whole packet, header included, is delivered as
                // one block.
                if (m_table && m_table->on_recv_frame) m_table->on_recv_frame(c->id, 0, 0, p, int(total));
            } else if (m_table && m_table->on_recv) {
                m_table->on_recv(c->id, p, int(total));
            }
            at += total;
        }
        buf.erase(buf.begin(), buf.begin() + long(at));
    }
}
