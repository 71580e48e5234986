/*
 * Runs a loopback RTSP peer for tests: the constructor binds a kernel-chosen port and starts one
 * thread that accepts connections one at a time and serves each until the client closes or the
 * object is destroyed. Incoming bytes are split into interleaved '$' frames, which are counted,
 * and request heads, which are recorded under m_lock and answered through m_answer. Other threads
 * read the recorded state through copies taken under that same lock.
 */
#include "ScriptedCamera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace camtest {

ScriptedCamera::ScriptedCamera(Answer answer, bool reading) : m_answer(std::move(answer)), m_reading(reading) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    // sin_port was left zero by a{}, so bind took a free port; getsockname reads it back.
    m_port = ntohs(a.sin_port);
    // The thread starts last, once m_port and the listening socket are ready.
    m_thread = std::thread([this] { serve(); });
}

ScriptedCamera::~ScriptedCamera() {
    // Every loop in the thread checks m_stop at least every 50 ms, so join returns promptly.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::vector<std::string> ScriptedCamera::methods() {
    std::vector<std::string> out;
    for (const auto& head : requests()) out.push_back(head.substr(0, head.find(' ')));
    return out;
}

std::vector<std::string> ScriptedCamera::requests() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_requests;
}

ScriptedCamera::FirstFrame ScriptedCamera::first() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_first;
}

void ScriptedCamera::serve() {
    while (!m_stop) {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd >= 0) serveConnection(fd);
    }
}

void ScriptedCamera::serveConnection(int fd) {
    std::string in;
    bool playing = false;
    while (!m_stop && fd >= 0) {
        // Without reading, the client's sends eventually fill the connection; the loop only sleeps
        // until stopped.
        if (playing && !m_reading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Both end of stream and a receive error count as closed by the client.
        if (n <= 0) {
            m_closed = true;
            break;
        }
        in.append(buf, size_t(n));
        for (;;) {
            // A frame is '$', a channel byte and a big-endian length: "$", 2, 0x00, 0x0C means
            // channel 2 and 12 payload bytes, 16 in all.
            if (!in.empty() && in[0] == '$') {
                if (in.size() < 4) break;
                const size_t len = (size_t(uint8_t(in[2])) << 8) | uint8_t(in[3]);
                if (in.size() < 4 + len) break;
                // Only the very first frame is examined, and only if it holds a 12-byte RTP
                // header; a shorter first frame leaves m_first at its defaults.
                if (m_frames == 0 && len >= 12) {
                    std::lock_guard<std::mutex> l(m_lock);
                    const auto* b = reinterpret_cast<const uint8_t*>(in.data());
                    m_first = {b[1], uint8_t(b[5] & 0x7f), bool(b[5] & 0x80), uint16_t((b[6] << 8) | b[7]),
                               (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11]};
                }
                in.erase(0, 4 + len);
                ++m_frames;
                continue;
            }
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) break;
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            const std::string method = head.substr(0, head.find(' '));
            const size_t c = head.find("CSeq: ");
            // A head without "CSeq: " is answered as number 0.
            const int cseq = c == std::string::npos ? 0 : std::atoi(head.c_str() + c + 6);
            {
                std::lock_guard<std::mutex> l(m_lock);
                m_requests.push_back(head);
            }
            // An empty answer sends nothing, leaving the client waiting.
            const std::string reply = m_answer(method, cseq);
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += size_t(w);
            }
            // Set after the reply is sent, so the PLAY answer still goes out before reading stops.
            if (method == "PLAY") playing = true;
        }
    }
    if (fd >= 0) ::close(fd);
}

} // namespace camtest
