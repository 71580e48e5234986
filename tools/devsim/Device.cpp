#include "tools/devsim/Device.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "tools/devsim/Media.h"

namespace devsim {

using Clock = std::chrono::steady_clock;
using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

std::vector<Recording> make_recordings(const CivilTime& first, int channels, int files_per_channel,
                                       int duration_s, int gap_s) {
    std::vector<Recording> out;
    for (int ch = 1; ch <= channels; ++ch) {
        int64_t t = to_seconds(first);
        for (int i = 0; i < files_per_channel; ++i) {
            Recording r;
            r.channel = ch;
            r.start = from_seconds(t);
            r.end = from_seconds(t + duration_s);
            out.push_back(r);
            t += duration_s + gap_s;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Internal records

struct Device::Conn {
    int fd = -1;
    int id = 0;
    std::atomic<Role> role{Role::Unknown};
    std::atomic<bool> closed{false};
    std::atomic<bool> reader_done{false};
    std::atomic<bool> writer_done{false};
    uint32_t login_id = 0; // guarded by Device::m_mu
    int channel = 0;       // guarded by Device::m_mu
    std::string random;    // challenge issued on this connection; reader thread only
    Clock::time_point last_rx = Clock::now();

    struct Item {
        std::vector<uint8_t> bytes;
        int pause_ms = 0; // the writer waits this long before sending the bytes
    };
    std::mutex q_mu;
    std::condition_variable q_cv;
    std::deque<Item> queue;
    size_t queued = 0;

    std::thread reader;
    std::thread writer;

    void enqueue(std::vector<uint8_t> bytes, int pause_ms = 0) {
        if (bytes.empty() || closed) return;
        {
            std::lock_guard<std::mutex> l(q_mu);
            queued += bytes.size();
            queue.push_back({std::move(bytes), pause_ms});
        }
        q_cv.notify_one();
    }
    size_t queued_bytes() {
        std::lock_guard<std::mutex> l(q_mu);
        return queued;
    }
};

// One outgoing media flow: a looped video source, its sequence numbers, and the bytes held back
// so that packet boundaries fall anywhere inside the frames.
struct Device::Flow {
    bool on = false;
    std::shared_ptr<const VideoLoop> loop;
    size_t index = 0;
    uint32_t sequence = 0;
    uint8_t channel = 0;
    int stream = 0;
    std::vector<uint8_t> carry;
    uint32_t rng = 1;
    bool fresh = false; // started and nothing sent yet: the first frame goes out whole
};

struct Device::FileJob {
    bool active = false;
    bool download = false;
    bool paused = false;
    bool finished = false;
    int64_t start_s = 0;
    int64_t duration_s = 1;
    double t = 0;          // seconds into the file
    double credit = 0;     // playback frames owed
    int64_t frames_left = 0;
    int64_t sent = 0;      // frames sent so far
    double step = 0.04;    // file seconds per frame
    Flow flow;
};

struct Device::Session {
    uint32_t login_id = 0;
    std::string user;
    std::weak_ptr<Conn> control;
    std::weak_ptr<Conn> aux;
    std::map<int, std::weak_ptr<Conn>> live_conns;
    std::map<int, Flow> live;
    Flow zero;
    uint8_t zero_p1 = 0, zero_p2 = 0;
    FileJob file;
    Flow device_audio;
    bool talk_open = false;
    std::set<int> alarms;
};

// ---------------------------------------------------------------------------------------------
// Helpers

namespace {

std::vector<uint8_t> packet_bytes(const Header& h, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> out;
    append_packet(out, h, payload.data(), payload.size());
    return out;
}

std::string hex_random(std::mt19937& rng, int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[rng() & 15];
    return s;
}

bool md5(const std::string& text, uint8_t out[16]) {
    unsigned int len = 0;
    return EVP_Digest(text.data(), text.size(), out, &len, EVP_md5(), nullptr) == 1 && len == 16;
}

// Event record sizes and switch offsets by sub type, for up to 16 and for more channels.
struct EventLayout {
    size_t size, offset;
};
std::optional<EventLayout> event_layout(uint8_t sub, int channels) {
    const bool big = channels > 16;
    switch (sub) {
    case 4: return big ? EventLayout{512, 496} : EventLayout{384, 368};
    case 6: return big ? EventLayout{380, 364} : EventLayout{252, 236};
    case 5: return big ? EventLayout{384, 368} : EventLayout{256, 240};
    case 1: return big ? EventLayout{384, 368} : EventLayout{256, 240};
    default: return std::nullopt;
    }
}

constexpr size_t kCaptureRecord = 180;

std::vector<uint8_t> dir_info(const Recording& r, uint32_t id, uint32_t bytes_per_second) {
    std::vector<uint8_t> d(24, 0);
    d[0] = r.kind;
    put_le32(&d[4], pack_date(r.start));
    put_le32(&d[8], pack_date(r.end));
    const int64_t dur = std::max<int64_t>(0, to_seconds(r.end) - to_seconds(r.start));
    put_le32(&d[12], uint32_t(std::min<int64_t>(int64_t(dur) * bytes_per_second, 0xFFFFFFFFll)));
    put_le32(&d[16], id);
    d[20] = 1;                  // disk
    d[21] = uint8_t(r.channel); // part
    return d;
}

uint32_t xorshift(uint32_t& s) {
    if (s == 0) s = 1;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Packs data into packets of random sizes. Unless flushing, the last piece may be held back in
// data (for the next call), so that packet boundaries fall anywhere inside the media frames.
void packetize(std::vector<uint8_t>& out, std::vector<uint8_t>& data, uint8_t code, uint8_t channel, bool flush,
               size_t max_piece, uint32_t& rng) {
    size_t pos = 0;
    max_piece = std::max<size_t>(max_piece, 64);
    std::vector<uint8_t> rest;
    while (pos < data.size()) {
        size_t piece = 64 + xorshift(rng) % (max_piece - 63);
        const size_t left = data.size() - pos;
        if (piece >= left) {
            if (!flush && (xorshift(rng) & 1)) {
                rest.assign(data.begin() + ptrdiff_t(pos), data.end());
                break;
            }
            piece = left;
        }
        Header h = make_header(code);
        h[8] = channel;
        append_packet(out, h, data.data() + pos, piece);
        pos += piece;
    }
    data.swap(rest);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

Device::Device(Settings settings) : m_settings(std::move(settings)) {
    m_settings.channels = std::clamp(m_settings.channels, 1, 64);
    m_settings.fps = std::clamp(m_settings.fps, 1, 60);
    m_settings.gop = std::max(1, m_settings.gop);
    m_settings.loop_frames = std::clamp(m_settings.loop_frames, 1, 1000);
    m_settings.page_size = std::clamp(m_settings.page_size, 1, 1000);
    m_settings.max_piece = std::clamp<size_t>(m_settings.max_piece, 64, m_settings.single_connection ? 8192 : 1000000);
    m_settings.max_recorded = std::max<size_t>(m_settings.max_recorded, 2);
    m_faults = m_settings.faults;
    m_split_ms = m_faults.split_answers_ms;
    m_push_enabled = m_settings.push_enabled;
    m_cloud.assign(size_t(m_settings.channels), {0, 0, 0, 0});
    std::random_device rd;
    m_rng = rd() | 1u;
}

Device::~Device() { stop(); }

std::string Device::error() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_error;
}

bool Device::start() {
    if (m_running) return true;
    auto size_ok = [](int w, int h) { return w >= 16 && h >= 16 && w <= 2040 && h <= 2040 && !((w | h) & 7); };
    if (!size_ok(m_settings.main_width, m_settings.main_height) ||
        !size_ok(m_settings.sub_width, m_settings.sub_height)) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = "picture sizes must be multiples of 8 from 16 to 2040";
        return false;
    }
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = what + ": " + strerror(errno);
        if (m_listen_fd >= 0) close(m_listen_fd);
        if (m_udp_fd >= 0) close(m_udp_fd);
        for (int& w : m_wake)
            if (w >= 0) close(w), w = -1;
        m_listen_fd = m_udp_fd = -1;
        return false;
    };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_settings.port);
    if (inet_pton(AF_INET, m_settings.bind_address.c_str(), &a.sin_addr) != 1) {
        errno = EINVAL;
        return fail("bad bind address " + m_settings.bind_address);
    }
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) return fail("socket");
    int one = 1;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
    if (listen(m_listen_fd, 64) != 0) return fail("listen");
    socklen_t al = sizeof a;
    getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&a), &al);
    m_port = ntohs(a.sin_port);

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
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    m_running = true;
    m_acceptor = std::thread([this] { accept_loop(); });
    m_pump = std::thread([this] { pump_loop(); });
    return true;
}

