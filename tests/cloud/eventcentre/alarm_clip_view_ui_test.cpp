// The alarm clip view against the simulated recorder: it searches and plays the alarm's own
// channel, shows a refused login on its status label, refuses to close while the request runs,
// hears the device through the screens' event adapter without taking the facade's listener slot
// from it, and leaves a device it had to make gone when it closes (the program's own device stays).
#include "kry/BuildPaths.h"
#include "EventCentreFixture.h"

#include "cloud/EventCenterText.h"

#include "cloud/AlarmVideoView.h"

#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "support/SessionsForTests.h"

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
        m_settings = k;
    }
    void TearDown() override {
        EXPECT_TRUE(eventcentre::waitForBackgroundWork(30)); // the device teardown of a closed view
        releaseFacade();
        home.reset();
    }

    // The facade's adapter and session service, as the composition root makes them (made with the
    // facade, at the first use).
    void services() {
        if (events) return;
        events = base::FacadeEvents::make(sdk());
        sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), sdk(),
                                             base::DeviceSessions::Options{}, events);
    }
    // The adapter goes before the facade.
    void releaseFacade() {
        sessions.reset();
        events.reset();
        m_facade.reset();
    }
    // The facade, constructed on the test's settings at the first use.
    qxkry* sdk() {
        if (!m_facade) m_facade = std::make_unique<qxkry>(m_settings);
        return m_facade.get();
    }
    qxkrySettings m_settings;
    std::unique_ptr<qxkry> m_facade;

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
        services();
        auto view = ui::make<AlarmVideoView>(sessions, events);
        driver.window().addSubview(view);
        nlohmann::json data = {{"devicesn", "CLIP0001"}, {"VideoChannel", channel}, {"time", "2015-06-01 00:05:00"}};
        view->initAlarmVideoView([finished] { ++*finished; }, {{"alarmdata", data.dump()}});
        return view;
    }

    std::unique_ptr<Home> home;
    std::shared_ptr<base::FacadeEvents> events;
    std::shared_ptr<base::DeviceSessions> sessions;
};

}  // namespace

TEST_F(ClipViewUi, PlaysTheAlarmChannelAndLeavesNothingBehind) {
    auto sim = startRecorder();
    ASSERT_TRUE(sim);
    ui::TestDriver driver(ui::Screen::tallScreen());
    int finished = 0;
    services();
    // Another screen listening to the facade through the same adapter (its alarms).
    base::FacadeEvents::Handlers alarms;
    alarms.onAlarm = [](const base::AlarmEvent&) {};
    auto other = events->subscribe(base::Interest{}.device(999), std::move(alarms));
    auto view = show(driver, 2, &finished);
    ASSERT_EQ(view->layoutError(), "");
    EXPECT_EQ(view->chnNum(), 2);
    EXPECT_TRUE(view->listening());
    EXPECT_TRUE(events->stats().inSlots);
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
    EXPECT_FALSE(view->listening());
    EXPECT_TRUE(driver.waitFor([&] { return !sdk()->devmanager_get_devInfo_fromDevID(devID); }, 20))
        << "the device the view made is gone";
    // The adapter still holds the facade's slot for the other screen, ...
    driver.runUntilIdle();
    EXPECT_TRUE(events->stats().inSlots);
    EXPECT_NE(sdk()->eventListener(), nullptr);
    // ... and leaves it empty once nobody listens.
    other.reset();
    EXPECT_TRUE(driver.waitFor([&] { return sdk()->eventListener() == nullptr; }, 5));
}

TEST_F(ClipViewUi, PlaysThroughTheProgramsOwnDeviceAndLeavesItThere) {
    auto sim = startRecorder();
    ASSERT_TRUE(sim);
    ui::TestDriver driver(ui::Screen::tallScreen());
    services();
    // The program knows the recorder already (its device list made it in the facade).
    const DeviceInfo row = DeviceInfoSqlite::getItemByUuid("CLIP0001");
    const int known = sdk()->devmanager_createDevice_deviceInfo(row);
    ASSERT_GT(known, 0);
    int finished = 0;
    auto view = show(driver, 2, &finished);
    ASSERT_TRUE(driver.waitFor([&] { return view->isCanChange() && view->framesShown() > 0; }, 30))
        << view->statusText();
    EXPECT_EQ(view->devID(), known);
    EXPECT_EQ(view->playResult(), 1);
    view->btnIgnoreAction();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(eventcentre::waitForBackgroundWork(30));
    EXPECT_TRUE(driver.waitFor([&] { return !sim->playing_file(); }, 10)) << "the file is stopped";
    EXPECT_TRUE(sdk()->devmanager_get_devInfo_fromDevID(known)) << "the program's device stays";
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
    releaseFacade();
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
    EXPECT_FALSE(view->listening());
    EXPECT_TRUE(driver.waitFor([&] { return sdk()->eventListener() == nullptr; }, 5));
}
