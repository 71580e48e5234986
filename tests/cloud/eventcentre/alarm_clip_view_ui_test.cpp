// The alarm clip view against the simulated recorder: it searches and plays the alarm's own
// channel, shows a refused login on its status label, refuses to close while the request runs,
// and leaves the facade's listener slot empty and its device gone when it closes.
#include "kry/BuildPaths.h"
#include "EventCentreFixture.h"

#include "cloud/EventCenterText.h"

#include "cloud/AlarmVideoView.h"

#include "base/stores/DeviceInfoSqlite.h"

#include "sdk/device/facade/qxkrySettings.h"
#include "tools/devsim/Device.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

using namespace eventcentretest;

namespace {

class ClipViewUi : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<Home>(true, false);
        qxkrySettings k;
        // Generous: every answer these tests wait for does come, but a loaded machine may be slow
        // to deliver it, and a timeout would show its own text instead of the recorder's answer.
        k.device.firstFrameTimeout = std::chrono::milliseconds(20000);
        k.device.main.answerTimeout = std::chrono::milliseconds(20000);
        k.device.media.answerTimeout = std::chrono::milliseconds(20000);
        k.lan.broadcastAddress = "127.0.0.1";
        k.lan.localPort = 0;
        qxkry::setSettings(k);
    }
    void TearDown() override {
        EXPECT_TRUE(eventcentre::waitForBackgroundWork(30)); // the device teardown of a closed view
        qxkry::destroyInstance();
        home.reset();
    }

    // A recorder with one ten-minute file on channel 2 only, from 00:00 of 2015-06-01, in the
    // local device list under the serial CLIP0001.
    std::unique_ptr<devsim::Device> startRecorder(const std::string& user = "admin:123456") {
        devsim::Settings s;
        s.channels = 4;
        s.main_width = s.sub_width = 64;
        s.main_height = s.sub_height = 48;
        auto colon = user.find(':');
        s.users = {{user.substr(0, colon), user.substr(colon + 1)}};
        devsim::Recording r;
        r.channel = 2;
        r.start = {2015, 6, 1, 0, 0, 0};
        r.end = {2015, 6, 1, 0, 10, 0};
        s.recordings = {r};
        auto sim = std::make_unique<devsim::Device>(s);
        if (!sim->start()) return nullptr;
        DeviceInfo d;
        d.setIsP2P("0");
        d.setUuid("CLIP0001");
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(sim->port()));
        d.setUserName("admin");
        d.setPasswd("123456");
        d.setNChnNum("4");
        if (!DeviceInfoSqlite::addItem(d)) return nullptr;
        return sim;
    }

    std::shared_ptr<AlarmVideoView> show(ui::TestDriver& driver, int channel, int* finished) {
        auto view = ui::make<AlarmVideoView>(qxkry::sharedInstance());
        driver.window().addSubview(view);
        nlohmann::json data = {{"devicesn", "CLIP0001"}, {"VideoChannel", channel}, {"time", "2015-06-01 00:05:00"}};
        view->initAlarmVideoView([finished] { ++*finished; }, {{"alarmdata", data.dump()}});
        return view;
    }

    std::unique_ptr<Home> home;
};

}  // namespace

TEST_F(ClipViewUi, PlaysTheAlarmChannelAndLeavesNothingBehind) {
    auto sim = startRecorder();
    ASSERT_TRUE(sim);
    ui::TestDriver driver(ui::Screen::tallScreen());
    int finished = 0;
    auto view = show(driver, 2, &finished);
    ASSERT_EQ(view->layoutError(), "");
    EXPECT_EQ(view->chnNum(), 2);
    EXPECT_EQ(qxkry::sharedInstance()->delegate_devmanager(), view.get());
    // Closing before the request ended is refused.
    if (!view->isCanChange()) {
        view->btnIgnoreAction();
        EXPECT_EQ(finished, 0);
    }
    ASSERT_TRUE(driver.waitFor([&] { return view->isCanChange() && view->framesShown() > 0; }, 30))
        << view->statusText();
    EXPECT_EQ(view->playResult(), 1);
    EXPECT_TRUE(view->statusHidden());
    EXPECT_TRUE(sim->playing_file());
    driver.screenshot(std::string(KRY_BINARY_DIR) + "/screenshots/events/alarm-clip-tall.png");

    int devID = view->devID();
    view->btnIgnoreAction();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(qxkry::sharedInstance()->delegate_devmanager(), nullptr);
    EXPECT_TRUE(driver.waitFor([&] { return !qxkry::sharedInstance()->devmanager_get_devInfo_fromDevID(devID); }, 20));
}

TEST_F(ClipViewUi, AnotherChannelHasNoRecordingAndARefusedLoginIsShown) {
    {
        auto sim = startRecorder();
        ASSERT_TRUE(sim);
        ui::TestDriver driver(ui::Screen::shortScreen());
        int finished = 0;
        auto view = show(driver, 3, &finished);
        ASSERT_TRUE(driver.waitFor([&] { return view->isCanChange(); }, 30));
        EXPECT_FALSE(view->statusHidden());
        EXPECT_NE(view->statusText(), rt::localizedString("connecting"));
        EXPECT_EQ(view->framesShown(), 0);
        view->btnIgnoreAction();
        EXPECT_EQ(finished, 1);
    }
    EXPECT_TRUE(eventcentre::waitForBackgroundWork(30));
    qxkry::destroyInstance();
    // The first recorder's record goes, or the view would find it (and its closed port) first.
    const std::string row = DeviceInfoSqlite::getItemByUuid("CLIP0001").djLsh();
    ASSERT_FALSE(row.empty());
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(kry::intValue(row)));
    auto sim = startRecorder("admin:other");
    ASSERT_TRUE(sim);
    ASSERT_EQ(DeviceInfoSqlite::getItemByUuid("CLIP0001").nPort(), std::to_string(sim->port()));
    ui::TestDriver driver(ui::Screen::shortScreen());
    int finished = 0;
    auto view = show(driver, 2, &finished);
    ASSERT_TRUE(driver.waitFor([&] { return view->isCanChange(); }, 30));
    EXPECT_EQ(view->statusText(), rt::localizedString("pwdError"));
    view->btnIgnoreAction();
    EXPECT_EQ(qxkry::sharedInstance()->delegate_devmanager(), nullptr);
}
