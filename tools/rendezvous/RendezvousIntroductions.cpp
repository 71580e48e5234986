// Introductions (1004): a request for a registered client is passed to it with the sender's seen
// address and the relay filled in; the client's answer goes back to whoever asked, followed by
// the result (1005).
#include "tools/rendezvous/RendezvousServer.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/Datagram.h"

#include <cstring>

namespace rdv {

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

std::vector<uint8_t> result_datagram(uint32_t conn, int32_t result) {
    auto res = frame(1005, 12);
    put_le32(&res[4], conn);
    put_le32(&res[8], uint32_t(result));
    return res;
}

} // namespace

// 1004 layout: 4 sender's number, 8 sender identity (100), 108 wanted UID (100), 208 public address
// (16), 224 public port, 226 local port, 228 local addresses (100), 328 peer's number, 332 relay
// address (16), 348 relay port, 351 handover, 352 time, 356 version, 360 NAT type, 364 own
// addresses (100), 464 result, 468 password digest (36).
void RendezvousServer::handle_introduction(const Request& r) {
    if (r.len < 504) return;
    const uint8_t* d = r.data;
    const Faults& f = r.faults;
    std::vector<uint8_t> out(d, d + 504);
    const uint32_t conn = get_le32(d + 4);
    const std::string sender = text_at(d + 8, 100);
    const std::string wanted = text_at(d + 108, 100);
    const uint32_t peer_conn = get_le32(d + 328);
    if (sender.empty() || wanted.empty()) return;
    // The sender as this server sees it, and the relay.
    std::memset(&out[208], 0, 16);
    put_text(out, 208, r.from.ip_text(), 15);
    put_le16(&out[224], r.from.port);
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
            if (target) m_pending[{sender, conn}] = {r.from, r.listener};
        }
        if (!target) {
            send(r.listener, r.from, result_datagram(conn, -1));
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
    send(p->listener, p->requester, result_datagram(peer_conn, result < 0 ? result : 1));
}

} // namespace rdv
