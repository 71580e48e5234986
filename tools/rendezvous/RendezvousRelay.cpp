// The relay, on its own address: 3001 registers one side of a connection; once both sides are in,
// both get 3002 and every further datagram from one side goes to the other; 3003 ends it.
#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/Datagram.h"

#include <algorithm>

namespace rdv {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;

uint64_t RendezvousServer::relayed() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_relayed;
}

size_t RendezvousServer::relay_sessions() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Each paired session puts two entries in m_forward, one per direction, so the number of
    // sessions is half the map's size.
    return m_forward.size() / 2;
}

// 3001 / 3003 layout: 4 identity (100), 104 number, 108 peer UID (100), 208 peer number.
void RendezvousServer::handle_relay(const Peer& from, const uint8_t* d, size_t len) {
    // A datagram without the magic gets command 0, so it can only take the forwarding path below.
    const uint16_t cmd = (len >= 4 && get_le16(d) == kMagic) ? get_le16(d + 2) : 0;
    std::unique_lock<std::mutex> lk(m_mutex);
    // Under silent or relay_off even sessions that are already paired stop forwarding.
    if (m_faults.silent || m_faults.relay_off) return;
    if ((cmd == 3001 || cmd == 3003) && len >= 212) {
        RelaySide side{text_at(d + 4, 100), get_le32(d + 104), text_at(d + 108, 100), get_le32(d + 208),
                       from};
        if (side.identity.empty() || side.peer_uid.empty()) return;
        // A side is keyed by identity and connection number, so a repeated 3001 replaces the
        // earlier entry instead of adding a duplicate.
        auto same = [&](const RelaySide& a) { return a.identity == side.identity && a.conn == side.conn; };
        if (cmd == 3003) {
            // The 3003 session is found by the sender's address, not by the datagram's fields, and
            // both directions are removed.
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
        // The two sides match only when each names the other: this side's peer UID and peer number
        // are the other's identity and number, and the reverse holds too.
        auto other = std::find_if(m_relay_sides.begin(), m_relay_sides.end(), [&](const RelaySide& a) {
            return a.identity == side.peer_uid && a.conn == side.peer_conn && a.peer_uid == side.identity &&
                   a.peer_conn == side.conn;
        });
        if (other == m_relay_sides.end()) return;
        const Peer a = side.from, b = other->from;
        m_forward[{a.ip, a.port}] = b;
        m_forward[{b.ip, b.port}] = a;
        // The lock is released before sending. Both sides get the first 212 bytes of this 3001
        // with the command rewritten to 3002. The paired sides stay in m_relay_sides.
        lk.unlock();
        std::vector<uint8_t> ready(d, d + 212);
        put_le16(&ready[2], 3002);
        send_datagram(m_relay.fd, a, ready.data(), ready.size());
        send_datagram(m_relay.fd, b, ready.data(), ready.size());
        return;
    }
    // Any datagram from a paired address, except a well-formed 3001 or 3003, goes to the other
    // side unchanged and is counted.
    auto it = m_forward.find({from.ip, from.port});
    if (it == m_forward.end()) return;
    const Peer to = it->second;
    ++m_relayed;
    lk.unlock();
    send_datagram(m_relay.fd, to, d, len);
}

} // namespace rdv
