// One P2P connection of the simulated recorder: its sockets and addresses, the punching state,
// message mode's sending and receiving state, the reliable stream, and the TCP side it is carried
// to. Internal to devsim's P2P sources; guarded by mu unless said otherwise.
#pragma once

#include "tools/devsim/p2p/DeviceStream.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/devsim/p2p/P2PWire.h"

#include <algorithm>
#include <deque>

namespace devsim {

struct P2PDevice::Conn {
    using Addr = p2p::Addr;
    using Message = p2p::Message;

    std::mutex mu;
    std::condition_variable cv;
    std::mutex send_mu; // one message sent at a time
    uint32_t conn = 0;
    uint32_t peer_conn = 0;
    std::string peer_id;
    int fd[2] = {-1, -1}; // primary (direct) and secondary (relay) socket
    std::vector<Addr> locals;
    Addr pub;
    Addr relay;
    bool relay_ready = false;
    uint64_t last_relay_us = 0;
    bool connected = false;
    bool ended = false;
    int win = -1; // the socket the connection came up on
    Addr peer;
    int rounds = 0;
    uint64_t last_punch_us = 0;
    uint64_t last_ka_us = 0;
    uint64_t last_heard_us = 0;
    uint32_t ka_counter = 0;

    // Message mode, sending.
    uint16_t next_msg = 1;
    uint16_t cur_msg = 0;
    uint8_t cur_count = 0;
    bool ack_done = false;
    bool missing_new = false;
    std::vector<int> missing;
    // Message mode, receiving.
    bool rx_have = false;
    bool rx_delivered = false;
    uint16_t rx_msg = 0;
    uint8_t rx_count = 0;
    uint32_t rx_total = 0;
    uint16_t rx_sub = 0, rx_value = 0;
    bool rx_marks[8] = {};
    std::vector<uint8_t> rx_buf = std::vector<uint8_t>(p2p::kMaxMsg);

    // Stream mode.
    std::unique_ptr<DeviceStream> stream;
    uint8_t hdr[8] = {};
    size_t hdr_have = 0;
    uint32_t left = 0;
    Message cur;

    // Deliveries waiting for the lock to be released, and the echo queue.
    std::vector<Message> pending;
    std::deque<Message> echo;
    int tcp = -1;

    void send_to_peer(const std::vector<uint8_t>& d) {
        if (win >= 0) p2p::send_udp(fd[win], peer.ip, peer.port, d);
    }
    bool known(int sock, Addr a) const {
        if (connected && sock == win && a == peer) return true;
        if (sock == 1 && a == relay) return true;
        if (a == pub) return true;
        return std::find(locals.begin(), locals.end(), a) != locals.end();
    }
    // In-order bytes of the stream: messages of an 8-byte header (sub id, value, length) and
    // their bytes; whole ones go to pending.
    void take_stream_bytes(const uint8_t* d, size_t n);
};

} // namespace devsim
