// OnvifPlayback: an ONVIF camera's recordings (its recording search and replay services) as the
// facade's recorded files, for OnvifCamera.
//
// - A search asks the camera's search service for the recorded spans of the channel's recording
//   (the one of its video source) between the two moments; each span, cut to them, is a file
//   (DirInfo: start and end in the phone's time zone, its length in seconds as the length field),
//   at most kMaxFiles of them, in time order.
// - Playing a file (or seeking in it) starts a replay session (ReplaySession) from that moment at
//   the recording's replay address; its pictures are decoded and paced as a live stream's, and each
//   reaches the delegate with its place in the file. Pause stops reading the session, and the play
//   speed stays normal (a replay session's rate is the camera's to keep).
// - A download replays the piece as fast as the camera sends it ("Rate-Control: no") and hands its
//   frames to the clip's recording, its progress to the delegate, and 1.0 once the piece's end has
//   come (or the camera ended the session).
// - The account goes with a replay only to the camera's own host (OnvifClient::ownsHost): a replay
//   address on another host is opened without it, and its refusal is kResultOtherHost.
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/device/AVDeviceDelegate.h"
#include "sdk/device/DeviceSettings.h"
#include "sdk/model/RecordedFile.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace onvif {
class OnvifClient;
}

class Device;
class RecordManager_qxkry;

namespace camera {

class OnvifPlayback {
public:
    static constexpr size_t kMaxFiles = 1000;

    // What a call needs of the camera: its client (logged in), the channel's video source and the account.
    struct Source {
        std::shared_ptr<onvif::OnvifClient> client;
        std::string sourceToken;
        int channelIndex = 0; // from 0
        std::string user, password;
    };

    OnvifPlayback(Device* owner, int devID, ListenerSlot<AVDeviceDelegate>& delegate, DeviceSettings settings);
    ~OnvifPlayback();

    // The files of the channel between the moments (delivered before it returns): 1 or a code.
    int search(const Source& s, time_t start, time_t end);
    // Plays the file from `percent` of it (0 its start): 1 once the first picture came (when
    // waitForPicture), or a code.
    int play(const Source& s, int videoNum, const DirInfo& file, double percent, bool waitForPicture);
    int stop();
    void pause(bool paused);
    int startRecord();
    void stopRecord();

    int download(const Source& s, int videoNum, const DirInfo& piece);
    int stopDownload();
    int startDownRecord();
    void stopDownRecord();

    // The files of spans (UTC), cut to [from, to] and in the phone's time zone, for tests.
    static std::vector<DirInfo> filesOf(const std::vector<std::pair<std::chrono::system_clock::time_point,
                                                                    std::chrono::system_clock::time_point>>& spans,
                                        time_t from, time_t to);

private:
    struct Replay;
    struct Download;
    // The channel's replay address: 1 with it, or a code.
    int replayAddress(const Source& s, std::string& uri);

    Device* const m_owner;
    const int m_devID;
    ListenerSlot<AVDeviceDelegate>& m_delegate;
    const DeviceSettings m_settings;

    std::mutex m_lock;
    std::shared_ptr<Replay> m_replay;
    std::shared_ptr<Download> m_download;
    std::shared_ptr<RecordManager_qxkry> m_fileRecorder, m_downRecorder;
    bool m_downRecording = false;
};

} // namespace camera
