// RtspConnection::request against a scripted server on loopback: the 401s are answered on the
// wire (the credentials, then the new nonce of a stale one, each numbered by CSeq), a third 401 is
// final, and the answer is found behind what else the server sends first (an interleaved frame, a
// request of its own, an answer to an earlier request).
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace camera;
using Clock = std::chrono::steady_clock;

namespace {

// Accepts one connection on loopback and answers the n-th request with script[n] ("{cseq}" in it
// becomes the request's CSeq); keeps the requests' heads.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_requests;
    }

private:
    void serve() {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string in;
        size_t answered = 0;
        while (!m_stop && fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                const std::string head = in.substr(0, end);
                in.erase(0, end + 4);
                {
                    std::lock_guard<std::mutex> l(m_lock);
                    m_requests.push_back(head);
                }
                if (answered >= m_script.size()) continue;
                std::string reply = m_script[answered++];
                const size_t c = head.find("CSeq: ");
                const std::string cseq = c == std::string::npos ? "" : head.substr(c + 6, head.find("\r\n", c) - c - 6);
                for (size_t at; (at = reply.find("{cseq}")) != std::string::npos;) reply.replace(at, 6, cseq);
                [[maybe_unused]] ssize_t w = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::vector<std::string> m_script;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(RtspConnection, ARequestGoesThroughTheChallengesAndFindsItsAnswer) {
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                                  "WWW-Authenticate: Digest realm=\"cam\", nonce=\"one\", qop=\"auth\"\r\n\r\n";
    const std::string stale = "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                              "WWW-Authenticate: Digest realm=\"cam\", nonce=\"two\", qop=\"auth\", stale=true\r\n\r\n";
    const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 5\r\n\r\nhello";
    struct Case {
        const char* what;
        std::vector<std::string> script;
        int code;
        // What each request the server read holds.
        std::vector<std::vector<std::string>> requests;
    };
    const Case cases[] = {
        {"a challenge, then a stale nonce",
         {challenge, stale, ok},
         1,
         {{"CSeq: 1\r\n", "Session: 12ab\r\n"},
          {"CSeq: 2\r\n", "nonce=\"one\"", "qop=auth, nc=00000001,", "Session: 12ab\r\n"},
          {"CSeq: 3\r\n", "nonce=\"two\"", "qop=auth, nc=00000001,"}}},
        {"stale every time", {challenge, stale, stale}, kry::kResultRefused, {{"CSeq: 1"}, {"CSeq: 2"}, {"CSeq: 3"}}},
        {"the answer behind a frame, a request of the server's own and an earlier answer",
         {std::string("$\0\0\3abc", 7) + "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n" +
              "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: 3\r\n\r\nold" + ok},
         1,
         {{"DESCRIBE rtsp://127.0.0.1/main RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: krymobile\r\nSession: 12ab\r\n"
           "Accept: application/sdp"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        std::atomic<bool> stopped{false};
        RtspConnection link(stopped, "admin", "s3cret");
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        ASSERT_EQ(link.connect("127.0.0.1", server.port(), deadline), 1);
        link.setSession("12ab");
        RtspResponse r;
        const int code = link.request("DESCRIBE", "rtsp://127.0.0.1/main", "Accept: application/sdp\r\n", deadline, r);
        EXPECT_EQ(code, c.code);
        if (code == 1) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "hello");
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests.size());
        for (size_t i = 0; i < requests.size(); ++i)
            for (const auto& part : c.requests[i]) EXPECT_TRUE(holds(requests[i], part)) << requests[i];
    }
}
