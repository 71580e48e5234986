// What the add and modify screens share: the trial-login alerts, the device QR code and the
// default device name.
#include "devices/DeviceForm.h"

#include <gtest/gtest.h>

using devform::DeviceQRCode;

TEST(DeviceForm, EveryFailedTrialLoginHasItsAlert) {
    struct Case {
        int result;
        const char* key;  // nullptr: success, nothing shown
    };
    const Case cases[] = {
        {4, nullptr}, {1, nullptr},
        {-1, "alertMsg5"}, {-3, "alertMsg5"}, {-11, "alertMsg5"}, {-12, "alertMsg5"}, {-32, "alertMsg5"},
        {-21, "alertMsg14"}, {-22, "alertMsg15"}, {-23, "alertMsg36"}, {-24, "alertMsg37"},
        // A login that answers nothing usable is a failure with a text too, never a silent screen.
        {0, "alertMsg5"}, {-100, "alertMsg5"}, {-31, "alertMsg5"},
    };
    for (const auto& c : cases) {
        auto key = devform::verifyStatusMessage(c.result);
        if (!c.key) EXPECT_FALSE(key) << c.result;
        else EXPECT_EQ(key.value_or("none"), c.key) << c.result;
    }
}

// An ONVIF camera's own refusals have their own texts: an answer too large to read, and a stream
// on another host (whose alert, on an ONVIF camera's form, names that host).
TEST(DeviceForm, AnOnvifCamerasOwnRefusalsAreToldApart) {
    EXPECT_EQ(devform::cameraStatusMessage(-56).value_or(""), "cam_alertTooLarge");
    EXPECT_EQ(devform::cameraStatusMessage(devform::kStreamElsewhere).value_or(""), "cam_alertOtherHost");
    EXPECT_EQ(devform::cameraStatusMessage(-46).value_or(""), "cam_alertNotOnvif");
    const std::pair<const char*, const char*> hosts[] = {
        {"rtsp://192.0.2.7:554/main", "192.0.2.7"},
        {"rtsp://cam.example:8554/a?b=c", "cam.example"},
        {"rtsps://user:pw@stream.example/x", "stream.example"},
        {"rtsp://[fe80::1]:554/x", "fe80::1"},
        {"rtsp://host", "host"},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& [address, host] : hosts) EXPECT_EQ(devform::hostOfAddress(address), host) << address;
}

TEST(DeviceForm, QRCodeTextGivesUidAndPasswordOrIsRefused) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {";;uuid:ABCD1234;;pwd:secret;;chn:4", std::make_pair("ABCD1234", "secret")},
        {"label;;uuid:ABCD1234;;pwd:;;chn:16;;tail", std::make_pair("ABCD1234", "")},
        {";;uuid:ABCD1234;;pwd:a;b:c;;chn:1", std::make_pair("ABCD1234", "a;b:c")},
        {";;uuid:ABCD1234;;chn:4", std::nullopt},           // no password marker
        // Without the channel marker the UID counts and the password is empty.
        {";;uuid:ABCD1234;;pwd:secret", std::make_pair("ABCD1234", "")},
        {"SN;;uuid:ABCD1234;;pwd:", std::make_pair("ABCD1234", "")},
        {";;pwd:secret;;uuid:ABCD1234;;chn:4", std::nullopt}, // markers out of order
        {";;uuid:;;pwd:secret;;chn:4", std::nullopt},       // empty UID
        {"http://example.invalid/", std::nullopt},
        {"", std::nullopt},
        {";;uuid:" + std::string(33, 'A') + ";;pwd:x;;chn:1", std::nullopt},
        {";;uuid:ABCD1234;;pwd:" + std::string(65, 'p') + ";;chn:1", std::nullopt},
        {";;uuid:AB\nCD1234;;pwd:x;;chn:1", std::nullopt},
        {";;uuid:ABCD1234;;pwd:x;;chn:1" + std::string(600, ' '), std::nullopt},
    };
    for (const auto& c : cases) {
        auto code = DeviceQRCode::parse(c.text);
        if (!c.want) {
            EXPECT_FALSE(code) << c.text;
            continue;
        }
        ASSERT_TRUE(code) << c.text;
        EXPECT_EQ(code->uuid, c.want->first);
        EXPECT_EQ(code->password, c.want->second);
    }
}

TEST(DeviceForm, DefaultNameIsTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> listed;
        const char* want;
    };
    const std::vector<std::string> many(120, "Yard");
    const Case cases[] = {
        {{}, "Device 01"},
        {{"Porch"}, "Device 02"},
        {{"Device 02"}, "Device 03"},
        {{"Device 01"}, "Device 02"},
        {{"Device 03", "Device 04", "Porch"}, "Device 05"},
        {{"Device 04", "Porch", "Device 05"}, "Device 06"},
        {many, "Device 121"},
    };
    for (const auto& c : cases) EXPECT_EQ(devform::defaultDeviceName(c.listed), c.want) << c.listed.size();
}

TEST(DeviceForm, LocalNamesResolveWithoutTheNetworkAndBadNamesAreNotLookedUp) {
    EXPECT_EQ(devform::domainToIPAddress("127.0.0.1").value_or(""), "127.0.0.1");
    EXPECT_FALSE(devform::domainToIPAddress(""));
    EXPECT_FALSE(devform::domainToIPAddress("bad host"));
    EXPECT_FALSE(devform::domainToIPAddress("caf\xc3\xa9"));
}
