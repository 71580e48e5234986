#include "sdk/net/qxipnat_epoll.h"

#include "sdk/base/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Descriptor 0 would give id 100, inside the P2P range: move such a socket up.
int keepAboveZero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    return moved;
}

void setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Waits until fd is writable or the time is up; true when the wait reported the socket.
bool waitWritable(int fd, int seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, int(left));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

void wakeFd(int fd) {
    uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
}

} // namespace

struct qxipnat_epoll::Conn {
    int fd = -1;
    uint32_t serial = 0;
    bool watched = false;              // in the epoll set; guarded by m_connLock
    std::atomic<bool> reported{false}; // the disconnect has been reported
    // The descriptor is closed when the last user lets go, so its number cannot be reused while a
    // sender or the reader still works on it.
    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
};

struct qxipnat_epoll::LanSession {
    int sock = -1;
    int wake = -1;
    std::atomic<bool> run{true};
    std::thread thread;

    ~LanSession() {
        run = false;
        if (wake >= 0) wakeFd(wake);
        if (thread.joinable()) thread.join();
        if (sock >= 0) ::close(sock);
        if (wake >= 0) ::close(wake);
    }
};

qxipnat_epoll::qxipnat_epoll(qxipnat_epoll_delegate* delegate)
    : m_delegate(delegate), m_socket_data(kRecvBufferSize) {
    m_kq = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_kq < 0 || m_wakeFd < 0) {
        kryLogError(LogTag::Net, "epoll Error:%s\n", std::strerror(errno));
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0; // serial 0 is the wake descriptor
    if (epoll_ctl(m_kq, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) {
        kryLogError(LogTag::Net, "epoll Error:%s\n", std::strerror(errno));
        return;
    }
    m_isRunThread = true; // set before the thread runs, so that a quick destroy is not undone
    m_reader = std::thread([this] { readerLoop(); });
}

qxipnat_epoll::~qxipnat_epoll() {
    broadcast_stopSearchDevices();
    {
        std::vector<std::unique_ptr<LanSession>> retired;
        {
            std::lock_guard<std::mutex> lk(m_lanLock);
            retired.swap(m_retired);
        }
    } // joins every retired search thread
    {
        std::lock_guard<std::mutex> lk(m_pauseLock);
        m_isRunThread = false;
    }
    m_pauseCv.notify_all();
    if (m_wakeFd >= 0) wakeFd(m_wakeFd);
    if (m_reader.joinable()) m_reader.join();
    {
        std::lock_guard<std::mutex> lk(m_connLock);
        for (auto& [fd, conn] : m_conns) {
            if (conn->watched && m_kq >= 0) epoll_ctl(m_kq, EPOLL_CTL_DEL, fd, nullptr);
            conn->watched = false;
            ::shutdown(fd, SHUT_RDWR); // a sender still blocked on it returns
        }
        m_conns.clear();
    }
    if (m_kq >= 0) ::close(m_kq);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// ---- TCP connections ----

int qxipnat_epoll::create_connect_host(const char* host, int port, int timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) fd = keepAboveZero(fd);
    if (fd < 0) {
        kryLogError(LogTag::Net, "socker Error:%s\n", std::strerror(errno));
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        kryLogError(LogTag::Net, "bind Error:%s\n", std::strerror(errno));
        ::close(fd);
        return -2;
    }
    // Broken-pipe signals are suppressed per send (MSG_NOSIGNAL); there is no socket option here.

    sockaddr_in to{};
    to.sin_family = AF_INET;
    bool ok = host && port > 0 && port <= 65535 && inet_pton(AF_INET, host, &to.sin_addr) == 1;
    int err = EINVAL;
    if (ok) {
        to.sin_port = htons(uint16_t(port));
        setNonBlocking(fd, true);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            err = 0;
        } else if (errno == EINPROGRESS) {
            if (waitWritable(fd, effectiveConnectTimeout(timeout))) {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            } else {
                err = ETIMEDOUT;
            }
        } else {
            err = errno;
        }
        ok = err == 0;
        setNonBlocking(fd, false);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (!ok) {
        kryLog(LogTag::Net, "connect Error:%s\n", std::strerror(err));
        ::close(fd);
        return -3;
    }

    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    {
        std::lock_guard<std::mutex> lk(m_connLock);
        conn->serial = m_nextSerial++;
        if (m_nextSerial == 0) m_nextSerial = 1;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = (uint64_t(conn->serial) << 32) | uint32_t(fd);
        if (m_kq < 0 || epoll_ctl(m_kq, EPOLL_CTL_ADD, fd, &ev) != 0) {
            kryLogError(LogTag::Net, "connect Error:%s\n", std::strerror(m_kq < 0 ? EBADF : errno));
            return -3; // conn closes the socket
        }
        conn->watched = true;
        m_conns[fd] = conn;
    }
    kryLog(LogTag::Net, "ip: socket %i 连接成功！\n", fd);
    const int id = fd + kIdBase;
    m_delegate->qxipnat_onConnect(id);
    return id;
}

std::shared_ptr<qxipnat_epoll::Conn> qxipnat_epoll::findConn(int fd) {
    std::lock_guard<std::mutex> lk(m_connLock);
    auto it = m_conns.find(fd);
    return it == m_conns.end() ? nullptr : it->second;
}

void qxipnat_epoll::close_connect(int id) {
    if (id <= 99) return;
    const int fd = id - kIdBase;
    std::shared_ptr<Conn> conn;
    {
        std::lock_guard<std::mutex> lk(m_connLock);
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) return; // not a connection of ours: never close a stranger's descriptor
        conn = it->second;
        m_conns.erase(it);
        if (conn->watched) epoll_ctl(m_kq, EPOLL_CTL_DEL, fd, nullptr); // before the close
        conn->watched = false;
    }
    ::shutdown(fd, SHUT_RDWR); // wakes a sender blocked on it; the close follows with the last user
    if (!conn->reported.exchange(true)) m_delegate->qxipnat_onDisconnect(id);
}

