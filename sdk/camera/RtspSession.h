// RtspSession: one RTSP session with a camera through libavformat's RTSP demuxer (DESCRIBE,
// SETUP, PLAY, RTP over the RTSP connection or over UDP, digest or basic authentication from the
// URL's credentials). libavformat speaks the stream's RTSP; this class sets it up, bounds what it
// hands over and reads packets on its own thread. An rtsps:// camera's TLS goes through a TlsRelay,
// which checks the camera's certificate (libavformat's own TLS would not).
//
// Before libavformat opens a stream, the session DESCRIBEs it through a connection of its own
// (RtspConnection), which bounds the answer (its head, an SDP of at most 64 KiB describing at most
// kMaxStreams audio and video streams) and takes any redirect itself. Credentials go only to the
// host and port of the address given: a redirect elsewhere is opened without them, and when that
// host asks for them the opening ends as kResultOtherHost. libavformat never follows a redirect on
// its own (a redirect it meets, or a description of more than kMaxStreams streams, ends its opening
// before its next request, as the interrupt callback watches the context), so nothing of the
// account reaches a host the address doesn't name.
//
// The transport: TCP or UDP, or automatic (`fallback`): the first one, then the other when the
// camera refuses the first (461 Unsupported transport, or a SETUP refused once the stream was
// described). The facts say which one the stream came over.
//
// Closing never waits on the network: every libavformat call runs on the session's thread with an
// interrupt callback that ends it as soon as stop() is called or the current deadline passes (the
// answers of the opening, then the next packet while playing). stop() returns at once; the
// thread ends the session (a TEARDOWN it may send within a short grace) and goes on its own.
//
// Everything the camera sends is bounded before use: the description as above (libavformat's own
// DESCRIBE is not bounded in size by libavformat itself: the one looked at first is), streams beyond
// the first kMaxStreams are not looked at, parameter sets and codec configuration of more than
// kMaxExtradata bytes are refused, a packet of more than kMaxPacket bytes is dropped, and a picture
// announced larger than the decoders take (kMaxPictureSide, kMaxPicturePixels) ends the session as
// unsupported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/camera/StreamAddress.h"

struct AVFormatContext;

namespace camera {

class TlsRelay;

inline constexpr int kMaxStreams = 8;
inline constexpr int kMaxExtradata = 64 * 1024;
inline constexpr int kMaxPacket = 8 * 1024 * 1024;

struct SessionOptions {
    StreamAddress address;      // without credentials of its own
    std::string user, password; // the credentials: in the URL libavformat gets, never logged
    bool udp = false;           // RTP over UDP instead of inside the RTSP connection (not for rtsps://)
    bool fallback = false;      // automatic: the other transport when the camera refuses this one
    bool play = true;          // false: DESCRIBE and SETUP only, then the session ends (a login)
    std::chrono::milliseconds openTimeout{10000}; // the whole opening, connect to PLAY
    std::chrono::milliseconds stallTimeout{5000}; // playing: no packet for this long ends the session
    std::chrono::milliseconds closeGrace{300};    // for the TEARDOWN once stopped
};

// What the opening learnt about the streams.
struct StreamFacts {
    int videoCodec = -1;            // kVideoCodecH264 or kVideoCodecH265 (FrameInfo.h)
    std::vector<uint8_t> parameterSets; // the SDP's, Annex B (start codes), possibly empty
    double frameRate = 0;           // the SDP's, 0 when it gives none
    int audioCodec = 0;             // libavcodec's id of PCMU, PCMA or AAC; 0 without sound we play
    int sampleRate = 0;
    int channels = 0;
    std::vector<uint8_t> audioConfig; // AAC's configuration
    bool udp = false;               // the stream comes over UDP (else inside the RTSP connection)
};

struct StreamPacket {
    bool video = false;
    const uint8_t* data = nullptr;
    int size = 0;
    int64_t ptsUs = -1; // presentation time in microseconds, -1 unknown
};

class RtspSession : public std::enable_shared_from_this<RtspSession> {
public:
    struct Callbacks {
        // Once, when the opening ended: 1 with the streams' facts, or a result code (ResultCodes.h).
        std::function<void(int code, const StreamFacts& facts)> opened;
        // Each packet of the chosen video and sound streams (the session's thread).
        std::function<void(const StreamPacket& packet)> packet;
        // Once, when a session that opened ends by itself: a code; kResultStreamEnded when the
        // camera ended the stream and still describes it (its end of file), else the camera is
        // gone, silent or closed.
        std::function<void(int code)> ended;
    };

    // Starts the session's thread. The callbacks run on it until stop().
    static std::shared_ptr<RtspSession> start(SessionOptions options, Callbacks callbacks);
    ~RtspSession();

    // No callback starts once this returns (one running on another thread is waited for; none
    // waits for the network). The thread ends by itself. Safe from inside a callback.
    void stop();

    // Bytes received so far (packets handed over).
    uint64_t bytes() const { return m_bytes.load(); }

    // The result code of a libavformat error (for the tests of the mapping). libavformat reports an
    // opening whose answer never came as a bad answer: timedOut says the deadline ended it.
    static int resultOf(int averror, bool cancelled, bool timedOut = false);

    // Whether two addresses name the same host and port (and scheme): credentials given for one may
    // go to the other.
    static bool sameEndpoint(const StreamAddress& a, const StreamAddress& b);
    // The audio and video streams ("m=audio", "m=video") an SDP describes.
    static int mediaCount(const std::string& sdp);

private:
    // Where the opening goes: an address and the credentials that go with it (none when it is not
    // the host and port the session was given).
    struct Target {
        StreamAddress address;
        std::string user, password;
        bool elsewhere = false;
    };

    RtspSession(SessionOptions options, Callbacks callbacks);
    void run();
    // The description looked at first (its connection closed before libavformat connects: a camera
    // may take one connection at a time): 1 to go on (with `next` set for a redirect), or a code.
    int describe(const Target& t, std::optional<StreamAddress>* next);
    // Whether the camera still describes the stream (a stream that ended was its end of file, not
    // the camera gone), asked within a short time.
    bool stillServed(const Target& t);
    // libavformat's opening, over the transports in turn: 1 with the context (or with `next` set
    // for a redirect it met), or a code.
    int openInput(const Target& t, std::unique_ptr<TlsRelay>& relay, AVFormatContext** out, bool* udp,
                  std::optional<StreamAddress>* next);
    bool interrupted();
    void setDeadline(std::chrono::milliseconds fromNow);
    std::chrono::steady_clock::time_point deadline() const;
    template <class F> void withCallbacks(F&& f);

    const SessionOptions m_options;
    std::mutex m_callLock; // the callbacks: cleared by stop(), read by the thread
    std::condition_variable m_callIdle;
    Callbacks m_callbacks;
    int m_inCall = 0;
    std::thread::id m_thread;

    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closing{false}; // the session is being closed: a stop no longer interrupts
    std::atomic<int64_t> m_deadline{0}; // steady clock, ns; 0 none
    mutable std::atomic<bool> m_deadlineHit{false}; // the interrupt answered for the deadline
    std::atomic<uint64_t> m_bytes{0};

    // What the interrupt callback watches while libavformat opens (the session's thread alone).
    AVFormatContext* m_opening = nullptr;
    std::string m_openingUrl;     // the URL it was handed
    std::string m_redirectedTo;   // a URL it was redirected to (may hold credentials: never logged)
    bool m_described = false;     // it has read the description (its SETUPs may follow)
    bool m_tooManyStreams = false;
};

} // namespace camera