void Device::stop() {
    if (!m_running.exchange(false)) return;
    if (m_wake[1] >= 0) {
        char b = 1;
        (void)!write(m_wake[1], &b, 1);
    }
    if (m_acceptor.joinable()) m_acceptor.join();
    {
        std::lock_guard<std::mutex> l(m_pump_mu);
    }
    m_pump_cv.notify_all();
    if (m_pump.joinable()) m_pump.join();
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> l(m_mu);
        conns.swap(m_conns);
        m_sessions.clear();
    }
    for (auto& c : conns) close_conn(c);
    for (auto& c : conns) {
        if (c->reader.joinable()) c->reader.join();
        if (c->writer.joinable()) c->writer.join();
        if (c->fd >= 0) close(c->fd);
        c->fd = -1;
    }
    if (m_listen_fd >= 0) close(m_listen_fd);
    if (m_udp_fd >= 0) close(m_udp_fd);
    for (int& w : m_wake)
        if (w >= 0) close(w), w = -1;
    m_listen_fd = m_udp_fd = -1;
}

void Device::close_conn(const std::shared_ptr<Conn>& c) {
    if (c->closed.exchange(true)) return;
    shutdown(c->fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> l(c->q_mu);
    }
    c->q_cv.notify_all();
}

void Device::accept_loop() {
    while (m_running) {
        pollfd fds[3] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_udp_fd, POLLIN, 0}};
        const nfds_t n = m_udp_fd >= 0 ? 3 : 2;
        int r = poll(fds, n, 100);
        // Reap finished connections.
        std::vector<std::shared_ptr<Conn>> done;
        {
            std::lock_guard<std::mutex> l(m_mu);
            for (auto it = m_conns.begin(); it != m_conns.end();) {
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
        if (r <= 0) continue;
        if (n == 3 && (fds[2].revents & POLLIN)) handle_lan();
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        {
            std::lock_guard<std::mutex> l(m_mu);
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
            const int pause = c->queue.front().pause_ms;
            if (pause > 0 && c->q_cv.wait_for(l, std::chrono::milliseconds(pause), [&] { return bool(c->closed); }))
                break;
            bytes = std::move(c->queue.front().bytes);
            c->queue.pop_front();
        }
        size_t off = 0;
        bool ok = true;
        while (off < bytes.size()) {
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
    PacketReader reader(m_settings.max_request_payload);
    std::vector<uint8_t> buf(16384);
    while (m_running && !c->closed) {
        pollfd p{c->fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            if (m_settings.idle_timeout_ms > 0 && (c->role == Role::Control || c->role == Role::Unknown) &&
                Clock::now() - c->last_rx > std::chrono::milliseconds(m_settings.idle_timeout_ms))
                break;
            continue;
        }
        ssize_t n = recv(c->fd, buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        c->last_rx = Clock::now();
        reader.feed(buf.data(), size_t(n));
        Packet pkt;
        int got = 0;
        while (!c->closed && (got = reader.next(pkt)) > 0) handle(c, pkt);
        if (got < 0) {
            protocol_error("request larger than the device accepts");
            break;
        }
    }
    close_conn(c);
    end_session_of(c);
    c->reader_done = true;
}

void Device::end_session_of(const std::shared_ptr<Conn>& c) {
    std::vector<std::shared_ptr<Conn>> to_close;
    {
        std::lock_guard<std::mutex> l(m_mu);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            auto& s = **it;
            if (s.control.lock() == c) {
                if (auto a = s.aux.lock(); a && a != c) to_close.push_back(a);
                for (auto& [ch, w] : s.live_conns)
                    if (auto lc = w.lock(); lc && lc != c) to_close.push_back(lc);
                it = m_sessions.erase(it);
                continue;
            }
            if (s.aux.lock() == c) s.aux.reset();
            for (auto lit = s.live_conns.begin(); lit != s.live_conns.end();)
                lit = (lit->second.lock() == c) ? s.live_conns.erase(lit) : std::next(lit);
            ++it;
        }
    }
    for (auto& o : to_close) close_conn(o);
}

// ---------------------------------------------------------------------------------------------
// Record

void Device::record(const std::shared_ptr<Conn>& c, const Packet& p) {
    Command cmd;
    cmd.connection = c->id;
    cmd.role = c->role;
    cmd.code = p.code();
    cmd.header = p.header;
    cmd.payload = p.payload;
    {
        std::lock_guard<std::mutex> l(m_rec_mu);
        if (m_commands.size() >= m_settings.max_recorded)
            m_commands.erase(m_commands.begin(), m_commands.begin() + ptrdiff_t(m_commands.size() / 2));
        m_commands.push_back(std::move(cmd));
    }
    m_rec_cv.notify_all();
}

void Device::protocol_error(const std::string& what) {
    {
        std::lock_guard<std::mutex> l(m_rec_mu);
        ++m_protocol_errors;
        m_last_protocol_error = what;
    }
    m_rec_cv.notify_all();
}

std::vector<Command> Device::commands() const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    return m_commands;
}

std::vector<Command> Device::commands(uint8_t code) const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    std::vector<Command> out;
    for (auto& c : m_commands)
        if (c.code == code) out.push_back(c);
    return out;
}

