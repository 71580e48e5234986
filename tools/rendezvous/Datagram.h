// The rendezvous server's datagram helpers: framing, fixed-width text fields, addresses and the
// sealed (TEA-encrypted) tails. Internal to the server's own sources.
#pragma once

#include "tools/rendezvous/RendezvousServer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rdv {

inline constexpr uint16_t kMagic = 0x2012;

// A zeroed datagram of size bytes carrying the magic and the command.
std::vector<uint8_t> frame(uint16_t command, size_t size);

// A zero-terminated text inside [p, p + cap); empty when there is no terminator.
std::string text_at(const uint8_t* p, size_t cap);

// Copies at most field bytes of s to d at off (the rest of the field stays as it is).
void put_text(std::vector<uint8_t>& d, size_t off, const std::string& s, size_t field);

// Encrypts len bytes of d from off, the key being the datagram's first 16 bytes.
void seal(std::vector<uint8_t>& d, size_t off, size_t len);

uint32_t now_seconds();

// A dotted IPv4 address and a port; false when the address is not one.
bool parse_peer(const std::string& ip, uint16_t port, Peer& out);

// A UDP socket bound to at (its port 0: one the system chooses, written back); -1 on failure.
int bind_udp(Peer& at);

// One datagram from fd to to; true when all of it went.
bool send_datagram(int fd, const Peer& to, const uint8_t* data, size_t len);

} // namespace rdv
