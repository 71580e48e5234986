// What a connection carries: the phone's messages to the recorder's TCP side (or back to the
// phone when there is none), the TCP side's bytes to the phone, and the messages of the reliable
// stream (peers of version 36 and later).
#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/P2PConn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;
using namespace p2p;

void P2PDevice::Conn::take_stream_bytes(const uint8_t* d, size_t n) {
    while (n > 0) {
        if (left == 0 && hdr_have < 8) {
            const size_t take = std::min(n, 8 - hdr_have);
            std::memcpy(hdr + hdr_have, d, take);
            hdr_have += take;
            d += take;
            n -= take;
            if (hdr_have < 8) return;
            cur = Message{get_le16(hdr), get_le16(hdr + 2), {}};
            left = get_le32(hdr + 4);
            if (left > (16u << 20)) left = 0; // nonsense: dropped
            if (left == 0) hdr_have = 0;
            continue;
        }
        const size_t take = std::min<size_t>(n, left);
        cur.bytes.insert(cur.bytes.end(), d, d + take);
        d += take;
        n -= take;
        left -= uint32_t(take);
        if (left == 0) {
            hdr_have = 0;
            pending.push_back(std::move(cur));
            cur = Message{};
        }
    }
}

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
    if (c.stream) return send_on_stream(c, lk, sub, value, data, len);
    return send_fragments(c, lk, sub, value, data, len);
}

// One message on the stream: its 8-byte header (sub id, value, length), then the bytes.
bool P2PDevice::send_on_stream(Conn& c, std::unique_lock<std::mutex>& lk, uint16_t sub, uint16_t value,
                               const uint8_t* data, size_t len) {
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
