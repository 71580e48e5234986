// ReplaySession: one RTSP replay session of a recorder's recording (ONVIF streaming, replay): the
// replay address (GetReplayUri) is DESCRIBEd and SETUP with RTP over the RTSP connection (TCP),
// and PLAYed with "Require: onvif-replay" from a moment ("Range: clock=...Z-"); "Rate-Control: no"
// asks for the data as fast as the recorder sends it (a download). Its H.264 access units come out
// with the moment each was recorded: the NTP time of the replay header extension (0xABAC) when the
// recorder sends one, else the moment played from plus the RTP timestamps' count since the first.
//
// libavformat's RTSP demuxer can't send these headers, so the few requests go through an
// RtspConnection (digest or basic authentication, as the recorder asks): the session is small (one
// video track, TCP only) and bounded in all it reads: a response as RtspConnection bounds it, an
// interleaved packet (64 KiB), an access unit (kMaxPacket), the SDP's parameter sets (kMaxExtradata).
// What goes back into a request (the base and control addresses, the session id) is checked whole:
// an answer whose value holds a blank, a line break or another control byte is refused.
//
// Threads as RtspSession: everything runs on the session's own thread; stop() returns at once (a
// callback running on another thread is waited for), and the thread ends the session by itself
// (a TEARDOWN, not waited for). setPaused stops reading, which holds the recorder back through
// TCP's own flow control.
#pragma once

#include "sdk/camera/StreamAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camera {

struct ReplayOptions {
    StreamAddress address;      // rtsp:// (no credentials of its own)
    std::string user, password; // never logged
    std::chrono::system_clock::time_point from; // the moment to play from (UTC)
    bool rateControl = true;    // false: as fast as the recorder sends (Rate-Control: no)
    std::chrono::milliseconds openTimeout{8000};  // connect to the PLAY's answer
    std::chrono::milliseconds stallTimeout{5000}; // playing: no packet for this long ends it
};

struct ReplayFrame {
    const uint8_t* data = nullptr; // Annex B (start codes)
    size_t size = 0;
    bool key = false;              // holds an IDR picture
    std::chrono::system_clock::time_point time; // when it was recorded
};

class ReplaySession : public std::enable_shared_from_this<ReplaySession> {
public:
    struct Callbacks {
        // Once: 1 with the SDP's parameter sets (Annex B, maybe empty) and frame rate (0: none
        // given), or a result code.
        std::function<void(int code, const std::vector<uint8_t>& parameterSets, double frameRate)> opened;
        // Each access unit (the session's thread).
        std::function<void(const ReplayFrame& frame)> frame;
        // Once, when a session that opened ends by itself (the recorder closed, went silent): a code.
        std::function<void(int code)> ended;
    };

    static std::shared_ptr<ReplaySession> start(ReplayOptions options, Callbacks callbacks);
    ~ReplaySession();

    // No callback starts once this returns (one running on another thread is waited for).
    void stop();
    void setPaused(bool paused) { m_paused = paused; }
    uint64_t bytes() const { return m_bytes.load(); }

    // ---- The pieces, for tests ----
    // "20261214T080512.300Z".
    static std::string clockText(std::chrono::system_clock::time_point t);
    // The SDP's first H.264 video track: its control, parameter sets and frame rate (a=framerate,
    // 0 when none or out of 1..120); false when it has none.
    struct VideoTrack {
        std::string control;
        std::vector<uint8_t> parameterSets;
        double frameRate = 0;
    };
    static bool videoTrackOf(const std::string& sdp, VideoTrack& out);
    // Appends the NAL units of one RTP payload of H.264 (single unit, STAP-A, FU-A) to `unit` in
    // Annex B; false for a payload that can't be read (the access unit is then dropped).
    static bool depacketize(const uint8_t* payload, size_t len, std::vector<uint8_t>& unit, bool& inFragment);

private:
    ReplaySession(ReplayOptions options, Callbacks callbacks);
    void run();
    template <class F> void withCallbacks(F&& f);

    const ReplayOptions m_options;
    std::mutex m_callLock;
    std::condition_variable m_callIdle;
    Callbacks m_callbacks;
    int m_inCall = 0;
    std::thread::id m_thread;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_paused{false};
    std::atomic<uint64_t> m_bytes{0};
};

} // namespace camera
