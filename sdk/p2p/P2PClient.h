// The P2P client: one rendezvous link (server thread, server socket) per SDK runtime, and the place
// where the peer connections live. The link's logic is RendezvousLink; this class drives it with
// a socket, a thread and the clocks.
#pragma once

#include "sdk/p2p/P2PSettings.h"
#include "sdk/p2p/PeerConnections.h"
#include "sdk/p2p/RendezvousLink.h"
#include "sdk/net/p2p_callback.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace p2p {

class P2PClient {
public:
    P2PClient();
    ~P2PClient();
    P2PClient(const P2PClient&) = delete;
    P2PClient& operator=(const P2PClient&) = delete;

    // Local sockets and time limits; they apply from the next start.
    void set_options(const P2PClientOptions& options);
    P2PClientOptions options() const;

    // Starts the link (stopping a running one first): server name and port, the phone's own
    // identity or null, a local port or 0 for a random one, the callback table (copied; null for
    // none) and optionally the access key. 1, or 0 when no UDP port could be bound.
    int start(const char* server, int port, const char* identity, int local_port,
              const p2p_callback* callback, const char* access_key = nullptr);
    // Stops the server thread and closes the server socket; returns once no callback runs.
    void stop();
    bool running() const { return m_running.load(); }

    // -1 no server socket, -2 access key refused, -3 registration not allowed, 0 not
    // acknowledged (lately), 1 acknowledged.
    int status();
    // Waits until status() is above 0: at most `polls` waits of poll_ms (wakes at once on news).
    bool wait_online(int polls, int poll_ms);

    void set_access_key(const char* key);
    void set_peer_connect_timeout(int ms);
    void set_stream_buffer_sizes(int send_bytes, int receive_bytes);
    // "ip:port" of the server in use; empty before the server is resolved.
    std::string server_address_text();

    // Device lookup by UID: 0 found (answer filled), -1 unknown to the server, -2 no valid answer
    // in time, -3 bad arguments, no server or no socket.
    int lookup(const char* uid, LookupAnswer& answer);

    // State for inspection (and for the peer connections).
    int nat_type();
    std::string identity();
    std::string own_addresses();
    int interval_s();
    int local_port() const;
    int peer_connect_timeout_ms() const { return m_peer_timeout_ms.load(); }
    uint32_t next_connection_number();

    // Peer connections (see PeerConnections): connect by UID (-1 link down, -2 no slot,
    // waiting: the id, 0 closed meanwhile, -3 time-out), close, send, status.
    int connect(const char* uid, bool wait, const char* password = nullptr);
    void close(int id);
    int send(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len, bool ack, bool encrypt);
    int conn_status(int id, P2PConnStatus* status);
    // What the slots need of the link right now.
    PeerContext peer_context();

private:
    void stop_locked();
    void server_thread();
    void handle_datagram(Endpoint from, const uint8_t* data, size_t len);
    // Peer introductions (1004/1005) from the server go to the peer connections.
    void on_peer_rendezvous(Endpoint from, const uint8_t* data, size_t len);
    void run_probe(const RendezvousLink::ProbePlan& plan);
    void send_all(const std::vector<RendezvousLink::Outgoing>& out);
    int bind_server_socket();
    // Sleeps ms unless stopped meanwhile; false when stopping.
    bool wait_unless_stopped(int ms);
    static LinkClock now();

    std::mutex m_start_mutex;   // serialises start and stop
    bool m_holdsStreams = false; // a use of the reliable-stream machinery, from start to stop
    mutable std::mutex m_mutex; // guards the link and the fields below it
    std::condition_variable m_cv;
    RendezvousLink m_link;
    P2PClientOptions m_options;
    std::string m_server_name;
    int m_server_port = 0;
    int m_requested_port = 0;
    p2p_callback m_callback{};
    uint32_t m_connection_counter = 0;
    int m_send_pool = 0;
    int m_receive_pool = 0;

    std::atomic<bool> m_running{false};
    std::atomic<int> m_fd{-1};
    std::atomic<int> m_peer_timeout_ms{0};
    int m_wake_fd = -1;
    std::thread m_thread;
    std::unique_ptr<PeerConnections> m_peers;
};

} // namespace p2p
