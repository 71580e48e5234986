/*
 * Keeps one program per data folder. claim() takes a non-blocking exclusive flock on a lock file
 * in the folder's Library/Instance directory, writes its process id there and listens on a Unix
 * socket beside it. A later start that finds the lock held reads that id, connects to the socket,
 * sends "raise" and reports the first process's reply line. serve() starts a thread that answers
 * such requests, accepting only peers of the same user and posting the raise callback to the main
 * queue. The destructor wakes that thread through a pipe, joins it, removes the socket and closes
 * the lock file, which releases the lock.
 */
#include "platform/runtime/SingleInstance.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace rt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a request may take to arrive once connected.
constexpr int kRequestTimeoutMs = 1000;
// Also the size of each read. The limit is checked after appending, so 64 bytes without a newline
// pass, and the read that takes the line past 64 fails.
constexpr size_t kMaxLine = 64;

// Clamped at 0, so poll with a passed deadline returns at once instead of waiting forever on a
// negative timeout.
int msLeft(SteadyClock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The path must leave room for the terminating NUL that the memset provides. With Linux's 108-byte
// sun_path, a path of 108 bytes or more fails.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Each send first waits for the socket to be writable within the deadline. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const std::string& s, SteadyClock::time_point end) {
    size_t done = 0;
    while (done < s.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0) return false;
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// One line (without its newline) from `fd`, or what arrived before the peer closed; nothing when
// the deadline passed first or the line grew too long.
std::optional<std::string> readLine(int fd, SteadyClock::time_point end) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, msLeft(end));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[kMaxLine];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        // A peer that closes ends the line, so a reply without a newline still counts.
        if (n == 0) return line;
        line.append(buf, size_t(n));
        // Anything after the first newline in the same read is discarded.
        if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        if (line.size() > kMaxLine) return std::nullopt;
    }
}

// The holder's process id as it wrote it into the lock file, or "" when unreadable.
std::string holderPid(int fd) {
    // Reads at most 23 bytes at offset 0 without moving the file position. Trailing newlines and
    // spaces are stripped; any other non-digit gives "", so no wrong id is shown.
    char buf[24] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string s = n > 0 ? std::string(buf, size_t(n)) : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char c : s)
        if (c < '0' || c > '9') return "";
    return s;
}

// Asks the program listening on `path` to bring its window forward; its reply line, or why none
// came. Connecting is retried until the deadline: the holder may have just taken the lock.
std::string raiseHolder(const std::string& path, int timeoutMs, bool* answered) {
    *answered = false;
    sockaddr_un addr;
    if (!fillAddress(path, addr)) return "its socket path is too long";
    const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        ::close(fd);
        fd = -1;
        // Only ENOENT (no socket yet) and ECONNREFUSED (no listener yet) are retried, every 50 ms.
        // Any other error, or the passed deadline, ends the attempt at once.
        if ((err != ENOENT && err != ECONNREFUSED) || SteadyClock::now() >= end)
            return std::string("it does not answer on ") + path + " (" + std::strerror(err) + ")";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string result;
    if (!sendAll(fd, "raise\n", end)) {
        result = "it does not take requests";
    } else {
        ::shutdown(fd, SHUT_WR);
        if (auto line = readLine(fd, end)) {
            *answered = true;
            // `answered` means a line arrived; its text may still be an "ERR ..." reply, which
            // claim() interprets.
            result = *line;
        } else {
            result = "it did not answer in time";
        }
    }
    ::close(fd);
    return result;
}

} // namespace

// Each data folder has its own lock and socket folder, so instances on different data folders do
// not collide.
std::string SingleInstance::folder(const std::string& home) { return Files::join(home, "Library/Instance"); }
std::string SingleInstance::lockPath(const std::string& home) { return Files::join(folder(home), "lock"); }
std::string SingleInstance::socketPath(const std::string& home) { return Files::join(folder(home), "instance.sock"); }

