// What tests see of the device and how they steer it: the record of requests, the state queries,
// pushed bytes and dropped connections, and settings changed while it runs.
#include "tools/devsim/Device.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

#include "tools/devsim/DeviceInternals.h"

namespace devsim {

using kry::put_le32;

// Keeps a copy of each request and wakes waiters. Trimming runs before the append: with max 1000,
// a record at 1000 drops 500 and then holds 501.
void Device::record(const std::shared_ptr<Conn>& c, const Packet& p) {
    Command cmd;
    cmd.connection = c->id;
    cmd.role = c->role;
    cmd.code = p.code();
    cmd.header = p.header;
    cmd.payload = p.payload;
    {
        std::lock_guard<std::mutex> l(m_rec_mu);
        keep_bounded(m_commands, m_settings.max_recorded);
        m_commands.push_back(std::move(cmd));
    }
    m_rec_cv.notify_all();
}

// Counts every protocol error but keeps only the latest text.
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

// Waits on the m_handled counts rather than the record, so trimming the record never lowers a
// count. Returns false if n is not reached before the timeout.
bool Device::wait_for_command(uint8_t code, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(m_rec_mu);
    return m_rec_cv.wait_for(l, timeout, [&] {
        auto it = m_handled.find(code);
        return it != m_handled.end() && it->second >= n;
    });
}

// Clears the record, the handled counts and the talk frames. The protocol error count and text are
// kept.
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

// Counts only connections not yet closed.
size_t Device::connections() const {
    std::lock_guard<std::mutex> l(m_mu);
    return size_t(std::count_if(m_conns.begin(), m_conns.end(), [](auto& c) { return !c->closed; }));
}

// Merges the live streams of every session by channel. If two sessions run the same channel, the
// later session's stream is reported.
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

// Reports the parameters of the first session with the mosaic on.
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

// Returns a snapshot, so callers enqueue or close after m_mu is released.
std::vector<std::shared_ptr<Device::Conn>> Device::open_conns(Role role) const {
    std::lock_guard<std::mutex> l(m_mu);
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& c : m_conns)
        if (!c->closed && c->role == role) out.push_back(c);
    return out;
}

// Returns how many connections were targeted. enqueue itself drops empty bytes and closed
// connections.
int Device::push_raw(Role role, const std::vector<uint8_t>& bytes) {
    const auto targets = open_conns(role);
    for (auto& c : targets) c->enqueue(bytes);
    return int(targets.size());
}

// The fixed seed makes every call send the same bytes for a given n.
int Device::send_garbage(Role role, size_t n) {
    std::vector<uint8_t> junk(n);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : junk) b = uint8_t(xorshift(x));
    return push_raw(role, junk);
}

// The header declares declared_payload bytes while actual_payload bytes of 0x5a follow, so the two
// can differ.
int Device::send_oversize(Role role, uint32_t declared_payload, size_t actual_payload) {
    Header h = make_header(cmd::kLiveData, declared_payload);
    std::vector<uint8_t> bytes(kHeaderSize + actual_payload, 0x5a);
    memcpy(bytes.data(), h.data(), kHeaderSize);
    return push_raw(role, bytes);
}

int Device::drop_connections(Role role) {
    const auto targets = open_conns(role);
    for (auto& c : targets) close_conn(c);
    return int(targets.size());
}

void Device::set_stall(bool stalled) { m_stall = stalled; }

Faults Device::current_faults() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_faults;
}

// split_answers_ms is also copied into m_split_ms.
void Device::set_faults(const Faults& faults) {
    std::lock_guard<std::mutex> l(m_mu);
    m_faults = faults;
    m_split_ms = faults.split_answers_ms;
}

void Device::set_recordings(const std::vector<Recording>& recordings) {
    std::lock_guard<std::mutex> l(m_mu);
    m_settings.recordings = recordings;
}

// Read under m_mu at the start of the next login request.
void Device::set_force_login(std::optional<LoginAnswer> answer) {
    std::lock_guard<std::mutex> l(m_mu);
    m_settings.force_login = answer;
}

} // namespace devsim
