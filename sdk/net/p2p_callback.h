// The P2P client's table of callbacks. The network multiplexer fills the slots it uses; the client
// copies the table when it starts and skips a slot that is null.
#pragma once

#include <cstdint>

struct sockaddr_in;

struct p2p_callback {
    // A peer connection (id 1-100) is open.
    void (*on_connect)(int id) = nullptr;
    // A peer connection ended; reason is the client's disconnect reason code.
    void (*on_disconnect)(int id, int reason) = nullptr;
    // Bytes of the device protocol arrived on a connection.
    void (*on_recv)(int id, const uint8_t* data, int len) = nullptr;
    // Bytes arrived on a sub-channel of a connection; sock_flag tells which local socket took them.
    void (*on_recv_channel)(int id, int sub_id, const uint8_t* data, int len, int sock_flag) = nullptr;
    // One whole media unit arrived in frame mode: sub_id is its media type, value its frame type.
    void (*on_recv_frame)(int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len) = nullptr;
    // A peer asked something outside the device protocol; the answer goes back to it.
    int (*on_peer_request)(int id, const void* request, const uint8_t* data, const sockaddr_in* from,
                           int sock_flag) = nullptr;
    // A peer answered such a request.
    void (*on_peer_answer)(int id, int value, int len, const sockaddr_in* from, int sock_flag) = nullptr;
    // The rendezvous server sent a request of its own (text and four values).
    void (*on_server_request)(const char* text, int v1, int v2, int v3, int v4) = nullptr;
    // A stream moved to another socket.
    void (*on_stream_handover)(int sock, const char* addr, int port) = nullptr;
};
