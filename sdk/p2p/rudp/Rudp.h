// The process's reliable UDP streams, named by id. The first creation starts three threads that
// serve every stream: a timer (20 ms: pings, MTU probes, statistics, freeing closed streams), a
// sender (data, resends, probes and acknowledgements; sleeps until woken) and a receiver (one poll
// over all stream sockets, 20 ms time-out). rudp_shutdown stops them and frees every stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/p2p/rudp/RudpStream.h"

namespace kry {

// Result codes of the plain functions.
enum RudpResult : int {
    kRudpNoStream = -1,     // no stream has that id, or its socket is closed
    kRudpBadSocket = -1,    // create: negative socket
    kRudpNoRecord = -2,     // create: no memory for the record
    kRudpNoPool = -3,       // create: no memory for a pool, or a pool size below one block
    kRudpTooLong = -2,      // write: the message is longer than the whole send pool
    kRudpBadAddress = -4,   // connect: address text is not an IPv4 address
};

// Takes ownership of the UDP socket sock (closed with the stream; on failure the caller keeps it).
// Answers the stream id (> 0), or a negative code. Pool sizes below one block (1,424 bytes) are refused.
int rudp_create(int sock, int send_pool_bytes, int recv_pool_bytes);
// The same with the sender's window allowed to grow to the peer's receive pool (see
// rudp::Config::window_to_peer_pool) when windowToPeerPool, whatever the global setting says.
int rudp_create(int sock, int send_pool_bytes, int recv_pool_bytes, bool windowToPeerPool);
// Sets the peer address; from then on the stream pings it. 0 or a negative code.
int rudp_connect(int id, const char* addr, int port);
// Free send blocks x payload size per block (stored in *payload_size when given); 0 before the
// MTU is known; -1 for an unknown id.
int rudp_send_space(int id, int* payload_size);
// Queues one message: its length; 0 while the MTU is unknown or it does not fit the free blocks
// (nothing is queued then); -1 for an unknown id or a closed stream; -2 when longer than the pool.
int rudp_write(int id, const void* data, int len);
// Bytes of in-order data, never past the end of one message; 0 when none; -1 for an unknown id,
// or a closed stream with nothing more to read.
int rudp_read(int id, void* buf, int len);
// Sends a close to the peer and closes the socket; the record goes soon after.
int rudp_close(int id);
// Stops the threads, closes every socket and frees every stream.
void rudp_shutdown();
// Users of the machinery (the P2P client while it runs): the last release shuts it down, so its
// threads do not outlive the last user.
void rudp_retain();
void rudp_release();
// The machinery's threads are running.
bool rudp_running();
// Time limits and window settings for streams created from now on (tests shorten the limits).
void rudp_set_config(const rudp::Config& cfg);
rudp::Config rudp_config();

// For status and tests: 1 when the stream exists and holds the field; 0 otherwise.
struct RudpInfo {
    int mtu = 0;
    int window = 0;
    uint32_t rtt_us = 0;
    bool closed = false;
    rudp::Addr peer;
    rudp::Stats stats;
};
int rudp_info(int id, RudpInfo* out);
// Number of stream records still held (closed ones included until they are freed).
int rudp_stream_count();

} // namespace kry
