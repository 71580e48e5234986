// Test rig for the facade: short time limits, a Documents folder of its own, and a listener for
// all three slots that records what the SDK reports.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include <memory>
#include "tools/devsim/Device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

// Everything the facade reported.
struct Recorder : qxkryDelegate_devmanager, qxkryDelegate_devconfig, qxkryDelegate_broadcast {
    std::mutex mu;
    std::condition_variable cv;

    // Live frames by (devID, channel), and whether every picture had a plausible RGB24 size.
    std::map<std::pair<int, int>, int> frames;
    std::map<std::pair<int, int>, std::pair<int, int>> sizes;
    bool badPicture = false;
    int liveAudio = 0;
    std::vector<std::tuple<int, int, std::vector<uint8_t>>> alarms; // devID, type, payload
    int filePictures = 0;
    std::vector<double> filePercents;
    std::vector<double> downPercents;
    std::vector<std::vector<DirInfo>> fileResults;
    int talkAudio = 0;
    std::map<std::string, int> config; // answer name -> count
    std::string version, buildDate;
    std::vector<std::pair<std::string, int>> lanAnswers;

    void didReceivedVideoData(qxkry*, int devID, int videoNum, const uint8_t* rgb, int width, int height, int,
                              int, int, uint64_t) override;
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override;
    void didReceivedAlarmType(qxkry*, int devID, int type, const uint8_t* info, int len) override;
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double percent) override;
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double percent) override;
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>& files) override;
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int len, int rate) override;

    void didReceivedDeviceVersion(qxkry*, int, const std::string& v) override;
    void didReceivedBuildDate(qxkry*, int, const std::string& v) override;
    void didReceivedAudioInCaps(qxkry*, int, int) override { note("audioIn"); }
    void didReceivedExternAlarmAbility(qxkry*, int, bool) override { note("externAlarm"); }
    void didReceivedMobilePushAbility(qxkry*, int, bool) override { note("pushAbility"); }
    void didReceivedZeroAbility(qxkry*, int, bool) override { note("zeroAbility"); }
    void didReceivedDeviceBaseConfig(qxkry*, int, DeviceBaseConfig) override { note("baseConfig"); }
    void didReceivedMobilePushEnable(qxkry*, int, bool) override { note("pushEnable"); }
    void didReceivedMotionEventPushEnable(qxkry*, int, EventPushEnable) override { note("motion"); }
    void didReceivedLostEventPushEnable(qxkry*, int, EventPushEnable) override { note("lost"); }
    void didReceivedOcclusionEventPushEnable(qxkry*, int, EventPushEnable) override { note("occlusion"); }
    void didReceivedLocalEventPushEnable(qxkry*, int, EventPushEnable) override { note("local"); }
    void didReceivedCloudStorageConfig(qxkry*, int, CloudStorageConfig) override { note("cloud"); }

    void didReceivedTCPDeviceIP(qxkry*, const std::string& ip, int port) override;

    void note(const std::string& what);
    int framesOf(int devID, int videoNum);
    // Waits (up to `limit`) until pred, evaluated under the lock, holds.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(8));
};

// Makes the facade with short time limits and a temporary Documents folder; releases it at the end.
struct SdkRig {
    TempDir docs;
    Recorder rec;
    std::unique_ptr<qxkry> facade;
    qxkry* sdk = nullptr;

    explicit SdkRig(int lanDevicePort = 0);
    ~SdkRig();

    // A record pointing at a simulated recorder.
    static DeviceInfo recordFor(const devsim::Device& sim, const std::string& row = "1",
                                const std::string& uid = "", int channels = 0);
};

// Small pictures keep decoding cheap under the sanitizers.
devsim::Settings smallSim(int channels = 4);

// A moment of the phone's local day 2024-05-06.
time_t localTime(int hour, int minute = 0, int second = 0);
