// Test support for the paced pipeline objects: a fake clock with one virtual timeline per thread,
// a recorder of delegate calls, and builders of media frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sdk/media/MediaClock.h"

using Bytes = std::vector<uint8_t>;

// Every thread sees its own virtual time, which only its own sleeps advance; decoding takes no
// virtual time. While held, sleeps block (so a test can fill a queue before a worker looks).
class FakeClock : public MediaClock {
public:
    double now() override;
    void sleep(double seconds) override;
    void hold();
    void release();
    // Waits (real time) until n threads are blocked in a held sleep: the workers are idle and a
    // test can fill their queues before any of them looks again.
    bool waitHeld(int n);
    // Every now() call advances the calling thread's time by this much (work that takes time).
    void setTickPerNow(double seconds);
    // Sleeps of one thread, in order.
    std::vector<double> sleepsOf(std::thread::id id);
    // Sleeps of one thread other than the idle poll of 0.1 s.
    std::vector<double> pacingSleepsOf(std::thread::id id);
    // Threads that have slept so far.
    std::vector<std::thread::id> sleepers();
    // Holds only the sleeps of one thread (as hold() does for all), and waits (real time) until
    // it is blocked in one.
    void holdThread(std::thread::id id);
    bool waitThreadHeld(std::thread::id id);
    void releaseThread(std::thread::id id);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_hold = false;
    double m_tick = 0;
    int m_held = 0;
    std::set<std::thread::id> m_holdThreads;
    std::set<std::thread::id> m_heldThreads;
    std::map<std::thread::id, double> m_time;
    std::map<std::thread::id, std::vector<double>> m_sleeps;
};

// Waits (real time, up to `seconds`) until pred holds; answers whether it did.
bool wait_until(const std::function<bool()>& pred, double seconds = 10);

// One "QXAV" frame built byte by byte.
Bytes media_frame(uint8_t type, const Bytes& ext, const Bytes& payload, uint32_t date = 0);
// Tags of a video I-frame: 0x80 picture size then 0x81 frame rate.
Bytes video_tags(int width, int height, int fps);
// Tag of a G.711 A-law audio frame at 8000 Hz.
Bytes audio_tags();
// The frame date word of the given fields.
uint32_t date_word(int year, int month, int day, int hour, int minute, int second);
Bytes join(const std::vector<Bytes>& parts);
