/*
 * Runs one peer connection slot as a state machine without sockets or threads of its own: each
 * call takes the clock and appends datagrams for socket 0 (primary) or 1 (secondary) to an Out
 * list and notifications to an Events list, which the caller carries out. After start, step is
 * called repeatedly: it sends introductions through the server, waits for a positive result and
 * the peer's connection number, punches holes directly and through a relay, and once connected
 * sends keepalives, returning how many milliseconds the caller may wait. on_datagram feeds
 * received datagrams in; the message_ methods send fragmented messages while connected.
 */
#include "sdk/p2p/PeerConnectionCore.h"

#include "sdk/base/ByteOrder.h"
#include "sdk/base/Log.h"

#include <algorithm>
#include <cstdio>

namespace p2p {

namespace {

constexpr size_t kVerifiedMax = 8;
constexpr size_t kPeerLocalsMax = 8;

bool endpoint_of(const std::string& text, uint16_t port, Endpoint& out) {
    uint32_t ip = 0;
    if (port == 0 || text.size() < 7 || !parse_ipv4(text, ip)) return false;
    out = {ip, port};
    return true;
}

PeerEvent event(PeerEvent::Kind kind) {
    PeerEvent e;
    e.kind = kind;
    return e;
}

} // namespace

PeerConnectionCore::PeerConnectionCore(int id, ContextFn context) : m_id(id), m_context(std::move(context)) {}

void PeerConnectionCore::start(const Start& st) {
    m_t = st.timings;
    m_in_use = true;
    m_connected = false;
    m_initiator = true;
    ++m_gen;
    m_conn = st.conn;
    m_peer_conn = 0;
    m_identity = st.identity;
    m_peer_uid = st.peer_uid;
    m_digest = st.digest;
    m_own_nat = st.own_nat;
    m_local_port = st.local_port;
    m_server_result = 0;
    // kNever marks that no positive server result has come yet; on_result records the first one
    // only.
    m_go_at_us = kNever;
    m_server = {};
    m_answered = false;
    m_peer_public = {};
    m_peer_locals.clear();
    m_relay = {};
    m_relay_known = m_relay_ready = false;
    m_peer_nat = 0;
    m_peer_version = 0;
    m_answer_code = 0;
    m_handover = 0;
    m_verified.clear();
    m_win = -1;
    m_peer_addr = {};
    m_attempt = 0;
    m_last_punch_us = m_last_relay_us = m_last_intro_us = m_last_ka_us = kNever;
    m_intro_requests = 0;
    m_ka_missed = 0;
    m_ka_counter = 0;
    m_stream = 0;
    m_ack_complete = m_missing_new = false;
    m_missing.clear();
    m_stats = MessageStats{};
}

void PeerConnectionCore::close(int reason, Events& ev) {
    // A second close does nothing: only the first call clears m_in_use and emits a Closed event.
    if (!m_in_use) return;
    m_in_use = false;
    m_connected = false;
    ++m_gen;
    m_sender.finish();
    PeerEvent e = event(PeerEvent::Kind::Closed);
    e.reason = reason;
    ev.push_back(std::move(e));
    kryLog(LogTag::P2P, "P2P: connection %d closed, reason %d", m_id, reason);
}

void PeerConnectionCore::close_here(Out& out, Events& ev) {
    if (!m_in_use) return;
    // The peer is told of the close only when connected, not handed over and not in stream mode;
    // the local Closed event carries reason 0 either way.
    if (m_connected && !m_handover && m_stream == 0)
        send(m_win, m_peer_addr, build_peer_close(m_conn, m_peer_conn), out);
    close(0, ev);
}

void PeerConnectionCore::send(int sock, Endpoint to, std::vector<uint8_t> d, Out& out) const {
    // Only socket numbers 0 and 1 exist; an empty datagram is dropped here, so callers may pass a
    // builder's result unchecked.
    if (sock < 0 || sock > 1 || d.empty()) return;
    out.push_back({sock, to, std::move(d)});
}

bool PeerConnectionCore::known(int sock, Endpoint from) const {
    // Accepted sources: the current path once connected, the relay on socket 1, the peer's public
    // or announced local addresses, and any address verified by a punch or punch answer.
    if (m_connected && sock == m_win && from == m_peer_addr) return true;
    if (sock == 1 && m_relay_known && from == m_relay) return true;
    if (from == m_peer_public) return true;
    for (const auto& l : m_peer_locals)
        if (from == l) return true;
    for (const auto& v : m_verified)
        if (from == v) return true;
    return false;
}

void PeerConnectionCore::verify(Endpoint from) {
    if (std::find(m_verified.begin(), m_verified.end(), from) != m_verified.end()) return;
    // When full, the oldest entry is dropped, so the list keeps the 8 most recently verified
    // distinct addresses.
    if (m_verified.size() >= kVerifiedMax) m_verified.erase(m_verified.begin());
    m_verified.push_back(from);
}

int PeerConnectionCore::step(const LinkClock& clock, Out& out, Events& ev) {
    if (!m_in_use) return 0;
    const PeerTimings& t = m_t;
    const int64_t now = clock.steady_us;
    // Milliseconds until since + period, rounded up and clamped to 0-1000; e.g. 2300 us left gives
    // 3, an overdue deadline gives 0.
    auto ms_left = [&](int64_t since, int period_ms) {
        const int64_t left = since + int64_t(period_ms) * 1000 - now;
        return int(std::clamp<int64_t>((left + 999) / 1000, 0, 1000));
    };

    if (m_connected) { // message mode
        if (now - m_last_ka_us >= int64_t(t.keepalive_ms) * 1000) {
            // m_ka_missed is reset only by keepalives, short data, fragments or coming up; with
            // the defaults 5000 ms and 4, four unanswered keepalives go out and the slot closes as
            // lost about 20 s after the first of them.
            if (m_ka_missed >= t.keepalive_misses) {
                kryLog(LogTag::P2P, "P2P: connection %d lost (no keepalive answered)", m_id);
                close(kReasonLost, ev);
                return 0;
            }
            send(m_win, m_peer_addr, build_keepalive(++m_ka_counter, kClientVersion), out);
            ++m_ka_missed;
            m_last_ka_us = now;
        }
        return ms_left(m_last_ka_us, t.keepalive_ms);
    }

    // A negative answer code closes the slot only when the peer's version is new enough to send
    // refusals.
    if (m_answered && m_answer_code < 0 && m_peer_version >= kRefusalVersion) {
        close(kReasonPeerRefused, ev);
        return 0;
    }
    // The server result steers the phases: negative ends the attempt, 0 keeps introducing,
    // positive lets punching start.
    if (m_server_result < 0) {
        close(kReasonRefused, ev);
        return 0;
    }
    if (m_server_result == 0) {
        // Introductions go out intro_wait_ms apart; with the defaults, 5 requests at 1 s, the slot
        // closes about 5 s after the first when no result comes.
        if (now - m_last_intro_us >= int64_t(t.intro_wait_ms) * 1000) {
            if (m_intro_requests >= t.intro_requests) {
                close(kReasonNoServer, ev);
                return 0;
            }
            // The link's addresses and NAT type are fetched fresh for each request; without a
            // context function a default PeerContext is used.
            const PeerContext ctx = m_context ? m_context() : PeerContext{};
            Introduction in;
            in.conn = m_conn;
            in.identity = m_identity;
            in.peer_uid = m_peer_uid;
            in.public_address = ctx.public_address;
            in.public_port = ctx.public_port;
            in.local_port = m_local_port;
            in.local_addresses = ctx.local_addresses;
            in.time = uint32_t(clock.wall_us / 1000000);
            in.nat_type = ctx.nat_type;
            in.own_addresses = ctx.own_addresses;
            in.password_digest = m_digest;
            // From the primary socket: the server sees (and passes on) the address the punches
            // will come from; its answers come back here (or to the server socket).
            m_server = ctx.server;
            send(0, ctx.server, build_introduction(in), out);
            ++m_intro_requests;
            m_last_intro_us = now;
        }
        return ms_left(m_last_intro_us, t.intro_wait_ms);
    }
    // A go came but the peer's connection number (from its answer or first punch) has not;
    // go_wait_ms after the go the slot closes.
    if (m_peer_conn == 0) {
        if (now - m_go_at_us >= int64_t(t.go_wait_ms) * 1000) {
            close(kReasonNoPeerNumber, ev);
            return 0;
        }
        return ms_left(m_go_at_us, t.go_wait_ms);
    }

    // Hole punching.
    if (now - m_last_punch_us >= int64_t(t.punch_round_ms) * 1000) {
        if (m_attempt >= t.punch_attempts) {
            // An initiator closes with kReasonPunchFailed, any other slot with reason 0.
            close(m_initiator ? kReasonPunchFailed : 0, ev);
            return 0;
        }
        Punch pu;
        pu.conn = m_conn;
        pu.identity = m_identity;
        pu.attempt = uint32_t(m_attempt);
        const auto d = build_punch(pu);
        // Only the first round also goes to each of the peer's announced local addresses.
        if (m_attempt == 0)
            for (const auto& l : m_peer_locals)
                send(0, l, d, out);
        if (m_attempt < t.direct_attempts && m_peer_public.port != 0) {
            Endpoint to = m_peer_public;
            // On the first round only, with own NAT type 3 or more, the public port is raised by
            // one, e.g. 40000 becomes 40001; 65535 is left as is.
            if (m_attempt == 0 && m_own_nat >= 3 && to.port < 65535) ++to.port;
            send(0, to, d, out);
        }
        // From relay_punch_from on, once the relay is ready, each round also goes through it; the
        // defaults give direct punches in rounds 0-19 and 21 rounds in all, about 10 s at 500 ms.
        if (m_attempt >= t.relay_punch_from && m_relay_ready) send(1, m_relay, d, out);
        ++m_attempt;
        m_last_punch_us = now;
    }
    // Relay opening is requested on socket 1 at most every relay_open_ms from attempt
    // relay_open_from on, until RelayReady arrives from the relay.
    if (m_attempt >= t.relay_open_from && m_relay_known && !m_relay_ready &&
        now - m_last_relay_us >= int64_t(t.relay_open_ms) * 1000) {
        RelayRequest r;
        r.identity = m_identity;
        r.conn = m_conn;
        r.peer_uid = m_peer_uid;
        r.peer_conn = m_peer_conn;
        send(1, m_relay, build_relay(r), out);
        m_last_relay_us = now;
    }
    // The wait is further capped by punch_wait_ms (default 200 ms), below the 500 ms round period.
    return std::min(t.punch_wait_ms, ms_left(m_last_punch_us, t.punch_round_ms));
}

void PeerConnectionCore::connection_up(const LinkClock& now, int sock, Endpoint from, Out& out, Events& ev) {
    m_connected = true;
    m_win = sock;
    m_peer_addr = from;
    m_ka_missed = 0;
    m_last_ka_us = now.steady_us;
    // A path on the primary socket came up while the relay was ready, so the relay is asked to
    // release.
    if (sock == 0 && m_relay_ready) {
        RelayRequest r;
        r.command = kCmdRelayRelease;
        r.identity = m_identity;
        r.conn = m_conn;
        r.peer_uid = m_peer_uid;
        r.peer_conn = m_peer_conn;
        send(1, m_relay, build_relay(r), out);
    }
    // An immediate keepalive goes out on the winning path; an unconnected core that knows our
    // number comes up on that path when it gets it.
    send(sock, from, build_keepalive(++m_ka_counter, kClientVersion), out);
    kryLog(LogTag::P2P, "P2P: connection %d up over the %s socket, peer version %u", m_id,
           sock ? "secondary" : "primary", m_peer_version);
    // Peers from kStreamVersion on use stream mode; older ones get a fresh FragmentReceiver for
    // message mode.
    const bool stream = m_peer_version >= kStreamVersion;
    if (!stream) m_receiver = std::make_unique<FragmentReceiver>();
    PeerEvent e = event(PeerEvent::Kind::Up);
    e.sock = sock;
    e.from = from;
    e.stream = stream;
    ev.push_back(std::move(e));
}

void PeerConnectionCore::on_datagram(const LinkClock& now, int sock, Endpoint from, const uint8_t* data, size_t len,
                                     Out& out, Events& ev) {
    uint16_t cmd = 0;
    if (!m_in_use || sock < 0 || sock > 1 || !read_header(data, len, cmd)) return;
    switch (cmd) {
    case kCmdPeerIntroduce: {
        Introduction in;
        // Introduction answers and results count only on the primary socket and only from the
        // server address of the last introduction.
        if (sock == 0 && from == m_server && parse_introduction(data, len, in)) on_answer(in);
        return;
    }
    case kCmdPeerResult: {
        uint32_t conn = 0;
        int32_t result = 0;
        if (sock == 0 && from == m_server && parse_peer_result(data, len, conn, result))
            on_result(now, conn, result);
        return;
    }
    case kCmdPunch: {
        Punch pu;
        // A punch must name the expected peer UID and a nonzero number; the first one can supply
        // the peer's number and, before any server result, counts as a go, while later ones with
        // another number are dropped.
        if (!parse_punch(data, len, pu) || pu.identity != m_peer_uid || pu.conn == 0) return;
        if (m_peer_conn != 0 && pu.conn != m_peer_conn) return;
        if (m_peer_conn == 0) {
            m_peer_conn = pu.conn;
            if (m_server_result == 0) m_server_result = 1;
        }
        verify(from);
        Punch a = pu;
        a.command = kCmdPunchAnswer;
        a.conn = m_conn;
        a.identity = m_identity;
        a.version = kClientVersion; // our own version, so the peer learns it
        a.flag = 0;
        send(sock, from, build_punch(a), out);
        return;
    }
    case kCmdPunchAnswer: {
        Punch pu;
        // Punch answers matter only before the connection is up and after the peer's number is
        // known; the first matching one brings the connection up on its socket and address.
        if (m_connected || m_peer_conn == 0 || !parse_punch(data, len, pu)) return;
        if (pu.conn != m_peer_conn || pu.identity != m_peer_uid) return;
        // A peer that echoes our punch unchanged leaves our own version in it: then the version
        // from its introduction answer stands. (Our own answers carry our version.)
        if (pu.flag == 0 && (pu.version != kClientVersion || m_peer_version == 0)) m_peer_version = pu.version;
        verify(from);
        connection_up(now, sock, from, out, ev);
        return;
    }
    case kCmdKeepalive: {
        Keepalive k;
        if (!parse_keepalive(data, len, k) || !known(sock, from)) return;
        m_ka_missed = 0;
        if (k.has_version == 1) m_peer_version = k.version;
        // A keepalive from a known address also brings the connection up once the peer's number is
        // known.
        if (!m_connected) {
            if (m_peer_conn != 0) connection_up(now, sock, from, out, ev);
        } else if (m_stream == 0) {
            m_win = sock; // the path the peer uses now
            m_peer_addr = from;
        }
        return;
    }
    case kCmdShortData: {
        uint16_t sub = 0;
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (!m_connected || !known(sock, from) || !parse_short_data(data, len, sub, p, n)) return;
        m_ka_missed = 0;
        // Sub-id 0 is an ordinary receive, any other a channel receive; the payload is copied into
        // a shared buffer owned by the event.
        PeerEvent e = event(sub == 0 ? PeerEvent::Kind::Receive : PeerEvent::Kind::ReceiveChannel);
        e.sock = sock;
        e.from = from;
        e.sub = sub;
        e.bytes = std::make_shared<std::vector<uint8_t>>(p, p + n);
        ev.push_back(std::move(e));
        return;
    }
    case kCmdPeerClose: {
        if (!known(sock, from) || len < 8) return;
        // Before the peer's number is known any close from a known address counts; afterwards the
        // word at byte 4 must match it.
        if (m_peer_conn != 0 && kry::get_le32(data + 4) != m_peer_conn) return;
        close(kReasonPeerClosed, ev);
        return;
    }
    case kCmdFragment: {
        if (!m_connected || !m_receiver || !known(sock, from)) return;
        m_ka_missed = 0;
        // The receiver may deliver a reassembled message, produce a reply datagram to send back,
        // or both.
        FragmentReceiver::Result r = m_receiver->on_datagram(data, len);
        if (r.deliver) {
            const FragmentReceiver& rx = *m_receiver;
            PeerEvent e = event(rx.sub_id() == 0 ? PeerEvent::Kind::Receive : PeerEvent::Kind::ReceiveFrame);
            e.sock = sock;
            e.from = from;
            e.sub = rx.sub_id();
            e.value = rx.value();
            e.bytes = std::make_shared<std::vector<uint8_t>>(rx.data(), rx.data() + rx.total());
            ev.push_back(std::move(e));
        }
        if (!r.reply.empty()) send(sock, from, std::move(r.reply), out);
        return;
    }
    case kCmdFragmentAck: {
        FragmentAck a;
        if (!known(sock, from) || !parse_fragment_ack(data, len, a)) return;
        std::vector<unsigned> missing;
        // Acks the sender ignores raise no event; a missing list replaces the previous one and is
        // resent by message_missing.
        switch (m_sender.on_ack(a, missing)) {
        case FragmentSender::Ack::Ignored:
            return;
        case FragmentSender::Ack::Complete:
            m_ack_complete = true;
            break;
        case FragmentSender::Ack::Missing:
            m_missing = std::move(missing);
            m_missing_new = true;
            break;
        }
        ev.push_back(event(PeerEvent::Kind::AckProgress));
        return;
    }
    case kCmdPeerRequest: {
        if (!m_connected || !known(sock, from) || len < kPeerRequestHeader) return;
        PeerEvent e = event(PeerEvent::Kind::PeerRequest);
        e.sock = sock;
        e.from = from;
        e.bytes = std::make_shared<std::vector<uint8_t>>(data, data + len);
        ev.push_back(std::move(e));
        return;
    }
    case kCmdPeerAnswer: {
        if (!known(sock, from) || len < 8) return;
        PeerEvent e = event(PeerEvent::Kind::PeerAnswer);
        e.sock = sock;
        e.from = from;
        e.answer = int(int32_t(kry::get_le32(data + 4)));
        e.length = int(len);
        ev.push_back(std::move(e));
        return;
    }
    case kCmdRelayReady: {
        // Readiness counts only on the secondary socket and only from the relay address taken from
        // the answer.
        if (sock == 1 && m_relay_known && from == m_relay) m_relay_ready = true;
        return;
    }
    default:
        return;
    }
}

bool PeerConnectionCore::on_answer(const Introduction& in) {
    // Only an unconnected initiator takes an answer, and only one addressed to its own connection
    // number from the expected peer UID.
    if (!m_in_use || !m_initiator || m_connected || m_conn != in.peer_conn || m_peer_uid != in.identity)
        return false;
    m_answered = true;
    if (m_peer_conn == 0) m_peer_conn = in.conn;
    m_peer_public = {};
    // An unusable public address leaves m_peer_public zero, and step sends no direct punches while
    // its port is 0.
    endpoint_of(in.public_address, in.public_port, m_peer_public);
    m_peer_locals.clear();
    size_t pos = 0;
    while (pos < in.local_addresses.size() && m_peer_locals.size() < kPeerLocalsMax) {
        size_t comma = in.local_addresses.find(',', pos);
        if (comma == std::string::npos) comma = in.local_addresses.size();
        Endpoint e;
        if (endpoint_of(in.local_addresses.substr(pos, comma - pos), in.local_port, e)) m_peer_locals.push_back(e);
        pos = comma + 1;
    }
    m_relay_known = in.relay_address != "127.0.0.1" && endpoint_of(in.relay_address, in.relay_port, m_relay);
    m_peer_nat = in.nat_type;
    m_peer_version = in.version;
    m_answer_code = in.result;
    return true;
}

bool PeerConnectionCore::on_result(const LinkClock& now, uint32_t conn, int32_t result) {
    if (!m_in_use || m_conn != conn || m_connected) return false;
    m_server_result = result;
    // Only the first positive result sets the go time, from which step measures go_wait_ms.
    if (result > 0 && m_go_at_us == kNever) m_go_at_us = now.steady_us;
    return true;
}

// ---- Message mode sending ----

size_t PeerConnectionCore::message_chunk(size_t left) const {
    return std::min(left, std::min(m_stats.size_limit, kMaxMessage));
}

int PeerConnectionCore::message_begin(uint16_t sub_id, uint16_t value, const uint8_t* data, size_t len, bool ack,
                                      bool encrypt, Out& out) {
    // The message number advances even when the sender refuses the message, which returns -2.
    if (!m_sender.begin(m_next_message++, sub_id, value, data, len, ack, encrypt)) return -2;
    m_ack_complete = false;
    m_missing_new = false;
    m_missing.clear();
    const unsigned count = m_sender.count();
    for (unsigned i = 0; i < count; ++i) {
        const auto* d = m_sender.transmit(i, m_t.fragment_max_sends);
        if (!d) return -3;
        send(m_win, m_peer_addr, *d, out);
        ++m_stats.datagrams_sent;
    }
    // Without acknowledgement the message is finished as soon as its fragments are queued.
    if (!ack) m_sender.finish();
    return 0;
}

int64_t PeerConnectionCore::message_probe(const LinkClock& now, Out& out) {
    send(m_win, m_peer_addr, m_sender.probe(), out);
    ++m_stats.datagrams_sent;
    // The next probe time is now plus an interval from the stats, given the fragment count and the
    // probe bounds.
    return now.steady_us +
           int64_t(m_stats.probe_interval_ms(m_sender.count(), m_t.probe_min_ms, m_t.probe_max_ms)) * 1000;
}

bool PeerConnectionCore::message_missing(bool& any, Out& out) {
    // Only a missing list that arrived since the last call is resent; a fragment over its send
    // limit finishes the message and returns false.
    any = m_missing_new;
    if (!m_missing_new) return true;
    m_missing_new = false;
    for (unsigned i : m_missing) {
        const auto* d = m_sender.transmit(i, m_t.fragment_max_sends);
        if (!d) {
            m_sender.finish();
            return false;
        }
        send(m_win, m_peer_addr, *d, out);
        ++m_stats.datagrams_sent;
        ++m_stats.resent;
    }
    return true;
}

void PeerConnectionCore::fill_status(P2PConnStatus& st) const {
    st = P2PConnStatus{};
    // While connected the status shows the winning path's address, before that the peer's public
    // address; relayed means the secondary socket won.
    const std::string a = m_connected ? m_peer_addr.address() : m_peer_public.address();
    std::snprintf(st.peerAddr, sizeof st.peerAddr, "%s", a.c_str());
    st.peerPort = m_connected ? m_peer_addr.port : m_peer_public.port;
    st.relayed = (m_connected && m_win == 1) ? 1 : 0;
    st.lossRatio = m_stats.loss_ratio;
    st.rate = m_stats.rate_kbps;
    st.peerNatType = m_peer_nat;
    st.ownNatType = m_own_nat;
    st.peerVersion = int(m_peer_version);
    st.streamHandle = m_stream;
}

} // namespace p2p
