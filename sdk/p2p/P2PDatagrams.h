// Byte layouts of the datagrams between the P2P client and the rendezvous server. Every datagram
// begins with the magic 0x2012 and a command number (u16 each, little-endian); the fields that
// follow are little-endian. Builders return the exact bytes to send; parsers check the magic, the
// command and the length first, bound every text by its field and by the datagram, and answer
// false (or a negative code) for anything too short or out of bounds, which the caller drops.
#pragma once

#include "sdk/p2p/P2PTea.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace p2p {

inline constexpr uint16_t kMagic = 0x2012;
inline constexpr uint32_t kClientVersion = 53;
inline constexpr uint32_t kServerListTag = 0x00320001;

enum Command : uint16_t {
    kCmdEcho = 1000,       // round-trip probe to one server
    kCmdEchoAnswer = 1001, // the phone's address as that server saw it
    kCmdHeartbeatAck = 1003,
    kCmdPeerIntroduce = 1004, // peer rendezvous (both directions)
    kCmdPeerResult = 1005,
    kCmdIdentityAssigned = 1007,
    kCmdDataAccepted = 1009,
    kCmdLookup = 1010,
    kCmdLookupAnswer = 1011, // also a request of the server's own on the server socket
    kCmdKeyedHeartbeat = 1012,
    kCmdKeyedHeartbeatAck = 1013,
    kCmdRegister = 1014,
    kCmdRegisterAllowed = 1015,
    kCmdRegisterPeriod = 1017,
    kCmdNatProbe = 1018,
    kCmdHeartbeat = 1021,
    kCmdHeartbeatAck2 = 1022,
    kCmdServerListRequest = 5001,
    kCmdServerList = 5002,
};

// Field sizes.
inline constexpr size_t kIdentityMax = 99;    // characters
inline constexpr size_t kAccessKeyMax = 31;   // characters
inline constexpr size_t kAccessKeyField = 32; // bytes, encrypted
inline constexpr size_t kAddressField = 16;   // an IPv4 text with its terminating zero
inline constexpr size_t kUidField = 100;
inline constexpr size_t kLookupAddressField = 36; // bytes 108-143 of a lookup answer
inline constexpr size_t kLookupStatusOffset = 148;
inline constexpr size_t kServerListMax = 16; // entries taken from one server list
inline constexpr size_t kMaxDatagram = 65536;

// Sizes of the datagrams the client sends.
inline constexpr size_t kServerListRequestSize = 12;
inline constexpr size_t kEchoSize = 12;
inline constexpr size_t kNatProbeSize = 24;
inline constexpr size_t kLookupSize = 104;

// The text of the NAT probe's opening datagrams (with its terminating zero: 6 bytes).
inline constexpr char kHello[] = "HELLO";

// Magic and command of a datagram; false when it is shorter than 4 bytes or lacks the magic.
bool read_header(const uint8_t* data, size_t len, uint16_t& command);
// A datagram of `size` zero bytes that starts with the magic and the command.
std::vector<uint8_t> start_datagram(uint16_t command, size_t size);
// The same with these 32-bit words written from byte 4 on (the rest zero); `size` must hold them.
std::vector<uint8_t> word_datagram(uint16_t command, size_t size, std::initializer_list<uint32_t> words);
// Whether the datagram has that command and at least `min_len` bytes.
bool is_command(const uint8_t* data, size_t len, uint16_t command, size_t min_len);

// ---- Client to server ----
std::vector<uint8_t> build_server_list_request(uint32_t time);
std::vector<uint8_t> build_echo(uint32_t seconds, uint32_t microseconds);
// The access key (at most 31 characters) is zero-padded to 32 bytes and encrypted; the identity
// (at most 99 characters) follows with its terminating zero. Empty result for an oversize text.
std::vector<uint8_t> build_keyed_heartbeat(uint32_t time, uint32_t random1, uint32_t random2,
                                           const std::string& access_key, const std::string& identity);
