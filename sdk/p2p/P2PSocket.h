// UDP socket helpers of the P2P client.
#pragma once

#include "sdk/p2p/RendezvousLink.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace p2p {

// A UDP socket bound to bind_address and a port drawn at random from [port_min, port_max], up
// to `attempts` draws; ports the system refuses (in use, or below 1024 without privileges) are
// skipped. port_min 0 lets the system choose. -1 when none could be bound.
int bind_udp_random(const std::string& bind_address, int port_min, int port_max, int attempts,
                    std::mt19937& rng);
// A UDP socket bound to bind_address and exactly `port` (0: any). -1 on failure.
int bind_udp(const std::string& bind_address, int port);
int local_port(int fd);

// Sends one datagram, retrying while the system reports no buffer space. Bytes sent or -1.
int send_datagram(int fd, Endpoint to, const uint8_t* data, size_t len, int attempts, int retry_ms);
inline int send_datagram(int fd, Endpoint to, const std::vector<uint8_t>& d, int attempts, int retry_ms) {
    return send_datagram(fd, to, d.data(), d.size(), attempts, retry_ms);
}
// Receives one datagram without blocking: its length, or -1 (errno set; EAGAIN when none).
int receive_datagram(int fd, uint8_t* buf, size_t cap, Endpoint& from);

// A dotted IPv4 text directly, else the name's first IPv4 address.
bool resolve_ipv4(const std::string& host, uint32_t& ip);
// The machine's non-loopback IPv4 interface addresses.
std::vector<std::string> interface_ipv4_addresses();

} // namespace p2p
