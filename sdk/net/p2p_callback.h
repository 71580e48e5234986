// The P2P client's table of callbacks. The network multiplexer fills the slots it uses; the client
// copies the table when it starts and skips a slot that is empty. A slot may carry what it reports
// to (the multiplexer that filled it), so two multiplexers in one process never hear each other's.
#pragma once

#include <cstdint>
#include <functional>

struct sockaddr_in;

struct p2p_callback {
    // A peer connection (id 1-100) is open.
    std::function<void(int id)> on_connect;
    // A peer connection ended; reason is the client's disconnect reason code.
    std::function<void(int id, int reason)> on_disconnect;
    // Bytes of the device protocol arrived on a connection.
    std::function<void(int id, const uint8_t* data, int len)> on_recv;
    // Bytes arrived on a sub-channel of a connection; sock_flag tells which local socket took them.
    std::function<void(int id, int sub_id, const uint8_t* data, int len, int sock_flag)> on_recv_channel;
    // One whole media unit arrived in frame mode: sub_id is its media type, value its frame type.
    std::function<void(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len)> on_recv_frame;
    // A peer asked something outside the device protocol; the answer goes back to it.
    std::function<int(int id, const void* request, const uint8_t* data, const sockaddr_in* from, int sock_flag)>
        on_peer_request;
    // A peer answered such a request.
    std::function<void(int id, int value, int len, const sockaddr_in* from, int sock_flag)> on_peer_answer;
    // The rendezvous server sent a request of its own (text and four values).
    std::function<void(const char* text, int v1, int v2, int v3, int v4)> on_server_request;
    // A stream moved to another socket.
    std::function<void(int sock, const char* addr, int port)> on_stream_handover;
};
