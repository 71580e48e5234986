// The client's link with the rendezvous server, as a core without sockets, threads or clocks: the
// caller passes in the time, hands over every datagram received and sends what the core puts in
// its outbox. It keeps the server list with round-trip times, the phone's identity and the
// addresses the servers saw, the NAT type, the heartbeat schedule and the link status.
#pragma once

#include "sdk/p2p/P2PDatagrams.h"
#include "sdk/p2p/P2PSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace p2p {

struct Endpoint {
    uint32_t ip = 0; // host order
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
    std::string address() const { return ipv4_text(ip); }
    std::string text() const { return address() + ":" + std::to_string(port); }
};

// The two clocks of the link: a steady one for schedules, the wall clock for the time fields of
// the datagrams (and round-trip times, which compare against echoed wall times).
struct LinkClock {
    int64_t steady_us = 0;
    int64_t wall_us = 0;
};

struct ServerEntry {
    Endpoint server;
    bool answered = false;
    std::string seen_address; // the phone's address as this server saw it
    uint16_t seen_port = 0;
    int64_t rtt_us = 0;
};

class RendezvousLink {
public:
    struct Outgoing {
        Endpoint to;
        std::vector<uint8_t> bytes;
    };
    // What the caller does after a pass.
    enum class Action { None, StartOver, Probe };
    // What a received datagram turned out to be.
    enum class Received { Dropped, Handled, ServerRequest, PeerRendezvous };

    struct ProbePlan {
        Endpoint current; // the server asked to arrange the probe
        Endpoint probe;   // the server that answers the probe sockets
    };

    explicit RendezvousLink(P2PTimings timings = {}, std::function<uint32_t()> random = {});

    // A fresh start: everything cleared, interval back to its default, registration allowed.
    void reset();
    void set_timings(const P2PTimings& t) { m_t = t; }
    const P2PTimings& timings() const { return m_t; }

    // The resolved rendezvous server (where the server list is asked for and lookups go).
    void set_server(Endpoint server) { m_server = server; }
    std::optional<Endpoint> server() const { return m_server; }

    // Access key (at most 31 characters; longer keys are refused and leave no key).
    bool set_access_key(const std::string& key);
    const std::string& access_key() const { return m_key; }
    void set_identity(const std::string& identity) { m_identity = identity.substr(0, kIdentityMax); }
    const std::string& identity() const { return m_identity; }
    void set_interface_addresses(std::vector<std::string> addrs) { m_interfaces = std::move(addrs); }

    // Steps of one pass of the server thread (before it waits for a datagram).
    Action pass(const LinkClock& now, std::vector<Outgoing>& out);
    // After 5 unanswered datagrams: list, answers, own addresses, NAT type and acknowledgement
    // state are cleared (the identity stays). The caller resolves the server again.
    void start_over();

    // The NAT probe: false when the verdict needs no probe (it is then set), else the plan.
    bool plan_probe(ProbePlan& plan);
    void set_nat_type(int t) { m_nat = t; }
    int nat_type() const { return m_nat; }

    Received receive(const LinkClock& now, Endpoint from, const uint8_t* data, size_t len,
                     std::vector<Outgoing>& out);
    // True for the addresses the link talks to: the resolved server and the listed servers.
    bool is_server(Endpoint from) const;
    bool is_server_address(uint32_t ip) const;

    // -2 key refused, -3 registration not allowed, 0 no ack (lately), 1 acknowledged.
    int status(const LinkClock& now) const;

    // Where heartbeats go: the current server, else the resolved one.
    std::optional<Endpoint> heartbeat_target() const;
    // "ip:port" of the current server (else the resolved one), empty before resolving.
    std::string server_address_text() const;

    const std::vector<ServerEntry>& servers() const { return m_servers; }
    int current_server() const { return m_current; }
    const std::string& own_addresses() const { return m_own_addresses; }
    int interval_s() const { return m_interval_s; }
    int unanswered() const { return m_unanswered; }
    bool key_refused() const { return m_key_refused; }
    bool registration_allowed() const { return m_reg_allowed; }
    uint32_t registration_period() const { return m_reg_period; }
    bool acknowledged() const { return m_last_ack_us != 0; }

private:
    void handle_echo_answer(const LinkClock& now, Endpoint from, const EchoAnswer& a);
    void acknowledged_at(const LinkClock& now, uint32_t interval);
    uint32_t wall_seconds(const LinkClock& now) const { return uint32_t(now.wall_us / 1000000); }

    P2PTimings m_t;
    std::function<uint32_t()> m_random;

    std::optional<Endpoint> m_server;
    std::string m_key;
    bool m_key_refused = false;
    std::string m_identity;
    std::vector<std::string> m_interfaces;

    std::vector<ServerEntry> m_servers;
    int m_answered = 0;
    int m_current = -1; // index of the current server, -1 none yet
    std::string m_own_addresses;
    int m_nat = 0;

    int m_interval_s = 30;
    int64_t m_last_ack_us = 0; // steady time of the last accepted ack, 0 none
    int m_unanswered = 0;
    int64_t m_last_list_request_us = 0;
    int64_t m_last_heartbeat_us = 0;
    int64_t m_last_register_us = 0;
    uint32_t m_register_n = 0;
    bool m_reg_allowed = true;
    uint32_t m_reg_period = 0;
};

// The phone's identity: lower-case hex MD5 of "%s:%d:%d:%d" (seen address, seen port, round-trip
// time in microseconds, time in seconds).
std::string make_identity(const std::string& seen_address, int seen_port, int rtt_us, int time_s);

} // namespace p2p
