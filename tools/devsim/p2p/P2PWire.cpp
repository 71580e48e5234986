/*
 * Holds the shared low-level helpers of the device's P2P sources. Datagrams are built with frame
 * and fixed-width text fields, then sent from sockets that udp_socket binds to system-chosen
 * ports. Payloads are enciphered in 8-byte TEA blocks under 16-byte keys. Addresses stay in host
 * order from ip_of through send_udp. A socket that fails gives -1, port_of then gives 0, and
 * send_udp ignores both, so such failures become sends that do nothing.
 */
#include "tools/devsim/p2p/P2PWire.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace devsim::p2p {

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

uint64_t now_us() {
    // Uses the steady clock, so timeouts built on it do not move with wall-clock changes.
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

std::vector<uint8_t> frame(uint16_t cmd, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], kMagic);
    put_le16(&d[2], cmd);
    return d;
}

std::string text_at(const uint8_t* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n])
        ++n;
    // A field filled to cap with no terminator reads as empty, for example a 100-byte name field
    // holding 100 letters.
    if (n == cap) return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

void put_text(uint8_t* p, size_t cap, const std::string& s) {
    // Writes at most cap - 1 bytes and no terminator; the zero comes from the buffer that frame
    // zeroed.
    std::memcpy(p, s.data(), std::min(s.size(), cap - 1));
}

bool ip_of(const std::string& s, uint32_t& ip) {
    in_addr a{};
    if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

int udp_socket(const std::string& bind_address) {
    uint32_t ip = 0;
    if (!ip_of(bind_address, ip)) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // Returns 0 when fd is unset or its local name cannot be read.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

void send_udp(int fd, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (fd < 0 || port == 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    ::sendto(fd, d, n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void send_udp(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t>& d) {
    send_udp(fd, ip, port, d.data(), d.size());
}

void tea_encrypt(uint8_t* buf, size_t len, const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4), sum = 0;
        for (int r = 0; r < 32; ++r) {
            sum += 0x9E3779B9u;
            y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        }
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

void tea_decrypt(uint8_t* buf, size_t len, const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = get_le32(key + 4 * i);
    for (size_t off = 0; off + 8 <= len; off += 8) {
        // Decryption starts from the sum that the 32 encryption rounds end at and undoes the
        // rounds in reverse order.
        uint32_t y = get_le32(buf + off), z = get_le32(buf + off + 4), sum = 0xC6EF3720u;
        for (int r = 0; r < 32; ++r) {
            z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
            y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            sum -= 0x9E3779B9u;
        }
        put_le32(buf + off, y);
        put_le32(buf + off + 4, z);
    }
}

std::string md5_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Each digest byte becomes two lower-case hex digits, high nibble first.
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

} // namespace devsim::p2p
