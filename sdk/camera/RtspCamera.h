// RtspCamera: a standard camera that serves its pictures as RTSP streams: the camera kind of
// Device. It has one channel: the main stream at the record's main address, the sub stream at its
// sub address (the main one again when it has none), over the record's transport: TCP, UDP, or
// automatic (TCP first, UDP when the camera refuses TCP). An automatic record learns what worked:
// its transport then reads kTransportAutoUdp (or kTransportAuto again), so that the next opening,
// and the record an add screen stores after the trial, go straight to it.
// The record's user and password authenticate (digest or basic, whichever the camera asks for), on
// the record's own host and port only (see RtspSession.h for redirects).
//
// What the facade's operations mean for it:
// - a login DESCRIBEs the main stream (and SETUPs it) and checks that its video is H.264 or H.265;
//   the camera is then "connected" until a logout or until a stream of it is lost. The add and
//   modify screens' trial also waits for the first key frame.
// - the auxiliary link and the channel's link are bookkeeping only (no network): a stream opens
//   when it is requested, and a request waits for its first key frame.
// - pictures, sound (G.711 or AAC, as 8 kHz PCM) and the byte count work as for a recorder's
//   channel; a stream that ends by itself (the camera gone or silent) reports the channel and the
//   camera closed, as a lost recorder's links are; one the camera ended (its end of file) closes
//   the channel alone and reads as ended (get_streamEnded_fromVideoNum) until it is asked for again.
// - local recording: an MP4 file of the stream's H.264 or H.265 pictures and its sound (AAC as it
//   came; G.711 encoded to AAC), whether or not anyone listens, both timed by the stream's own
//   clock. A recording goes on across a change of stream (main and sub stream, a stream opened
//   anew) while the video codec stays; the new stream's pictures join from its first key frame,
//   in a file of their own when their parameter sets differ (another picture size: see
//   RecordManager_qxkry.h).
// - closing never waits on the network: a logout (and so a delete) ends the login's DESCRIBE under
//   way and the stream's session at once.
// - capabilities: its links and local recording only. Without alarms, subscribing succeeds and none
//   ever come; without recorded files, a search finds none; PTZ, talk, the keypad, the mosaic and
//   the device's settings answer kResultNotSupported (the registry answers for what it lacks).
//
// Credentials never reach a log line: only the address without them is logged, and the URL that
// carries them goes to libavformat alone (see FfmpegLog.h for libavformat's own lines).
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/device/Device.h"
#include "sdk/device/DeviceSettings.h"
#include "sdk/media/VideoPicture.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DecoderSpare;
class RecordManager_qxkry;

namespace camera {

struct SessionOptions;
struct StreamFacts;

std::shared_ptr<Device> makeRtspCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings);

// The main streams the add and modify screens' trials opened and kept playing, by address,
// transport and account, so that the login that follows takes one over instead of opening it
// again (RtspCamera::probe). One cache per SDK runtime, handed to its cameras through their
// settings (CameraSettings::warmStreams); destroying it ends every session it still keeps.
class WarmStreams {
public:
    WarmStreams();
    ~WarmStreams();
    WarmStreams(const WarmStreams&) = delete;
    WarmStreams& operator=(const WarmStreams&) = delete;

    // How many streams are kept now.
    size_t size() const;
    // Ends every kept stream (the destructor does too).
    void clear();

private:
    friend class RtspCamera;
    struct Entries;
    const std::unique_ptr<Entries> m_entries;
};

// A stream camera: its links and local recording; alarms and recordings it has none (the registry
// answers an alarm subscription as taken and a record search with no files).
class RtspCamera : public Device, public ChannelLinks, public LocalRecording {
public:
    RtspCamera(const DeviceInfo& info, int devID, DeviceSettings settings);
    ~RtspCamera() override;
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    int kind() const override { return kry::kDeviceKindCamera; }
    void setEventSink(DeviceEventSink* sink) override { m_delegate.set(sink); }
    ChannelLinks* links() override { return this; }
    LocalRecording* localRecording() override { return this; }

    int get_dev_id() const override { return m_devID; }
    DeviceInfo& get_devInfo() override { return *m_devInfo; }
    int get_dev_chnNum() const override { return 1; }
    int get_video_id_fromVideoNum(int videoNum) const override;
    int get_main_state() const override { return m_mainState.load(); }
    int get_sub_state() const override { return m_subState.load(); }
    int get_video_state_fromVideoNum(int videoNum) const override;
    bool get_streamEnded_fromVideoNum(int videoNum) const override;
    bool test_main_connect() override;
    uint64_t get_videoDataFlow() override;

