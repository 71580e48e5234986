// A UDP socket on loopback for speaking to the simulated rendezvous server with raw datagrams.
#pragma once

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct LoopbackUdpSocket {
    LoopbackUdpSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port left at 0 lets the kernel choose; getsockname reads the chosen port back into
        // `port`.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~LoopbackUdpSocket() { ::close(fd); }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    // Sends `d` as one datagram to ip:to; whether sendto succeeded is not reported.
    void send(const std::string& ip, uint16_t to, const std::vector<uint8_t>& d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        a.sin_port = htons(to);
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram within ms, with its sender; empty when none.
    std::vector<uint8_t> recv(int ms, std::string* from_ip = nullptr, uint16_t* from_port = nullptr) {
        // A timeout or a poll error both give an empty vector.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        // 65536 bytes holds any UDP payload; the buffer is cut to the received length, so an empty
        // datagram or a failed recvfrom also comes back empty, like a timeout.
        std::vector<uint8_t> b(65536);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t r = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), &n);
        b.resize(r > 0 ? size_t(r) : 0);
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        if (from_ip) *from_ip = ip;
        if (from_port) *from_port = ntohs(a.sin_port);
        return b;
    }
    // The next datagram with this command (others are skipped), within ms.
    std::vector<uint8_t> recv_cmd(uint16_t cmd, int ms) {
        // At most 20 datagrams are looked at, each with its own wait of up to ms; the command is
        // the little-endian 16-bit value at bytes 2-3.
        for (int i = 0; i < 20; ++i) {
            auto d = recv(ms);
            // A wait with nothing received ends the search at once.
            if (d.empty()) return d;
            if (d.size() >= 4 && kry::get_le16(&d[2]) == cmd) return d;
        }
        return {};
    }

    int fd = -1;
    uint16_t port = 0;
};