size_t Device::count(uint8_t code) const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    return size_t(std::count_if(m_commands.begin(), m_commands.end(), [&](auto& c) { return c.code == code; }));
}

bool Device::wait_for_command(uint8_t code, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(m_rec_mu);
    return m_rec_cv.wait_for(l, timeout, [&] {
        auto it = m_handled.find(code);
        return it != m_handled.end() && it->second >= n;
    });
}

void Device::clear_commands() {
    std::lock_guard<std::mutex> l(m_rec_mu);
    m_commands.clear();
    m_handled.clear();
    m_talk.clear();
}

std::vector<TalkFrame> Device::talk_frames() const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    return m_talk;
}

size_t Device::protocol_errors() const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    return m_protocol_errors;
}

std::string Device::last_protocol_error() const {
    std::lock_guard<std::mutex> l(m_rec_mu);
    return m_last_protocol_error;
}

// ---------------------------------------------------------------------------------------------
// State queries and control

size_t Device::sessions() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_sessions.size();
}

size_t Device::connections() const {
    std::lock_guard<std::mutex> l(m_mu);
    return size_t(std::count_if(m_conns.begin(), m_conns.end(), [](auto& c) { return !c->closed; }));
}

std::map<int, int> Device::live_streams() const {
    std::lock_guard<std::mutex> l(m_mu);
    std::map<int, int> out;
    for (auto& s : m_sessions)
        for (auto& [ch, f] : s->live)
            if (f.on) out[ch] = f.stream;
    return out;
}

bool Device::zero_channel_on() const {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto& s : m_sessions)
        if (s->zero.on) return true;
    return false;
}

std::optional<std::pair<int, int>> Device::zero_channel_params() const {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto& s : m_sessions)
        if (s->zero.on) return std::make_pair(int(s->zero_p1), int(s->zero_p2));
    return std::nullopt;
}

bool Device::playing_file() const {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto& s : m_sessions)
        if (s->file.active && !s->file.download && !s->file.finished) return true;
    return false;
}

bool Device::downloading() const {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto& s : m_sessions)
        if (s->file.active && s->file.download && !s->file.finished) return true;
    return false;
}

bool Device::talk_open() const {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto& s : m_sessions)
        if (s->talk_open) return true;
    return false;
}

std::set<int> Device::alarm_subscriptions() const {
    std::lock_guard<std::mutex> l(m_mu);
    std::set<int> out;
    for (auto& s : m_sessions) out.insert(s->alarms.begin(), s->alarms.end());
    return out;
}

std::optional<CivilTime> Device::clock_set() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_clock;
}

bool Device::push_enabled() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_push_enabled;
}

std::vector<std::array<int, 4>> Device::cloud_storage() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_cloud;
}

std::vector<uint8_t> Device::config_records(uint8_t type, uint8_t sub) {
    std::lock_guard<std::mutex> l(m_mu);
    return config_set(type, sub);
}

int Device::push_alarm(int type, uint32_t channel_mask) {
    std::vector<uint8_t> payload(16, 0);
    put_le32(payload.data(), channel_mask);
    return push_alarm_bytes(type, payload, 1);
}

int Device::push_alarm_bytes(int type, const std::vector<uint8_t>& payload, uint8_t flag) {
    Header h = make_header(cmd::kAlarm);
    h[8] = flag;
    h[12] = uint8_t(type);
    const auto bytes = packet_bytes(h, payload);
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard<std::mutex> l(m_mu);
        for (auto& s : m_sessions) {
            if (m_settings.alarms_only_subscribed && !s->alarms.count(h[12])) continue;
            if (auto c = s->control.lock()) targets.push_back(c);
        }
    }
    for (auto& c : targets) c->enqueue(bytes);
    return int(targets.size());
}

int Device::push_raw(Role role, const std::vector<uint8_t>& bytes) {
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard<std::mutex> l(m_mu);
        for (auto& c : m_conns)
            if (!c->closed && c->role == role) targets.push_back(c);
    }
    for (auto& c : targets) c->enqueue(bytes);
    return int(targets.size());
}

int Device::send_garbage(Role role, size_t n) {
    std::vector<uint8_t> junk(n);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : junk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return push_raw(role, junk);
}

int Device::send_oversize(Role role, uint32_t declared_payload, size_t actual_payload) {
    Header h = make_header(cmd::kLiveData, declared_payload);
    std::vector<uint8_t> bytes(kHeaderSize + actual_payload, 0x5a);
    memcpy(bytes.data(), h.data(), kHeaderSize);
    return push_raw(role, bytes);
}

int Device::drop_connections(Role role) {
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard<std::mutex> l(m_mu);
        for (auto& c : m_conns)
            if (!c->closed && c->role == role) targets.push_back(c);
    }
    for (auto& c : targets) close_conn(c);
    return int(targets.size());
}

void Device::set_stall(bool stalled) { m_stall = stalled; }

void Device::set_faults(const Faults& faults) {
    std::lock_guard<std::mutex> l(m_mu);
    m_faults = faults;
    m_split_ms = faults.split_answers_ms;
}

void Device::set_recordings(const std::vector<Recording>& recordings) {
    std::lock_guard<std::mutex> l(m_mu);
    m_settings.recordings = recordings;
}

void Device::set_force_login(std::optional<LoginAnswer> answer) {
    std::lock_guard<std::mutex> l(m_mu);
    m_settings.force_login = answer;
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
    return nullptr;
}

void Device::handle(const std::shared_ptr<Conn>& c, const Packet& p) {
    record(c, p);
    dispatch(c, p);
    {
        std::lock_guard<std::mutex> l(m_rec_mu);
        ++m_handled[p.code()];
    }
    m_rec_cv.notify_all();
}

