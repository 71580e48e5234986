// One reliable UDP stream: an ordered, acknowledged, message-preserving stream of blocks over a
// datagram path. The stream never touches a socket or a clock: the owner passes in the time and a
// send function, feeds it the datagrams that arrive (on_datagram), runs its timer (on_timer, every
// 20 ms) and lets it send (pump). Tests drive it with a fake clock and an in-memory link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sdk/p2p/rudp/RudpPacket.h"

namespace kry::rudp {

// IPv4 address and port in host order; port 0 is unset.
struct Addr {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool valid() const { return port != 0; }
    bool operator==(const Addr&) const = default;
};

struct Env {
    // Monotonic time in microseconds.
    std::function<uint64_t()> now_us;
    // Sends one datagram; answers the bytes sent or a negative value.
    std::function<int(const uint8_t* data, size_t len, const Addr& to)> send;
    // Tells the sender side that there is something to send (optional).
    std::function<void()> wake;
};

// Time limits and sizes; the defaults are the protocol's.
struct Config {
    uint64_t pong_idle_us = 5000000;      // ping when no pong for this long
    uint64_t ping_gap_us = 200000;        // at most one ping per this period
    int max_unanswered_pings = 15;        // then the stream closes
    int max_probes = 1000;                // probes without an acknowledgement, then it closes
    uint64_t mtu_probe_gap_us = 200000;   // at most one MTU probe per this period
    uint64_t stats_period_us = 2000000;
    int window_start = 5;
    int window_max = 20;
    int lossy_to_shrink = 3;              // lossy acknowledgements in a row that shrink the window
    int clean_to_grow = 20;               // clean acknowledgements that grow it
    // Our own sender's choice (off is the protocol's): the window may grow up to the receive pool
    // the peer advertises instead of window_max, by one block per clean acknowledgement until the
    // first lossy one. Nothing on the wire changes; the peer keeps its own window.
    bool window_to_peer_pool = false;
    // Also ask for an immediate acknowledgement on resent blocks and on the block that fills the
    // window or uses the last credit (the protocol asks only on the last queued block).
    bool ack_request_when_waiting = true;
};

struct Stats {
    double sent_kbps = 0;      // KB per second over the last period
    double received_kbps = 0;
    double loss_percent = 0;   // resent blocks / blocks sent
    uint64_t blocks_sent = 0;  // totals since creation
    uint64_t blocks_resent = 0;
    uint64_t blocks_received = 0;
    uint64_t duplicates = 0;
    uint64_t probes_sent = 0;
    uint64_t acks_sent = 0;
    uint64_t dropped = 0;      // datagrams refused: malformed, wrong sender, no free block
};

// Why a stream closed.
enum class CloseReason { None, Local, Peer, PingTimeout, ProbeTimeout };

// What pump() did: sent something, has data waiting (try again in 1 ms), or has nothing to do.
enum class PumpResult { Sent, Pending, Idle };

class Stream {
public:
    // Pool sizes in bytes: s / 1,424 blocks each (at most 65,535).
    Stream(int id, size_t send_pool_bytes, size_t recv_pool_bytes, Env env, Config cfg = {});
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int id() const { return m_id; }
    size_t send_blocks() const { return m_send_blocks.size(); }
    size_t recv_blocks() const { return m_recv_blocks.size(); }

    void connect(Addr peer);
    // Free send blocks x payload size; 0 before the MTU is known.
    int send_space(int* payload_size);
    // Queues one message: its length, 0 while the MTU is unknown or the free blocks cannot hold
    // all of it, -1 when closed, -2 when it is longer than the whole send pool.
    int write(const uint8_t* data, size_t len);
    // In-order bytes up to the end of one message; 0 when none; -1 when closed and nothing more
    // can be read.
    int read(uint8_t* buf, size_t len);
    // Sends a close packet and marks the stream closed.
    void close();

    void on_datagram(const uint8_t* p, size_t n, const Addr& from);
    void on_timer();
    PumpResult pump();

    bool closed() const;
    CloseReason close_reason() const;
    // Closed with nothing more to read: the record may go.
    bool finished() const;

    // Inspection, for the owner's status and for tests.
    Addr peer() const;
    int mtu() const;
    int payload_size() const;
    int window() const;
    int window_limit() const;
    int credit() const;
    uint32_t rtt_us() const;
    uint32_t pongs() const;
    int in_flight() const;
    int queued() const;
    int free_send_blocks() const;
    int free_recv_blocks() const;
    Stats stats() const;

private:
    struct Block {
        Block* prev = nullptr;
        Block* next = nullptr;
        uint32_t seq = 0;
        uint16_t len = 0;       // payload length
        uint16_t offset = 0;    // read offset (receive side)
        bool last = false;
        bool resend = false;
        std::array<uint8_t, kMaxPacket> pkt{};  // data header + payload
    };
    // Intrusive list: blocks move between lists without copying.
    struct List {
        Block* head = nullptr;
        Block* tail = nullptr;
        int count = 0;
        void push_back(Block* b);
        void insert_before(Block* pos, Block* b);
        void remove(Block* b);
        Block* pop_front();
    };

    uint64_t now() const { return m_env.now_us(); }
    TimeStamp stamp() const { return TimeStamp::from_micros(now()); }
    void send_raw(const uint8_t* p, size_t n, const Addr& to);
    void send_ping_locked(const Addr& to);
    void send_ack_locked();
    void close_locked(CloseReason why);
    bool can_read_locked() const;
    void wake();

    void on_ping(const Packet& pk, const uint8_t* raw, const Addr& from);
    void on_pong(const Packet& pk, const Addr& from);
    void on_data(const Packet& pk);
    void on_ack(const Packet& pk);

    const int m_id;
    Env m_env;
    const Config m_cfg;
    mutable std::mutex m_mu;

    Addr m_peer;
    bool m_closed = false;
    CloseReason m_reason = CloseReason::None;

    // Path
    uint32_t m_rtt_us = 1000;
    int m_mtu = 0;
    int m_payload = 0;
    bool m_have_pong = false;
    uint64_t m_last_pong_us = 0;
    bool m_have_ping = false;
    uint64_t m_last_ping_us = 0;
    int m_unanswered_pings = 0;
    uint32_t m_pongs = 0;
    unsigned m_mtu_probes = 0;
    uint64_t m_last_mtu_probe_us = 0;
    // Time stamps of our recent pings: a pong counts only when it answers one of them.
    std::array<uint64_t, 32> m_ping_stamps{};
    size_t m_ping_next = 0;

    // Send pool
    std::vector<Block> m_send_blocks;
    List m_free_send, m_queue, m_flight;
    uint32_t m_next_seq = 1;
    int m_credit = 0;
    int m_window = 5;
    int m_window_limit = 20;
    int m_clean = 0;
    int m_lossy = 0;
    bool m_ramped = false; // a lossy acknowledgement has come (see window_to_peer_pool)
    int m_probes = 0;
    uint64_t m_last_send_us = 0;

    // Receive pool
    std::vector<Block> m_recv_blocks;
    List m_free_recv, m_received;
    uint32_t m_delivered = 0;
    uint32_t m_highest = 0;
    uint32_t m_acked = 0;
    int m_since_ack = 0;
    uint32_t m_peer_last_sent = 0;
    bool m_ack_needed = false;

    // Statistics
    Stats m_stats;
    uint64_t m_stats_at = 0;
    uint64_t m_bytes_sent = 0, m_bytes_received = 0;
    uint64_t m_period_sent = 0, m_period_received = 0;
};

} // namespace kry::rudp
