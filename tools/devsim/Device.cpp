// The device's lifecycle, its connections (accept, read, write), the LAN search answer and the
// dispatch of each request to its family: login and registration (DeviceLogin.cpp), live streams
// and the zero channel (DeviceLive.cpp), record search, playback and download (DeviceRecords.cpp),
// configuration (DeviceConfig.cpp), talk and alarms (DeviceTalkAlarms.cpp). The media pump is in
// DevicePump.cpp; the record of requests, state queries and test controls in DeviceProbes.cpp.
#include "tools/devsim/Device.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/devsim/DeviceInternals.h"

namespace devsim {

using kry::get_le16;
using kry::put_le16;

// Builds one whole packet, the header followed by the payload, into a new vector through
// append_packet; handle_control passes only a header for the heartbeat answer.
std::vector<uint8_t> packet_bytes(const Header& h, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    append_packet(out, h, payload.data(), payload.size());
    return out;
}

// Reads seven bytes: a little-endian 16-bit first field at p[0..1], then five one-byte fields in
// CivilTime's member order. The caller must supply at least 7 readable bytes.
CivilTime civil_time_at(const uint8_t* p) {
    return CivilTime{get_le16(p), p[2], p[3], p[4], p[5], p[6]};
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

Device::Device(Settings settings) : m_settings(std::move(settings)) {
    // Out-of-range settings are pulled into range instead of being refused; for example, 100
    // channels becomes 64 and 0 becomes 1.
    m_settings.channels = std::clamp(m_settings.channels, 1, 64);
    m_settings.fps = std::clamp(m_settings.fps, 1, 60);
    m_settings.gop = std::max(1, m_settings.gop);
    m_settings.loop_frames = std::clamp(m_settings.loop_frames, 1, 1000);
    m_settings.page_size = std::clamp(m_settings.page_size, 1, 1000);
    // A single-connection device caps pieces at 8192, because its media shares the control
    // connection's packets; otherwise the cap is 1000000. For example, 20000 becomes 8192 in
    // single-connection mode and stays 20000 otherwise.
    m_settings.max_piece = std::clamp<size_t>(m_settings.max_piece, 64, m_settings.single_connection ? 8192 : 1000000);
    m_settings.max_recorded = std::max<size_t>(m_settings.max_recorded, 2);
    // The faults are kept in a separate copy that can be replaced at run time. The split delay is
    // also held in an atomic, so send_answer can read it without taking m_mu.
    m_faults = m_settings.faults;
    m_split_ms = m_faults.split_answers_ms;
    m_push_enabled = m_settings.push_enabled;
    // Each channel starts with all four cloud-storage switches set to 0.
    m_cloud.assign(size_t(m_settings.channels), {0, 0, 0, 0});
    std::random_device rd;
    // Setting the low bit makes the seed odd, so the generator's state is never zero.
    m_rng = rd() | 1u;
}

Device::~Device() { stop(); }

// Taken under m_mu because start's failure path writes m_error under the same lock.
std::string Device::error() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_error;
}

bool Device::start() {
    // Calling start on a running device does nothing and reports success.
    if (m_running) return true;
    // Both sides must be from 16 to 2040 and multiples of 8. (w | h) & 7 is nonzero if either side
    // has a low bit set: 640x480 passes, while 642x480 fails because 642 & 7 is 2.
    auto size_ok = [](int w, int h) { return w >= 16 && h >= 16 && w <= 2040 && h <= 2040 && !((w | h) & 7); };
    if (!size_ok(m_settings.main_width, m_settings.main_height) ||
        !size_ok(m_settings.sub_width, m_settings.sub_height)) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = "picture sizes must be multiples of 8 from 16 to 2040";
        return false;
    }
    // Every failure path goes through here. It stores the reason with errno's text, closes
    // whatever was already opened and resets every descriptor to -1, so a later start can try
    // again cleanly.
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = what + ": " + strerror(errno);
        if (m_listen_fd >= 0) close(m_listen_fd);
        if (m_udp_fd >= 0) close(m_udp_fd);
        if (m_raw_fd >= 0) close(m_raw_fd);
        for (int& w : m_wake)
            if (w >= 0) close(w), w = -1;
        m_listen_fd = m_udp_fd = m_raw_fd = -1;
        return false;
    };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_settings.port);
    if (inet_pton(AF_INET, m_settings.bind_address.c_str(), &a.sin_addr) != 1) {
        // inet_pton returns 0 for a malformed string without setting errno, so EINVAL is set to
        // give strerror something meaningful.
        errno = EINVAL;
        return fail("bad bind address " + m_settings.bind_address);
    }
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) return fail("socket");
    int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again while connections from an earlier run are
    // still in TIME_WAIT.
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
    if (listen(m_listen_fd, 64) != 0) return fail("listen");
    socklen_t al = sizeof a;
    // When the port is 0 the OS chooses one; getsockname reads back the real number for port().
    getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&a), &al);
    m_port = ntohs(a.sin_port);

    // Without LAN search, m_udp_fd stays -1 and accept_loop polls only three descriptors.
    if (m_settings.lan_search) {
        sockaddr_in u{};
        u.sin_family = AF_INET;
        u.sin_port = htons(m_settings.lan_port);
        if (inet_pton(AF_INET, m_settings.lan_bind_address.c_str(), &u.sin_addr) != 1) {
            errno = EINVAL;
            return fail("bad LAN bind address " + m_settings.lan_bind_address);
        }
        m_udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_udp_fd < 0) return fail("UDP socket");
        setsockopt(m_udp_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(m_udp_fd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) return fail("UDP bind");
        socklen_t ul = sizeof u;
        getsockname(m_udp_fd, reinterpret_cast<sockaddr*>(&u), &ul);
        m_lan_port = ntohs(u.sin_port);
    }
    if (m_settings.raw_stream) {
        // The raw stream listens on the same address as the control port, but on a port the OS
        // chooses.
        sockaddr_in r = a;
        r.sin_port = 0;
        m_raw_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_raw_fd < 0) return fail("raw stream socket");
        setsockopt(m_raw_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(m_raw_fd, reinterpret_cast<sockaddr*>(&r), sizeof r) != 0) return fail("raw stream bind");
        if (listen(m_raw_fd, 16) != 0) return fail("raw stream listen");
        socklen_t rl = sizeof r;
        getsockname(m_raw_fd, reinterpret_cast<sockaddr*>(&r), &rl);
        m_raw_port = ntohs(r.sin_port);
    }
    // stop writes a byte into this pipe so that accept_loop's poll returns at once instead of
    // after its timeout. The non-blocking write end never stalls stop.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    // m_running becomes true only after every socket is ready. It must be set before the threads
    // start, because both loops exit as soon as it is false.
    m_running = true;
    m_acceptor = std::thread([this] { accept_loop(); });
    m_pump = std::thread([this] { pump_loop(); });
    return true;
}

