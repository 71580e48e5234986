// Byte layouts of the datagrams of peer connections: the introduction through the rendezvous
// server (1004/1005), hole punching (2000/2001), keepalive, short data, close, message fragments
// and their acknowledgements (2002-2006), request/answer (2007/2008) and the relay (3001-3003).
// Builders return the exact bytes; parsers check magic, command and length, bound every field by
// the datagram and answer false for anything malformed, which the caller drops.
#pragma once

#include "sdk/p2p/P2PDatagrams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p2p {

enum PeerCommand : uint16_t {
    kCmdPunch = 2000,
    kCmdPunchAnswer = 2001,
    kCmdKeepalive = 2002,
    kCmdShortData = 2003,
    kCmdPeerClose = 2004,
    kCmdFragment = 2005,
    kCmdFragmentAck = 2006,
    kCmdPeerRequest = 2007,
    kCmdPeerAnswer = 2008,
    kCmdRelayOpen = 3001,
    kCmdRelayReady = 3002,
    kCmdRelayRelease = 3003,
};

inline constexpr size_t kIntroductionSize = 504;
inline constexpr size_t kPunchSize = 120;
inline constexpr size_t kKeepaliveSize = 24;
inline constexpr size_t kPeerCloseSize = 24;
inline constexpr size_t kShortDataHeader = 12;
inline constexpr size_t kFragmentHeader = 20;
inline constexpr size_t kFragmentAckSize = 16;
inline constexpr size_t kPeerAnswerSize = 24;
inline constexpr size_t kPeerRequestHeader = 24;
inline constexpr size_t kRelaySize = 212;

// Message mode limits.
inline constexpr size_t kFragmentData = 1300;
inline constexpr size_t kMaxFragments = 8;
inline constexpr size_t kMaxMessage = kFragmentData * kMaxFragments; // 10,400
inline constexpr size_t kStreamHeader = 8;

// Introduction results (1004 byte 464) of a refusing peer.
inline constexpr int32_t kRefuseWrongPassword = -1;
inline constexpr int32_t kRefuseNotAccepting = -2;
inline constexpr int32_t kRefuseNoSlot = -3;

// 1004: a request to the server (peer_conn 0) or the server's copy of the peer's answer.
struct Introduction {
    uint32_t conn = 0;
    std::string identity;       // sender identity (99 characters at most)
    std::string peer_uid;       // UID of the wanted peer
    std::string public_address; // the sender as the servers saw it
    uint16_t public_port = 0;
    uint16_t local_port = 0;     // the sender's primary socket
    std::string local_addresses; // comma-separated interface addresses
    uint32_t peer_conn = 0;      // 0 in a request; in an answer the number of the request
    std::string relay_address;
    uint16_t relay_port = 0;
    uint8_t handover = 0;
    uint32_t time = 0;
    uint32_t version = kClientVersion;
    int32_t nat_type = 0;
    std::string own_addresses;
    int32_t result = 0;          // negative in a refusal
    std::string password_digest; // lower-case hex MD5 or empty
};
// Texts longer than their fields are cut to fit (with the terminating zero).
std::vector<uint8_t> build_introduction(const Introduction& in);
// False when short, not 1004, or a text field without its terminating zero.
bool parse_introduction(const uint8_t* data, size_t len, Introduction& out);

// 1005: connection number at 4, result at 8.
std::vector<uint8_t> build_peer_result(uint32_t conn, int32_t result);
bool parse_peer_result(const uint8_t* data, size_t len, uint32_t& conn, int32_t& result);

// 2000 / 2001: connection number, identity, attempt, version, flag (1 in a punch, 0 in an answer).
struct Punch {
    uint16_t command = kCmdPunch;
    uint32_t conn = 0;
    std::string identity;
    uint32_t attempt = 0;
    uint32_t version = kClientVersion;
    uint32_t flag = 1;
};
std::vector<uint8_t> build_punch(const Punch& p);
bool parse_punch(const uint8_t* data, size_t len, Punch& out);

// 2002: counter, version, 1 when the version field is meaningful.
std::vector<uint8_t> build_keepalive(uint32_t counter, uint32_t version);
struct Keepalive {
    uint32_t counter = 0;
    uint32_t version = 0;
    uint32_t has_version = 0;
};
bool parse_keepalive(const uint8_t* data, size_t len, Keepalive& out);

// 2003: u16 sub id, u16 length, data from byte 12.
std::vector<uint8_t> build_short_data(uint16_t sub_id, const uint8_t* data, size_t len);
bool parse_short_data(const uint8_t* data, size_t len, uint16_t& sub_id, const uint8_t*& payload,
                      size_t& payload_len);

// 2004: the sender's connection number at 4, the receiver's at 8.
std::vector<uint8_t> build_peer_close(uint32_t own_conn, uint32_t peer_conn);

// 2005 header.
struct FragmentHeader {
    uint16_t message = 0;
    uint8_t count = 0;
    uint8_t index = 0; // == count: a probe (no data)
    uint16_t sub_id = 0;
    uint16_t value = 0;
    uint8_t ack = 0;
    uint8_t sends = 0;
    uint8_t encrypted = 0;
    uint32_t total = 0;
};
void write_fragment_header(uint8_t* p, const FragmentHeader& h);
// False when short, not 2005, or its numbers are out of bounds: count 1-8, index at most count,
// total 1-10,400 and within count fragments, encryption flag 0 or 1, and a fragment's data exactly
// as long as its place in the message says (a probe has none).
bool parse_fragment_header(const uint8_t* data, size_t len, FragmentHeader& out);
// The bytes of fragment `index` of a message of `total` bytes.
size_t fragment_length(uint32_t total, unsigned index);
// The TEA key of a fragment: its first 16 bytes with the send count (byte 13) as 0.
TeaKey fragment_key(const uint8_t* header);

// 2006: message number, fragment count, the probe's send count, one mark per fragment.
std::vector<uint8_t> build_fragment_ack(uint16_t message, uint8_t count, uint8_t probe_sends,
                                        const bool* marks);
struct FragmentAck {
    uint16_t message = 0;
    uint8_t count = 0;
    uint8_t sends = 0;
    bool marks[kMaxFragments] = {};
};
bool parse_fragment_ack(const uint8_t* data, size_t len, FragmentAck& out);

// 2008: u32 result at 4.
std::vector<uint8_t> build_peer_answer(int32_t value);

// 3001 / 3003 (and the relay's 3002): identity, connection number, peer UID, peer connection number.
struct RelayRequest {
    uint16_t command = kCmdRelayOpen;
    std::string identity;
    uint32_t conn = 0;
    std::string peer_uid;
    uint32_t peer_conn = 0;
};
std::vector<uint8_t> build_relay(const RelayRequest& r);
bool parse_relay(const uint8_t* data, size_t len, RelayRequest& out);

// Text of up to 99 characters in a fixed field; false without a terminating zero.
bool identity_field(const uint8_t* field, std::string& out);

} // namespace p2p
