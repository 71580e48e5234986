// devsim::P2PDevice: the P2P side of the simulated recorder. It registers with a rendezvous
// server under its UID, answers introductions, punches holes (or only talks through the relay
// when told to ignore direct punches), and carries each P2P connection to a TCP connection of a
// devsim::Device on loopback, so the whole device protocol works over P2P. Peers below version 36
// speak message mode (acknowledged fragments), later ones the reliable stream.
//
//     devsim::Device dev(settings);            // the TCP side
//     dev.start();
//     devsim::P2PDeviceSettings ps;
//     ps.uid = "ABCD1234";
//     ps.version = 36;
//     ps.server_port = rendezvous.port(0);
//     ps.device_port = dev.port();             // 0: echo every message back instead
//     devsim::P2PDevice p2p(ps);
//     p2p.start();
//     p2p.wait_registered(2s);
//
// Written from the wire description alone: nothing is shared with the client library but the
// byte-order helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace devsim {

struct P2PDeviceSettings {
    std::string uid = "SIMP2P01";
    uint32_t version = 35; // below 36: message mode; 36 or later: stream
    std::string bind_address = "127.0.0.1";
    std::string server_address = "127.0.0.1";
    uint16_t server_port = 8000;
    uint16_t device_port = 0;        // the devsim::Device's TCP port; 0: echo messages back
    std::string password;            // when set, introductions must carry its MD5 digest
    int32_t refuse = 0;              // a negative code forced into every answer (-1, -2, -3)
    bool ignore_direct = false;      // drop everything on the primary socket: only the relay works
    bool echo_punch_version = false; // punch answers keep the punch's version (the phone's own)
    int max_connections = 16;        // more are refused with -3
    int heartbeat_ms = 200;          // registration heartbeat (1021)
    int punch_round_ms = 50;
    int punch_rounds = 100;       // then an unconnected connection is dropped
    int keepalive_ms = 100;       // message mode keepalive (2002)
    int probe_ms = 20;            // message mode: probe period while waiting for 2006
    int ack_timeout_ms = 3000;    // message mode: a message not acknowledged in this time is lost
    int idle_timeout_ms = 10000;  // nothing heard from the phone this long: connection dropped
    size_t stream_payload = 1024; // stream mode payload per packet
};

struct P2PDeviceStats {
    uint64_t introductions = 0; // requests answered (accepted or refused)
    uint64_t refused = 0;
    uint64_t connected = 0;  // connections that came up
    uint64_t relayed = 0;    // of those, over the relay (secondary socket)
    uint64_t fragments = 0;  // fragments received from the phone
    uint64_t probes = 0;     // probes received from the phone
    uint64_t messages = 0;   // whole messages received from the phone
    uint64_t keepalives = 0; // keepalives received
    uint64_t closes = 0;     // 2004 received
};

class P2PDevice {
public:
    explicit P2PDevice(P2PDeviceSettings settings);
    ~P2PDevice();
    P2PDevice(const P2PDevice&) = delete;
    P2PDevice& operator=(const P2PDevice&) = delete;

    bool start();
    void stop();
    // Waits for the server's heartbeat acknowledgement.
    bool wait_registered(std::chrono::milliseconds timeout);
    bool wait_connections(size_t n, std::chrono::milliseconds timeout);

    size_t connections() const;
    // Where each open connection's phone side is (dotted address, port), as this device sends to it.
    std::vector<std::pair<std::string, uint16_t>> peer_endpoints() const;
    P2PDeviceStats stats() const;
    // Fault: silent (answers, keepalives and data all stop) while set.
    void set_frozen(bool frozen);
    // Sends one message with a sub id (a media unit when not 0) on every open connection.
    int send_message(uint16_t sub_id, uint16_t value, const std::vector<uint8_t>& data);
    // Message mode only (in stream mode the phone's socket belongs to the stream): a short
    // datagram (2003), a request (2007, answered by the phone with 2008) and an answer (2008) on
    // every open connection. Each answers the number of connections it went to.
    int send_short(uint16_t sub_id, const std::vector<uint8_t>& data);
    int send_request(const std::vector<uint8_t>& data = {});
    int send_answer(int32_t value);
    // The phone's answers to requests (2008), oldest first.
    std::vector<int32_t> answers() const;
    // Closes every connection from the device's side (2004, or the stream's close).
    void close_all();
    uint16_t server_socket_port() const;

    struct Conn;

private:
    // Registration and introductions (P2PRegistration.cpp).
    void server_loop();
    void handle_server(const uint8_t* d, size_t n);
    // One connection: punching, keepalives, closing (P2PConnection.cpp).
    void conn_loop(std::shared_ptr<Conn> c);
    bool punch_round(Conn& c, uint64_t now);
    void send_keepalive(Conn& c, uint64_t now);
    void handle_conn(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
    void up(Conn& c, int sock, uint32_t ip, uint16_t port);
    void end(Conn& c, bool tell_peer);
    // Message mode (P2PMessages.cpp).
    void on_short(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
    void on_fragment(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
    void on_missing(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
    void on_answer(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
    bool send_fragments(Conn& c, std::unique_lock<std::mutex>& lk, uint16_t sub, uint16_t value,
                        const uint8_t* d, size_t n);
    // Data between the phone and the TCP side, and the stream (P2PBridge.cpp).
    void bridge_loop(std::shared_ptr<Conn> c);
    void deliver(Conn& c, uint16_t sub, uint16_t value, const uint8_t* d, size_t n);
    bool send_msg(Conn& c, uint16_t sub, uint16_t value, const uint8_t* d, size_t n);
    bool send_on_stream(Conn& c, std::unique_lock<std::mutex>& lk, uint16_t sub, uint16_t value,
                        const uint8_t* d, size_t n);
    int open_tcp();
    // The device's side (P2PDevice.cpp).
    int send_raw(const std::vector<uint8_t>& datagram);
    std::vector<std::shared_ptr<Conn>> snapshot() const;
    void bump(uint64_t P2PDeviceStats::*counter);

    P2PDeviceSettings m_s;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_frozen{false};
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    uint32_t m_server_ip = 0;
    std::thread m_thread;
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_registered = false;
    uint32_t m_next_conn = 7000;
    std::vector<std::shared_ptr<Conn>> m_conns;
    // Lock order: m_mu, then a connection's lock, then m_threads_mu or m_stats_mu.
    std::mutex m_threads_mu;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_stats_mu;
    P2PDeviceStats m_stats;
    std::vector<int32_t> m_answers; // under m_stats_mu
};

} // namespace devsim
