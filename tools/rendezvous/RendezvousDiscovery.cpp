// Finding the servers and the NAT: the server list (5001), the echo of where a datagram came from
// (1000) and the NAT probe answered from another listener (1018).
#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/Datagram.h"

#include <cstring>

namespace rdv {

using kry::get_le16;
using kry::put_le16;
using kry::put_le32;

void RendezvousServer::handle_server_list(const Request& r) {
    if (r.len < 12) return;
    std::string text;
    for (const auto& l : m_listeners)
        text += l.local.ip_text() + ":" + std::to_string(l.local.port) + "\n";
    const size_t padded = (text.size() + 7) / 8 * 8;
    auto out = frame(5002, 20 + padded);
    put_le32(&out[4], now_seconds());
    put_le32(&out[8], uint32_t(m_listeners.size()));
    put_le32(&out[16], uint32_t(r.faults.oversize ? padded + 4096 : padded));
    put_text(out, 20, text, padded);
    seal(out, 20, padded);
    send(r.listener, r.from, out);
}

// Where the client came from, and its send time back.
void RendezvousServer::handle_echo(const Request& r) {
    if (r.len < 12) return;
    auto out = frame(1001, 32);
    const std::string seen = r.from.ip_text();
    if (r.faults.oversize)
        std::memset(&out[4], '9', 16);
    else
        put_text(out, 4, seen, 15);
    put_le16(&out[20], uint16_t(r.faults.symmetric_nat && r.listener > 0 ? r.from.port + 1 : r.from.port));
    std::memcpy(&out[24], r.data + 4, 8);
    send(r.listener, r.from, out);
}

// The named listener answers the asking socket.
void RendezvousServer::handle_nat_probe(const Request& r) {
    if (r.len < 24) return;
    const std::string ip = text_at(r.data + 4, 16);
    Peer named;
    if (!parse_peer(ip, get_le16(r.data + 20), named)) return;
    const uint16_t sock = get_le16(r.data + 22);
    if (sock > 2 || !(r.faults.probe_answer_mask & (1u << sock))) return;
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        if (m_listeners[i].local == named) {
            auto out = frame(kProbeAnswer, 12);
            put_le32(&out[4], sock);
            put_le32(&out[8], now_seconds());
            send(i, r.from, out);
        }
    }
}

} // namespace rdv
