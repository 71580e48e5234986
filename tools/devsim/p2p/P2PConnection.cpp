// One P2P connection: punching toward the phone's addresses (and the relay once the direct path
// had its chance), coming up on the first answer, keepalives, the idle limit and closing. The
// datagrams of message mode go to P2PMessages.cpp, the stream's to DeviceStream.
#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/P2PConn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;
using namespace p2p;

// Each pass does the timed work under c.mu, starts the bridge thread once connected, then waits up
// to 5 ms on both sockets and handles what arrived. Messages completed while c.mu was held are
// collected and delivered after it is released, since deliver can block on the TCP send.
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
            // While frozen, no punches, keepalives, stream timers or idle limit run, and incoming
            // datagrams are read and discarded below.
            if (!m_frozen) {
                if (!c.connected) {
                    if (!punch_round(c, now)) {
                        end(c, false);
                        break;
                    }
                } else if (c.stream) {
                    c.stream->on_timer(now);
                    if (c.stream->closed()) {
                        end(c, false);
                        break;
                    }
                } else if (now - c.last_ka_us >= uint64_t(m_s.keepalive_ms) * 1000) {
                    send_keepalive(c, now);
                }
                // The idle limit also applies while punching; punch answers, keepalives and stream
                // packets reset last_heard_us.
                if (now - c.last_heard_us > uint64_t(m_s.idle_timeout_ms) * 1000) {
                    end(c, false);
                    break;
                }
            }
            // The bridge starts once per connection and is kept in m_threads so stop can join it.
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
                // Up to 64 datagrams per socket per pass are read without blocking; a failing
                // recvfrom, such as when nothing is left, ends the drain.
                for (int k = 0; k < 64; ++k) {
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    const ssize_t n = ::recvfrom(c.fd[sock], buf, sizeof buf, MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &fl);
                    if (n < 0) break;
                    std::lock_guard<std::mutex> lk(c.mu);
                    // continue rather than break, so datagrams of a frozen or ended connection are
                    // still drained and dropped.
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
    // Shutdown wakes a bridge thread blocked in recv; a running bridge closes the descriptor
    // itself, otherwise it is closed here.
    if (c.tcp >= 0) ::shutdown(c.tcp, SHUT_RDWR);
    if (!bridge_started && c.tcp >= 0) {
        ::close(c.tcp);
        c.tcp = -1;
    }
    // The stream is reset before the sockets close, since its send callback holds a socket
    // descriptor.
    c.stream.reset();
    for (int& f : c.fd) {
        if (f >= 0) ::close(f);
        f = -1;
    }
}