void Device::stop() {
    // The exchange lets only the first call proceed, so an explicit stop followed by the
    // destructor tears down once.
    if (!m_running.exchange(false)) return;
    if (m_wake[1] >= 0) {
        char b = 1;
        (void)!write(m_wake[1], &b, 1);
    }
    // The acceptor is joined first so that no connection can be added to m_conns while they are
    // being closed.
    if (m_acceptor.joinable()) m_acceptor.join();
    {
        // Taking and releasing m_pump_mu before notifying means the pump is either already waiting
        // or will see m_running false, so the wakeup cannot be lost.
        std::lock_guard<std::mutex> l(m_pump_mu);
    }
    m_pump_cv.notify_all();
    if (m_pump.joinable()) m_pump.join();
    // The connections are swapped out under m_mu and joined outside it. Their readers lock m_mu in
    // end_session_of on the way out, and holding it here would deadlock.
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> l(m_mu);
        conns.swap(m_conns);
        m_sessions.clear();
        m_raw_flows.clear();
    }
    // Every connection is shut down before any join, so all readers and writers are already waking
    // when the joins begin.
    for (auto& c : conns) close_conn(c);
    for (auto& c : conns) {
        if (c->reader.joinable()) c->reader.join();
        if (c->writer.joinable()) c->writer.join();
        // A descriptor is closed only after both of its threads have joined, so neither thread can
        // use a number the OS has reused.
        if (c->fd >= 0) close(c->fd);
        c->fd = -1;
    }
    if (m_listen_fd >= 0) close(m_listen_fd);
    if (m_udp_fd >= 0) close(m_udp_fd);
    if (m_raw_fd >= 0) close(m_raw_fd);
    for (int& w : m_wake)
        if (w >= 0) close(w), w = -1;
    m_listen_fd = m_udp_fd = m_raw_fd = -1;
}

