/*
 * Runs the push listener. Registering takes a device token from the user defaults, or makes one
 * with getrandom. It then opens a user-only UNIX socket and a wake-up pipe, and starts one thread
 * in `serve()`. That thread polls the pipe, the listener and each admitted sender. A sender's
 * bytes collect in its Peer until ObjectEnd sees a closed object, the sender shuts its side, or
 * its deadline passes. `judge()` then parses the payload, counts it, forwards it to the main queue
 * and writes one reply line. Unregistering writes to the pipe, joins the thread and removes the
 * socket. `deliver()` is the sending side.
 */
#include "platform/services/PushService.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace svc {

namespace {

// A sender has three seconds from its acceptance to finish. The same deadline also bounds the
// reply written back to it.
constexpr int kPeerTimeoutMs = 3000;
// Stored as twice as many hex digits: 64.
constexpr size_t kTokenBytes = 32;

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll with a negative timeout would wait without limit; with 0 an expired
// deadline makes poll return at once.
int msLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Refuses an empty path or one that leaves no room for the terminating NUL, which the memset has
// already put in place.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Sends until every byte is out or the shared deadline passes. MSG_NOSIGNAL makes a vanished peer
// an error return instead of SIGPIPE.
bool writeAll(int fd, const char* data, size_t size, Clock::time_point end) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, msLeft(end)) <= 0)
            return false;
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Accepts only the lower-case digits that `hexText` writes. An empty string passes, so the caller
// checks the length first.
bool isHex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

PushService& PushService::shared() {
    static PushService service;
    return service;
}

PushService::~PushService() { unregisterForRemoteNotifications(); }

void PushService::setCallbacks(Callbacks callbacks) {
    std::lock_guard lock(m_mutex);
    m_callbacks = std::move(callbacks);
}

std::string PushService::socketPath() { return rt::Paths::library() + "/Push/push.sock"; }

// Each byte becomes two digits, high nibble first: 0x3c gives "3c", and 32 bytes give 64
// characters.
std::string PushService::hexText(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<uint8_t> PushService::deviceToken() {
    auto& defaults = rt::UserDefaults::standard();
    // A stored value counts only when it is exactly 64 hex digits. It is then decoded two digits
    // at a time back into 32 bytes; anything else is replaced.
    if (auto stored = defaults.stringForKey(kTokenKey); stored && stored->size() == kTokenBytes * 2 && isHex(*stored)) {
        std::vector<uint8_t> token;
        for (size_t i = 0; i < stored->size(); i += 2)
            token.push_back(uint8_t(std::stoi(stored->substr(i, 2), nullptr, 16)));
        return token;
    }
    std::vector<uint8_t> token(kTokenBytes);
    size_t got = 0;
    // getrandom may return fewer bytes than asked, or be interrupted, so it is called until the
    // buffer is full. Any other failure leaves `got` short, and an empty token is returned.
    while (got < token.size()) {
        ssize_t n = getrandom(token.data() + got, token.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < token.size())
        return {};
    defaults.setString(kTokenKey, hexText(token));
    // Written on a global queue: registering at start-up does not wait for the disk.
    rt::dispatch_async(rt::globalQueue(), [d = &defaults] { d->synchronize(); });
    return token;
}

bool PushService::isRegistered() const { return m_registered.load(); }

void PushService::registerForRemoteNotifications() {
    // Callbacks are copied under the lock so that they are invoked without holding it.
    Callbacks cb;
    {
        std::lock_guard lock(m_mutex);
        cb = m_callbacks;
    }
    std::string error;
    std::vector<uint8_t> token = deviceToken();
    if (token.empty())
        error = "no random source for the device token";
    else if (!m_registered) {
        std::lock_guard lock(m_mutex);
        if (openSocket(&error)) {
            // Set before the thread starts, because `serve()` exits as soon as it finds it false.
            m_registered = true;
            m_thread = std::thread([this] { serve(); });
        }
    }
    if (!error.empty()) {
        std::fprintf(stderr, "PushService: registration failed: %s\n", error.c_str());
        if (cb.didFailToRegister)
            rt::dispatch_async(rt::mainQueue(), [f = cb.didFailToRegister, error] { f(error); });
        return;
    }
    if (cb.didRegister)
        rt::dispatch_async(rt::mainQueue(), [f = cb.didRegister, token] { f(token); });
}

bool PushService::openSocket(std::string* error) {
    const std::string path = socketPath();
    // The folder holding the socket, <home>/Library/Push.
    const std::string dir = path.substr(0, path.rfind('/'));
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        *error = "socket path too long: " + path;
        return false;
    }
    rt::Paths::ensureHomeLayout();
    // mkdir makes only the last level, so its parent must already exist. An existing folder is
    // accepted here and checked next.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // lstat does not follow links, so a symbolic link in place of the folder fails the S_ISDIR
    // test. A folder owned by another uid is refused.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        *error = dir + " is not a folder of this user";
        return false;
    }
    // An existing folder with wider permissions is narrowed to 0700.
    if ((st.st_mode & 0777) != 0700)
        chmod(dir.c_str(), 0700);
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        // A socket left by an earlier run goes; one that still answers belongs to a running copy.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            *error = "another instance listens on " + path;
            return false;
        }
        // Only a socket that refused the probe connection is removed.
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // chmod right after bind narrows the socket file to 0600 before listen. Any failure in this
    // chain closes the descriptor and removes the half-made socket file.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
        return false;
    }
    // `unregisterForRemoteNotifications` writes to this pipe to wake `serve()` from poll.
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("no wake-up pipe: ") + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    m_listenFd = fd;
    m_path = path;
    return true;
}

