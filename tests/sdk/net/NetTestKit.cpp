/*
 * Helpers for the network tests. They provide loopback TCP listeners and UDP sockets on ports the
 * kernel picks, and counts of the process's open descriptors and threads read from /proc for leak
 * checks. A polling wait covers conditions with no notification. A Recorder turns every callback
 * it receives into an Event, stores it under a mutex, wakes its waiters and passes the event on to
 * an optional onEvent hook.
 */
#include "NetTestKit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace nettest {

namespace {
// Reads back the port the kernel chose after a bind to port 0, converted to host order.
int boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// port is in host order; 0 asks the kernel to choose one.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

int countDir(const char* path) {
    DIR* d = opendir(path);
    // Gives -1 if the directory cannot be opened.
    if (!d) return -1;
    int n = 0;
    // Skips every name that starts with a dot, which drops "." and "..".
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}
} // namespace

Listener::Listener(int backlog) {
    // SOCK_CLOEXEC keeps these descriptors out of any program the process executes.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    port = boundPort(fd);
}

Listener::~Listener() {
    if (fd >= 0) close(fd);
}

int Listener::acceptOne(int timeoutMs) {
    // Waits up to timeoutMs for a connection. It gives -1 on timeout or a poll error; otherwise it
    // gives what accept4 returns.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

UdpPeer::UdpPeer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port = boundPort(fd);
}

UdpPeer::~UdpPeer() {
    if (fd >= 0) close(fd);
}

// Less the directory stream's own descriptor.
int openDescriptorCount() { return countDir("/proc/self/fd") - 1; }
// Each entry under /proc/self/task is one thread of this process.
int threadCount() { return countDir("/proc/self/task"); }

// Calls pred every 5 ms until it holds or the limit has passed. pred runs at least once, so a zero
// limit still succeeds if pred already holds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Recorder::qxipnat_onRecv(int id, const uint8_t* data, int len) {
    Event e{Event::Recv, id};
    // The bytes are copied into the event, so it keeps them after the call returns.
    e.data.assign(data, data + len);
    add(std::move(e));
}

void Recorder::qxipnat_onRecvTCPDeviceIP(const std::string& ip, int port) {
    Event e{Event::DeviceIP};
    e.ip = ip;
    e.port = port;
    add(std::move(e));
}

void Recorder::qxnet_onDisconnect(int id, int ret) {
    Event e{Event::Disconnect, id};
    e.reason = ret;
    add(std::move(e));
}

// This records the same Recv kind as the qxipnat callback, so tests read both alike; it also keeps
// the frame's flags.
void Recorder::qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                            uint16_t frame_type) {
    Event e{Event::Recv, id};
    e.data.assign(data, data + len);
    e.isP2P_frame = isP2P_frame;
    e.media_type = media_type;
    e.frame_type = frame_type;
    add(std::move(e));
}

// Forwards, so both device-IP callbacks record one DeviceIP event.
void Recorder::qxnet_onRecvTCPDeviceIP(const std::string& ip, int port) { qxipnat_onRecvTCPDeviceIP(ip, port); }

// The event is stored under the lock, but waiters are notified and onEvent runs after the lock is
// released. So an onEvent that calls events() or waitFor does not block on the non-recursive
// m_lock.
void Recorder::add(Event e) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_events.push_back(e);
    }
    m_cv.notify_all();
    if (onEvent) onEvent(e);
}

// Answers a copy, so callers read it while callbacks keep arriving.
std::vector<Event> Recorder::events() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_events;
}

std::vector<Event> Recorder::of(Event::Kind kind) const {
    std::vector<Event> out;
    for (auto& e : events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Sums the payload sizes of the Recv events in any list, such as the one of or events gives.
size_t Recorder::bytesIn(const std::vector<Event>& events) {
    size_t n = 0;
    for (auto& e : events)
        if (e.kind == Event::Recv) n += e.data.size();
    return n;
}

bool Recorder::waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                       std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(m_lock);
    // wait_for tests pred before waiting and again on each wake-up, and answers pred's last
    // result, so false means the limit passed. pred runs with m_lock held, so it must not call
    // events().
    return m_cv.wait_for(lk, limit, [&] { return pred(m_events); });
}

} // namespace nettest
