// A simulated rendezvous server for tests and demos: it listens on UDP on several local addresses
// (one port each) so that a client's NAT probe can be answered "from another server", keeps the
// clients that registered, answers device lookups from a table, and has fault modes. Written from
// the wire description alone; it shares no code with the client.
//
// Answers: 5001 -> 5002 (server list: every listener), 1000 -> 1001, 1012 -> 1013, 1021 -> 1022,
// 1014 -> 1007 + 1015, 1018 -> a 1019 from the named listener, 1010 -> 1011.
// Introductions: a 1004 request (peer number 0) for a registered client is passed to that client
// with the relay's address filled in (1005 with -1 when the UID is unknown); the client's 1004
// answer goes back to the requester, followed by 1005 (1 go, or the answer's negative code).
// The relay listens on its own address: 3001 registers one side of a connection; once both sides
// are in, both get 3002 and every further datagram from one side goes to the other; 3003 ends it.
// The extra handler, when set, sees every datagram first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rdv {

inline constexpr uint16_t kProbeAnswer = 1019;

struct Faults {
    bool silent = false;     // answer nothing
    bool refuse_key = false; // 1013 with status 0
    int time_skew_s = 0;     // added to the time of 1013 (stale time)
    uint32_t interval = 30;  // heartbeat interval in the acks (any value, out of range too)
    bool lookup_not_found = false;
    bool oversize = false;             // length fields past the datagram, texts without terminator
    uint8_t probe_answer_mask = 7;     // bit i: answer the NAT probe of socket i
    bool symmetric_nat = false;        // listeners after the first report the client's port + 1
    bool ignore_introductions = false; // 1004 requests are dropped
    bool go_without_answer = false;    // 1005 go is sent, the peer's answer is not passed on
    bool relay_off = false;            // no relay named in introductions, 3001 dropped
};

struct ServerOptions {
    std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"};
    uint16_t port = 0; // 0: each listener gets a port the system chooses
    // The key clients must present (the stored 34-character key from its fifth character).
    std::string access_key = "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";
    // The relay: its own address (not 127.0.0.1, which clients read as "no relay") and port.
    std::string relay_address = "127.0.0.3";
    uint16_t relay_port = 0;
    Faults faults;
};

struct Peer {
    uint32_t ip = 0; // host order
    uint16_t port = 0;
    bool operator==(const Peer&) const = default;
    std::string ip_text() const;
};

struct ClientRecord {
    Peer seen;             // where its last heartbeat came from
    size_t listener = 0;   // which listener it talks to
    uint32_t nat_type = 0; // from 1021
};

class RendezvousServer {
public:
    // Called first for every datagram with the magic; true when it took the datagram.
    using ExtraHandler = std::function<bool(RendezvousServer& server, size_t listener, const Peer& from,
                                            uint16_t command, const uint8_t* data, size_t len)>;

    explicit RendezvousServer(ServerOptions options = {});
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    bool start();
    void stop();

    size_t listeners() const { return m_listeners.size(); }
    uint16_t port(size_t listener = 0) const;
    std::string address(size_t listener = 0) const;

    void set_faults(const Faults& f);
    Faults faults() const;
    void add_device(const std::string& uid, const std::string& address, const std::string& status_json);
    void set_extra_handler(ExtraHandler handler);

    // Sends from a listener's socket.
    bool send(size_t listener, const Peer& to, const std::vector<uint8_t>& bytes);
    std::optional<ClientRecord> client(const std::string& identity) const;
    // Datagrams received per command (all listeners), and "HELLO" datagrams.
    uint64_t received(uint16_t command) const;
    uint64_t hellos() const;

    uint16_t relay_port() const { return m_relay.local.port; }
    std::string relay_address() const { return m_relay.local.ip_text(); }
    // Datagrams the relay passed between two sides, relay sessions open now.
    uint64_t relayed() const;
    size_t relay_sessions() const;

private:
    struct Listener {
        int fd = -1;
        Peer local;
    };
    struct Device {
        std::string address;
        std::string status;
    };

    struct Pending {
        Peer requester;
        size_t listener = 0;
    };
    struct RelaySide {
        std::string identity;
        uint32_t conn = 0;
        std::string peer_uid;
        uint32_t peer_conn = 0;
        Peer from;
    };

    // One datagram on a listener, with the faults in force when it arrived.
    struct Request {
        size_t listener;
        const Peer& from;
        const uint8_t* data;
        size_t len;
        const Faults& faults;
    };

    void run();
    void handle(size_t listener, const Peer& from, const uint8_t* data, size_t len);
    // Discovery (RendezvousDiscovery.cpp).
    void handle_server_list(const Request& r);
    void handle_echo(const Request& r);
    void handle_nat_probe(const Request& r);
    // Registration and lookup (RendezvousRegistration.cpp).
    void handle_keyed_heartbeat(const Request& r);
    void handle_heartbeat(const Request& r);
    void handle_register(const Request& r);
    void handle_lookup(const Request& r);
    // Introductions (RendezvousIntroductions.cpp) and the relay (RendezvousRelay.cpp).
    void handle_introduction(const Request& r);
    void handle_relay(const Peer& from, const uint8_t* data, size_t len);

    ServerOptions m_options;
    std::vector<Listener> m_listeners;
    int m_stop_pipe[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex;
    Faults m_faults;
    std::map<std::string, Device> m_devices;
    std::map<std::string, ClientRecord> m_clients;
    std::map<uint16_t, uint64_t> m_counts;
    uint64_t m_hellos = 0;
    ExtraHandler m_extra;
    uint32_t m_next_identity = 1;
    std::map<std::pair<std::string, uint32_t>, Pending> m_pending; // requester identity, number
    Listener m_relay;
    std::vector<RelaySide> m_relay_sides;
    std::map<std::pair<uint32_t, uint16_t>, Peer> m_forward; // relay: from -> to
    uint64_t m_relayed = 0;
};

// The cipher the datagrams use: TEA over whole 8-byte blocks of little-endian words, the key being
// 16 bytes (little-endian words). Exposed for the server's own tests.
void tea_crypt(uint8_t* buf, size_t len, const uint8_t key[16], bool decrypt);

} // namespace rdv