void PushService::unregisterForRemoteNotifications() {
    std::thread t;
    {
        std::lock_guard lock(m_mutex);
        // Unregistering twice, or without registering, does nothing.
        if (!m_registered)
            return;
        m_registered = false;
        // One byte on the pipe makes serve's poll return, and `serve()` then closes every sender
        // and ends.
        if (m_wakePipe[1] >= 0)
            (void)!write(m_wakePipe[1], "x", 1);
        // The thread is joined without the lock, because `judge()` on that thread takes m_mutex;
        // joining while holding it could wait forever.
        t = std::move(m_thread);
    }
    if (t.joinable())
        t.join();
    std::lock_guard lock(m_mutex);
    // Runs only after the thread has ended, so no poll is still watching the descriptors being
    // closed.
    closeSocket();
}

void PushService::closeSocket() {
    // The socket file is removed only when this object was listening. Each descriptor is reset to
    // -1, so a second call does nothing.
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
        unlink(m_path.c_str());
    }
    for (int& fd : m_wakePipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

namespace {

// Where the first JSON object of a byte stream ends, found a byte at a time (strings and their
// escapes skipped), so a sender that trickles its payload costs no more than one that writes it
// at once. Only the structure is followed; the whole text is parsed once it is complete.
class ObjectEnd {
public:
    // Takes the next bytes; true once they close an object opened by the first non-blank byte.
    bool feed(const char* p, size_t n) {
        // Stops early once the object is closed or the first byte showed it is no object. Later
        // bytes are then ignored, though the caller still stores them.
        for (size_t i = 0; i < n && !m_done && !m_notObject; ++i) step(p[i]);
        return m_done;
    }

private:
    // Braces and brackets share one depth counter and are not matched against each other; parsing
    // judges the text later. For example, in {"a":"}"} the quoted brace is string content, so the
    // depth returns to 0 only at the last brace.
    void step(char c) {
        if (m_inString) {
            if (m_escape) m_escape = false;
            else if (c == '\\') m_escape = true;
            else if (c == '"') m_inString = false;
            return;
        }
        if (m_depth == 0) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
            if (c != '{') {
                m_notObject = true; // judged once the sender has finished
                return;
            }
        }
        switch (c) {
        case '"': m_inString = true; break;
        case '{':
        case '[': ++m_depth; break;
        case '}':
        case ']':
            if (--m_depth == 0) m_done = true;
            break;
        default: break;
        }
    }

    long m_depth = 0;
    bool m_inString = false, m_escape = false, m_done = false, m_notObject = false;
};

} // namespace

// One sender being served: what it sent so far and until when it may send.
struct PushService::Peer {
    int fd = -1;
    // Set at acceptance to kPeerTimeoutMs ahead. It bounds both the reading and the reply.
    Clock::time_point end;
    // Every byte received so far; `judge()` parses it as a whole.
    std::string data;
    // Fed only each new chunk and keeps its state between reads.
    ObjectEnd object;
};

// Serves every sender at once from one thread: a slow or stalled sender holds up nobody else.
// At most kMaxSenders are served together; later ones wait in the listen backlog.
void PushService::serve() {
    std::vector<Peer> peers;
    auto closeAll = [&] {
        for (auto& peer : peers) close(peer.fd);
        peers.clear();
    };
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({m_wakePipe[0], POLLIN, 0});
        // With kMaxSenders peers open, the listener's slot gets -1, which poll ignores, so new
        // connections wait in the backlog.
        fds.push_back({peers.size() < kMaxSenders ? m_listenFd : -1, POLLIN, 0});
        // The timeout is the nearest sender deadline. For example, deadlines 1200 ms and 400 ms
        // away give 400. With no senders, -1 waits for a newcomer or the wake-up pipe.
        int timeout = -1;
        for (const auto& peer : peers) {
            fds.push_back({peer.fd, POLLIN, 0});
            const int left = msLeft(peer.end);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        int n = poll(fds.data(), nfds_t(fds.size()), timeout);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed poll, a byte on the pipe or a cleared m_registered ends the thread. Open
        // senders are then closed without a reply.
        if (n < 0 || (fds[0].revents & POLLIN) || !m_registered) {
            closeAll();
            return;
        }
        // Senders first (their slots follow the two fixed ones), then a newcomer.
        std::vector<Peer> open;
        open.reserve(peers.size() + 1);
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            // Slot i+2 belongs to peers[i]. Any event on it, hang-up and error included, counts as
            // readable.
            if (serveSender(peer, fds[i + 2].revents != 0)) {
                close(peer.fd);
                continue;
            }
            // Senders still waiting are carried into the next round; served ones were closed
            // above.
            open.push_back(std::move(peer));
        }
        peers = std::move(open);
        // The newcomer is handled after the existing senders, so it first gets a slot in the next
        // round's poll set.
        if (fds[1].revents & POLLIN) {
            // Accepted non-blocking, so a recv or reply on it never holds up the loop beyond its
            // deadline.
            int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                Peer peer;
                peer.fd = fd;
                peer.end = Clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
                if (admit(peer))
                    peers.push_back(std::move(peer));
                else
                    close(fd);
            }
        }
    }
}

