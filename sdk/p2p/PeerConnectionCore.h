// One peer connection as a core without sockets, threads or clocks: the caller passes in the time,
// hands over every datagram its sockets receive (socket 0 is the primary, 1 the secondary one that
// also reaches the relay), sends what the core puts in its outbox from the socket named there, and
// acts on the events the core reports (connection up, closed, data for the owner). The core asks
// the rendezvous server to introduce the peer, punches holes to the peer's addresses and through
// the relay, brings the connection up on the first answer and, in message mode, keeps it alive and
// carries fragments and their acknowledgements. Calls are not synchronised: one owner at a time.
#pragma once

#include "sdk/net/P2PFamily.h"
#include "sdk/p2p/P2PSettings.h"
#include "sdk/p2p/PeerMessages.h"
#include "sdk/p2p/RendezvousLink.h"
#include "sdk/net/p2p_callback.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace p2p {

inline constexpr uint32_t kStreamVersion = 36;  // peers from this version on use the stream
inline constexpr uint32_t kRefusalVersion = 50; // peers from this version on refuse in their answer

// Disconnect reasons handed to on_disconnect.
enum DisconnectReason : int {
    kReasonRefused = 1,     // the server reports the peer refused or unavailable
    kReasonLost = 2,        // keepalives unanswered, or a stream error
    kReasonPunchFailed = 3, // no punch answered (reported to the initiator)
    kReasonPeerClosed = 4,
    kReasonStreamFailed = 5,
    kReasonNoServer = 6, // the server never answered the introduction
    kReasonNoPeerNumber = 7,
    kReasonPeerRefused = 8, // the peer refused in its answer (version 50 or later)
};

// What the connections need of the rendezvous link at the moment they use it.
struct PeerContext {
    bool online = false;
    int server_fd = -1;
    int server_port = 0; // local port of the server socket
    Endpoint server;     // where introductions go
    std::string identity;
    std::string public_address; // as the current server saw us
    uint16_t public_port = 0;
    std::string own_addresses;
    std::string local_addresses; // comma-separated interface addresses
    int nat_type = 0;
    int send_pool = 65536;
    int receive_pool = 65536;
    int connect_timeout_ms = 10000;
};

// A datagram to send: from the primary (0) or secondary (1) socket.
struct PeerOutgoing {
    int sock = 0;
    Endpoint to;
    std::vector<uint8_t> bytes;
};

// What the owner of the sockets acts on after a call, in order.
struct PeerEvent {
    enum class Kind {
        Up,             // connected over `sock` to `from`; `stream`: hand the socket to a stream
        Closed,         // the connection ended; `reason` 0 reports nothing
        Receive,        // device protocol bytes (short data or a whole message with sub id 0)
        ReceiveChannel, // short data with sub id `sub`, over `sock`
        ReceiveFrame,   // a whole message with sub id `sub` and `value`
        PeerRequest,    // a 2007 from `from` over `sock` (bytes: the whole datagram)
        PeerAnswer,     // a 2008: `answer`, the datagram's `length`
        AckProgress,    // the message being sent was acknowledged whole or in part
    };
    Kind kind = Kind::Receive;
    int sock = 0;
    Endpoint from;
    bool stream = false;
    int reason = 0;
    uint16_t sub = 0;
    uint16_t value = 0;
    int answer = 0;
    int length = 0;
    std::shared_ptr<std::vector<uint8_t>> bytes;
};

class PeerConnectionCore {
public:
    using ContextFn = std::function<PeerContext()>;
    using Out = std::vector<PeerOutgoing>;
    using Events = std::vector<PeerEvent>;

    // A connection this side asks for.
    struct Start {
        uint32_t conn = 0;
        std::string identity; // our own
        std::string peer_uid;
        std::string digest; // lower-case hex MD5 of the password, or empty
        int own_nat = 0;
        uint16_t local_port = 0; // of the primary socket
        PeerTimings timings;
    };

    // `id` names the connection in the log; `context` is asked when an introduction is due.
    PeerConnectionCore(int id, ContextFn context);

    // A fresh record for a new connection (the generation moves on).
    void start(const Start& s);
    // Ends the connection (nothing when free): a Closed event with the reason (0 reports nothing).
    void close(int reason, Events& ev);
    // A close this side asked for: the peer is told in message mode, nothing is reported.
    void close_here(Out& out, Events& ev);