void Device::dispatch(const std::shared_ptr<Conn>& c, const Packet& p) {
    Faults f;
    {
        std::lock_guard<std::mutex> l(m_mu);
        f = m_faults;
    }
    const uint8_t code = p.code();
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

void Device::handle_login(const std::shared_ptr<Conn>& c, const Packet& p) {
    std::optional<LoginAnswer> forced;
    {
        std::lock_guard<std::mutex> l(m_mu);
        forced = m_settings.force_login;
    }
    auto answer = [&](uint8_t result, uint8_t reason, const std::string& text = {}, bool accept_fields = false,
                      uint32_t login_id = 0) {
        Header h = make_header(cmd::kLoginAnswer);
        h[8] = result;
        h[9] = reason;
        if (accept_fields || result == 0) {
            if (m_settings.single_connection) h[3] = 0x60;
            if (result == 0 && m_settings.confirms_registrations) h[9] = 8;
            h[10] = uint8_t(int8_t(m_settings.channels));
            put_le32(h.data() + 16, login_id);
        }
        h[12] = m_settings.device_type;
        std::vector<uint8_t> payload(text.begin(), text.end());
        if (!text.empty()) payload.push_back(0);
        send_answer(c, packet_bytes(h, payload));
    };
    auto challenge = [&] {
        {
            std::lock_guard<std::mutex> l(m_mu);
            std::mt19937 rng(m_rng);
            m_rng = rng();
            c->random = hex_random(rng, 16);
        }
        answer(1, 127, "random=" + c->random + "&&authorityType=" + m_settings.challenge_authority);
    };
    auto refuse = [&](LoginAnswer a) {
        switch (a) {
        case LoginAnswer::WrongPassword: answer(1, 0); break;
        case LoginAnswer::NoSuchUser: answer(1, 1); break;
        case LoginAnswer::AlreadyLoggedIn: answer(1, 3); break;
        case LoginAnswer::AlreadyLoggedIn3: answer(3, 0); break;
        case LoginAnswer::Locked: answer(1, 4); break;
        case LoginAnswer::ChallengeWithoutText: answer(1, 127); break;
        case LoginAnswer::ChallengeAgain: challenge(); break;
        case LoginAnswer::UnknownReason: answer(1, 2); break;
        case LoginAnswer::Accept: break;
        }
    };

    if (p.payload.empty()) { // the probe
        if (forced == LoginAnswer::ChallengeWithoutText) return answer(1, 127);
        if (m_settings.challenge_login) return challenge();
        return answer(0, 0, {}, true, 0);
    }

    // The login itself: "user&&password", or "user&&" and the 16-byte digest.
    const bool digest_form = p.header[27] == 2;
    std::string user;
    std::string password;
    std::array<uint8_t, 16> digest{};
    const auto& pl = p.payload;
    if (digest_form) {
        if (pl.size() < 18 || pl[pl.size() - 18] != '&' || pl[pl.size() - 17] != '&') {
            protocol_error("malformed challenge login");
            return refuse(LoginAnswer::WrongPassword);
        }
        user.assign(pl.begin(), pl.end() - 18);
        std::copy(pl.end() - 16, pl.end(), digest.begin());
    } else {
        const std::string text(pl.begin(), pl.end());
        const size_t amp = text.find("&&");
        if (amp == std::string::npos) {
            protocol_error("malformed plain login");
            return refuse(LoginAnswer::NoSuchUser);
        }
        user = text.substr(0, amp);
        password = text.substr(amp + 2);
    }
    if (forced && *forced != LoginAnswer::Accept) {
        // A forced challenge without text answers the probe; the login itself then times out.
        if (*forced == LoginAnswer::ChallengeWithoutText) return answer(1, 127);
        return refuse(*forced);
    }
    if (!forced) {
        const User* u = nullptr;
        for (auto& x : m_settings.users)
            if (x.name == user) u = &x;
        if (!u) return refuse(LoginAnswer::NoSuchUser);
        if (u->locked) return refuse(LoginAnswer::Locked);
        if (u->already_logged_in) return refuse(LoginAnswer::AlreadyLoggedIn);
        bool ok = false;
        if (digest_form) {
            uint8_t want[16];
            ok = !c->random.empty() && md5(user + c->random + u->password, want) &&
                 std::equal(digest.begin(), digest.end(), want);
        } else {
            // A device that asks for the challenge login refuses the plain one.
            ok = !m_settings.challenge_login && password == u->password;
        }
        if (!ok) return refuse(LoginAnswer::WrongPassword);
        if (m_settings.one_login_per_user) {
            bool busy = false;
            {
                std::lock_guard<std::mutex> l(m_mu);
                for (auto& s : m_sessions)
                    if (s->user == user && s->control.lock() != c) busy = true;
            }
            if (busy) return refuse(LoginAnswer::AlreadyLoggedIn);
        }
    }
    uint32_t login_id;
    std::vector<std::shared_ptr<Conn>> to_close;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // A new login on the same connection replaces the previous one.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if ((*it)->control.lock() == c) {
                if (auto a = (*it)->aux.lock()) to_close.push_back(a);
                for (auto& [ch, w] : (*it)->live_conns)
                    if (auto lc = w.lock()) to_close.push_back(lc);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        std::mt19937 rng(m_rng);
        do {
            login_id = rng();
        } while (login_id == 0 || std::any_of(m_sessions.begin(), m_sessions.end(),
                                              [&](auto& s) { return s->login_id == login_id; }));
        m_rng = rng();
        auto s = std::make_shared<Session>();
        s->login_id = login_id;
        s->user = user;
        s->control = c;
        m_sessions.push_back(s);
        c->role = Role::Control;
        c->login_id = login_id;
    }
    for (auto& o : to_close) close_conn(o);
    answer(0, 0, {}, true, login_id);
}

void Device::handle_register(const std::shared_ptr<Conn>& c, const Packet& p) {
    const uint32_t login_id = get_le32(p.header.data() + 8);
    const uint8_t kind = p.header[12];
    const int channel = p.header[13];
    bool ok = false;
    {
        std::lock_guard<std::mutex> l(m_mu);
        std::shared_ptr<Session> s;
        for (auto& x : m_sessions)
            if (x->login_id == login_id) s = x;
        if (s && kind == 1 && channel >= 1 && channel <= m_settings.channels) {
            s->live_conns[channel] = c;
            c->role = Role::Live;
            c->channel = channel;
            c->login_id = login_id;
            ok = true;
        } else if (s && kind == 2) {
            s->aux = c;
            c->role = Role::Aux;
            c->login_id = login_id;
            ok = true;
        }
    }
    if (!ok) {
        protocol_error("registration refused");
        close_conn(c);
        return;
    }
    if (m_settings.confirms_registrations) {
        Header h = make_header(cmd::kRegister);
        std::copy(p.header.begin() + 8, p.header.begin() + 14, h.begin() + 8);
        send_answer(c, packet_bytes(h));
    }
}

