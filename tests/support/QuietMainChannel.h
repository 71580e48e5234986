// A control-channel listener that ignores every report: tests derive from it and override only
// what they look at.
#pragma once

#include "sdk/protocol/channel/AVMainChannel.h"

#include <string>
#include <vector>

namespace testlab {

// Each override shown has an empty body, so a report that a test does not override is received and
// dropped with nothing kept.
struct QuietMainChannel : AVMainChannelDelegate {
    // The device UID arrives as a pointer with a byte count, not as a string; an override reads
    // exactly that many bytes.
    void didReceived_devUID(AVMainChannel*, const uint8_t*, int) override {}
    void didReceived_userLimitData(AVMainChannel*, const uint8_t*, int) override {}
    // The directory listing arrives as a const reference, so an override that wants to keep it
    // copies the vector.
    void didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>&) override {}
    void didReceived_deviceVersion(AVMainChannel*, const std::string&) override {}
    void didReceived_buildDate(AVMainChannel*, const std::string&) override {}
    void didReceived_iAudioInCaps(AVMainChannel*, int) override {}
    void didReceived_externAlarmAbility(AVMainChannel*, bool) override {}
    void didReceived_mobilePushAbility(AVMainChannel*, bool) override {}
    void didReceived_zeroAbility(AVMainChannel*, bool) override {}
    void didReceived_deviceBaseConfig(AVMainChannel*, DeviceBaseConfig) override {}
    void didReceived_mobilePushEnable(AVMainChannel*, bool) override {}
    // The four event kinds share one EventPushEnable type, so a test can override just the kind it
    // watches.
    void didReceived_motionEventPushEnable(AVMainChannel*, EventPushEnable) override {}
    void didReceived_lostEventPushEnable(AVMainChannel*, EventPushEnable) override {}
    void didReceived_occlusionEventPushEnable(AVMainChannel*, EventPushEnable) override {}
    void didReceived_localEventPushEnable(AVMainChannel*, EventPushEnable) override {}
    void didReceived_cloudStorageConfig(AVMainChannel*, CloudStorageConfig) override {}
};

} // namespace testlab
