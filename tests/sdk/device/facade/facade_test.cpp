// The facade without devices: the answers for devIDs that were never created, devIDs and lookups,
// the one instance, and the listener slots' guarantee that a cleared listener is never called.
#include "SdkRig.h"

#include "sdk/device/facade/DevManager.h"
#include "sdk/device/facade/SdkRuntime.h"
#include "sdk/base/ListenerSlot.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kUnknown = 987654;

DeviceInfo record(const std::string& row, const std::string& uid) {
    DeviceInfo info;
    info.setDjLsh(row);
    info.setUuid(uid);
    info.setIpaddr("127.0.0.1");
    info.setNPort("1"); // never contacted
    info.setDevname("dev" + row);
    return info;
}

} // namespace

TEST(Facade, UnknownDevIDAnswersItsDocumentedValue) {
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const int d = kUnknown;
    DirInfo file{};
    uint8_t pcm[640] = {};
    const std::vector<std::pair<const char*, int>> ints = {
        {"get_videoID", k.devmanager_get_videoID_fromDevID(d, 1)},
        {"isConnectMain", k.devmanager_isConnectMainToDevice(d)},
        {"isConnectSub", k.devmanager_isConnectSubToDevice(d)},
        {"isConnectVideo", k.devmanager_isConnectVideoToDevice(d, 1)},
        {"login", k.devmanager_loginToDevice_devID(d)},
        {"checkUserLimit", k.devmanager_checkUserLimitFromDevice_devID(d)},
        {"connectVideo", k.devmanager_connectVideoToDevice_devID(d, 1)},
        {"requestVideo", k.devmanager_requestVideoFromDevice_devID(d, 1, 0)},
        {"stopVideo", k.devmanager_stopVideoFromDevice_devID(d, 1, 0)},
        {"stopAllVideo", k.devmanager_stopAllVideoFromDevice_devID(d)},
        {"startRecord", k.devmanager_startRecord_devID(d, 1)},
        {"openAlarm", k.devmanager_openAlarmToDevice_devID(d, 1, 1)},
        {"closeAlarm", k.devmanager_closeAlarmToDevice_devID(d, 1, 1)},
        {"ptz", k.devmanager_ptzControl_devID(d, 1, 1)},
        {"setPreset", k.devmanager_setPreset_devID(d, 1, 1)},
        {"callPreset", k.devmanager_callPreset_devID(d, 1, 1)},
        {"gotoHomePosition", k.devmanager_gotoHomePosition_devID(d, 1)},
        {"callCruise", k.devmanager_callCruise_devID(d, 1, 1)},
        {"stopCruise", k.devmanager_stopCruise_devID(d, 1, 1)},
        {"callPattern", k.devmanager_callPattern_devID(d, 1, 1)},
        {"stopPattern", k.devmanager_stopPattern_devID(d, 1, 1)},
        {"remoteKeyboard", k.devmanager_remoteKeyboard_devID(d, 1)},
        {"connectSub", k.devmanager_connectSubToDevice_devID(d)},
        {"search", k.playback_searchVideoFile_devID(d, 1, 0, 1)},
        {"searchDownload", k.playback_searchDownloadVideoFile_devID(d, 1, 0, 1)},
        {"requestFile", k.playback_requestVideoFile_devID(d, 1, file)},
        {"requestDownload", k.playback_requestDownloadVideoFile_devID(d, 1, file)},
        {"stopFile", k.playback_stopVideoFile_devID(d, 1)},
        {"stopFileDown", k.playback_stopVideoFileDown_devID(d, 1)},
        {"playbackRecord", k.playback_startRecord_devID(d)},
        {"downRecord", k.playback_startDownRecord_devID(d)},
        {"zeroRequest", k.zeroVideo_requestZeroVideo_devID(d, 1, 1)},
        {"zeroStop", k.zeroVideo_stopZeroVideo_devID(d)},
        {"zeroRecord", k.zeroVideo_startRecord_devID(d)},
        {"talkRequest", k.voiceTalk_requestVoiceTalk_devID(d)},
        {"talkStop", k.voiceTalk_stopVoiceTalk_devID(d)},
        {"talkSend", k.voiceTalk_sendVoiceTalk_devID(d, pcm, int(sizeof pcm))},
        {"version", k.deviceSetting_searchDeviceVersionFromDevice_devID(d)},
        {"attribute", k.deviceSetting_searchSystemAttributeFromDevice_devID(d)},
        {"ability", k.deviceSetting_searchDeviceAbilityFromDevice_devID(d)},
        {"capture", k.deviceSetting_searchCaptureConfigFromDevice_devID(d)},
        {"captureUpdate", k.deviceSetting_updateCaptureConfigFromDevice_devID(d, DeviceBaseConfig{})},
        {"push", k.deviceSetting_searchMobilePushConfigFromDevice_devID(d)},
        {"pushUpdate", k.deviceSetting_updateMobilePushConfigFromDevice_devID(d, true)},
        {"motion", k.deviceSetting_searchMotionEventConfigFromDevice_devID(d)},
        {"motionUpdate", k.deviceSetting_updateMotionEventConfigFromDevice_devID(d, EventPushEnable{})},
        {"lost", k.deviceSetting_searchLostEventConfigFromDevice_devID(d)},
        {"lostUpdate", k.deviceSetting_updateLostEventConfigFromDevice_devID(d, EventPushEnable{})},
        {"occlusion", k.deviceSetting_searchOcclusionEventConfigFromDevice_devID(d)},
        {"occlusionUpdate", k.deviceSetting_updateOcclusionEventConfigFromDevice_devID(d, EventPushEnable{})},
        {"local", k.deviceSetting_searchLocalEventConfigFromDevice_devID(d)},
        {"localUpdate", k.deviceSetting_updateLocalEventConfigFromDevice_devID(d, EventPushEnable{})},
        {"cloud", k.deviceSetting_searchCloudStorageConfigFromDevice_devID(d)},
        {"cloudUpdate", k.deviceSetting_updateCloudStorageConfigFromDevice_devID(d, CloudStorageConfig{})},
        {"date", k.deviceSetting_updateDeviceDate_devID(d, 24, 5, 6, 8, 0, 0)},
    };
    for (auto& [name, v] : ints) EXPECT_EQ(v, -100) << name;

    // The yes/no queries answer yes; the others their neutral values.
    EXPECT_TRUE(k.devmanager_test_mainIsConnected(d));
    EXPECT_TRUE(k.devmanager_get_main_isProxy(d));
    EXPECT_TRUE(k.devmanager_get_sub_isProxy(d));
    EXPECT_TRUE(k.devmanager_get_video_isProxy(d, 1));
    EXPECT_TRUE(k.zeroVideo_get_zeroVideo_devType(d));
    EXPECT_FALSE(k.devmanager_setDevice_devID(d, 4));
    EXPECT_FALSE(k.devmanager_get_devInfo_fromDevID(d).has_value());
    EXPECT_EQ(k.devmanager_getVideoDataFlow_devID(d), 0u);

    // Operations without a result do nothing (and do not fail).
    k.devmanager_deleteDevice_devID(d);
    k.devmanager_logoutFromDevice_devID(d);
    k.devmanager_disconnectVideoFromDevice_devID(d, 1);
    k.devmanager_stopRecord_devID(d, 1);
    k.devmanager_disconnectSubFromDevice_devID(d);
    k.playback_pauseVideoFile_devID(d);
    k.playback_continueVideoFile_devID(d);
    k.playback_quickPlayVideoFile_devID(d);
    k.playback_slowPlayVideoFile_devID(d);
    k.playback_playVideoFile_devID(d, 1, file, 0.5);
    k.playback_stopRecord_devID(d);
    k.playback_stopDownRecord_devID(d);
    k.zeroVideo_stopRecord_devID(d);
}

