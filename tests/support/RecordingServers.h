// Header-only. Two small servers of a test's own, on a loopback address, that answer what the test
// scripts and keep what they were sent:
//
//   SoapStub: HTTP/1.1 with keep-alive; each POST is answered by the test's function of its SOAP
//   operation (the local name of the Body's first element) and request, as an envelope; the
//   connections it accepted are counted. An answer may claim a Content-Length larger than what
//   follows (a camera announcing a huge answer).
//
//   RtspRecorder: every RTSP request is answered "401 Unauthorized" with a Basic challenge, as a
//   server that wants a password does; every byte received is kept.
//
//   testsupport::SoapStub cam([](const std::string& op, const std::string&) { ... return reply; });
//   ASSERT_TRUE(cam.ok());
//   ... "http://127.0.0.1:" + std::to_string(cam.port()) + "/onvif/device_service" ...
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP listener on `address` with a thread for each connection; stops (closing every connection)
// when it goes.
class StubListener {
public:
    using Serve = std::function<void(int fd)>;
    StubListener(const std::string& address, Serve serve) : m_serve(std::move(serve)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (m_fd < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0)
            return;
        socklen_t l = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &l);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard<std::mutex> lk(m_lock);
                if (m_stopping) {
                    ::close(c);
                    return;
                }
                ++m_accepted;
                m_clients.push_back(c);
                m_workers.emplace_back([this, c] { m_serve(c); });
            }
        });
    }
    ~StubListener() {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_stopping = true;
            for (int c : m_clients) ::shutdown(c, SHUT_RDWR);
        }
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        for (auto& w : m_workers) w.join();
        for (int c : m_clients) ::close(c);
        if (m_fd >= 0) ::close(m_fd);
    }
    StubListener(const StubListener&) = delete;
    StubListener& operator=(const StubListener&) = delete;

    bool ok() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    int accepted() const {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_accepted;
    }

private:
    Serve m_serve;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    bool m_stopping = false;
    int m_accepted = 0;
    std::vector<int> m_clients;
    std::vector<std::thread> m_workers;
};

// Reads one request head ("...\r\n\r\n") and its body (Content-Length) from `fd`, `buffer` keeping
// what came after it; false when the peer closed first.
inline bool readHttpRequest(int fd, std::string& buffer, std::string& head, std::string& body) {
    char chunk[16384];
    for (;;) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 4);
            size_t length = 0;
            for (const char* name : {"Content-Length:", "content-length:", "Content-length:"})
                if (const auto at = head.find(name); at != std::string::npos)
                    length = size_t(std::strtoul(head.c_str() + at + std::string(name).size(), nullptr, 10));
            while (buffer.size() < end + 4 + length) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0) return false;
                buffer.append(chunk, size_t(n));
            }
            body = buffer.substr(end + 4, length);
            buffer.erase(0, end + 4 + length);
            return true;
        }
        if (buffer.size() > (1u << 20)) return false;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, size_t(n));
    }
}

inline bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

class SoapStub {
public:
    struct Reply {
        std::string body;          // the Body's content; wrapped in an envelope
        int status = 200;
        size_t claimedLength = 0;  // >0: the Content-Length announced (then the connection ends)
    };
    using Answer = std::function<Reply(const std::string& operation, const std::string& request)>;

    explicit SoapStub(Answer answer, const std::string& address = "127.0.0.1")
        : m_answer(std::move(answer)), m_address(address), m_listener(address, [this](int fd) { serve(fd); }) {}

    bool ok() const { return m_listener.ok(); }
    uint16_t port() const { return m_listener.port(); }
    std::string url(const std::string& path = "/onvif/device_service") const {
        return "http://" + m_address + ":" + std::to_string(port()) + path;
    }
    int connections() const { return m_listener.accepted(); }

    // The SOAP 1.2 envelope of a body.
    static std::string envelope(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
               "<s:Body>" + body + "</s:Body></s:Envelope>";
    }
    // The local name of the first element in a request's Body.
    static std::string operationOf(const std::string& request) {
        auto at = request.find("Body");
        if (at == std::string::npos) return "";
        at = request.find('<', at);
        if (at == std::string::npos) return "";
        const auto end = request.find_first_of(" />", at + 1);
        std::string name = request.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        const auto colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }

private:
    void serve(int fd) {
        std::string buffer, head, body;
        while (readHttpRequest(fd, buffer, head, body)) {
            const Reply r = m_answer(operationOf(body), body);
            const std::string payload = envelope(r.body);
            const std::string status = r.status == 200 ? "200 OK" : std::to_string(r.status) + " Error";
            if (r.claimedLength > 0) {
                // The head announces more than will ever come; a part of it follows, then the end.
                writeAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                             "Content-Length: " + std::to_string(r.claimedLength) + "\r\n\r\n" + payload);
                writeAll(fd, std::string(64 * 1024, ' '));
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (!writeAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                              "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload))
                return;
        }
    }

    Answer m_answer;
    std::string m_address;
    StubListener m_listener;  // last: its threads go before the rest
};

class RtspRecorder {
public:
    explicit RtspRecorder(const std::string& address) : m_address(address), m_listener(address, [this](int fd) { serve(fd); }) {}

    bool ok() const { return m_listener.ok(); }
    uint16_t port() const { return m_listener.port(); }
    std::string base() const { return "rtsp://" + m_address + ":" + std::to_string(port()); }
    // Everything received so far.
    std::string received() const {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_received;
    }
    int requests() const { return m_requests.load(); }

private:
    void serve(int fd) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const auto end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string head = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                ++m_requests;
                std::string cseq = "0";
                if (const auto at = head.find("CSeq:"); at != std::string::npos)
                    cseq = std::to_string(std::strtol(head.c_str() + at + 5, nullptr, 10));
                if (!writeAll(fd, "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq +
                                      "\r\nWWW-Authenticate: Basic realm=\"stream\"\r\nContent-Length: 0\r\n\r\n"))
                    return;
                continue;
            }
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0 || buffer.size() > (1u << 20)) return;
            buffer.append(chunk, size_t(n));
            std::lock_guard<std::mutex> lk(m_lock);
            m_received.append(chunk, size_t(n));
        }
    }

    std::string m_address;
    mutable std::mutex m_lock;
    std::string m_received;
    std::atomic<int> m_requests{0};
    StubListener m_listener;  // last: its threads go before the rest
};

}  // namespace testsupport