bool PushService::admit(Peer& peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the connecting process's uid. A failed query is refused as well.
    if (getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        std::fprintf(stderr, "PushService: refused a sender of another user (uid %u)\n", unsigned(cred.uid));
        ++m_dropped;
        reply(peer, "ERR refused");
        return false;
    }
    return true;
}

// Best effort: a failed or timed-out write is ignored, since the caller closes the sender right
// after.
void PushService::reply(const Peer& peer, const std::string& line) {
    std::string s = line + "\n";
    writeAll(peer.fd, s.data(), s.size(), peer.end);
}

// Reads what the sender has for us; true once it is served (the caller closes it). A sender that
// keeps its side open is served once a whole object arrived; one that ran out of time is judged
// on what arrived.
bool PushService::serveSender(Peer& peer, bool readable) {
    if (readable) {
        char buf[4096];
        ssize_t got = recv(peer.fd, buf, sizeof buf, 0);
        // A spurious wake-up leaves the sender waiting.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        // 0 means the sender shut its writing side, so what arrived is judged; an error is judged
        // the same way.
        if (got <= 0)
            return judge(peer);
        peer.data.append(buf, size_t(got));
        // The limit applies to everything received, so 65536 bytes is the most a sender may send,
        // even before its object closes.
        if (peer.data.size() > kMaxPayload) {
            std::fprintf(stderr, "PushService: dropped a payload larger than %zu bytes\n", kMaxPayload);
            ++m_dropped;
            reply(peer, "ERR too large");
            return true;
        }
        // Only the new chunk is fed to the scanner. Non-blank bytes after the closing brace stay
        // in data and make the parse fail.
        if (peer.object.feed(buf, size_t(got)))
            return judge(peer);
        return false;
    }
    // A slot without events is judged only once its deadline has passed. An object still
    // incomplete then fails to parse and is answered "ERR malformed".
    return Clock::now() >= peer.end ? judge(peer) : false;
}

bool PushService::judge(Peer& peer) {
    // With exceptions off, bad text yields a discarded value instead of throwing.
    nlohmann::json payload = nlohmann::json::parse(peer.data, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        std::fprintf(stderr, "PushService: dropped a malformed payload (%zu bytes)\n", peer.data.size());
        ++m_dropped;
        reply(peer, "ERR malformed");
        return true;
    }
    std::function<void(const nlohmann::json&)> f;
    {
        std::lock_guard lock(m_mutex);
        f = m_callbacks.didReceiveRemoteNotification;
    }
    // Counted whether or not a callback is set.
    ++m_delivered;
    if (f)
        rt::dispatch_async(rt::mainQueue(), [f, payload = std::move(payload)] { f(payload); });
    // OK follows the queueing of the callback. It tells the sender the payload was accepted, not
    // that the main thread has handled it.
    reply(peer, "OK");
    return true;
}

bool PushService::deliver(const std::string& path, const std::string& payload, std::string* reply, int timeoutMs) {
    auto fail = [&](const std::string& why) {
        if (reply)
            *reply = why;
        return false;
    };
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return fail("bad socket path");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::string why = std::string("cannot connect: ") + std::strerror(errno);
        close(fd);
        return fail(why);
    }
    // connect stays blocking. Only afterwards does the socket turn non-blocking, so that poll
    // bounds every send and read by the one deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!writeAll(fd, payload.data(), payload.size(), end)) {
        close(fd);
        return fail("cannot send the payload");
    }
    // Shutting the writing side lets the service's recv return 0 and judge the payload even if it
    // is not a complete object.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[256];
    // Reads until a newline or 1024 bytes. A poll timeout, an error or the service closing stops
    // early.
    while (answer.find('\n') == std::string::npos && answer.size() < 1024) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, msLeft(end)) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        answer.append(buf, size_t(n));
    }
    close(fd);
    // Only the first line counts. For example, "ERR too large\n" gives reply "ERR too large" and
    // false.
    if (auto nl = answer.find('\n'); nl != std::string::npos)
        answer.resize(nl);
    if (answer.empty())
        return fail("no answer");
    if (reply)
        *reply = answer;
    return answer == "OK";
}

} // namespace svc