int qxipnat_epoll::send_connect(int id, const uint8_t* data, int length) {
    const int fd = id - kIdBase;
    if (fd <= 0 || !data || length <= 0) return -1;
    auto conn = findConn(fd);
    if (!conn) return -1;
    ssize_t n;
    do {
        n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

size_t qxipnat_epoll::openConnectionCount() const {
    std::lock_guard<std::mutex> lk(m_connLock);
    return m_conns.size();
}

void qxipnat_epoll::readerLoop() {
    using clock = std::chrono::steady_clock;
    epoll_event events[kMaxEvents];
    int timeout = -1;              // 0 after a gathering pause: take what came, else wait
    clock::time_point lastTurn{};  // start of the last turn that read anything
    while (m_isRunThread) {
        int n = epoll_wait(m_kq, events, kMaxEvents, timeout);
        if (n < 0) {
            if (errno != EINTR) kryLogError(LogTag::Net, "epoll_wait Error:%s\n", std::strerror(errno));
            continue;
        }
        const bool afterPause = timeout == 0;
        timeout = -1;
        if (n == 0) continue; // the pause gathered nothing: wait for the next bytes
        const auto start = clock::now();
        TurnLoad load;
        for (int i = 0; i < n && m_isRunThread; ++i) {
            if (events[i].data.u64 == 0) continue; // the wake descriptor: the loop test decides
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                handleReady(events[i].data.u64, load);
            } else {
                kryLog(LogTag::Net, "filter = %i\n", int(events[i].events));
            }
        }
        if (load.bytes == 0) continue;
        // A turn soon after the last one, or one that a pause gathered, with stream-sized data.
        const bool flowing = (afterPause || start - lastTurn < kGatherPause) && load.bytes >= kGatherBytes &&
                             !load.bulk && n < kMaxEvents;
        lastTurn = start;
        if (!flowing) continue;
        gatherPause(kGatherPause - (clock::now() - start));
        timeout = 0;
    }
}

void qxipnat_epoll::gatherPause(std::chrono::steady_clock::duration d) {
    if (d <= std::chrono::steady_clock::duration::zero()) return;
    std::unique_lock<std::mutex> lk(m_pauseLock);
    m_pauseCv.wait_for(lk, d, [this] { return !m_isRunThread; });
}

void qxipnat_epoll::handleReady(uint64_t key, TurnLoad& load) {
    const int fd = int(uint32_t(key));
    const uint32_t serial = uint32_t(key >> 32);
    auto conn = findConn(fd);
    if (!conn || conn->serial != serial) return; // closed since the wait reported it
    // The connection is read until it would block, one block of at most 10,240 bytes per call,
    // but for no more than kReadBudget blocks, so the other ready connections get their turn
    // (the level-triggered wait reports this one again at once).
    size_t taken = 0;
    for (int block = 0; block < kReadBudget && m_isRunThread; ++block) {
        ssize_t n = ::recv(fd, m_socket_data.data(), m_socket_data.size(), MSG_DONTWAIT);
        if (n > 0) {
            load.bytes += size_t(n);
            taken += size_t(n);
            if (taken >= kBulkBytes) load.bulk = true; // a pause would slow it down
            m_delegate->qxipnat_onRecv(fd + kIdBase, m_socket_data.data(), int(n));
            if (size_t(n) < m_socket_data.size()) return; // drained
            std::lock_guard<std::mutex> lk(m_connLock); // the owner may have closed it meanwhile
            if (!conn->watched) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        peerClosed(conn); // end of stream or a socket error
        return;
    }
    load.bulk = true; // its budget ran out: the next turn comes at once
}

// A connection whose peer closed or failed leaves the wait set (else the level-triggered wait would
// report it forever) and is reported once; it stays open until its owner closes it.
void qxipnat_epoll::peerClosed(const std::shared_ptr<Conn>& conn) {
    {
        std::lock_guard<std::mutex> lk(m_connLock);
        if (conn->watched) epoll_ctl(m_kq, EPOLL_CTL_DEL, conn->fd, nullptr);
        conn->watched = false;
    }
    if (!conn->reported.exchange(true)) m_delegate->qxipnat_onDisconnect(conn->fd + kIdBase);
}

// ---- LAN search ----

void qxipnat_epoll::setLanSearchSettings(const LanSearchSettings& settings) {
    std::lock_guard<std::mutex> lk(m_lanLock);
    m_lanSettings = settings;
}

LanSearchSettings qxipnat_epoll::lanSearchSettings() const {
    std::lock_guard<std::mutex> lk(m_lanLock);
    return m_lanSettings;
}

bool qxipnat_epoll::isSearching() const {
    std::lock_guard<std::mutex> lk(m_lanLock);
    return m_lan != nullptr;
}

long qxipnat_epoll::lanSendRequest(int sock, const uint8_t* data, size_t len, const sockaddr_in& to) {
    return long(::sendto(sock, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

// A session stopped from its own thread (a listener that stops the search from an answer) cannot
// be joined there; it is kept and joined by the next start, stop or the destructor.
void qxipnat_epoll::retire(std::unique_ptr<LanSession> session) {
    if (!session) return;
    if (session->thread.get_id() == std::this_thread::get_id()) {
        session->run = false;
        std::lock_guard<std::mutex> lk(m_lanLock);
        m_retired.push_back(std::move(session));
        return;
    }
    session.reset(); // joins and closes
}

void qxipnat_epoll::reapRetired() {
    std::vector<std::unique_ptr<LanSession>> done;
    {
        std::lock_guard<std::mutex> lk(m_lanLock);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if ((*it)->thread.get_id() != std::this_thread::get_id()) {
                done.push_back(std::move(*it));
                it = m_retired.erase(it);
            } else {
                ++it;
            }
        }
    }
}

int qxipnat_epoll::broadcast_startSearchDevices() {
    broadcast_stopSearchDevices(); // a second start replaces the running search
    const LanSearchSettings settings = lanSearchSettings();

    auto session = std::make_unique<LanSession>();
    session->sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (session->sock < 0) {
        kryLogError(LogTag::Net, "Create Socket Failed!/n\n");
        return 0;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(settings.localPort > 0 && settings.localPort <= 65535 ? settings.localPort : 0));
    if (::bind(session->sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        kryLogError(LogTag::Net, "bind: %s\n", std::strerror(errno)); // reported only; the search goes on
    int one = 1;
    if (setsockopt(session->sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        kryLogError(LogTag::Net, "setsockopt SO_BROADCAST: %s\n", std::strerror(errno));
        return 0; // session closes the socket
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (settings.devicePort <= 0 || settings.devicePort > 65535 ||
        inet_pton(AF_INET, settings.broadcastAddress.c_str(), &to.sin_addr) != 1) {
        kryLogError(LogTag::Net, "broadcast address invalid: %s:%i\n", settings.broadcastAddress.c_str(), settings.devicePort);
        return 0;
    }
    to.sin_port = htons(uint16_t(settings.devicePort));
    const auto request = lanSearchRequest();

    session->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wake < 0) {
        kryLogError(LogTag::Net, "eventfd Error:%s\n", std::strerror(errno));
        return 0;
    }
    LanSession* s = session.get();
    const int sock = s->sock;
    s->thread = std::thread([this, s] { lanLoop(s); });
    std::unique_ptr<LanSession> replaced;
    {
        std::lock_guard<std::mutex> lk(m_lanLock);
        replaced = std::move(m_lan); // another start that raced this one
        m_lan = std::move(session);
    }
    retire(std::move(replaced));

    if (lanSendRequest(sock, request.data(), request.size(), to) != long(request.size())) {
        kryLogError(LogTag::Net, "sendto Error:%s\n", std::strerror(errno));
        std::unique_ptr<LanSession> failed;
        {
            std::lock_guard<std::mutex> lk(m_lanLock);
            if (m_lan.get() == s) failed = std::move(m_lan);
        }
        retire(std::move(failed));
        return 0;
    }
    return 1;
}

void qxipnat_epoll::broadcast_stopSearchDevices() {
    std::unique_ptr<LanSession> session;
    {
        std::lock_guard<std::mutex> lk(m_lanLock);
        session = std::move(m_lan);
    }
    retire(std::move(session));
    reapRetired();
}

void qxipnat_epoll::lanLoop(LanSession* s) {
    uint8_t buf[kLanAnswerMaxRead];
    while (s->run) {
        pollfd pause{s->wake, POLLIN, 0};
        int p = ::poll(&pause, 1, 100); // the pause between answers, cut short by a stop
        if (p < 0 && errno == EINTR) continue;
        if (p != 0) break; // woken: the search was stopped
        pollfd fds[2] = {{s->sock, POLLIN, 0}, {s->wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            kryLogError(LogTag::Net, "poll Error:%s\n", std::strerror(errno));
            break;
        }
        if (fds[1].revents || !s->run) break;
        if (fds[0].revents & POLLNVAL) break;
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(s->sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue; // nothing there after all, or a pending error now cleared
        int port = 0;
        if (!lanSearchAnswerPort(buf, size_t(n), &port)) continue; // too short to be an answer
        if (from.sin_family != AF_INET) continue;
        char ip[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip)) continue;
        if (s->run) m_delegate->qxipnat_onRecvTCPDeviceIP(ip, port);
    }
}