void Device::close_conn(const std::shared_ptr<Conn>& c) {
    // Only the first call acts. shutdown, rather than close, keeps the descriptor valid for both
    // threads: recv returns 0 and send fails. Locking q_mu before notifying ensures a writer
    // waiting on q_cv sees closed.
    if (c->closed.exchange(true)) return;
    shutdown(c->fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> l(c->q_mu);
    }
    c->q_cv.notify_all();
}

void Device::accept_loop() {
    while (m_running) {
        pollfd fds[4] = {
            {m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_raw_fd, POLLIN, 0}, {m_udp_fd, POLLIN, 0}};
        // poll ignores a negative descriptor, so with no raw stream fds[2] never reports
        // readiness.
        const nfds_t n = m_udp_fd >= 0 ? 4 : 3; // a negative descriptor (no raw stream) is passed over
        // The 100 ms timeout bounds how long reaping and the m_running check can be delayed.
        int r = poll(fds, n, 100);
        // Reap finished connections.
        std::vector<std::shared_ptr<Conn>> done;
        {
            std::lock_guard<std::mutex> l(m_mu);
            for (auto it = m_conns.begin(); it != m_conns.end();) {
                // A connection is reaped only after both of its threads have set their done flags,
                // so the joins below return promptly.
                if ((*it)->reader_done && (*it)->writer_done) {
                    done.push_back(*it);
                    it = m_conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : done) {
            c->reader.join();
            c->writer.join();
            close(c->fd);
            c->fd = -1;
        }
        if (!m_running) break;
        // A timeout or an error such as EINTR simply starts the next round.
        if (r <= 0) continue;
        if (n == 4 && (fds[3].revents & POLLIN)) handle_lan();
        const bool raw = fds[2].revents & POLLIN;
        if (!(fds[0].revents & POLLIN) && !raw) continue;
        // If both listeners are ready, this round accepts from the raw one. The other is still
        // readable and is accepted on the next poll.
        int fd = accept4(raw ? m_raw_fd : m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        if (raw) c->role = Role::Raw;
        {
            std::lock_guard<std::mutex> l(m_mu);
            // Over the limit, the connection is accepted and closed at once, so the client sees it
            // end instead of waiting in the backlog; no id is used up.
            if (int(m_conns.size()) >= m_settings.max_connections) {
                close(fd);
                continue;
            }
            c->id = m_next_conn++;
            m_conns.push_back(c);
        }
        c->reader = std::thread([this, c] { reader_loop(c); });
        c->writer = std::thread([this, c] { writer_loop(c); });
    }
}

void Device::writer_loop(std::shared_ptr<Conn> c) {
    for (;;) {
        std::vector<uint8_t> bytes;
        {
            std::unique_lock<std::mutex> l(c->q_mu);
            c->q_cv.wait(l, [&] { return c->closed || !c->queue.empty(); });
            if (c->closed) break;
            // The front item's pause delays its send, but a close during the wait ends it early.
            // This is how the second half of a split answer arrives late.
            const int pause = c->queue.front().pause_ms;
            if (pause > 0 && c->q_cv.wait_for(l, std::chrono::milliseconds(pause), [&] { return bool(c->closed); }))
                break;
            // The bytes are moved out under the lock and sent without it, so enqueueing is not
            // blocked while a slow send is in progress.
            bytes = std::move(c->queue.front().bytes);
            c->queue.pop_front();
        }
        size_t off = 0;
        bool ok = true;
        while (off < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Partial
            // sends continue from off.
            ssize_t s = send(c->fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) {
                ok = false;
                break;
            }
            off += size_t(s);
        }
        {
            std::lock_guard<std::mutex> l(c->q_mu);
            // queued is reduced even after a failed send, so the count stays consistent with the
            // queue's contents.
            c->queued -= bytes.size();
        }
        if (!ok) {
            close_conn(c);
            break;
        }
    }
    c->writer_done = true;
}

void Device::reader_loop(std::shared_ptr<Conn> c) {
    // next() returns a negative value once a header declares a payload above max_request_payload.
    PacketReader reader(m_settings.max_request_payload);
    std::vector<uint8_t> buf(16384);
    while (m_running && !c->closed) {
        pollfd p{c->fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            // The idle timeout applies only to control and unbound connections, since live, aux
            // and raw connections may legitimately stay silent.
            if (m_settings.idle_timeout_ms > 0 && (c->role == Role::Control || c->role == Role::Unknown) &&
                Clock::now() - c->last_rx > std::chrono::milliseconds(m_settings.idle_timeout_ms))
                break;
            continue;
        }
        ssize_t n = recv(c->fd, buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        c->last_rx = Clock::now();
        // A raw connection is read only to notice when it closes; its bytes are discarded.
        if (c->role == Role::Raw) continue; // a raw stream's reader has nothing to say
        reader.feed(buf.data(), size_t(n));
        Packet pkt;
        int got = 0;
        while (!c->closed && (got = reader.next(pkt)) > 0) handle(c, pkt);
        if (got < 0) {
            protocol_error("request larger than the device accepts");
            break;
        }
    }
    // Closing a control connection ends its session and closes that session's other connections as
    // well.
    close_conn(c);
    end_session_of(c);
    c->reader_done = true;
}

void Device::detach_session(const std::shared_ptr<Conn>& c, std::vector<std::shared_ptr<Conn>>& to_close) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        auto& s = **it;
        if (s.control.lock() != c) {
            ++it;
            continue;
        }
        // c itself is skipped, since its own reader is already closing it.
        if (auto a = s.aux.lock(); a && a != c) to_close.push_back(a);
        for (auto& [ch, w] : s.live_conns)
            if (auto lc = w.lock(); lc && lc != c) to_close.push_back(lc);
        // Erasing continues the scan, so every session controlled by c is removed, not just the
        // first.
        it = m_sessions.erase(it);
    }
}

void Device::end_session_of(const std::shared_ptr<Conn>& c) {
    std::vector<std::shared_ptr<Conn>> to_close;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // The session c controls ends with its other connections; a media connection leaves its session.
        detach_session(c, to_close);
        // If c was a media connection, it is taken out of every session's aux and live slots, and
        // those sessions stay alive.
        for (auto& sp : m_sessions) {
            auto& s = *sp;
            if (s.aux.lock() == c) s.aux.reset();
            for (auto lit = s.live_conns.begin(); lit != s.live_conns.end();)
                lit = (lit->second.lock() == c) ? s.live_conns.erase(lit) : std::next(lit);
        }
    }
    // The collected connections are closed after m_mu is released.
    for (auto& o : to_close) close_conn(o);
}

// ---------------------------------------------------------------------------------------------
// Requests

void Device::send_answer(const std::shared_ptr<Conn>& c, std::vector<uint8_t> bytes) {
    const int split = m_split_ms; // an atomic copy: answers may be sent with m_mu held
    if (split <= 0 || bytes.size() < 2) {
        c->enqueue(std::move(bytes));
        return;
    }
    // Two writes: the header's length field is cut in the middle, the rest follows later.
    const size_t cut = std::min<size_t>(6, bytes.size() - 1);
    c->enqueue(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)));
    c->enqueue(std::vector<uint8_t>(bytes.begin() + ptrdiff_t(cut), bytes.end()), split);
}