    // One pass of the state machine of an unconnected or message-mode connection: what is due is
    // put in the outbox; the answer is how many milliseconds (0-1000) may pass until the next pass.
    int step(const LinkClock& now, Out& out, Events& ev);
    // A datagram received on socket `sock` (0 or 1) from `from`.
    void on_datagram(const LinkClock& now, int sock, Endpoint from, const uint8_t* data, size_t len, Out& out,
                     Events& ev);
    // The server's copy of the peer's answer (1004) and its result (1005), however they came in:
    // true when they are for this connection.
    bool on_answer(const Introduction& in);
    bool on_result(const LinkClock& now, uint32_t conn, int32_t result);

    // The owner put the connection into stream mode (stream id), or left it (0).
    void set_stream(int sid) { m_stream = sid; }

    // Message mode sending, one message at a time: the size of the next chunk of a message with
    // `left` bytes still to send.
    size_t message_chunk(size_t left) const;
    // Sends every fragment of a chunk: 0, -2 when it cannot be cut, -3 when a fragment was sent
    // too often. Without acknowledgement the chunk is finished at once.
    int message_begin(uint16_t sub_id, uint16_t value, const uint8_t* data, size_t len, bool ack, bool encrypt,
                      Out& out);
    unsigned message_count() const { return m_sender.count(); }
    // Sends a probe; the answer is when the next one is due.
    int64_t message_probe(const LinkClock& now, Out& out);
    bool message_complete() const { return m_ack_complete; }
    bool message_missing_new() const { return m_missing_new; }
    // Fragments reported missing since the last look: sends them again. False when one was sent
    // too often (the message is then given up).
    bool message_missing(bool& any, Out& out);
    void message_delivered(int64_t elapsed_us, unsigned count) { m_stats.delivered(elapsed_us, count); }
    void message_finish() { m_sender.finish(); }

    // Fills what P2PConnStatus says of a connection in use.
    void fill_status(P2PConnStatus& st) const;

    int id() const { return m_id; }
    bool in_use() const { return m_in_use; }
    bool connected() const { return m_connected; }
    uint64_t generation() const { return m_gen; }
    uint32_t conn() const { return m_conn; }
    uint32_t peer_conn() const { return m_peer_conn; }
    uint32_t peer_version() const { return m_peer_version; }
    int stream() const { return m_stream; }
    int path() const { return m_win; } // the socket the connection runs over, -1 before
    Endpoint peer_address() const { return m_peer_addr; }
    const PeerTimings& timings() const { return m_t; }

private:
    static constexpr int64_t kNever = INT64_MIN / 4;

    void send(int sock, Endpoint to, std::vector<uint8_t> d, Out& out) const;
    bool known(int sock, Endpoint from) const;
    void verify(Endpoint from);
    void connection_up(const LinkClock& now, int sock, Endpoint from, Out& out, Events& ev);

    int m_id;
    ContextFn m_context;
    PeerTimings m_t;

    bool m_in_use = false;
    bool m_connected = false;
    bool m_initiator = false;
    uint64_t m_gen = 0;
    uint32_t m_conn = 0;
    uint32_t m_peer_conn = 0;
    std::string m_identity;
    std::string m_peer_uid;
    std::string m_digest;
    int m_own_nat = 0;
    uint16_t m_local_port = 0;
    int m_server_result = 0;
    int64_t m_go_at_us = kNever;
    Endpoint m_server; // where the introduction went

    bool m_answered = false;
    Endpoint m_peer_public;
    std::vector<Endpoint> m_peer_locals;
    Endpoint m_relay;
    bool m_relay_known = false;
    bool m_relay_ready = false;
    int m_peer_nat = 0;
    uint32_t m_peer_version = 0;
    int32_t m_answer_code = 0;
    uint8_t m_handover = 0;
    std::vector<Endpoint> m_verified; // addresses that sent a punch with the right identity

    int m_win = -1;
    Endpoint m_peer_addr;
    int m_attempt = 0;
    int64_t m_last_punch_us = kNever;
    int64_t m_last_relay_us = kNever;
    int m_intro_requests = 0;
    int64_t m_last_intro_us = kNever;
    int m_ka_missed = 0;
    uint32_t m_ka_counter = 0;
    int64_t m_last_ka_us = kNever;

    int m_stream = 0;

    // Message mode.
    FragmentSender m_sender;
    uint16_t m_next_message = 0;
    bool m_ack_complete = false;
    bool m_missing_new = false;
    std::vector<unsigned> m_missing;
    std::unique_ptr<FragmentReceiver> m_receiver;
    MessageStats m_stats;
};

} // namespace p2p
