// BackChannel: talk to a camera over its audio back channel (ONVIF streaming): the profile's stream
// address is DESCRIBEd with "Require: www.onvif.org/ver20/backchannel", the SDP's sendonly audio
// track (G.711 mu-law or A-law at 8000 Hz) is SETUP with RTP inside the RTSP connection (TCP), and
// after the PLAY the microphone's sound goes to the camera as RTP packets of 40 ms (320 samples)
// in interleaved frames (numbered from the PLAY's RTP-Info for the track when it gives them, as
// some cameras drop what they take for older packets); stop sends the TEARDOWN. libavformat's RTSP demuxer plays but sends
// nothing, so the few requests go through an RtspConnection; authentication is digest when the camera
// offers it (MD5, with or without qop=auth), basic only when it offers nothing else. An rtsps:// address
// goes through a TlsRelay (the camera's certificate checked).
//
// Everything the camera sends is bounded before use: an answer's head (16 KiB, 64 lines), its body
// (64 KiB: the SDP), the session id and challenge values (256 bytes each), the control address
// (kMaxAddressLength), and what is buffered of the interleaved frames it sends back (skipped). What
// goes back into a request (the base and control addresses, the session id) is checked whole: an
// answer whose value holds a blank, a line break or another control byte is refused.
//
// Threads: open() runs the opening on the session's own thread and waits for its end (at most
// openTimeout); stop() from any thread ends a waiting open() at once. send() only queues: the
// session's thread writes. stop() never waits on the network: the thread sends the TEARDOWN within
// a short grace and ends by itself. A camera that stops taking the packets (its connection full for
// sendTimeout) or answers no keep-alive within openTimeout ends the talk (running() turns false).
#pragma once

#include "sdk/camera/StreamAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camera {

struct BackChannelOptions {
    StreamAddress address;      // the profile's stream address (no credentials of its own)
    std::string user, password; // never logged
    std::chrono::milliseconds openTimeout{8000};  // connect to the PLAY's answer; a keep-alive's answer
    std::chrono::milliseconds sendTimeout{3000};  // the camera takes nothing for this long: the talk ends
    std::chrono::milliseconds closeGrace{300};    // for the TEARDOWN once stopped
};

enum class TalkCodec { Pcmu, Pcma };

// The SDP's back channel: the first sendonly audio track with G.711 at 8000 Hz (mono).
struct BackChannelTrack {
    std::string control;
    int payloadType = -1;
    TalkCodec codec = TalkCodec::Pcmu;
};

class BackChannel : public std::enable_shared_from_this<BackChannel> {
public:
    static constexpr int kSamplesPerPacket = 320; // 40 ms at 8000 Hz
    static constexpr int kMaxBlock = 16000;      // bytes of PCM one send() takes (1 s)

    // Opens the back channel: the session, or null with *code kResultTcpFailed (no connection),
    // kResultRefused (401 or 403 with the account), kResultNotFound (404), kResultNotSupported
    // (no back channel: the camera refuses the requirement, or its SDP has no sendonly G.711
    // track), kResultTimeout (no answer in time), kResultCertificate (rtsps:// certificate not
    // trusted), kResultSendFailed (a bad or oversized answer, or stopped meanwhile).
    static std::shared_ptr<BackChannel> open(BackChannelOptions options, int* code);
    // A session being opened on its own thread; waitOpened() gives the result. For a caller that
    // must be able to stop it from another thread while it opens.
    static std::shared_ptr<BackChannel> start(BackChannelOptions options);
    int waitOpened();
    ~BackChannel();
    BackChannel(const BackChannel&) = delete;
    BackChannel& operator=(const BackChannel&) = delete;

    // Queues 16-bit PCM, 8000 Hz mono (little-endian, at most kMaxBlock bytes, an even count):
    // encoded and sent in packets of kSamplesPerPacket. Answers len, 0 when dropped because the
    // camera is behind, or kResultSendFailed when the talk is not running.
    int send(const uint8_t* pcm, int len);
    // Ends the talk: returns at once (the TEARDOWN is sent by the session's thread).
    void stop();

    bool running() const { return m_running.load(); }
    TalkCodec codec() const { return m_track.codec; }
    uint64_t packetsSent() const { return m_packets.load(); }
    // Why a talk that was running ended by itself (0 while running or when stopped).
    int endCode() const { return m_endCode.load(); }

    // ---- The pieces, for tests ----
    // The back channel track of an SDP; false when it has none.
    static bool trackOf(const std::string& sdp, BackChannelTrack& out);

private:
    explicit BackChannel(BackChannelOptions options);
    void run();
    void finishOpening(int code);

    const BackChannelOptions m_options;
    BackChannelTrack m_track;

    std::mutex m_lock; // the fields below
    std::condition_variable m_changed;
    bool m_opened = false;
    int m_openCode = 0;
    std::deque<std::vector<uint8_t>> m_queue; // interleaved frames waiting to be written
    size_t m_queued = 0;                      // their bytes
    std::vector<int16_t> m_partial;           // samples short of a packet
    uint16_t m_seq = 0;
    uint32_t m_timestamp = 0, m_ssrc = 0;
    int m_channel = 0;
    bool m_first = true;

    int m_wake[2] = {-1, -1}; // a pipe the session's thread polls: send() and stop() write to it
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_endCode{0};
    std::atomic<uint64_t> m_packets{0};
};

} // namespace camera