std::shared_ptr<Device::Session> Device::session_of(const std::shared_ptr<Conn>& c) {
    // m_mu held by the caller
    for (auto& s : m_sessions)
        if (s->control.lock() == c) return s;
    // Returns nullptr for a media connection or one that has not logged in.
    return nullptr;
}

void Device::handle(const std::shared_ptr<Conn>& c, const Packet& p) {
    // Each request is recorded before dispatch. m_handled is counted only after dispatch returns,
    // including for dropped and silent requests, and the notify then wakes wait_for_command.
    record(c, p);
    dispatch(c, p);
    {
        std::lock_guard<std::mutex> l(m_rec_mu);
        ++m_handled[p.code()];
    }
    m_rec_cv.notify_all();
}

void Device::dispatch(const std::shared_ptr<Conn>& c, const Packet& p) {
    // The faults are copied once so that a concurrent set_faults cannot change them partway
    // through a request.
    const Faults f = current_faults();
    const uint8_t code = p.code();
    // drop takes precedence over silent and late.
    if (f.drop.count(code)) {
        close_conn(c);
        return;
    }
    if (f.silent.count(code)) return;
    if (auto it = f.late_ms.find(code); it != f.late_ms.end()) {
        const auto until = Clock::now() + std::chrono::milliseconds(it->second);
        while (m_running && !c->closed && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, std::max(1, it->second))));
        if (c->closed) return;
    }
    const Role role = c->role;
    // A login is taken on any connection not already bound as live or aux, including a control
    // connection; registration on any connection that is not control.
    if (code == cmd::kLogin && role != Role::Live && role != Role::Aux) {
        handle_login(c, p);
        return;
    }
    if (code == cmd::kRegister && role != Role::Control) {
        handle_register(c, p);
        return;
    }
    if (role == Role::Control) handle_control(c, p);
    // Anything else on a media or unbound connection is recorded and otherwise ignored.
}