void Device::handle_control(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    switch (p.code()) {
    case cmd::kHeartbeat: send_answer(c, packet_bytes(make_header(cmd::kHeartbeatAnswer))); break;
    case cmd::kUserLimit: {
        Header a = make_header(cmd::kUserLimitAnswer);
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
    case cmd::kAlarmSubscribe: {
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) break;
        if (h[8] == 2) s->alarms.insert(h[12]);
        if (h[8] == 3) s->alarms.erase(h[12]);
        break;
    }
    case cmd::kAttributeQuery:
    case cmd::kConfigQuery:
    case cmd::kConfigWrite:
    case cmd::kSetDate: handle_config(c, p); break;
    case cmd::kJson: handle_json(c, p); break;
    default: break; // PTZ, remote keys and anything unknown: recorded only
    }
}

std::shared_ptr<const VideoLoop> Device::loop_for(int channel, int stream) {
    int w = m_settings.main_width, h = m_settings.main_height;
    if (stream == 1) w = m_settings.sub_width, h = m_settings.sub_height;
    std::string label;
    if (channel == 0) label = "Z";
    else if (channel < 0) label = "P" + std::to_string(-channel);
    else label = m_settings.label_channels ? "CH" + std::to_string(channel) : "CH";
    std::string err;
    auto loop = video_loop(w, h, m_settings.fps, m_settings.gop, m_settings.loop_frames, label, &err);
    if (!loop) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = err;
    }
    return loop;
}

void Device::handle_live(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const size_t n = p.payload.size();
    if (n == 0) { // zero-channel mosaic
        const bool stop = h[24] == 0xFF;
        std::shared_ptr<const VideoLoop> loop = stop ? nullptr : loop_for(0, 0);
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        if (stop) {
            s->zero.on = false;
        } else if (loop) {
            s->zero.on = true;
            s->zero.loop = loop;
            s->zero.index = 0;
            s->zero.channel = 0;
            s->zero.rng = m_rng | 1;
            s->zero_p1 = h[24];
            s->zero_p2 = h[25];
        }
        return;
    }
    if (n != 16 && n != 32) return;
    // Which channels start (with their stream) and which stop.
    std::map<int, int> starts;
    std::set<int> stops;
    for (int i = 0; i < 16; ++i) {
        const uint8_t b = h[8 + i];
        if (b == 1) starts[i + 1] = p.payload[size_t(i)];
        if (n == 32 && b == 4) starts[i + 17] = p.payload[size_t(i) + 16];
        if (b == 0) {
            stops.insert(i + 1);
            if (n == 32) stops.insert(i + 17);
        }
    }
    std::map<int, std::shared_ptr<const VideoLoop>> loops;
    for (auto& [ch, stream] : starts)
        if (ch <= m_settings.channels) loops[ch] = loop_for(ch, stream ? 1 : 0);
    std::lock_guard<std::mutex> l(m_mu);
    auto s = session_of(c);
    if (!s) return;
    for (int ch : stops) {
        auto it = s->live.find(ch);
        if (it != s->live.end()) it->second.on = false;
    }
    bool started = false;
    for (auto& [ch, loop] : loops) {
        if (!loop) continue;
        Flow& f = s->live[ch];
        f.on = true;
        f.loop = loop;
        f.index = 0;
        f.channel = uint8_t(ch);
        f.stream = starts[ch] ? 1 : 0;
        f.fresh = true;
        if (f.rng == 1) f.rng = (m_rng ^ uint32_t(ch * 2654435761u)) | 1;
        started = true;
    }
    if (started && m_settings.first_frame_at_once) {
        std::lock_guard<std::mutex> pl(m_pump_mu);
        m_tick_now = true;
        m_pump_cv.notify_all();
    }
}

