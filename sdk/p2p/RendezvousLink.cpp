/*
 * Runs the client's side of the rendezvous protocol without doing any I/O of its own: pass() is
 * called on every loop of the caller, and receive() is called for each datagram. The link first
 * asks the resolved server for a server list, sends an echo to each listed server, and uses the
 * echo answers to record round-trip times and seen addresses, pick the current server and derive
 * the identity. Once two servers have answered and the NAT type is still unknown, pass() asks the
 * caller to probe; plan_probe() then settles the verdict or chooses the servers for the probe.
 * After that, the link registers while it has no identity and sends heartbeats once it has one.
 * m_unanswered counts list requests and heartbeats that got no reply, and an accepted ack sets it
 * back to zero.
 */
#include "sdk/p2p/RendezvousLink.h"

#include "sdk/base/Md5.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>

namespace p2p {

namespace {

// Marks a schedule that has never run, so elapsed() is true at once after reset() or start_over().
constexpr int64_t kNever = INT64_MIN;

// True when at least gap_us passed since then (or never, or the clock went back).
bool elapsed(int64_t now, int64_t then, int64_t gap_us) {
    // A backwards steady clock counts as elapsed, so a schedule cannot stall. Example: then=5 s,
    // gap=3 s gives false at now=7 s and true at now=8 s.
    return then == kNever || now < then || now - then >= gap_us;
}

// The generator sits behind a shared_ptr, so every copy of the returned function advances one
// shared state.
std::function<uint32_t()> default_random() {
    auto gen = std::make_shared<std::mt19937>(
        uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    return [gen] { return uint32_t((*gen)()); };
}

} // namespace

std::string make_identity(const std::string& seen_address, int seen_port, int rtt_us, int time_s) {
    char text[160];
    const int n =
        std::snprintf(text, sizeof text, "%s:%d:%d:%d", seen_address.c_str(), seen_port, rtt_us, time_s);
    // snprintf returns the length it wanted to write. Clamping makes a truncated text hash only
    // the 159 bytes that were written, and makes an error hash nothing.
    return md5_hex(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

RendezvousLink::RendezvousLink(P2PTimings timings, std::function<uint32_t()> random)
    : m_t(timings), m_random(random ? std::move(random) : default_random()) {
    // Sets every timestamp to kNever in place of the header's zero defaults.
    reset();
}

void RendezvousLink::reset() {
    m_server.reset();
    m_key.clear();
    m_key_refused = false;
    m_identity.clear();
    m_servers.clear();
    m_answered = 0;
    m_current = -1;
    m_own_addresses.clear();
    m_nat = 0;
    m_interval_s = m_t.default_interval_s;
    m_last_ack_us = kNever;
    m_unanswered = 0;
    m_last_list_request_us = kNever;
    m_last_heartbeat_us = kNever;
    m_last_register_us = kNever;
    m_register_n = 0;
    m_reg_allowed = true;
    m_reg_period = 0;
}

// Unlike reset(), this keeps the resolved server, the key, the identity, the interval and the
// registration answers.
void RendezvousLink::start_over() {
    m_servers.clear();
    m_answered = 0;
    m_current = -1;
    m_own_addresses.clear();
    m_nat = 0;
    m_last_ack_us = kNever;
    m_unanswered = 0;
    m_last_list_request_us = kNever;
    m_last_heartbeat_us = kNever;
}

bool RendezvousLink::set_access_key(const std::string& key) {
    // A key that is too long also drops the key set before it.
    if (key.size() > kAccessKeyMax) {
        m_key.clear();
        return false;
    }
    m_key = key;
    m_key_refused = false;
    return true;
}

RendezvousLink::Action RendezvousLink::pass(const LinkClock& now, std::vector<Outgoing>& out) {
    if (!m_server) return Action::None;
    // This check comes first so that a silent server always ends in StartOver. Registrations never
    // add to m_unanswered.
    if (m_unanswered >= m_t.unanswered_limit) return Action::StartOver;
    const uint32_t time = wall_seconds(now);

    // Until a list arrives, the request is repeated every receive_wait_ms, and each repeat counts
    // as unanswered.
    if (m_servers.empty()) {
        if (elapsed(now.steady_us, m_last_list_request_us, int64_t(m_t.receive_wait_ms) * 1000)) {
            out.push_back({*m_server, build_server_list_request(time)});
            ++m_unanswered;
            m_last_list_request_us = now.steady_us;
        }
        return Action::None;
    }
    // Probe is returned on every pass until m_nat becomes nonzero, which happens through
    // plan_probe() or set_nat_type().
    if (m_answered >= 2 && m_nat == 0) return Action::Probe;

    // Dereferencing is valid here because m_server was checked above.
    const Endpoint target = *heartbeat_target();
    if (!m_identity.empty()) {
        // Example: with an interval of 30 and an interval_unit_ms of 1000, no heartbeat goes out
        // until 30 s after the last ack.
        const int64_t interval_us = int64_t(m_interval_s) * m_t.interval_unit_ms * 1000;
        if (!elapsed(now.steady_us, m_last_ack_us, interval_us)) return Action::None;
        // The retry gap grows with silence. Example: a base of 2000 ms, a step of 1000 ms and 2
        // unanswered give 4000 ms.
        const int64_t gap_us =
            (int64_t(m_t.heartbeat_retry_base_ms) + int64_t(m_unanswered) * m_t.heartbeat_retry_step_ms) *
            1000;
        if (!elapsed(now.steady_us, m_last_heartbeat_us, gap_us)) return Action::None;
        std::vector<uint8_t> d;
        if (!m_key.empty()) {
            // Once the key has been refused, nothing is sent and nothing is counted; status() then
            // reports -2.
            if (!m_key_refused) d = build_keyed_heartbeat(time, m_random(), m_random(), m_key, m_identity);
        } else {
            d = build_heartbeat(time, uint32_t(m_nat), m_identity);
        }
        if (!d.empty()) {
            out.push_back({target, std::move(d)});
            ++m_unanswered;
            m_last_heartbeat_us = now.steady_us;
        }
    } else if (elapsed(now.steady_us, m_last_register_us, int64_t(m_t.register_every_ms) * 1000)) {
        // Gives a value from 1 to 0xFFFFFF, never 0, because receive() reads 0 as "no registration
        // sent".
        m_register_n = 1 + m_random() % 0xFFFFFFu;
        out.push_back({target, build_register(time, m_register_n, m_identity)});
        m_last_register_us = now.steady_us;
    }
    return Action::None;
}

bool RendezvousLink::plan_probe(ProbePlan& plan) {
    // Fewer than two servers cannot be compared, so the verdict becomes -1 without a probe.
    if (m_servers.size() < 2) {
        m_nat = -1;
        return false;
    }
    const ServerEntry* first = nullptr;
    for (const auto& e : m_servers) {
        if (!e.answered) continue;
        // Answered servers that saw different ports give verdict 5 straight away.
        if (first && first->seen_port != e.seen_port) {
            m_nat = 5;
            return false;
        }
        if (!first) first = &e;
    }
    const Endpoint current = m_current >= 0 ? m_servers[size_t(m_current)].server : *m_server;
    const ServerEntry* best = nullptr;
    // Picks the answered server with the lowest round-trip time whose IP differs from the current
    // server's.
    for (const auto& e : m_servers)
        if (e.answered && e.server.ip != current.ip && (!best || e.rtt_us < best->rtt_us)) best = &e;
    if (!best) {
        m_nat = -1;
        return false;
    }
    plan.current = current;
    plan.probe = best->server;
    return true;
}

bool RendezvousLink::is_server(Endpoint from) const {
    if (m_server && *m_server == from) return true;
    return std::any_of(m_servers.begin(), m_servers.end(),
                       [&](const ServerEntry& e) { return e.server == from; });
}

bool RendezvousLink::is_server_address(uint32_t ip) const {
    if (m_server && m_server->ip == ip) return true;
    return std::any_of(m_servers.begin(), m_servers.end(),
                       [&](const ServerEntry& e) { return e.server.ip == ip; });
}

void RendezvousLink::acknowledged_at(const LinkClock& now, uint32_t interval) {
    // Intervals outside 1–120 are ignored, so the previous interval stays.
    if (interval >= 1 && interval <= 120) m_interval_s = int(interval);
    m_last_ack_us = now.steady_us;
    m_unanswered = 0;
}

void RendezvousLink::handle_echo_answer(const LinkClock& now, Endpoint from, const EchoAnswer& a) {
    auto it = std::find_if(m_servers.begin(), m_servers.end(),
                           [&](const ServerEntry& e) { return e.server == from; });
    if (it == m_servers.end()) return;
    const int64_t sent_us = int64_t(a.seconds) * 1000000 + a.microseconds;
    // The answer echoes the wall time from the echo. Clamping keeps clock skew from giving a
    // negative value and keeps the result within int for make_identity.
    const int64_t rtt = std::clamp<int64_t>(now.wall_us - sent_us, 0, INT_MAX);
    if (!it->answered) {
        it->answered = true;
        ++m_answered;
    }
    it->seen_address = a.seen_address;
    it->seen_port = a.seen_port;
    it->rtt_us = rtt;

    // The own-address list is sent in a 100-byte field: it keeps what fits.
    bool known = false;
    size_t pos = 0;
    // Walks the comma-separated list. After the last item, pos becomes size()+1, which ends the
    // loop.
    while (pos <= m_own_addresses.size() && !m_own_addresses.empty()) {
        size_t comma = m_own_addresses.find(',', pos);
        if (comma == std::string::npos) comma = m_own_addresses.size();
        if (m_own_addresses.compare(pos, comma - pos, a.seen_address) == 0) known = true;
        pos = comma + 1;
    }
    if (!known) {
        const size_t extra = a.seen_address.size() + (m_own_addresses.empty() ? 0 : 1);
        // An address that would push the list past kIdentityMax is left out.
        if (m_own_addresses.size() + extra <= kIdentityMax) {
            if (!m_own_addresses.empty()) m_own_addresses += ',';
            m_own_addresses += a.seen_address;
        }
    }

    // The first server to answer becomes the current one, and it supplies the identity unless one
    // is already set.
    if (m_current < 0) {
        m_current = int(it - m_servers.begin());
        if (m_identity.empty())
            m_identity =
                make_identity(a.seen_address, a.seen_port, int(rtt), int(int32_t(wall_seconds(now))));
    }
    // A seen address that matches a local interface address means there is no NAT, recorded as
    // type 1.
    if (m_nat < 1 &&
        std::find(m_interfaces.begin(), m_interfaces.end(), a.seen_address) != m_interfaces.end())
        m_nat = 1;
}

RendezvousLink::Received RendezvousLink::receive(const LinkClock& now, Endpoint from, const uint8_t* data,
                                                 size_t len, std::vector<Outgoing>& out) {
    uint16_t cmd = 0;
    // Datagrams with a bad header, or from endpoints the link does not talk to, are dropped before
    // any parsing.
    if (!read_header(data, len, cmd) || !is_server(from)) return Received::Dropped;
    switch (cmd) {
    case kCmdServerList: {
        // The list is accepted only from the resolved server and only while no list is held, so
        // repeats are dropped.
        if (!m_server || from != *m_server || !m_servers.empty()) return Received::Dropped;
        std::vector<ServerAddress> list;
        if (!parse_server_list(data, len, list)) return Received::Dropped;
        for (const auto& s : list) {
            Endpoint e;
            // Non-IPv4 and duplicate entries are skipped. Each new server gets an echo carrying
            // the wall time split into seconds and microseconds.
            if (!parse_ipv4(s.address, e.ip)) continue;
            e.port = s.port;
            if (std::any_of(m_servers.begin(), m_servers.end(),
                            [&](const ServerEntry& x) { return x.server == e; }))
                continue;
            m_servers.push_back({e, false, {}, 0, 0});
            out.push_back({e, build_echo(uint32_t(now.wall_us / 1000000), uint32_t(now.wall_us % 1000000))});
        }
        // The echo answers normally bring the identity at once; registering without one waits a
        // full period for them.
        m_last_register_us = now.steady_us;
        return m_servers.empty() ? Received::Dropped : Received::Handled;
    }
    case kCmdEchoAnswer: {
        EchoAnswer a;
        if (!parse_echo_answer(data, len, a)) return Received::Dropped;
        if (std::none_of(m_servers.begin(), m_servers.end(),
                         [&](const ServerEntry& e) { return e.server == from; }))
            return Received::Dropped;
        handle_echo_answer(now, from, a);
        return Received::Handled;
    }
    case kCmdHeartbeatAck:
    case kCmdHeartbeatAck2: {
        uint32_t interval = 0;
        if (!parse_heartbeat_ack(data, len, interval)) return Received::Dropped;
        acknowledged_at(now, interval);
        return Received::Handled;
    }
    case kCmdKeyedHeartbeatAck: {
        // Keyed acks mean nothing without a key, since the key is what parse_keyed_heartbeat_ack
        // checks them with.
        if (m_key.empty()) return Received::Dropped;
        uint32_t interval = 0;
        switch (parse_keyed_heartbeat_ack(data, len, wall_seconds(now), m_t.ack_time_tolerance_s, m_key,
                                          interval)) {
        case KeyedAck::Accepted:
            acknowledged_at(now, interval);
            return Received::Handled;
        case KeyedAck::Refused:
            // This stays set until set_access_key() or reset(), and it stops keyed heartbeats.
            m_key_refused = true;
            return Received::Handled;
        default:
            return Received::Dropped;
        }
    }
    case kCmdIdentityAssigned: {
        std::string id;
        if (!parse_identity_assigned(data, len, id)) return Received::Dropped;
        m_identity = id;
        return Received::Handled;
    }
    case kCmdRegisterAllowed:
    case kCmdRegisterPeriod: {
        uint32_t value = 0;
        // Register answers count only after a registration was sent, and only when they carry the
        // same m_register_n.
        if (m_register_n == 0 || !parse_register_answer(data, len, m_register_n, value))
            return Received::Dropped;
        if (cmd == kCmdRegisterAllowed)
            m_reg_allowed = value != 0;
        else
            m_reg_period = value;
        return Received::Handled;
    }
    case kCmdDataAccepted:
        return Received::Handled;
    // Lookup answers and peer messages are left for the caller to handle.
    case kCmdLookupAnswer:
        return Received::ServerRequest;
    case kCmdPeerIntroduce:
    case kCmdPeerResult:
        return Received::PeerRendezvous;
    default:
        return Received::Dropped;
    }
}

int RendezvousLink::status(const LinkClock& now) const {
    // Refusals take precedence over ack freshness.
    if (m_key_refused) return -2;
    if (!m_reg_allowed) return -3;
    if (m_last_ack_us == kNever) return 0;
    // Example: an interval of 30, a unit of 1000 ms and a grace of 5000 ms keep the status at 1
    // for 35 s after the last ack.
    const int64_t limit = (int64_t(m_interval_s) * m_t.interval_unit_ms + m_t.ack_grace_ms) * 1000;
    return now.steady_us - m_last_ack_us <= limit ? 1 : 0;
}

std::optional<Endpoint> RendezvousLink::heartbeat_target() const {
    if (m_current >= 0) return m_servers[size_t(m_current)].server;
    return m_server;
}

std::string RendezvousLink::server_address_text() const {
    auto t = heartbeat_target();
    return t ? t->text() : std::string();
}

} // namespace p2p
