// MjpegCamera: a camera that serves its pictures as an MJPEG stream over HTTP (a
// multipart/x-mixed-replace body of JPEG pictures, as many cheap and older cameras and
// single-board camera modules do): a camera kind of Device, with one channel. Its record holds
// the stream address (mainAddress, http://host[:port]/path), an optional address of a full-size
// still (subAddress, kept for the user; the tile's picture is what a snapshot takes), and the
// account (userName, passwd), sent only to the stream address's own host and port (Basic or
// Digest, whichever the camera asks for; see HttpStream.h).
//
// What the facade's operations mean for it, as for the RTSP camera:
// - a login opens the stream (connection, authentication, the answer's head) and closes it; the
//   camera is then "connected" until a logout or until a stream of it is lost. The add and modify
//   screens' trial also waits for the first picture, decoded.
// - the auxiliary link and the channel's link are bookkeeping only (no network): a stream opens
//   when it is requested, and a request waits for its first picture. Main and sub stream are the
//   same stream.
// - pictures and the byte count work as for a recorder's channel; there is no sound. A stream
//   that stalls (no bytes for the stall limit), breaks or sends what can't be read reports the
//   channel and the camera closed, as a lost recorder's links are, and the camera comes back
//   through a new login; one whose body the camera closed closes the channel alone and reads as
//   ended until it is asked for again.
// - local recording: an MP4 file of the stream's JPEG pictures as they came (MjpegRecorder.h).
// - closing never waits on the network.
// - its capabilities are its links and local recording; alarms, recorded files, PTZ, talk, the
//   keypad, the mosaic and the device's settings it has none (the registry answers an alarm
//   subscription as taken, a record search with no files and the rest kResultNotSupported).
//
// Every Device operation this kind answers is in this one file and its source.
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/device/Device.h"
#include "sdk/device/DeviceSettings.h"
#include "sdk/kinds/mjpeg/HttpStream.h"
#include "sdk/media/VideoPicture.h"
#include "sdk/model/DeviceKind.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mjpeg {

class MjpegRecorder;

std::shared_ptr<Device> makeMjpegCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings);

class MjpegCamera : public Device, public ChannelLinks, public LocalRecording {
public:
    MjpegCamera(const DeviceInfo& info, int devID, DeviceSettings settings);
    ~MjpegCamera() override;
    MjpegCamera(const MjpegCamera&) = delete;
    MjpegCamera& operator=(const MjpegCamera&) = delete;

    int kind() const override { return kry::storedValue(kry::DeviceKind::Mjpeg); }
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
    void setDevice_chnNum(int) override {}

    int login_isHeart(bool isHeart) override;
    void logout() override;
    int trialLogin() override;
    int connectVideoToDevice_videoNum(int videoNum) override;
    void disconnectVideoFromDevice_videoNum(int videoNum) override;
    int connectSubToDevice() override;
    void disconnectSubFromDevice() override;

    int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopAllVideoFromDevice() override;
    int startRecord_videoNum(int videoNum) override;
    void stopRecord_videoNum(int videoNum) override;


    // The path of the running (or last) recording's file, "" when none.
    std::string recordingPath() const;

private:
    struct Stream;
    struct Gate;

    // The stream's options from the record: nothing, with *code, when its address can't be used.
    std::optional<StreamOptions> streamOptions(int* code) const;
    // Opens a stream (decoding its pictures when `play`) and waits until it opened and, when
    // `forPicture`, brought its first picture: 1 or a code. A probe is listed so that a logout
    // ends it; `loginEpoch` ends a login's at once when a logout came first.
    int open(const std::shared_ptr<Stream>& s, StreamOptions options, bool forPicture);
    int probe(bool forPicture, std::optional<uint64_t> loginEpoch = std::nullopt);
    void stopStream();
    std::shared_ptr<Stream> currentStream() const;
    void onEnded(Stream* s, int code);
    void deliver(Stream* s, const uint8_t* jpeg, size_t size, const VideoPicture& picture);

    const int m_devID;
    const std::shared_ptr<DeviceInfo> m_devInfo;
    const DeviceSettings m_settings;
    ListenerSlot<DeviceEventSink> m_delegate;
    const std::shared_ptr<Gate> m_gate;

    std::atomic<int> m_mainState{kStateIdle};
    std::atomic<int> m_subState{kStateIdle};
    std::atomic<int> m_videoState{kStateIdle};
    std::atomic<int> m_linkId{0};
    std::atomic<bool> m_streamEnded{false};

    mutable std::mutex m_lock; // the fields below
    bool m_loggedIn = false;
    uint64_t m_loginEpoch = 0;
    std::shared_ptr<Stream> m_stream;
    std::vector<std::shared_ptr<Stream>> m_probes;

    const std::unique_ptr<MjpegRecorder> m_recorder;
};

} // namespace mjpeg
