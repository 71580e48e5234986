// The P2P test lab on loopback: the client bound to 127.0.0.1 and announcing only that address,
// with waits short enough that a test runs in seconds; and the whole settings against a simulated
// rendezvous server there, with the peer-connection timings of the device tests. Tests change
// what their case needs after taking these.
#pragma once

#include "sdk/p2p/P2PSettings.h"

#include <cstdint>

namespace testlab {

inline p2p::P2PClientOptions loopbackClientOptions() {
    p2p::P2PClientOptions c;
    c.bind_address = "127.0.0.1";
    c.local_port_min = c.local_port_max = 0;
    c.use_interface_addresses = true;
    c.interface_addresses = {"127.0.0.1"};
    c.timings.interval_unit_ms = 50;
    c.timings.ack_grace_ms = 2000;
    c.timings.heartbeat_retry_base_ms = 50;
    c.timings.receive_wait_ms = 50;
    c.timings.resolve_retry_ms = 50;
    c.timings.probe_wait_ms = 20;
    c.timings.lookup_timeout_ms = 300;
    return c;
}

// The peer-connection timings of the device tests: a connection is tried once, quickly, and
// given up after 5 s.
inline void applyLabPeerTimings(p2p::P2PSettings& s) {
    s.peer_connect_timeout_ms = 5000;
    p2p::PeerTimings& p = s.client.peer;
    p.intro_wait_ms = 100;
    p.punch_round_ms = 40;
    p.punch_wait_ms = 20;
    p.relay_open_ms = 40;
    p.probe_min_ms = 10;
    p.create_attempts = 1;
}

inline p2p::P2PSettings loopbackP2PSettings(uint16_t serverPort) {
    p2p::P2PSettings s;
    s.server_host = "127.0.0.1";
    s.server_port = serverPort;
    s.connect_polls = 100;
    s.connect_poll_ms = 50;
    s.client = loopbackClientOptions();
    applyLabPeerTimings(s);
    return s;
}

} // namespace testlab