void Device::handle_search(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const int channel = h[8];
    const CivilTime from{get_le16(h.data() + 9), h[11], h[12], h[13], h[14], h[15]};
    const int64_t from_s = to_seconds(from);
    std::optional<int64_t> to_s;
    if (p.payload.size() == 7) {
        const auto& e = p.payload;
        to_s = to_seconds(CivilTime{get_le16(e.data()), e[2], e[3], e[4], e[5], e[6]});
    }
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> found;
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (!session_of(c)) return;
        const auto& recs = m_settings.recordings;
        for (size_t i = 0; i < recs.size(); ++i) {
            const auto& r = recs[i];
            const int64_t rs = to_seconds(r.start), re = to_seconds(r.end);
            if (r.channel != channel || re <= from_s) continue;
            if (to_s && rs >= *to_s) continue;
            found.emplace_back(rs, dir_info(r, uint32_t(i + 1), m_settings.file_bytes_per_second));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (found.size() > size_t(m_settings.page_size)) found.resize(size_t(m_settings.page_size));
    std::vector<uint8_t> payload;
    for (auto& [t, d] : found) payload.insert(payload.end(), d.begin(), d.end());
    Header a = make_header(cmd::kRecordList);
    a[8] = uint8_t(channel);
    send_answer(c, packet_bytes(a, payload));
}

void Device::handle_file(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const uint8_t code = p.code();
    if (code == cmd::kPlayFile || code == cmd::kDownloadFile) {
        const uint32_t id = get_le32(h.data() + 17);
        Recording rec;
        bool found = false;
        {
            std::lock_guard<std::mutex> l(m_mu);
            const auto& recs = m_settings.recordings;
            if (id >= 1 && id <= recs.size()) {
                rec = recs[id - 1];
                const CivilTime asked{get_le16(h.data() + 9), h[11], h[12], h[13], h[14], h[15]};
                found = rec.channel == h[8] && to_seconds(asked) == to_seconds(rec.start) &&
                        get_le32(h.data() + 28) == pack_date(rec.end);
            }
        }
        if (!found) {
            protocol_error("request for an unknown recorded file");
            return;
        }
        auto loop = loop_for(-rec.channel, 0);
        if (!loop) return;
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        FileJob& j = s->file;
        std::vector<uint8_t> carry = std::move(j.flow.carry);
        j = FileJob{};
        j.flow.carry = std::move(carry);
        j.active = true;
        j.download = code == cmd::kDownloadFile;
        j.start_s = to_seconds(rec.start);
        j.duration_s = std::max<int64_t>(1, to_seconds(rec.end) - j.start_s);
        j.flow.on = true;
        j.flow.loop = loop;
        j.flow.channel = uint8_t(rec.channel);
        j.flow.rng = m_rng | 1;
        const int64_t frames = j.duration_s * m_settings.fps;
        j.frames_left = frames;
        j.step = 1.0 / m_settings.fps;
        if (j.download && m_settings.download_max_frames > 0 && frames > m_settings.download_max_frames) {
            j.frames_left = m_settings.download_max_frames;
            j.step = double(j.duration_s) / double(j.frames_left);
        }
        return;
    }
    std::lock_guard<std::mutex> l(m_mu);
    auto s = session_of(c);
    if (!s) return;
    FileJob& j = s->file;
    if (code == cmd::kStopFile) {
        j.active = false;
        j.flow.on = false;
    } else if (code == cmd::kPauseFile) {
        j.paused = h[1] == 0;
    } else if (code == cmd::kSeekFile && j.active && !j.download) {
        const double offset = double(get_le32(h.data() + 16)) / double(std::max<uint32_t>(1, m_settings.file_bytes_per_second));
        j.t = std::clamp(offset, 0.0, double(j.duration_s));
        j.flow.index = 0; // the new position starts with a key frame
        j.finished = false;
        j.flow.on = true;
    }
}

void Device::handle_talk(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    if (p.code() == cmd::kTalkAnswer) { // the phone's device-audio switch
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        s->device_audio.on = h[12] == 1;
        s->device_audio.channel = 0;
        if (s->device_audio.rng == 1) s->device_audio.rng = m_rng | 1;
        return;
    }
    if (!p.payload.empty()) { // one talk frame
        TalkFrame t;
        t.bytes = p.payload;
        const auto& b = p.payload;
        const size_t n = b.size();
        if (n >= 32 && memcmp(b.data(), "QXAV", 4) == 0 && b[4] == kFrameAudio && get_le32(&b[12]) == n &&
            memcmp(&b[n - 8], "qxav", 4) == 0 && get_le32(&b[n - 4]) == n) {
            unsigned sum = 0;
            for (int i = 0; i < 23; ++i) sum += b[size_t(i)];
            const size_t ext = b[22];
            bool audio_tag = false;
            std::optional<uint32_t> crc;
            if (24 + ext + 8 <= n) {
                for (size_t k = 0; k + 4 <= ext;) {
                    const uint8_t tag = b[24 + k];
                    if (tag == 0x83) {
                        audio_tag = b[24 + k + 2] == kAudioALaw && b[24 + k + 3] == kAudio8kHz;
                        k += 4;
                    } else if (tag == 0x88 && k + 8 <= ext) {
                        if (b[24 + k + 7] == 2) crc = get_le32(&b[24 + k + 1]);
                        k += 8;
                    } else if (tag == 0x80 || tag == 0x81) {
                        k += 4;
                    } else if (tag == 0x82) {
                        k += 8;
                    } else {
                        break;
                    }
                }
                t.well_formed = uint8_t(sum) == b[23] && audio_tag;
                const size_t pay = n - 32 - ext;
                t.crc_ok = crc && *crc == crc32_ieee(&b[24 + ext], pay);
            }
        }
        {
            std::lock_guard<std::mutex> l(m_mu);
            auto s = session_of(c);
            t.during_talk = s && s->talk_open;
        }
        {
            std::lock_guard<std::mutex> l(m_rec_mu);
            if (m_talk.size() >= m_settings.max_recorded)
                m_talk.erase(m_talk.begin(), m_talk.begin() + ptrdiff_t(m_talk.size() / 2));
            m_talk.push_back(std::move(t));
        }
        m_rec_cv.notify_all();
        return;
    }
    bool accept = false;
    {
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        if (h[8] == 2) {
            accept = !m_settings.refuse_talk;
            s->talk_open = accept;
        } else if (h[8] == 3) {
            s->talk_open = false;
            accept = true;
        } else {
            return;
        }
    }
    Header a = make_header(cmd::kTalkAnswer);
    a[8] = accept ? 1 : 0;
    send_answer(c, packet_bytes(a));
}

std::vector<uint8_t> Device::config_set(uint8_t type, uint8_t sub) {
    // m_mu held by the caller
    const std::string key = std::to_string(type) + "/" + std::to_string(sub);
    auto it = m_configs.find(key);
    if (it != m_configs.end()) return it->second;
    const size_t chans = size_t(m_settings.channels);
    std::vector<uint8_t> set;
    if (type == 127) {
        set.assign(chans * kCaptureRecord, 0);
        for (size_t i = 0; i < chans; ++i) {
            uint8_t* r = &set[i * kCaptureRecord];
            for (size_t k = 0; k < kCaptureRecord; ++k) r[k] = uint8_t(0x40 + (k * 7 + i) % 61);
            r[12] = (i % 2 == 0) ? 0x03 : 0x01; // main-stream audio on for odd channels (1, 3, ...)
            r[36] = 0x00;
        }
    } else if (auto lay = event_layout(sub, m_settings.channels)) {
        set.assign(chans * lay->size, 0);
        for (size_t i = 0; i < chans; ++i) {
            uint8_t* r = &set[i * lay->size];
            for (size_t k = 0; k < lay->size; ++k) r[k] = uint8_t((k + i + sub) % 251);
            put_le32(r + lay->offset, (i % 2 == 0) ? 1u : 0u);
        }
    }
    m_configs[key] = set;
    return set;
}

void Device::handle_config(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    switch (p.code()) {
    case cmd::kAttributeQuery: {
        Header a = make_header(cmd::kAttributeAnswer);
        a[8] = h[8];
        if (h[8] == 8) {
            const std::string& v = m_settings.version_text;
            send_answer(c, packet_bytes(a, std::vector<uint8_t>(v.begin(), v.end())));
        } else if (h[8] == 1) {
            std::vector<uint8_t> attr(32, 0);
            attr[0] = 4;
            attr[1] = 0;
            attr[2] = uint8_t(m_settings.channels);
            attr[3] = m_settings.audio_in_caps;
            attr[4] = m_settings.alarm_in_caps;
            attr[5] = 1;
            attr[7] = 1;
            attr[8] = 1;
            put_le16(&attr[12], uint16_t(m_settings.build_date.year));
            attr[14] = uint8_t(m_settings.build_date.month);
            attr[15] = uint8_t(m_settings.build_date.day);
            send_answer(c, packet_bytes(a, attr));
        }
        break;
    }
    case cmd::kConfigQuery:
    case cmd::kConfigWrite: {
        if (memcmp(h.data() + 8, "config", 6) != 0) {
            protocol_error("configuration request without its marker");
            break;
        }
        const uint8_t type = h[16], sub = h[24];
        const bool known = (type == 127 && sub == 0) || (type == 124 && event_layout(sub, 1));
        if (!known) break;
        Header a = make_header(p.code() == cmd::kConfigQuery ? cmd::kConfigRecord : cmd::kConfigWrite);
        std::copy(h.begin() + 8, h.begin() + 14, a.begin() + 8);
        a[16] = type;
        a[24] = sub;
        std::vector<uint8_t> payload;
        {
            std::lock_guard<std::mutex> l(m_mu);
            auto current = config_set(type, sub);
            if (p.code() == cmd::kConfigQuery) {
                payload = std::move(current);
            } else {
                if (p.payload.size() != current.size()) {
                    protocol_error("configuration write of the wrong size");
                    break;
                }
                m_configs[std::to_string(type) + "/" + std::to_string(sub)] = p.payload;
            }
        }
        send_answer(c, packet_bytes(a, payload));
        break;
    }
    case cmd::kSetDate: {
        if (h[8] != 1) break;
        CivilTime t{2000 + h[16], h[17], h[18], h[19], h[20], h[21]};
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
            t.second > 59) {
            protocol_error("bad date");
            break;
        }
        std::lock_guard<std::mutex> l(m_mu);
        m_clock = t;
        m_clock_offset = to_seconds(t) - to_seconds(local_now());
        break;
    }
    default: break;
    }
}

