// The MJPEG camera's descriptor as the add and modify screens read it: its form in the stream
// camera's view, relabelled and without the transport row, its fields stored into a record and
// completed (the addresses checked, credentials typed into them moved into the user and password),
// and shown back.
#include "sdk/kinds/KindTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kry::DeviceForm;
using kry::DeviceKind;

TEST(MjpegKind, ItsFormIsTheStreamCamerasViewRelabelledWithoutTheTransport) {
    const kry::KindForm& form = kry::kindForm(DeviceForm::Mjpeg);
    const kry::KindForm& stream = kry::kindForm(DeviceForm::Stream);
    EXPECT_EQ(&kry::descriptorOfForm(DeviceForm::Mjpeg), &kry::descriptorOf(DeviceKind::Mjpeg));
    EXPECT_EQ(form.view, stream.view);
    EXPECT_EQ(form.hides, (std::vector<std::string>{"lbCamTransport", "segmentTransport"}));
    EXPECT_TRUE(stream.hides.empty());
    EXPECT_TRUE(form.showsBack);
    ASSERT_EQ(form.fields.size(), stream.fields.size());
    // Its own labels and placeholders on the addresses, the stream camera's on the rest.
    const std::vector<std::string> labels = {"devNameLabel", "mjpegAddrLabel", "mjpegStillLabel", "userNameLabel",
                                             "passwdLabel"};
    const std::vector<std::string> placeholders = {"", "mjpegAddrPlaceholder", "mjpegStillPlaceholder", "", ""};
    for (size_t i = 0; i < form.fields.size(); ++i) {
        SCOPED_TRACE(form.fields[i].outlet);
        EXPECT_EQ(form.fields[i].labelKey, labels[i]);
        EXPECT_EQ(form.fields[i].placeholderKey, placeholders[i]);
        EXPECT_EQ(form.fields[i].secure, stream.fields[i].secure);
    }
}

struct Typed {
    const char* what;
    std::vector<std::string> fields; // name, stream, still, user, password
    const char* alertKey;            // "" when it makes a record
    const char* main;
    const char* sub;
    const char* user;
    const char* password;
};

TEST(MjpegKind, ItsFieldsMakeARecordWithoutCredentialsInTheAddresses) {
    const Typed cases[] = {
        {"as typed", {"Shed", "http://192.0.2.9:8080/video.mjpg", "", "viewer", "pw"}, "",
         "http://192.0.2.9:8080/video.mjpg", "", "viewer", "pw"},
        {"credentials moved", {"Shed", "http://u%40x:p@192.0.2.9/video", "", "", ""}, "", "http://192.0.2.9/video", "",
         "u@x", "p"},
        {"the fields' own kept", {"Shed", "http://u:p@192.0.2.9/video", "", "typed", ""}, "", "http://192.0.2.9/video",
         "", "typed", ""},
        {"the stream's first", {"Shed", "http://a:1@192.0.2.9/video", "http://b:2@192.0.2.9/still.jpg", "", ""}, "",
         "http://192.0.2.9/video", "http://192.0.2.9/still.jpg", "a", "1"},
        {"the still's when only it has them", {"Shed", "http://192.0.2.9/video", "http://b:2@192.0.2.9/s.jpg", "", ""},
         "", "http://192.0.2.9/video", "http://192.0.2.9/s.jpg", "b", "2"},
        {"an RTSP stream", {"Shed", "rtsp://192.0.2.9/video", "", "", ""}, "mjpeg_alertBadAddress", "", "", "", ""},
        {"an HTTPS still", {"Shed", "http://192.0.2.9/video", "https://192.0.2.9/s.jpg", "", ""},
         "mjpeg_alertBadAddress", "", "", "", ""},
    };
    const kry::KindForm& form = kry::kindForm(DeviceForm::Mjpeg);
    ASSERT_NE(form.complete, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(form.fields.size(), c.fields.size());
        DeviceInfo rec;
        for (size_t i = 0; i < c.fields.size(); ++i) form.fields[i].store(rec, c.fields[i]);
        std::string key;
        const bool made = form.complete(rec, &key);
        EXPECT_EQ(made, *c.alertKey == 0);
        EXPECT_EQ(key, c.alertKey);
        if (!made) continue;
        EXPECT_EQ(rec.devname(), "Shed");
        EXPECT_EQ(rec.mainAddress(), c.main);
        EXPECT_EQ(rec.subAddress(), c.sub);
        EXPECT_EQ(rec.userName(), c.user);
        EXPECT_EQ(rec.passwd(), c.password);
        EXPECT_EQ(rec.channelCount(), 1);
        EXPECT_EQ(rec.transportValue(), kry::kTransportAuto);
        // Shown back as it was made: what moved is seen where it went.
        const std::vector<std::string> shown = {"Shed", c.main, c.sub, c.user, c.password};
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(form.fields[i].show(rec), shown[i]) << i;
    }
}

} // namespace