    int login_isHeart(bool isHeart) override;
    void logout() override;
    int trialLogin() override;
    // The trial, whose session then stays open for a while (its pictures from the last key frame
    // on kept): the first request of the main stream with the same address and account, by this
    // or another camera object, plays on from it instead of opening the stream again, and a login
    // meanwhile needs no DESCRIBE of its own. A kept session nobody takes is closed after 10 s.
    int trialKeepingStream();
    int connectVideoToDevice_videoNum(int videoNum) override;
    void disconnectVideoFromDevice_videoNum(int videoNum) override;
    int connectSubToDevice() override;
    void disconnectSubFromDevice() override;

    int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopAllVideoFromDevice() override;
    int startRecord_videoNum(int videoNum) override;
    void stopRecord_videoNum(int videoNum) override;

    // The address (without credentials) of the stream playing, "" when none.
    std::string playingAddress() const;
    // The playing stream's video codec (kVideoCodecH264 or kVideoCodecH265), -1 when none.
    int playingCodec() const;

private:
    friend class WarmStreams;
    friend struct WarmStreams::Entries;
    struct Stream;
    struct Sink;

    // A stream's session options: the main or sub address with the record's credentials. Nothing,
    // with *code, when the address or the credentials can't make a URL.
    std::optional<SessionOptions> sessionOptions(bool sub, bool play, int* code) const;
    // Starts a session for the stream (its callbacks feed it) and waits until it opened and, when
    // forKeyFrame, brought its first key frame: 1 or a code.
    int run(const std::shared_ptr<Stream>& s, SessionOptions options, bool forKeyFrame);
    void stopStream();
    void onEnded(Stream* s, int code);
    // A session of its own: DESCRIBE (SETUP) only, or also PLAY up to the first key frame (and
    // with `keep`, kept for a takeover once it brought it). A logout ends it at once; a login's
    // (`loginEpoch`) is ended at once when a logout came first.
    int probe(bool firstKeyFrame, bool keep, std::optional<uint64_t> loginEpoch = std::nullopt);
    // An automatic transport keeps the one the stream of `s` came over.
    void learnTransport(const std::shared_ptr<Stream>& s);
    // Streams kept from trials, in the runtime's cache (m_warm), by address, transport and account.
    static std::string keptKey(const SessionOptions& options);
    void keepStream(const std::string& key, std::shared_ptr<Stream> s);
    bool hasKeptStream(const std::string& key);
    std::shared_ptr<Stream> takeKeptStream(const std::string& key);
    // Takes the stream out of the cache it was kept in, if any, and ends it (any thread).
    static void dropKeptStream(Stream* s);
    std::shared_ptr<Stream> currentStream() const;

    // From the decoder (its threads).
    void deliverPicture(const VideoPicture& picture, uint64_t dataFlow);
    void deliverSound(const uint8_t* pcm, int len, int sampleRate);

    // Local recording, from a playing stream's session thread: its pictures (a whole access unit,
    // Annex B) and its sound packets, with the stream's times.
    struct RecordFeed;
    void recordPicture(uint64_t stream, const uint8_t* data, size_t len, bool key, int rate, int width, int height,
                       int64_t ptsUs);
    void recordSound(uint64_t stream, const StreamFacts& facts, const uint8_t* data, int size, int64_t ptsUs);
    // Completes the running recording's file (m_recordLock held).
    void finishRecording();

    const int m_devID;
    const std::shared_ptr<DeviceInfo> m_devInfo;
    const DeviceSettings m_settings;
    ListenerSlot<DeviceEventSink> m_delegate;
    const std::shared_ptr<Sink> m_sink;
    const std::shared_ptr<DecoderSpare> m_spare;
    const std::shared_ptr<WarmStreams> m_warm;

    std::atomic<int> m_mainState{kStateIdle};
    std::atomic<int> m_subState{kStateIdle};
    std::atomic<int> m_videoState{kStateIdle};
    std::atomic<int> m_linkId{0};

    mutable std::mutex m_lock; // the fields below
    bool m_loggedIn = false;
    uint64_t m_loginEpoch = 0; // counts logouts, so a login that finishes after one knows
    std::shared_ptr<Stream> m_stream;
    std::vector<std::shared_ptr<Stream>> m_probes; // under way: a logout cancels them
    std::atomic<bool> m_streamEnded{false};

    std::mutex m_recordLock; // the two below
    std::shared_ptr<RecordManager_qxkry> m_recorder;
    std::unique_ptr<RecordFeed> m_recordFeed;
    std::atomic<bool> m_recording{false};
    std::atomic<int> m_recordCodec{-1};
};

} // namespace camera
