// A registry listener that ignores every report: tests and benchmarks derive from it and answer
// only the reports they look at.
#pragma once

#include "sdk/device/facade/DevManager.h"

namespace testsupport {

struct IgnoredReports : DevManagerDelegate {
    void didReceivedVideoData(DevManager*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {}
    void didReceivedAudioData(DevManager*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(DevManager*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(DevManager*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(DevManager*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(DevManager*, int, double) override {}
    void didReceivedVideoFileResult(DevManager*, int, const std::vector<DirInfo>&) override {}
    void didReceivedVoiceTalkData(DevManager*, int, const uint8_t*, int, int) override {}
    void didReceivedDeviceVersion(DevManager*, int, const std::string&) override {}
    void didReceivedBuildDate(DevManager*, int, const std::string&) override {}
    void didReceivedAudioInCaps(DevManager*, int, int) override {}
    void didReceivedExternAlarmAbility(DevManager*, int, bool) override {}
    void didReceivedMobilePushAbility(DevManager*, int, bool) override {}
    void didReceivedZeroAbility(DevManager*, int, bool) override {}
    void didReceivedDeviceBaseConfig(DevManager*, int, DeviceBaseConfig) override {}
    void didReceivedMobilePushEnable(DevManager*, int, bool) override {}
    void didReceivedMotionEventPushEnable(DevManager*, int, EventPushEnable) override {}
    void didReceivedLostEventPushEnable(DevManager*, int, EventPushEnable) override {}
    void didReceivedOcclusionEventPushEnable(DevManager*, int, EventPushEnable) override {}
    void didReceivedLocalEventPushEnable(DevManager*, int, EventPushEnable) override {}
    void didReceivedCloudStorageConfig(DevManager*, int, CloudStorageConfig) override {}
};

}  // namespace testsupport