TEST(Facade, DevIDsCountOnAndLookupsFindCreatedDevices) {
    int first = 0;
    {
        SdkRig rig;
        qxkry& k = *rig.sdk;
        const DeviceInfo a = record("7", "AbCd1234");
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(a), -100); // never created
        first = k.devmanager_createDevice_deviceInfo(a);
        EXPECT_EQ(first, 1) << "a runtime's devIDs start at 1";
        const int second = k.devmanager_createDevice_deviceInfo(record("8", ""));
        EXPECT_EQ(second, first + 1);

        // Row id compared as a number, UID as exact text.
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(record("07", "AbCd1234")), first);
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(record("7", "abcd1234")), -100);
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(record("9", "AbCd1234")), -100);
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(record("8", "")), second);

        // The device's own record (its copy: pushType is not carried).
        DeviceInfo pushed = record("10", "X");
        pushed.setPushType("1");
        const int third = k.devmanager_createDevice_deviceInfo(pushed);
        auto own = k.devmanager_get_devInfo_fromDevID(third);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->devname(), "dev10");
        EXPECT_EQ(own->pushType(), "0");
        EXPECT_TRUE(k.devmanager_setDevice_devID(third, 16));
        EXPECT_EQ(k.devmanager_get_devInfo_fromDevID(third)->nChnNum(), "16");
        EXPECT_EQ(k.devmanager_checkUserLimitFromDevice_devID(third), 1);
        EXPECT_EQ(k.devmanager_isConnectMainToDevice(third), 3); // idle
        EXPECT_FALSE(k.devmanager_test_mainIsConnected(third));   // no control connection

        // Deleted: gone from lookups; a new creation never reuses the devID.
        k.devmanager_deleteDevice_devID(first);
        EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(a), -100);
        EXPECT_EQ(k.devmanager_isConnectMainToDevice(first), -100);
        EXPECT_EQ(k.devmanager_createDevice_deviceInfo(a), third + 1);
    }
    // A facade on a runtime of its own counts on its own.
    SdkRig rig;
    EXPECT_EQ(rig.sdk->devmanager_createDevice_deviceInfo(record("1", "")), first);
}

