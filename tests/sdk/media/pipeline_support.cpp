/*
 * Test helpers: a fake clock plus builders of media frame bytes. The clock keeps a separate time
 * for each thread, starting at 100 s. That time advances on every reading and by every sleep, and
 * each thread's sleeps are recorded. A sleeping thread can be parked in sleep, either all threads
 * under hold or chosen ones under holdThread, until release or releaseThread. Tests call hold,
 * wait with waitHeld until enough threads are parked, feed input, then release. wait_until polls a
 * condition against a real deadline.
 */
#include "pipeline_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/base/ByteOrder.h"

double FakeClock::now() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A thread's first reading creates its entry at 100.0. Each reading returns the time and then
    // adds m_tick, so with a tick of 0.001 two readings give 100.0 and 100.001.
    auto it = m_time.try_emplace(std::this_thread::get_id(), 100.0).first;
    double t = it->second;
    it->second += m_tick;
    return t;
}

void FakeClock::setTickPerNow(double seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tick = seconds;
}

void FakeClock::sleep(double seconds) {
    {
        std::unique_lock<std::mutex> lk(m_lock);
        auto id = std::this_thread::get_id();
        m_sleeps[id].push_back(seconds);
        auto it = m_time.try_emplace(id, 100.0).first;
        // A sleep of zero or less is still recorded and still parks, but does not move the
        // thread's time.
        if (seconds > 0) it->second += seconds;
        ++m_held;
        m_heldThreads.insert(id);
        m_cv.notify_all();
        // The thread stays parked while either the global hold or its own hold is set. m_held and
        // m_heldThreads are what waitHeld and waitThreadHeld watch.
        m_cv.wait(lk, [this, id] { return !m_hold && m_holdThreads.count(id) == 0; });
        m_heldThreads.erase(id);
        --m_held;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

void FakeClock::hold() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = true;
}

bool FakeClock::waitHeld(int n) {
    std::unique_lock<std::mutex> lk(m_lock);
    // Returns false if fewer than n threads are parked within 10 real seconds.
    return m_cv.wait_for(lk, std::chrono::seconds(10), [&] { return m_held >= n; });
}

void FakeClock::release() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = false;
    }
    m_cv.notify_all();
}

std::vector<std::thread::id> FakeClock::sleepers() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::thread::id> ids;
    for (const auto& [id, sleeps] : m_sleeps) ids.push_back(id);
    return ids;
}

void FakeClock::holdThread(std::thread::id id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdThreads.insert(id);
}

bool FakeClock::waitThreadHeld(std::thread::id id) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_cv.wait_for(lk, std::chrono::seconds(10), [&] { return m_heldThreads.count(id) != 0; });
}

void FakeClock::releaseThread(std::thread::id id) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_holdThreads.erase(id);
    }
    m_cv.notify_all();
}

std::vector<double> FakeClock::sleepsOf(std::thread::id id) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps[id];
}

std::vector<double> FakeClock::pacingSleepsOf(std::thread::id id) {
    auto all = sleepsOf(id);
    std::vector<double> out;
    for (double s : all)
        if (std::fabs(s - 0.1) > 1e-9) out.push_back(s);
    return out;
}

bool wait_until(const std::function<bool()>& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The condition is checked once more after the deadline, so one that turns true just then
    // still counts.
    return pred();
}

Bytes media_frame(uint8_t type, const Bytes& ext, const Bytes& payload, uint32_t date) {
    // The frame has a 24-byte header, then the tags, the payload and an 8-byte trailer. With 8
    // bytes of tags and 100 of payload, total is 140 and the trailer starts at 132.
    uint32_t total = uint32_t(24 + ext.size() + payload.size() + 8);
    Bytes f(total, 0);
    std::memcpy(f.data(), "QXAV", 4);
    f[4] = type;
    kry::put_le32(&f[12], total);
    kry::put_le32(&f[16], date);
    f[22] = uint8_t(ext.size());
    std::copy(ext.begin(), ext.end(), f.begin() + 24);
    std::copy(payload.begin(), payload.end(), f.begin() + 24 + long(ext.size()));
    std::memcpy(&f[total - 8], "qxav", 4);
    kry::put_le32(&f[total - 4], total);
    return f;
}

Bytes video_tags(int width, int height, int fps) {
    // Width and height are stored divided by 8, so 32 is written as 4.
    return {0x80, 0, uint8_t(width / 8), uint8_t(height / 8), 0x81, 0, 0, uint8_t(fps)};
}

Bytes audio_tags() { return {0x83, 1, 14, 2}; }

uint32_t date_word(int year, int month, int day, int hour, int minute, int second) {
    // Fields are packed as year minus 2000 from bit 26 up, month from bit 22, day from 17, hour
    // from 12, minute from 6, and second in the low bits.
    return (uint32_t(year - 2000) << 26) | (uint32_t(month) << 22) | (uint32_t(day) << 17) | (uint32_t(hour) << 12) |
           (uint32_t(minute) << 6) | uint32_t(second);
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