void Device::handle_control(const std::shared_ptr<Conn>& c, const Packet& p) {
    switch (p.code()) {
    case cmd::kHeartbeat: send_answer(c, packet_bytes(make_header(cmd::kHeartbeatAnswer))); break;
    case cmd::kUserLimit: {
        Header a = make_header(cmd::kUserLimitAnswer);
        // The answer's payload is 16 bytes, all 0xff.
        send_answer(c, packet_bytes(a, std::vector<uint8_t>(16, 0xff)));
        break;
    }
    case cmd::kLiveStream: handle_live(c, p); break;
    case cmd::kRecordSearch: handle_search(c, p); break;
    case cmd::kPlayFile:
    case cmd::kDownloadFile:
    case cmd::kStopFile:
    case cmd::kPauseFile:
    case cmd::kSeekFile: handle_file(c, p); break;
    case cmd::kTalk:
    case cmd::kTalkAnswer: handle_talk(c, p); break;
    case cmd::kAlarmSubscribe: handle_alarm_subscribe(c, p); break;
    case cmd::kAttributeQuery:
    case cmd::kConfigQuery:
    case cmd::kConfigWrite:
    case cmd::kSetDate: handle_config(c, p); break;
    case cmd::kJson: handle_json(c, p); break;
    default: break; // PTZ, remote keys and anything unknown: recorded only
    }
}

void Device::handle_lan() {
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(m_udp_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    // One datagram is read without blocking. Anything other than a 32-byte request with these
    // marker bytes is ignored without an answer.
    if (n != 32 || buf[0] != 0xA3 || buf[1] != 0x01 || buf[16] != 0x02) return;
    // The answer is zero-filled, so the text fields shorter than their slots end in zero bytes.
    std::vector<uint8_t> ans(128, 0);
    ans[0] = 0xA3;
    ans[1] = 0x02;
    // This fits in one byte because channels was clamped to 64.
    ans[2] = uint8_t(m_settings.channels);
    ans[3] = m_settings.device_type;
    const char name[] = "DEVSIM";
    memcpy(&ans[4], name, sizeof name - 1);
    memcpy(&ans[36], m_settings.bind_address.c_str(), std::min<size_t>(15, m_settings.bind_address.size()));
    // 0x02 in the first byte marks a locally administered address. The last two bytes are the TCP
    // port, so devices on different ports report different addresses; for example, port 34000
    // (0x84D0) ends in 0x84, 0xD0.
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, uint8_t(m_port >> 8), uint8_t(m_port)};
    memcpy(&ans[52], mac, 6);
    put_le16(&ans[98], m_port);
    // At most 27 bytes are copied, so the final byte of the 128 stays zero.
    memcpy(&ans[100], m_settings.version_text.c_str(), std::min<size_t>(27, m_settings.version_text.size()));
    // The answer goes back to the address that sent the request.
    sendto(m_udp_fd, ans.data(), ans.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fl);
}

} // namespace devsim
