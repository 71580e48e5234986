/*
 * Holds the rendezvous server's own datagram helpers: framing, fixed-width text, TEA over 8-byte
 * blocks, time, IPv4 parsing, and UDP bind and send. A single TEA routine handles both directions.
 * seal keys it with a datagram's first 16 bytes, so every header field there must be written
 * before sealing. Here put_text may fill a whole field, and bind_udp takes an explicit port and
 * writes back the one chosen. send_datagram may block and reports whether the whole datagram went.
 */
#include "tools/rendezvous/Datagram.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace rdv {

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

void tea_words(uint32_t& y, uint32_t& z, const uint32_t k[4], bool decrypt) {
    const uint32_t delta = 0x9E3779B9u;
    if (!decrypt) {
        uint32_t sum = 0;
        for (int n = 32; n > 0; --n) {
            sum += delta;
            y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        }
    } else {
        uint32_t sum = 0xC6EF3720u; // delta * 32
        for (int n = 32; n > 0; --n) {
            z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
            y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            sum -= delta;
        }
    }
}

} // namespace

void tea_crypt(uint8_t* buf, size_t len, const uint8_t key[16], bool decrypt) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    // A tail shorter than 8 bytes stays plain, which is why sealed lengths are padded to multiples
    // of 8.
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4);
        tea_words(y, z, k, decrypt);
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

std::string Peer::ip_text() const {
    in_addr a{};
    // ip is kept in host order, so it is turned back into network order before formatting.
    a.s_addr = htonl(ip);
    char b[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

std::vector<uint8_t> frame(uint16_t command, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], kMagic);
    put_le16(&d[2], command);
    return d;
}

std::string text_at(const uint8_t* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n])
        ++n;
    if (n == cap) return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

void put_text(std::vector<uint8_t>& d, size_t off, const std::string& s, size_t field) {
    // No terminator is written. A text of exactly field bytes fills the field completely, and
    // text_at then reads that field as empty.
    std::memcpy(&d[off], s.data(), std::min(s.size(), field));
}

void seal(std::vector<uint8_t>& d, size_t off, size_t len) {
    uint8_t key[16];
    std::memcpy(key, d.data(), 16);
    tea_crypt(&d[off], len, key, false);
}

uint32_t now_seconds() {
    return uint32_t(std::time(nullptr));
}

bool parse_peer(const std::string& ip, uint16_t port, Peer& out) {
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
    out.ip = ntohl(a.s_addr);
    out.port = port;
    return true;
}

int bind_udp(Peer& at) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(at.ip);
    sa.sin_port = htons(at.port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    socklen_t n = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    // The port is read back so that a request for port 0 learns the port the system chose.
    at.port = ntohs(sa.sin_port);
    return fd;
}

bool send_datagram(int fd, const Peer& to, const uint8_t* data, size_t len) {
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    // A partial send counts as a failure.
    return ::sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(len);
}

} // namespace rdv
