// Test rig for standard cameras: GStreamer's RTSP server on loopback (tools/rtspserver), the
// device registry making cameras from records, a listener that keeps what they report, short time
// limits, a Documents folder of its own and the SDK's log captured.
#pragma once

#include "support/RtspServerPeer.h"
#include "support/IgnoredReports.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/device/facade/DevManager.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace camtest {

using namespace std::chrono_literals;

// What the registry reported.
struct Reports : testsupport::IgnoredReports {
    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> lastPicture; // RGB24
    int soundBlocks = 0;
    int soundRate = 0;
    int soundBytes = 0;
    int loudest = 0;
    int fileResults = 0;
    size_t lastFileCount = 99;
    std::vector<DirInfo> lastFiles;
    std::map<int, int> framesOf;            // pictures per channel (videoNum)
    std::vector<std::pair<int, uint32_t>> alarms; // (type, channel mask)

    void didReceivedVideoData(DevManager*, int, int, const uint8_t* rgb, int w, int h, int, int, int,
                              uint64_t) override;
    void didReceivedAudioData(DevManager*, int, int, const uint8_t* pcm, int len, int rate) override;
    void didReceivedAlarmType(DevManager*, int, int type, const uint8_t* info, int length) override;
    void didReceivedVideoFileResult(DevManager*, int, const std::vector<DirInfo>& files) override;

    // Waits (up to `limit`) until pred, evaluated under the lock, holds.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s);
    void reset();
    // The RGB of the last picture at (x, y); zeros without one.
    std::array<int, 3> pixel(int x, int y);
};

// Every line the SDK logged while it lived (libavformat's own lines among them).
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    std::vector<std::string> lines();

private:
    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

class CameraRig {
public:
    CameraRig();
    ~CameraRig();

    // The time limits of the cameras' tests (no recordings folder: the registry's has the rig's).
    static DeviceSettings settings();
    // A camera record of the test server: main and sub paths (sub may be empty), the server's user
    // and password unless given.
    DeviceInfo record(const std::string& mainPath, const std::string& subPath = "", bool udp = false) const;

    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
    std::string user = testsupport::RtspServerPeer::kUser;
    std::string password = testsupport::RtspServerPeer::kPassword;
    Reports reports;
    std::unique_ptr<DevManager> mgr;
    std::string documents;
    // The registry's recordings folder ("Record" under `documents`) and the recordings in it.
    std::shared_ptr<kry::RecordFolder> records;
    std::vector<std::string> recordings() const;
    // Starts the server (with args) and the registry; false with a message when it can't.
    bool start(const std::vector<std::string>& serverArgs = {}, std::string* why = nullptr);
    // Login, auxiliary link, channel link and the stream: the last code (1 all went well).
    int play(int devID, int isSub = 0);
};

// A picture of the stream as libavformat and libavcodec decode it (its tenth), packed RGB24;
// width 0 when it could not be read.
struct LibavPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
LibavPicture libavPicture(const std::string& url, const std::string& user, const std::string& password);

// A port on loopback that nothing listens on.
uint16_t closedPort();

// The ffprobe program's view of a file: codec name, codec tag, width, frames read ("" fields
// when it failed).
struct Probe {
    std::string codec, tag;
    int width = 0, frames = 0;
};
Probe ffprobe(const std::string& path);

} // namespace camtest
