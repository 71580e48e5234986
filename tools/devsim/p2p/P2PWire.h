// Datagram helpers of the simulated recorder's P2P side: framing, fixed-width text fields, UDP
// sockets and addresses, the TEA cipher and the password digest. Internal to devsim's P2P sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim::p2p {

inline constexpr uint16_t kMagic = 0x2012;
inline constexpr size_t kFrag = 1300;    // message mode: payload per fragment
inline constexpr size_t kMaxMsg = 10400; // message mode: at most 8 fragments

struct Addr {
    uint32_t ip = 0; // host order
    uint16_t port = 0;
    bool operator==(const Addr&) const = default;
};

// One message: a sub id (0: the device protocol), a value and the bytes.
struct Message {
    uint16_t sub = 0, value = 0;
    std::vector<uint8_t> bytes;
};

uint64_t now_us();

// A zeroed datagram of size bytes carrying the magic and the command.
std::vector<uint8_t> frame(uint16_t cmd, size_t size);

// A zero-terminated text inside [p, p + cap); empty when there is no terminator.
std::string text_at(const uint8_t* p, size_t cap);

// Copies s into a field of cap bytes at p, leaving at least its last byte (the terminator) alone.
void put_text(uint8_t* p, size_t cap, const std::string& s);

// A dotted IPv4 address in host order; false when s is not one.
bool ip_of(const std::string& s, uint32_t& ip);

// A UDP socket bound to the address on a port the system chooses; -1 on failure.
int udp_socket(const std::string& bind_address);
uint16_t port_of(int fd);

// One datagram, not waiting; nothing when fd or port is unset.
void send_udp(int fd, uint32_t ip, uint16_t port, const uint8_t* d, size_t n);
void send_udp(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t>& d);

// TEA over whole 8-byte blocks (a shorter tail stays as it is), little-endian words, the key
// being 16 bytes.
void tea_encrypt(uint8_t* buf, size_t len, const uint8_t key[16]);
void tea_decrypt(uint8_t* buf, size_t len, const uint8_t key[16]);

// The MD5 digest of s in lower-case hex.
std::string md5_hex(const std::string& s);

} // namespace devsim::p2p
