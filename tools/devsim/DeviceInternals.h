// What devsim::Device's sources share: a connection, a media flow, a playback or download, a
// login's session, and the packet helpers. Internal to the device's own sources.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"

namespace devsim {

using Clock = std::chrono::steady_clock;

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
    std::shared_ptr<StampedEncoder> stamped; // Settings::stamp_pictures: made at the first frame
    std::vector<uint8_t> held;  // Settings::bunch_frames: frames held back
    int held_frames = 0;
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

// One packet: the header, then the payload.
std::vector<uint8_t> packet_bytes(const Header& h, const std::vector<uint8_t>& payload = {});

// A date and time as requests carry it: 16-bit year, month, day, hour, minute, second (7 bytes).
CivilTime civil_time_at(const uint8_t* p);

// The next number of a cheap pseudo-random sequence (state s, never left at 0).
inline uint32_t xorshift(uint32_t& s) {
    if (s == 0) s = 1;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Keeps a record bounded: once it holds max entries, the older half goes.
template <class T>
void keep_bounded(std::vector<T>& v, size_t max) {
    if (v.size() >= max) v.erase(v.begin(), v.begin() + ptrdiff_t(v.size() / 2));
}

} // namespace devsim