SingleInstance::Claim SingleInstance::claim(const std::string& home, bool askToRaise, int replyTimeoutMs) {
    Claim claim;
    const std::string dir = folder(home);
    const std::string lock = lockPath(home);
    // EEXIST is accepted because the folder may remain from an earlier run; it is checked next.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        claim.message = "cannot create " + dir + ": " + std::strerror(errno);
        return claim;
    }
    struct stat st{};
    // lstat rejects a symlink in place of the folder, as well as a folder owned by another user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        claim.message = dir + " is not a folder of this user";
        return claim;
    }
    // O_NOFOLLOW refuses a symlink as the lock file; 0600 applies only when the file is created.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        claim.message = "cannot open the lock file " + lock + ": " + std::strerror(errno);
        return claim;
    }
    int r;
    // With LOCK_NB a held lock fails at once with EWOULDBLOCK instead of waiting; only EINTR is
    // retried.
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            claim.message = "cannot lock " + lock + ": " + std::strerror(err);
            ::close(fd);
            return claim;
        }
        // The id is read before our descriptor is closed and is used only in the message.
        const std::string pid = holderPid(fd);
        ::close(fd);
        const std::string who = "another krymobile" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                                " is running on the data folder " + home;
        if (!askToRaise) {
            claim.message = who + ". Two programs must not use one data folder: end the other one first, or "
                                  "start this one with --home DIR on another folder.";
            return claim;
        }
        bool answered = false;
        const std::string reply = raiseHolder(socketPath(home), replyTimeoutMs, &answered);
        if (answered && reply == "OK") {
            claim.outcome = Outcome::Raised;
            claim.message = who + ": its window was brought forward";
            return claim;
        }
        // A reply "ERR refused" becomes "refused" and any other reply is shown whole; with no
        // reply, raiseHolder's own reason is used.
        const std::string why = answered ? (reply.rfind("ERR ", 0) == 0 ? reply.substr(4) : reply) : reply;
        claim.message = who + " and cannot bring its window forward: " + why +
                        ". Two programs must not use one data folder: end the other one first, or start "
                        "this one with --home DIR on another folder.";
        return claim;
    }

    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance);
    instance->m_lockFd = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first keeps a shorter id from leaving digits of a longer earlier one. A failed
    // write only costs later starts the id in their message.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);

    // The lock is ours, so a socket file left here is an earlier run's: it goes. Without a socket
    // (a path too long, say) the lock still keeps other starts out; they are told so.
    const std::string path = socketPath(home);
    sockaddr_un addr;
    if (fillAddress(path, addr)) {
        ::unlink(path.c_str());
        int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (sfd >= 0 && ::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::chmod(path.c_str(), 0600) == 0 && ::listen(sfd, 8) == 0) {
            instance->m_listenFd = sfd;
            instance->m_socketPath = path;
        } else {
            if (sfd >= 0) ::close(sfd);
            ::unlink(path.c_str());
        }
    }
    claim.outcome = Outcome::First;
    claim.instance = std::move(instance);
    return claim;
}

// Does nothing without a listening socket or when already serving. The pipe is made before the
// thread starts because it is the only way the destructor can wake a poll that has no timeout.
void SingleInstance::serve(bool hasWindow, std::function<void()> onRaise) {
    if (m_listenFd < 0 || m_thread.joinable()) return;
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_hasWindow = hasWindow;
    m_onRaise = std::move(onRaise);
    m_thread = std::thread([this] { run(); });
}

void SingleInstance::run() {
    for (;;) {
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A byte on the wake pipe, a poll error or m_stopping ends the thread. Checking m_stopping
        // also covers a wake that arrives together with a connection.
        if (n < 0 || (fds[0].revents & POLLIN) || m_stopping) return;
        if (!(fds[1].revents & POLLIN)) continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        const auto end = SteadyClock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the connecting process's uid; a peer of another user is refused
        // without its request being read.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            sendAll(fd, "ERR refused\n", end);
        } else {
            auto line = readLine(fd, end);
            if (!line || *line != "raise") {
                sendAll(fd, "ERR unknown request\n", end);
            } else if (!m_hasWindow) {
                sendAll(fd, "ERR it has no window (it runs off screen)\n", end);
            } else {
                sendAll(fd, "OK\n", end);
                // The reply is sent before the callback is queued, and the callback runs on the
                // main queue, never on this thread.
                if (m_onRaise) dispatch_async(mainQueue(), m_onRaise);
            }
        }
        ::close(fd);
    }
}

SingleInstance::~SingleInstance() {
    if (m_thread.joinable()) {
        // m_stopping is set before the wake byte is written, so the thread leaves on either check.
        m_stopping = true;
        (void)!::write(m_wakePipe[1], "x", 1);
        m_thread.join();
    }
    for (int& fd : m_wakePipe)
        if (fd >= 0) ::close(fd);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_socketPath.c_str());
    }
    // Closing the file drops the lock; the file itself stays (removing it would let a start that
    // opened it just before lock a file no one else sees).
    if (m_lockFd >= 0) ::close(m_lockFd);
}

} // namespace rt
