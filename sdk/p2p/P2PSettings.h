// Settings of the P2P client: where the rendezvous server is, the access key, the local sockets
// and every time limit of the link (settable so tests can shorten them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace p2p {

struct P2PTimings {
    int interval_unit_ms = 1000;        // one second of a server-given heartbeat interval
    int default_interval_s = 30;        // heartbeat interval at start
    int ack_grace_ms = 15000;           // the link is up while an ack came within interval + this
    int heartbeat_retry_base_ms = 5000; // heartbeats at most every base + unanswered * step
    int heartbeat_retry_step_ms = 1000;
    int receive_wait_ms = 2000;    // one pass of the server thread waits this long at most
    int resolve_retry_ms = 2000;   // between attempts to resolve the server's name
    int register_every_ms = 10000; // registration request while the phone has no identity
    int unanswered_limit = 5;      // datagrams without an ack before starting over
    int ack_time_tolerance_s = 10; // a keyed ack's time must be this close to ours
    int probe_wait_ms = 100;       // NAT probe: waits of this length...
    int probe_waits = 5;           // ...this many times
    int lookup_timeout_ms = 2000;  // device lookup answer
};

// Time limits of the peer connections (settable so tests can shorten them).
struct PeerTimings {
    int connect_poll_ms = 10;  // a waiting connect looks at its slot this often
    int intro_wait_ms = 1000;  // after each introduction request
    int intro_requests = 5;    // then the slot closes (reason 6)
    int go_wait_ms = 1000;     // go without the peer's connection number (reason 7)
    int punch_round_ms = 500;  // one punch round at most this often
    int punch_attempts = 21;   // then the slot closes (reason 3)
    int direct_attempts = 20;  // punches to the public address while the attempt is below this
    int relay_open_from = 2;   // relay request from this attempt on...
    int relay_open_ms = 1000;  // ...at most this often
    int relay_punch_from = 4;  // punches through the relay from this attempt on
    int punch_wait_ms = 200;   // waiting for datagrams between rounds
    int keepalive_ms = 5000;   // message mode keepalive period
    int keepalive_misses = 4;  // keepalives without any datagram back: lost (reason 2)
    int ack_timeout_ms = 5000; // a message not acknowledged in this time fails (-3)
    int probe_min_ms = 50;     // probe interval bounds
    int probe_max_ms = 2000;
    int fragment_max_sends = 100;      // a fragment sent more often makes the send fail
    int stream_idle_ms = 1;            // stream mode: pause when nothing was read
    int stream_send_timeout_ms = 5000; // a message that finds no room in the stream this long
    int idle_slot_ms = 20;             // a free slot's thread checks this often
    int create_attempts = 3;           // connects tried by create_connect_uuid
    int port_span = 299;               // slot sockets: server socket port + 1 .. + this
    size_t stream_frame_max = 4 << 20; // largest media unit reassembled in stream mode
};

struct P2PClientOptions {
    P2PTimings timings;
    PeerTimings peer;
    std::string bind_address = "0.0.0.0"; // local address of the client's sockets
    int local_port_min = 1000;            // the server socket's port is drawn from this range;
    int local_port_max = 1999;            // 0 and 0 let the system choose
    int bind_attempts = 100;
    // The phone's own interface addresses (for telling "not behind NAT"); empty: ask the system
    // for its non-loopback IPv4 interfaces.
    std::vector<std::string> interface_addresses;
    bool use_interface_addresses = false;
    int send_attempts = 200; // while the system has no buffer space
    int send_retry_ms = 10;
    // The reliable stream's sender window may grow to the device's advertised receive pool
    // instead of stopping at 20 blocks (nothing on the wire changes).
    bool stream_window_to_peer_pool = true;
};

// What the wrapper uses to bring the client online.
struct P2PSettings {
    std::string server_host = "127.0.0.1";
    int server_port = 8000;
    // The stored access key; the client sends the characters from its fifth on.
    std::string access_key = "A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";
    int connect_polls = 50; // waiting for the link after a start
    int connect_poll_ms = 100;
    int monitor_ms = 10000;       // how often the wrapper checks the link
    int send_pool_bytes = 262144; // reliable stream pools
    int receive_pool_bytes = 524288;
    int peer_connect_timeout_ms = 10000;
    P2PClientOptions client;
};

} // namespace p2p