// The identity, zero-padded to whole blocks and encrypted, after its encrypted length.
std::vector<uint8_t> build_heartbeat(uint32_t time, uint32_t nat_type, const std::string& identity);
// n is 1-16,777,215; its decimal text, encrypted, fills the 20-byte field (the rest stays zero).
std::vector<uint8_t> build_register(uint32_t time, uint32_t n, const std::string& identity);
// Asks the current server to have the probe server answer this socket (number 0-2).
std::vector<uint8_t> build_nat_probe(const std::string& probe_address, uint16_t probe_port,
                                     uint16_t socket_number);
// Empty result for a UID of 100 or more characters.
std::vector<uint8_t> build_lookup(const std::string& uid);

// ---- Server to client ----
struct ServerAddress {
    std::string address; // dotted IPv4 text
    uint16_t port = 0;
};
// 5002: the decrypted list of "address:port" lines. Lines that are not a dotted IPv4 address and
// a port 1-65535 are skipped; at most kServerListMax entries. False when the datagram is short,
// its length field runs past the datagram, or no line is usable.
bool parse_server_list(const uint8_t* data, size_t len, std::vector<ServerAddress>& out);

struct EchoAnswer {
    std::string seen_address; // the phone's address as the server saw it
    uint16_t seen_port = 0;
    uint32_t seconds = 0; // echoed send time
    uint32_t microseconds = 0;
};
bool parse_echo_answer(const uint8_t* data, size_t len, EchoAnswer& out);

// 1003 and 1022: the interval field as sent (the caller keeps it only when it is 1-120).
bool parse_heartbeat_ack(const uint8_t* data, size_t len, uint32_t& interval);

enum class KeyedAck { Accepted, Refused, Stale, WrongKey, Malformed };
// 1013: Refused when the status word is 0; otherwise the time must be within tolerance_s of now_s
// and the decrypted 32 bytes must equal the access key zero-padded to 32.
KeyedAck parse_keyed_heartbeat_ack(const uint8_t* data, size_t len, uint32_t now_s, int tolerance_s,
                                   const std::string& access_key, uint32_t& interval);

// 1007: the identity text (1-99 characters).
bool parse_identity_assigned(const uint8_t* data, size_t len, std::string& identity);

// 1015 and 1017: u32 value at byte 4, u32 time at 8, 0 at 12, then the decimal text of the
// registration number, encrypted, in bytes 16-23. True when it echoes expected_n.
bool parse_register_answer(const uint8_t* data, size_t len, uint32_t expected_n, uint32_t& value);

struct LookupAnswer {
    std::string address;     // "ip:port" of the device
    std::string status_text; // the device's status, a JSON object
};
// 1011 as an answer to 1010: 0 found, -1 the server does not know the device, -2 not a valid
// answer (wrong command, short, an address without its terminating zero, a status length past
// the end of the datagram).
int parse_lookup_answer(const uint8_t* data, size_t len, LookupAnswer& out);

struct ServerRequest {
    std::string text;             // bytes 4-103
    uint32_t value = 0;           // u32 at 104
    std::string text2;            // bytes 108-143
    std::vector<uint8_t> payload; // from byte 148, length at 144
};
// 1011 received on the server socket.
bool parse_server_request(const uint8_t* data, size_t len, ServerRequest& out);

// ---- Small helpers ----
// The text of a fixed field: up to its first zero. False when the field has no zero in it.
bool field_text(const uint8_t* field, size_t field_len, std::string& out);
// Writes a text into a zeroed fixed field, cut to leave the field's last byte zero.
void put_field_text(uint8_t* field, size_t field_len, const std::string& text);
// A dotted IPv4 text to host-order address; false when it is not one.
bool parse_ipv4(const std::string& text, uint32_t& host_order);
std::string ipv4_text(uint32_t host_order);

} // namespace p2p