void Device::handle_json(const std::shared_ptr<Conn>& c, const Packet& p) {
    using nlohmann::json;
    const uint32_t seq = get_le32(p.header.data() + 8);
    Header a = make_header(cmd::kJson);
    put_le32(a.data() + 8, seq);
    std::string text(p.payload.begin(), p.payload.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    json req = json::parse(text, nullptr, false);
    std::string name, op;
    if (req.is_object() && req.contains("Request") && req["Request"].is_object()) {
        const auto& r = req["Request"];
        if (r.contains("Name") && r["Name"].is_string()) name = r["Name"].get<std::string>();
        if (r.contains("OperateType") && r["OperateType"].is_string()) op = r["OperateType"].get<std::string>();
    }
    auto reply_json = [&](const json& j) {
        const std::string out = j.dump(4, ' ', false, json::error_handler_t::replace);
        send_answer(c, packet_bytes(a, std::vector<uint8_t>(out.begin(), out.end())));
    };
    auto reply_ack = [&] { send_answer(c, packet_bytes(a)); };
    auto int_of = [](const json& j, const char* key) -> int {
        if (!j.is_object() || !j.contains(key)) return 0;
        const auto& v = j[key];
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_integer()) return int(std::clamp<int64_t>(v.get<int64_t>(), -1000000, 1000000));
        if (v.is_number()) return int(v.get<double>());
        return 0;
    };
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (m_faults.silent_json.count(name + "/" + op)) return;
    }
    const json echo = {{"Name", name}, {"OperateType", op}};
    const int chans = m_settings.channels;
    if (name == "DEVICE_ENABLE" && op == "GetConfig") {
        json mask = json::array({m_settings.zero_ability ? 2048 : 0, 0, 0, m_settings.push_ability ? 32 : 0});
        reply_json({{"Request", echo}, {"dwEnMask", mask}});
    } else if (name == "PUSH_CFG" && op == "GetConfig") {
        bool on;
        {
            std::lock_guard<std::mutex> l(m_mu);
            on = m_push_enabled;
        }
        reply_json({{"Request", echo}, {"nEnable", on ? 1 : 0}});
    } else if (name == "PUSH_CFG" && op == "SetConfig") {
        {
            std::lock_guard<std::mutex> l(m_mu);
            m_push_enabled = int_of(req, "nEnable") != 0;
        }
        reply_ack();
    } else if (name == "CLOUD_STORAGE_ALARM" && op == "GetConfig") {
        json detect = json::array();
        {
            std::lock_guard<std::mutex> l(m_mu);
            for (int i = 0; i < chans; ++i) {
                const auto& e = m_cloud[size_t(i)];
                detect.push_back({{"bMDCloud", e[0]}, {"bVLCloud", e[1]}, {"bVMCloud", e[2]}, {"bLACloud", e[3]}});
            }
        }
        reply_json({{"Request", echo}, {"nChannel", chans}, {"nSize", 0}, {"detect", detect}});
    } else if (name == "CLOUD_STORAGE_ALARM" && op == "SetConfig") {
        const int n = std::min(int_of(req, "nChannel"), chans);
        if (req.contains("detect") && req["detect"].is_array()) {
            const auto& d = req["detect"];
            std::lock_guard<std::mutex> l(m_mu);
            for (int i = 0; i < n && size_t(i) < d.size(); ++i)
                m_cloud[size_t(i)] = {int_of(d[size_t(i)], "bMDCloud"), int_of(d[size_t(i)], "bVLCloud"),
                                      int_of(d[size_t(i)], "bVMCloud"), int_of(d[size_t(i)], "bLACloud")};
        }
        reply_ack();
    } else {
        protocol_error("unknown JSON request");
        reply_json({{"Response", {{"Name", name}, {"Result", -1}}}});
    }
}

void Device::handle_lan() {
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(m_udp_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n != 32 || buf[0] != 0xA3 || buf[1] != 0x01 || buf[16] != 0x02) return;
    std::vector<uint8_t> ans(128, 0);
    ans[0] = 0xA3;
    ans[1] = 0x02;
    ans[2] = uint8_t(m_settings.channels);
    ans[3] = m_settings.device_type;
    const char name[] = "DEVSIM";
    memcpy(&ans[4], name, sizeof name - 1);
    memcpy(&ans[36], m_settings.bind_address.c_str(), std::min<size_t>(15, m_settings.bind_address.size()));
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, uint8_t(m_port >> 8), uint8_t(m_port)};
    memcpy(&ans[52], mac, 6);
    put_le16(&ans[98], m_port);
    memcpy(&ans[100], m_settings.version_text.c_str(), std::min<size_t>(27, m_settings.version_text.size()));
    sendto(m_udp_fd, ans.data(), ans.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fl);
}

// ---------------------------------------------------------------------------------------------
// Media

void Device::pump_loop() {
    const int interval_ms = m_settings.tick_ms > 0 ? m_settings.tick_ms : 1000 / m_settings.fps;
    const auto interval = std::chrono::milliseconds(std::max(1, interval_ms));
    auto next = Clock::now();
    int64_t tick = 0;
    std::unique_lock<std::mutex> l(m_pump_mu);
    while (m_running) {
        l.unlock();
        if (!m_stall) media_tick(tick++);
        l.lock();
        next += interval;
        const auto now = Clock::now();
        if (now > next + 5 * interval) next = now;
        while (m_pump_cv.wait_until(l, next, [&] { return !m_running || m_tick_now; }) && m_running) {
            // A live start: one extra tick now, the clock keeps its beat.
            m_tick_now = false;
            l.unlock();
            if (!m_stall) media_tick(tick++);
            l.lock();
        }
    }
}

