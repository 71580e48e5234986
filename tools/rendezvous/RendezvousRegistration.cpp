// Clients registering and looking up devices: the keyed heartbeat (1012), the heartbeat without
// key (1021), registration without identity (1014) and the device lookup (1010).
#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/Datagram.h"

#include <cstdio>
#include <cstring>

namespace rdv {

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

// The datagram needs at least 49 bytes: a 16-byte head, a 32-byte encrypted key field and at least
// one identity byte. The key field is decrypted with the datagram's first 16 bytes as the key. It
// is accepted only when refuse_key is off, the identity is non-empty and the decrypted text equals
// the access key. A 1013 goes back either way, but only an accepted one carries status 1 and
// updates the client table.
void RendezvousServer::handle_keyed_heartbeat(const Request& r) {
    if (r.len < 49) return;
    const uint8_t* d = r.data;
    uint8_t field[32];
    std::memcpy(field, d + 16, 32);
    tea_crypt(field, 32, d, true);
    const std::string presented = text_at(field, 32);
    const std::string identity = text_at(d + 48, r.len - 48);
    const bool ok = !r.faults.refuse_key && !identity.empty() && presented == m_options.access_key;
    auto out = frame(1013, 48);
    if (ok) {
        put_le32(&out[4], 1);
        put_le32(&out[8], r.faults.interval);
        // The skew goes through int64 so that a negative time_skew_s subtracts. The sum is then
        // cut to 32 bits.
        put_le32(&out[12], uint32_t(int64_t(now_seconds()) + r.faults.time_skew_s));
        put_text(out, 16, m_options.access_key, 31);
        seal(out, 16, 32);
        std::lock_guard<std::mutex> lk(m_mutex);
        // A new identity gets a fresh record whose nat_type is 0. For a known one only where it
        // was seen and its listener change, and the nat_type from an earlier 1021 is kept.
        ClientRecord& c = m_clients[identity];
        c.seen = r.from;
        c.listener = r.listener;
    }
    send(r.listener, r.from, out);
}

void RendezvousServer::handle_heartbeat(const Request& r) {
    if (r.len < 20) return;
    const uint8_t* d = r.data;
    const uint32_t n = get_le32(d + 16);
    // The length at offset 16 must be 1 to 256 and must fit in what follows offset 20. For
    // example, a 36-byte datagram allows n up to 16, and 17 is dropped. r.len - 20 cannot
    // underflow because of the check above.
    if (n == 0 || n > r.len - 20 || n > 256) return;
    std::vector<uint8_t> id(d + 20, d + 20 + n);
    tea_crypt(id.data(), n, d, true);
    // The appended zero ends the identity at the first NUL in the decrypted bytes, so padding
    // after it is cut off.
    id.push_back(0);
    const std::string identity(reinterpret_cast<const char*>(id.data()));
    if (identity.empty()) return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Unlike the keyed heartbeat, the whole record is replaced, and nat_type is taken from
        // offset 12.
        m_clients[identity] = {r.from, r.listener, get_le32(d + 12)};
    }
    auto out = frame(1022, 8);
    put_le32(&out[4], r.faults.interval);
    send(r.listener, r.from, out);
}

// Registration without identity: one is assigned.
void RendezvousServer::handle_register(const Request& r) {
    if (r.len < 37) return;
    const uint8_t* d = r.data;
    uint8_t num[8];
    std::memcpy(num, d + 16, 8);
    tea_crypt(num, 8, d, true);
    // The echoed number is the decrypted 8 bytes up to the first NUL, at most 8 characters. It
    // goes back sealed in the 1015.
    std::string echoed(reinterpret_cast<const char*>(num), strnlen(reinterpret_cast<const char*>(num), 8));
    std::string identity = text_at(d + 36, r.len - 36);
    if (identity.empty()) {
        char buf[40];
        std::lock_guard<std::mutex> lk(m_mutex);
        std::snprintf(buf, sizeof buf, "sim%08x%08x", r.from.ip, m_next_identity++);
        identity = buf;
    }
    // The 1007 is sized to carry the identity plus a terminating zero.
    auto id = frame(1007, 4 + identity.size() + 1);
    put_text(id, 4, identity, identity.size());
    send(r.listener, r.from, id);
    auto out = frame(1015, 24);
    put_le32(&out[4], 1);
    put_le32(&out[8], now_seconds());
    put_text(out, 16, echoed, 8);
    seal(out, 16, 8);
    send(r.listener, r.from, out);
}

void RendezvousServer::handle_lookup(const Request& r) {
    if (r.len < 104) return;
    const std::string uid = text_at(r.data + 4, 100);
    std::optional<Device> dev;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        auto it = m_devices.find(uid);
        // The lookup_not_found fault sends a known UID down the not-found path too.
        if (it != m_devices.end() && !r.faults.lookup_not_found) dev = it->second;
    }
    if (!dev) {
        // The not-found answer is a 148-byte 1011 carrying only the UID.
        auto out = frame(1011, 148);
        put_text(out, 4, uid, 99);
        send(r.listener, r.from, out);
        return;
    }
    auto out = frame(1011, 148 + dev->status.size() + 1);
    put_text(out, 4, uid, 99);
    // In the found answer, offset 104 holds 1, offset 108 the address (up to 35 characters),
    // offset 144 the status length and offset 148 the status text with a terminator.
    put_le16(&out[104], 1);
    if (r.faults.oversize)
        std::memset(&out[108], '7', 36);
    else
        put_text(out, 108, dev->address, 35);
    // With oversize on, the 36 address bytes are all '7' with no terminator, and the status length
    // claims 1000 bytes more than are sent.
    put_le32(&out[144], uint32_t(dev->status.size() + (r.faults.oversize ? 1000 : 0)));
    put_text(out, 148, dev->status, dev->status.size());
    send(r.listener, r.from, out);
}

} // namespace rdv
