// The P2P client's peer connections: 100 slots, each with a primary and a secondary UDP socket
// and a worker thread. A slot asks the rendezvous server to introduce the peer, punches holes to
// the peer's addresses (and through the relay on the secondary socket), and once the peer answers
// carries messages: cut into acknowledged fragments for peers below version 36, framed inside a
// reliable UDP stream for later peers. The protocol of one connection is PeerConnectionCore; this
// is its shell: the sockets, the slot threads, their wake-ups, the clock and the callbacks.
#pragma once

#include "sdk/net/P2PFamily.h"
#include "sdk/p2p/P2PSettings.h"
#include "sdk/p2p/PeerConnectionCore.h"
#include "sdk/p2p/PeerMessages.h"
#include "sdk/p2p/RendezvousLink.h"
#include "sdk/net/p2p_callback.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace p2p {

inline constexpr int kSlotCount = 100;

class PeerConnections {
public:
    using ContextFn = std::function<PeerContext()>;

    PeerConnections(ContextFn context, std::function<uint32_t()> next_connection_number);
    ~PeerConnections();
    PeerConnections(const PeerConnections&) = delete;
    PeerConnections& operator=(const PeerConnections&) = delete;

    // Every slot free, the table copied; options apply to the slots from now on.
    void start(const p2p_callback& callback, const P2PClientOptions& options);
    // Closes every slot and joins every slot thread: no callback runs once it returns.
    void stop();

    // A connection to the peer with this UID. -1 the link is down (or no UID), -2 no free slot or
    // no socket; waiting: the id once connected, 0 when the slot closed meanwhile, -3 after the
    // peer connect time-out. Not waiting: the id at once. A slot whose loss is still being
    // reported through on_disconnect is not taken until that report has returned.
    int connect(const char* uid, bool wait, const char* password = nullptr);
    // Closes a slot this side asked to close: nothing is reported through on_disconnect.
    void close(int id);
    // Bytes sent; 0 for a free or unconnected slot; -1 an id outside 1-100 or a stream error;
    // -3 a message not delivered in time.
    int send(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len, bool ack, bool encrypt);
    // 1 in use (status filled when given), 0 free, -1 id outside 1-100.
    int status(int id, P2PConnStatus* status);

    // 1004 and 1005 from the rendezvous server (server thread).
    void on_server_datagram(const uint8_t* data, size_t len);

    struct Slot;

private:
    using Calls = std::vector<std::function<void()>>;
    void run_slot(Slot& s);
    int bind_slot_socket(const std::string& bind_address, int server_port, int span);

    ContextFn m_context;
    std::function<uint32_t()> m_next_conn;
    std::mutex m_alloc_mu; // slot allocation
    mutable std::mutex m_opt_mu;
    P2PClientOptions m_options;
    p2p_callback m_callback{};
    std::atomic<bool> m_running{false};
    std::array<std::unique_ptr<Slot>, kSlotCount> m_slots;
};

} // namespace p2p