// A punch round when one is due (2000 to the phone's local and public addresses, and through the
// relay once it is ready), and the relay registration (3001) until the relay confirms. False once
// every round went unanswered. c.mu held.
bool P2PDevice::punch_round(Conn& c, uint64_t now) {
    if (now - c.last_punch_us >= uint64_t(m_s.punch_round_ms) * 1000) {
        // Post-increment: with punch_rounds 3, rounds 1 to 3 are sent and the fourth due round
        // returns false.
        if (c.rounds++ >= m_s.punch_rounds) return false;
        // The 120-byte punch carries our conn at 4, the uid at 8, the round number at 108, the
        // version at 112 and 1 at 116.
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
    // Registration starts after round 2 and repeats every 100 ms until a 3002 from the relay sets
    // relay_ready, which in turn enables punching through the relay after round 4.
    if (c.relay.port && !c.relay_ready && c.rounds > 2 && now - c.last_relay_us >= 100000) {
        auto r = frame(3001, 212);
        put_text(&r[4], 100, m_s.uid);
        put_le32(&r[104], c.conn);
        put_text(&r[108], 100, c.peer_id);
        put_le32(&r[208], c.peer_conn);
        send_udp(c.fd[1], c.relay.ip, c.relay.port, r);
        c.last_relay_us = now;
    }
    return true;
}

// 2002: the keepalive's counter, version and NAT type. c.mu held.
void P2PDevice::send_keepalive(Conn& c, uint64_t now) {
    auto k = frame(2002, 24);
    // Pre-increment, so the first keepalive carries 1.
    put_le32(&k[4], ++c.ka_counter);
    put_le32(&k[8], m_s.version);
    put_le32(&k[12], 1);
    c.send_to_peer(k);
    c.last_ka_us = now;
}

void P2PDevice::up(Conn& c, int sock, uint32_t ip, uint16_t port) {
    // The TCP side is opened before the connection counts as up; if the recorder port refuses, the
    // connection ends without telling the phone.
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
    send_keepalive(c, now_us());
    {
        std::lock_guard<std::mutex> lk(m_stats_mu);
        ++m_stats.connected;
        if (sock == 1) ++m_stats.relayed;
    }
    // The send callback captures the socket and the peer by value. The deliver callback points at
    // c, which owns the stream and so outlives it, and its bytes pass through take_stream_bytes
    // into pending, which conn_loop collects.
    if (m_s.version >= 36) {
        const int fd = c.fd[sock];
        const Addr to = c.peer;
        Conn* cp = &c;
        c.stream = std::make_unique<DeviceStream>(
            [fd, to](const uint8_t* d, size_t n) { send_udp(fd, to.ip, to.port, d, n); },
            [cp](const uint8_t* d, size_t n) { cp->take_stream_bytes(d, n); }, m_s.stream_payload);
    }
}

void P2PDevice::handle_conn(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    const Addr from{ip, port};
    // The relay's confirmation is checked first, so it is never parsed as stream or message
    // traffic.
    if (sock == 1 && from == c.relay && n >= 4 && get_le16(d) == kMagic && get_le16(d + 2) == 3002) {
        c.relay_ready = true;
        return;
    }
    // A datagram that on_datagram rejects falls through, so message-mode frames such as 2004 still
    // work on a stream connection.
    if (c.connected && c.stream && sock == c.win && from == c.peer) {
        if (c.stream->on_datagram(d, n, now_us())) {
            c.last_heard_us = now_us();
            return;
        }
    }
    if (n < 4 || get_le16(d) != kMagic) return;
    const uint16_t cmd = get_le16(d + 2);
    switch (cmd) {
    case 2000: { // a punch: answered from the socket it came to
        // Punches are answered from whichever socket received them, matched by peer conn and id
        // rather than by known address; answering does not bring the connection up.
        if (n < 120 || get_le32(d + 4) != c.peer_conn || text_at(d + 8, 100) != c.peer_id) return;
        std::vector<uint8_t> a(d, d + 120);
        put_le16(&a[2], 2001);
        put_le32(&a[4], c.conn);
        std::memset(&a[8], 0, 100);
        put_text(&a[8], 100, m_s.uid);
        // With echo_punch_version, the phone's own version at 112 is sent back unchanged.
        if (!m_s.echo_punch_version) put_le32(&a[112], m_s.version);
        put_le32(&a[116], 0);
        send_udp(c.fd[sock], ip, port, a);
        c.last_heard_us = now_us();
        return;
    }
    case 2001: // the answer to one of ours
        // Only answers that arrive before the connection is up count.
        if (n < 120 || c.connected || get_le32(d + 4) != c.peer_conn || text_at(d + 8, 100) != c.peer_id)
            return;
        c.last_heard_us = now_us();
        up(c, sock, ip, port);
        return;
    case 2002:
        // Keepalives from known addresses keep the connection alive and can bring it up when no
        // 2001 arrived.
        if (!c.known(sock, from)) return;
        c.last_heard_us = now_us();
        bump(&P2PDeviceStats::keepalives);
        if (!c.connected) up(c, sock, ip, port);
        return;
    case 2004:
        if (!c.known(sock, from)) return;
        // The peer's close ends the connection without sending a close back.
        bump(&P2PDeviceStats::closes);
        end(c, false);
        return;
    case 2003:
        return on_short(c, sock, ip, port, d, n);
    case 2005:
        return on_fragment(c, sock, ip, port, d, n);
    case 2006:
        return on_missing(c, sock, ip, port, d, n);
    case 2008:
        return on_answer(c, sock, ip, port, d, n);
    default:
        return;
    }
}

void P2PDevice::end(Conn& c, bool tell_peer) {
    // A second call does nothing; tell_peer sends the stream's close packet, or a 2004 frame with
    // both connection ids when there is no stream.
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
    // Shutdown and notify wake the bridge thread's recv and any waiter on cv; conn_loop closes the
    // sockets once it sees ended.
    if (c.tcp >= 0) ::shutdown(c.tcp, SHUT_RDWR);
    c.cv.notify_all();
}

} // namespace devsim
