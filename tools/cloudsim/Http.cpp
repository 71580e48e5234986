/*
 * Serves HTTP/1.1 over TCP with one thread per connection. start binds a listener and launches
 * acceptLoop, which polls the listener and a wake pipe, accepts each connection with a receive
 * timeout and hands it to a new thread running serve. serve reads one request, passes it to the
 * handler, then answers once with Connection: close, closes without answering, or blocks until
 * stop. Finished threads are joined by reapFinished on each poll round. stop wakes the poll
 * through the pipe, joins the accept thread, wakes hanging connections and joins the rest; the
 * mutex guards the connection list and is the lock the stop condition waits on.
 */
#include "tools/cloudsim/Http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace cloudsim {

namespace {

// A header block over 64 KiB or a Content-Length over 1 MiB makes readRequest fail, and serve then
// answers 400.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 1024 * 1024;
// Set as SO_RCVTIMEO on each accepted socket, so a recv on a silent peer fails after 10 seconds
// and the request is dropped as bad.
constexpr int kReadTimeoutSec = 10;

// A status not listed here is sent with the generic phrase "Status".
const char* reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Loops because send may write only part of the buffer; EINTR retries, any other error or a zero
// return gives false. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Also drops a trailing carriage return; e.g. "  text/plain\t" becomes "text/plain".
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Reads one request; false when the peer went away or sent something malformed or too large.
bool readRequest(int fd, HttpRequest& req) {
    // Reads until the blank line that ends the headers; bytes past it are the start of the body
    // and stay in data.
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.append(buf, size_t(n));
        headerEnd = data.find("\r\n\r\n");
        // Stops reading once more than kMaxHeaderBytes arrived with no terminator, so data cannot
        // grow without bound.
        if (headerEnd == std::string::npos && data.size() > kMaxHeaderBytes) return false;
    }
    // The terminator can arrive in the read that crossed the limit; this still rejects a header
    // block that is itself too long.
    if (headerEnd > kMaxHeaderBytes) return false;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // The request line needs two spaces: "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b";
    // the version is not checked.
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // A header line without a colon is skipped, and a repeated name keeps its last value.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = end + 2;
    }
    if (req.headers.count("transfer-encoding")) return false; // only sized bodies are served
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        const std::string& v = it->second;
        // One to nine decimal digits only, so stoul cannot throw or overflow; "+5" or "1e3" fail
        // the digit check.
        if (v.empty() || v.size() > 9) return false;
        for (char c : v)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        length = size_t(std::stoul(v));
        if (length > kMaxBodyBytes) return false;
    }
    // Sends 100 Continue only when asked, a body is expected, and none of it has arrived yet (data
    // ends exactly at the blank line).
    if (auto it = req.headers.find("expect"); it != req.headers.end() && lower(it->second) == "100-continue" &&
        data.size() == headerEnd + 4 && length > 0) {
        if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    req.body = data.substr(headerEnd + 4);
    while (req.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        req.body.append(buf, size_t(n));
    }
    // Drops bytes past Content-Length, since only one request is served per connection.
    req.body.resize(length);
    return true;
}

} // namespace

// Each %XX, in either hex case, becomes the byte it names, e.g. "a%41" gives "aA"; a '%' not
// followed by two hex digits is copied as is, and '+' stays '+'.
std::string percentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

HttpServer::HttpServer(Handler handler) : m_handler(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

// On any failure the listener is closed and m_listenFd stays -1, so stop returns at once later.
bool HttpServer::start(const std::string& address, uint16_t port) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return false;
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listenFd, 64) != 0 ||
        ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t len = sizeof sa;
    // Reads back the bound port, which the OS chose when port was 0.
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// Returns at once when not started or already stopped, so the destructor's call after an explicit
// stop does nothing.
void HttpServer::stop() {
    if (m_listenFd < 0) return;
    m_stopping = true;
    // One byte on the pipe ends the accept thread's poll now rather than after up to 500 ms.
    if (m_wakePipe[1] >= 0) {
        const char c = 1;
        (void)!::write(m_wakePipe[1], &c, 1);
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    {
        // Notified under the mutex that serve's Hang wait checks m_stopping under, so a waiter
        // cannot miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopCv.notify_all();
    }
    std::list<Connection> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined outside the lock, because a waking Hang thread must reacquire the mutex before it
        // can end.
        connections.swap(m_connections);
    }
    for (auto& c : connections)
        if (c.thread.joinable()) c.thread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    for (int& fd : m_wakePipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// done is the thread's last step, so these joins return almost at once.
void HttpServer::reapFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->done.load()) {
            if (it->thread.joinable()) it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

// The 500 ms poll timeout lets finished threads be reaped when no connections arrive.
void HttpServer::acceptLoop() {
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, 500);
        reapFinished();
        if (r < 0 && errno != EINTR) return;
        if (m_stopping.load()) return;
        if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{kReadTimeoutSec, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // std::list elements never move, so each thread may keep a reference to its own entry; the
        // lock guards the list against reapFinished.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back();
        Connection& c = m_connections.back();
        c.thread = std::thread([this, fd, &c] {
            serve(fd);
            ::close(fd);
            // Set after the socket is closed, so reapFinished joins only threads that are done
            // with it.
            c.done = true;
        });
    }
}

void HttpServer::serve(int fd) {
    HttpRequest req;
    HttpResponse resp;
    if (!readRequest(fd, req)) {
        resp.status = 400;
        resp.body = "{\"error\":\"bad request\"}";
    } else {
        resp = m_handler(req);
    }
    switch (resp.action) {
    case HttpResponse::Action::Close:
        return;
    // Hang keeps the socket open until stop; it is closed only when this wait returns.
    case HttpResponse::Action::Hang: {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopCv.wait(lock, [this] { return m_stopping.load(); });
        return;
    }
    case HttpResponse::Action::Answer:
        break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonOf(resp.status) + "\r\n";
    out += "Content-Type: " + resp.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += resp.body;
    // Send errors are ignored; shutting down the write side then marks the end of the response.
    sendAll(fd, out);
    ::shutdown(fd, SHUT_WR);
}

} // namespace cloudsim