// What a created device can do comes from its capabilities: the same as its record's kind says
// before it is made, and the operations of a capability it lacks answer as not supported (an
// alarm subscription of a device without alarms is taken: none ever comes).
TEST(Facade, CreatedDeviceAbilitiesComeFromItsCapabilities) {
    SdkRig rig;
    qxkry& k = *rig.sdk;
    struct Case {
        const char* name;
        const char* kind;
        const char* caps;
    };
    const Case cases[] = {
        {"recorder", "0", ""},
        {"stream camera", "1", ""},
        {"ONVIF camera with every service", "2", "ptz,events,search,talk"},
        {"ONVIF camera with events only", "2", "events"},
        {"ONVIF camera with PTZ only", "2", "ptz"},
    };
    int row = 40;
    for (const Case& c : cases) {
        DeviceInfo info = record(std::to_string(++row), "");
        info.setKind(c.kind);
        info.setCaps(c.caps);
        const int dev = k.devmanager_createDevice_deviceInfo(info);
        ASSERT_GE(dev, 1) << c.name;
        const auto made = k.devmanager_deviceAbilities_devID(dev);
        ASSERT_TRUE(made.has_value()) << c.name;
        const DeviceAbilities want = qxkry::deviceAbilities(info);
        EXPECT_EQ(made->talk, want.talk) << c.name;
        EXPECT_EQ(made->ptz, want.ptz) << c.name;
        EXPECT_EQ(made->mosaic, want.mosaic) << c.name;
        EXPECT_EQ(made->keypad, want.keypad) << c.name;
        EXPECT_EQ(made->recordSearch, want.recordSearch) << c.name;
        EXPECT_EQ(made->settings, want.settings) << c.name;
    }
    EXPECT_FALSE(k.devmanager_deviceAbilities_devID(kUnknown).has_value());

    // A stream camera (no contact needed: a missing capability is refused before any).
    DeviceInfo cam = record("60", "");
    cam.setKind("1");
    const int d = k.devmanager_createDevice_deviceInfo(cam);
    uint8_t pcm[640] = {};
    const std::vector<std::pair<const char*, int>> refused = {
        {"ptz", k.devmanager_ptzControl_devID(d, 1, 1)},
        {"preset", k.devmanager_callPreset_devID(d, 1, 1)},
        {"home", k.devmanager_gotoHomePosition_devID(d, 1)},
        {"keypad", k.devmanager_remoteKeyboard_devID(d, 1)},
        {"mosaic", k.zeroVideo_requestZeroVideo_devID(d, 1, 4)},
        {"talk", k.voiceTalk_requestVoiceTalk_devID(d)},
        {"talkSend", k.voiceTalk_sendVoiceTalk_devID(d, pcm, int(sizeof pcm))},
        {"requestFile", k.playback_requestVideoFile_devID(d, 1, DirInfo{})},
        {"download", k.playback_startDownRecord_devID(d)},
        {"version", k.deviceSetting_searchDeviceVersionFromDevice_devID(d)},
        {"clock", k.deviceSetting_updateDeviceDate_devID(d, 24, 1, 1, 0, 0, 0)},
    };
    for (const auto& [name, code] : refused) EXPECT_EQ(code, kry::kResultNotSupported) << name;
    EXPECT_EQ(k.devmanager_openAlarmToDevice_devID(d, 0, 1), 1);
    EXPECT_EQ(k.devmanager_closeAlarmToDevice_devID(d, 0, 1), 1);
}

