// The device object without a recorder: its tables and states, and what every operation does
// before a login.
#include "sdk/device/AVDevice.h"

#include <gtest/gtest.h>

namespace {

// Builds a record on loopback port 1 with the given channel-count text. These tests never get a
// device to answer, so that port is never reached.
DeviceInfo record(const std::string& channels, const std::string& isP2P = "0") {
    DeviceInfo info;
    info.setIsP2P(isP2P);
    info.setIpaddr("127.0.0.1");
    info.setNPort("1");
    info.setNChnNum(channels);
    return info;
}

} // namespace

TEST(Device, ChannelTableFollowsTheRecord) {
    // A count of "0", a negative count or an empty string all give a 32-entry table, the same as
    // an explicit "4" or "16" gives its own size.
    struct Case {
        std::string channels;
        int entries;
    } cases[] = {{"4", 4}, {"16", 16}, {"0", 32}, {"-3", 32}, {"", 32}};
    for (const auto& c : cases) {
        AVDevice dev(record(c.channels), 7);
        EXPECT_EQ(dev.channelStateCount(), c.entries) << c.channels;
        EXPECT_EQ(dev.get_video_state_fromVideoNum(1), 3);
        EXPECT_EQ(dev.get_video_state_fromVideoNum(c.entries), 3);
    }
    AVDevice dev(record("4"), 7);
    EXPECT_EQ(dev.get_dev_id(), 7);
    EXPECT_EQ(dev.get_dev_chnNum(), 4);
    // setDevice_chnNum rewrites the record's channel text and resizes the table to match. Zero
    // empties it, and a channel outside the table still reads 3 rather than failing.
    dev.setDevice_chnNum(9);
    EXPECT_EQ(dev.get_devInfo().nChnNum(), "9");
    EXPECT_EQ(dev.channelStateCount(), 9);
    dev.setDevice_chnNum(0);
    EXPECT_EQ(dev.channelStateCount(), 0);
    EXPECT_EQ(dev.get_video_state_fromVideoNum(1), 3); // outside the table: never connected
}

// The device stores its own copy of the record. Later edits to info never reach it, and pushType
// is not carried over, so it reads "0" even though "5" was set.
TEST(Device, KeepsItsOwnCopyOfTheRecord) {
    DeviceInfo info = record("4");
    info.setPushType("5");
    AVDevice dev(info, 1);
    info.setNChnNum("8");
    EXPECT_EQ(dev.get_devInfo().nChnNum(), "4");
    EXPECT_EQ(dev.get_devInfo().pushType(), "0");
}

TEST(Device, NothingHarmfulBeforeALogin) {
    AVDevice dev(record("4"), 1);
    EXPECT_EQ(dev.get_main_state(), 3);
    EXPECT_EQ(dev.get_sub_state(), 3);
    EXPECT_EQ(dev.get_main_id(), 0);
    EXPECT_EQ(dev.get_sub_id(), 0);
    EXPECT_FALSE(dev.check_video_id(0));
    EXPECT_FALSE(dev.test_main_connect());
    EXPECT_FALSE(dev.get_main_isProxy());
    EXPECT_FALSE(dev.get_video_isProxy_fromVideoNum(1));
    EXPECT_FALSE(dev.get_zeroVideo_devType());
    EXPECT_FALSE(dev.heartbeatRunning());

    // The two connect calls answer -4 before a login, while the other operations answer -1. The
    // user-limit check and the plain video stop answer 1.
    EXPECT_EQ(dev.connectVideoToDevice_videoNum(1), -4);
    EXPECT_EQ(dev.connectSubToDevice(), -4);
    const DirInfo file;
    struct Op {
        const char* name;
        int result;
        int expected;
    } ops[] = {
        {"request live", dev.requestVideoFromDevice_videoNum(1, 0), -1},
        {"stop live", dev.stopVideoFromDevice_videoNum(1, 0), -1},
        {"stop all", dev.stopAllVideoFromDevice(), -1},
        {"ptz", dev.ptzControl_videoNum(1, 1), -1},
        {"key", dev.remoteKeyboard_button(1), -1},
        {"alarm", dev.openAlarmToDevice_videoNum(1, 1), -1},
        {"search", dev.searchVideoFile_videoNum(1, 0, 0), -1},
        {"play file", dev.requestVideoFile_videoNum(1, file), -1},
        {"download", dev.requestDownloadVideoFile_videoNum(1, file), -1},
        {"stop file", dev.stopVideoFile_videoNum(1), -1},
        {"stop download", dev.stopVideoFileDown_videoNum(1), -1},
        {"zero", dev.requestZeroVideo_param1(1, 1), -1},
        {"stop zero", dev.stopZeroVideo(), -1},
        {"talk", dev.requestVoiceTalk(), -1},
        {"stop talk", dev.stopVoiceTalk(), -1},
        {"talk data", dev.sendVoiceTalkData(nullptr, 0), -1},
        {"config", dev.searchCaptureConfigFromDevice(), -1},
        {"date", dev.updateDeviceDate_year(24, 1, 1, 0, 0, 0), -1},
        {"record live", dev.startRecord_videoNum(1), -1},
        {"record file", dev.startFileRecord(), -1},
        {"record zero", dev.startZeroRecord(), -1},
        {"user limit", dev.checkUserLimitFromDevice(), 1},
        {"stop video", dev.stopVideoFromDevice(), 1},
    };
    // Each result is checked with its name, so a failure points at the operation that misbehaved.
    for (const auto& op : ops) EXPECT_EQ(op.result, op.expected) << op.name;
    EXPECT_EQ(dev.get_videoDataFlow(), 0u);

    // Closing and logging out without a login do nothing.
    dev.playVideoFile_videoNum(1, file, 0.5);
    dev.pauseVideoFile();
    dev.disconnectVideoFromDevice_videoNum(1);
    dev.disconnectAllVideoFromDevice();
    dev.disconnectSubFromDevice();
    dev.logout();
    dev.stopRecord_videoNum(1);
    dev.stopDownRecord();
    EXPECT_EQ(dev.get_main_state(), 3);
    // After these closing calls the main state is still 3, but the auxiliary state reads 2.
    EXPECT_EQ(dev.get_sub_state(), 2);
}

// Port "0" makes the connect fail with -3 and leaves the main state at 2 with no control
// connection. The second login also answers -3 instead of the -4 of "already logged in".
TEST(Device, FailedConnectLeavesNoControlConnection) {
    // An IP device without a usable port: the connect fails, and the next login is allowed.
    DeviceInfo info = record("4");
    info.setNPort("0");
    AVDevice dev(info, 1);
    EXPECT_EQ(dev.login_isHeart(true), -3);
    EXPECT_EQ(dev.get_main_state(), 2);
    EXPECT_FALSE(dev.mainChannel());
    EXPECT_EQ(dev.login_isHeart(true), -3);
}
