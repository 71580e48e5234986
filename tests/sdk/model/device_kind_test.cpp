/*
 * Checks how device kinds map to and from the text and numbers the device stores hold. It also
 * checks DeviceInfo's typed getters and setters, which read and write that same stored text.
 * Reading is lenient: malformed text falls back to a default.
 */
#include "sdk/model/DeviceInfo.h"
#include "sdk/model/DeviceKind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kry::DeviceKind;

// The stored values are what the device databases hold: they never change.
TEST(DeviceKind, StoredTextReadsAsTheRecordAlwaysRead) {
    // A leading space and a plus sign are accepted. Empty, non-numeric, negative, out-of-range and
    // overflowing text all read as Recorder.
    const std::vector<std::pair<std::string, DeviceKind>> table = {
        {"0", DeviceKind::Recorder}, {"1", DeviceKind::Rtsp},     {"2", DeviceKind::Onvif}, {"3", DeviceKind::Mjpeg},
        {" 2", DeviceKind::Onvif},   {"+1", DeviceKind::Rtsp},    {"", DeviceKind::Recorder},
        {"x", DeviceKind::Recorder}, {"-1", DeviceKind::Recorder}, {"99", DeviceKind::Recorder},
        {"99999999999", DeviceKind::Recorder},
    };
    for (const auto& [text, kind] : table) EXPECT_EQ(kry::kindOfStoredText(text), kind) << "'" << text << "'";
    // Each of the four kinds makes the round trip both through the number and through the text.
    for (DeviceKind k : {DeviceKind::Recorder, DeviceKind::Rtsp, DeviceKind::Onvif, DeviceKind::Mjpeg}) {
        EXPECT_EQ(kry::kindFromStored(kry::storedValue(k)), k);
        EXPECT_EQ(kry::kindOfStoredText(kry::storedText(k)), k);
    }
    EXPECT_EQ(kry::storedText(DeviceKind::Recorder), "0");
    EXPECT_EQ(kry::storedText(DeviceKind::Rtsp), "1");
    EXPECT_EQ(kry::storedText(DeviceKind::Onvif), "2");
    EXPECT_EQ(kry::storedText(DeviceKind::Mjpeg), "3");
    // kindFromStored answers an optional, and 4 is past the last kind. So it gives nothing, where
    // the text reader would fall back to Recorder.
    EXPECT_FALSE(kry::kindFromStored(4).has_value());
}

TEST(DeviceRecord, NumbersReadAndWriteAsNumbersOverTheStoredText) {
    DeviceInfo d;
    // A default record reads as a recorder with port and channels 0, offline, reached by address.
    EXPECT_EQ(d.deviceKind(), DeviceKind::Recorder);
    EXPECT_EQ(d.port(), 0);
    EXPECT_EQ(d.channelCount(), 0);
    EXPECT_FALSE(d.isOnline());
    EXPECT_EQ(d.reach(), DeviceInfo::Reach::Address);

    d.setDeviceKind(DeviceKind::Onvif);
    d.setPort(8443);
    d.setChannelCount(16);
    d.setIsOnline(true);
    d.setTransportValue(kry::kTransportAutoUdp);
    d.setUsesHttps(true);
    d.setReach(DeviceInfo::Reach::Domain);
    // The store keeps text: the setters write what it has always held.
    EXPECT_EQ(d.kind(), "2");
    EXPECT_EQ(d.nPort(), "8443");
    EXPECT_EQ(d.nChnNum(), "16");
    EXPECT_EQ(d.online(), "1");
    EXPECT_EQ(d.transport(), "3");
    EXPECT_EQ(d.https(), "1");
    // Reach::Domain is held as "2" in the isP2P field, and "1" written there at 252 reads back as
    // P2P.
    EXPECT_EQ(d.isP2P(), "2");
    EXPECT_TRUE(d.isCamera());
    EXPECT_TRUE(d.isOnvif());

    // Text a store or an older program wrote reads leniently.
    d.setNPort(" 554x");
    d.setIsP2P("1");
    d.setKind("1");
    d.setDjLsh("42");
    EXPECT_EQ(d.port(), 554);
    EXPECT_EQ(d.reach(), DeviceInfo::Reach::P2P);
    EXPECT_EQ(d.deviceKind(), DeviceKind::Rtsp);
    // An Rtsp kind still counts as a camera, but isOnvif holds only for the Onvif kind.
    EXPECT_TRUE(d.isCamera());
    EXPECT_FALSE(d.isOnvif());
    EXPECT_EQ(d.rowId(), 42);
}

} // namespace