// The devIDs belong to the runtime: a second facade on the same runtime (after the first was
// released) goes on counting, one on another runtime in the same process starts at 1, and neither
// registry sees the other's devices.
TEST(Facade, DevIDsBelongToTheRuntime) {
    auto shared = std::make_shared<SdkRuntime>(qxkrySettings{});
    int last = 0;
    {
        qxkry a(shared);
        EXPECT_EQ(a.devmanager_createDevice_deviceInfo(record("1", "")), 1);
        last = a.devmanager_createDevice_deviceInfo(record("2", ""));
        EXPECT_EQ(last, 2);
        a.release();
        EXPECT_TRUE(a.released());
        EXPECT_EQ(a.devmanager_createDevice_deviceInfo(record("3", "")), -100) << "released: refused";
    }
    qxkry again(shared);
    qxkry other(qxkrySettings{});
    EXPECT_EQ(again.devmanager_createDevice_deviceInfo(record("4", "")), last + 1);
    EXPECT_EQ(other.devmanager_createDevice_deviceInfo(record("5", "")), 1);
    EXPECT_EQ(other.devmanager_get_devID_fromDeviceInfo(record("4", "")), -100);
    EXPECT_EQ(again.devmanager_get_devID_fromDeviceInfo(record("5", "")), -100);
}

// The recordings folder belongs to the runtime too: each facade answers its own settings' folder,
// and choosing another on one leaves the other where it was.
TEST(Facade, RecordingsFolderBelongsToTheRuntime) {
    qxkrySettings sa;
    sa.useP2PClient = false;
    sa.documentsPath = "/home/a/Documents";
    qxkrySettings sb = sa;
    sb.documentsPath = "/home/b/Documents";
    sb.recordFolder = "/home/b/Videos";
    qxkry a(sa);
    qxkry b(sb);
    EXPECT_EQ(a.devmanager_get_recordPath(), "/home/a/Documents/Record");
    EXPECT_EQ(b.devmanager_get_recordPath(), "/home/b/Videos");
    a.setRecordFolder("/home/a/Elsewhere");
    EXPECT_EQ(a.devmanager_get_recordPath(), "/home/a/Elsewhere");
    EXPECT_EQ(b.devmanager_get_recordPath(), "/home/b/Videos");
    b.setRecordFolder("");
    EXPECT_EQ(b.devmanager_get_recordPath(), "/home/b/Documents/Record") << "back to Documents/Record";
    EXPECT_EQ(a.devmanager_get_recordPath(), "/home/a/Elsewhere");
    // Without a Documents folder and nothing chosen there is no folder at all.
    qxkrySettings none;
    none.useP2PClient = false;
    qxkry c(none);
    EXPECT_EQ(c.devmanager_get_recordPath(), "");
}

TEST(Facade, ConcurrentCreationsGetDistinctIDs) {
    qxkry k(qxkrySettings{});
    std::vector<int> ids(8);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < ids.size(); ++i)
        ts.emplace_back([&, i] { ids[i] = k.devmanager_createDevice_deviceInfo(record("1", "")); });
    for (auto& t : ts) t.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.back() - ids.front(), 7);
}

// A listener cleared from another thread is never called once the clear has returned, even when
// a call into it was under way at that moment.
TEST(Facade, ClearingASlotWaitsForCallbacksUnderWay) {
    struct L {
        std::atomic<bool> gone{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
    } l;
    ListenerSlot<L> slot;
    slot.set(&l);
    std::atomic<bool> run{true};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            while (run)
                slot.call([&](L* x) {
                    if (x->gone) ++x->lateCalls;
                    ++x->calls;
                    std::this_thread::sleep_for(200us); // a callback still running while the clear starts
                    if (x->gone) ++x->lateCalls;
                });
        });
    while (l.calls < 20) std::this_thread::yield();
    slot.set(nullptr);
    l.gone = true; // the listener "goes away" right after the clear
    std::this_thread::sleep_for(20ms);
    run = false;
    for (auto& t : callers) t.join();
    EXPECT_EQ(l.lateCalls, 0);

    // A callback that clears its own slot does not wait for itself.
    slot.set(&l);
    bool cleared = slot.call([&](L*) { slot.set(nullptr); });
    EXPECT_TRUE(cleared);
    EXPECT_EQ(slot.get(), nullptr);
}

TEST(Facade, EmptySlotsDropReports) {
    SdkRig rig;
    rig.sdk->setDelegate_devmanager(nullptr);
    rig.sdk->setDelegate_devconfig(nullptr);
    rig.sdk->setDelegate_broadcast(nullptr);
    EXPECT_EQ(rig.sdk->delegate_devmanager(), nullptr);
    // A listener that implements none of the optional answers is accepted as it is.
    struct Quiet : qxkryDelegate_devconfig, qxkryDelegate_broadcast {} quiet;
    rig.sdk->setDelegate_devconfig(&quiet);
    rig.sdk->setDelegate_broadcast(&quiet);
    EXPECT_EQ(rig.sdk->delegate_devconfig(), &quiet);
    EXPECT_EQ(rig.sdk->return_p2pserver_status(), 2); // offline before the first connect
    EXPECT_EQ(rig.sdk->getP2PServerIPAddr(), "");
}