void Device::media_tick(int64_t /*tick*/) {
    struct Out {
        std::shared_ptr<Conn> conn;
        std::vector<uint8_t> bytes;
    };
    std::vector<Out> outs;
    auto out_for = [&](const std::shared_ptr<Conn>& c) -> std::vector<uint8_t>& {
        for (auto& o : outs)
            if (o.conn == c) return o.bytes;
        outs.push_back({c, {}});
        return outs.back().bytes;
    };
    Faults faults;
    {
        std::lock_guard<std::mutex> l(m_mu);
        faults = m_faults;
    }
    const size_t limit = m_settings.send_queue_limit;
    const auto& tone = tone_block();
    const int fps = m_settings.fps;

    // One video frame (and its audio) of a flow into data.
    auto video_frame = [&](Flow& f, uint32_t date, bool with_audio, std::vector<uint8_t>& data) {
        const auto& loop = *f.loop;
        const size_t i = f.index % loop.units.size();
        FrameSpec spec;
        spec.type = loop.key[i] ? kFrameVideoI : kFrameVideoP;
        spec.channel = f.channel;
        spec.sequence = ++f.sequence;
        spec.date = date;
        spec.tags = m_settings.wide_size_tag ? video_tags_wide(loop.width, loop.height, loop.fps)
                                             : video_tags(loop.width, loop.height, loop.fps);
        spec.crc_tag = faults.crc_tags;
        append_frame(data, spec, loop.units[i].data(), loop.units[i].size());
        f.index = (i + 1) % loop.units.size();
        if (with_audio) {
            FrameSpec a;
            a.type = kFrameAudio;
            a.channel = f.channel;
            a.sequence = ++f.sequence;
            a.date = date;
            a.tags = audio_tags();
            a.crc_tag = faults.crc_tags;
            append_frame(data, a, tone.data(), tone.size());
        }
        if (faults.garbage_in_streams) data.insert(data.end(), 37, 0xA5);
    };
    auto emit = [&](Flow& f, std::vector<uint8_t>& data, uint8_t code, const std::shared_ptr<Conn>& c, bool flush) {
        if (f.carry.empty() && data.empty()) return;
        std::vector<uint8_t> all = std::move(f.carry);
        all.insert(all.end(), data.begin(), data.end());
        packetize(out_for(c), all, code, f.channel, flush, m_settings.max_piece, f.rng);
        f.carry = std::move(all);
    };

    {
        std::lock_guard<std::mutex> l(m_mu);
        const uint32_t now_date = pack_date(local_now(m_clock_offset));
        for (auto& sp : m_sessions) {
            Session& s = *sp;
            auto control = s.control.lock();
            if (!control || control->closed) continue;
            const bool single = m_settings.single_connection;
            auto aux = single ? control : s.aux.lock();
            if (aux && aux->closed) aux.reset();

            for (auto& [ch, f] : s.live) {
                std::shared_ptr<Conn> c = control;
                if (!single) {
                    auto it = s.live_conns.find(ch);
                    c = it == s.live_conns.end() ? nullptr : it->second.lock();
                }
                if (!c || c->closed) continue;
                std::vector<uint8_t> data;
                if (f.on && f.loop && c->queued_bytes() < limit) video_frame(f, now_date, m_settings.audio, data);
                // A stream's first frame is sent whole; later ones may hold their tail back a tick.
                const bool whole = f.fresh && !data.empty();
                emit(f, data, cmd::kLiveData, c, !f.on || whole);
                if (whole) f.fresh = false;
            }
            if (aux) {
                if (s.zero.on || !s.zero.carry.empty()) {
                    std::vector<uint8_t> data;
                    if (s.zero.on && s.zero.loop && aux->queued_bytes() < limit)
                        video_frame(s.zero, now_date, false, data);
                    emit(s.zero, data, cmd::kLiveData, aux, !s.zero.on);
                }
                if (s.device_audio.on || !s.device_audio.carry.empty()) {
                    std::vector<uint8_t> data;
                    if (s.device_audio.on) {
                        FrameSpec a;
                        a.type = kFrameAudio;
                        a.sequence = ++s.device_audio.sequence;
                        a.date = now_date;
                        a.tags = audio_tags();
                        a.crc_tag = faults.crc_tags;
                        append_frame(data, a, tone.data(), tone.size());
                    }
                    emit(s.device_audio, data, cmd::kTalk, aux, !s.device_audio.on);
                }
                FileJob& j = s.file;
                if (j.active && !j.finished && !j.paused && j.flow.loop) {
                    std::vector<uint8_t> data;
                    if (j.download) {
                        int made = 0;
                        while (j.frames_left > 0 && made < 256 && aux->queued_bytes() + data.size() < limit) {
                            if (faults.download_stall_after > 0 && j.sent >= faults.download_stall_after) break;
                            ++j.sent;
                            const uint32_t date = pack_date(from_seconds(j.start_s + int64_t(j.t)));
                            video_frame(j.flow, date, false, data);
                            j.t = std::min(j.t + j.step, double(j.duration_s));
                            --j.frames_left;
                            ++made;
                        }
                        const bool end = j.frames_left <= 0;
                        emit(j.flow, data, cmd::kFileData, aux, end);
                        if (end) {
                            Header h = make_header(cmd::kFileData);
                            h[15] = 0x12;
                            append_packet(out_for(aux), h, nullptr, 0);
                            j.finished = true;
                        }
                    } else {
                        j.credit += m_settings.playback_speed;
                        int made = 0;
                        while (j.credit >= 1.0 && made < 50 && aux->queued_bytes() + data.size() < limit) {
                            j.credit -= 1.0;
                            if (j.t >= double(j.duration_s)) {
                                j.finished = true;
                                break;
                            }
                            const uint32_t date = pack_date(from_seconds(j.start_s + int64_t(j.t)));
                            video_frame(j.flow, date, m_settings.audio, data);
                            j.t += 1.0 / fps;
                            ++made;
                        }
                        if (j.credit > 4) j.credit = 4;
                        emit(j.flow, data, cmd::kFileData, aux, j.finished);
                    }
                } else if (!j.flow.carry.empty() && (!j.active || j.finished)) {
                    std::vector<uint8_t> none;
                    emit(j.flow, none, cmd::kFileData, aux, true);
                }
            }
        }
    }
    for (auto& o : outs) o.conn->enqueue(std::move(o.bytes));
}

} // namespace devsim
