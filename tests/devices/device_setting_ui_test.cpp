// The device settings screen against simulated recorders: reading, changing and saving each
// setting (checked in the recorder's stored configuration), the clock, recorders that do not
// answer, devices with more channels than the arrays hold, and screenshots.
#include "HomeRig.h"

#include "base/FacadeEvents.h"
#include "devices/DeviceSettingViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace ui;

namespace {

// Collects the message text of every visible alert, so a failed expectation can print what was on
// screen rather than just false.
std::vector<std::string> alertMessages() {
    std::vector<std::string> out;
    for (auto& a : AlertView::visibleAlerts()) out.push_back(a->message());
    return out;
}

// Compares against the localized text of the key, not the key itself, and is true as soon as any
// one visible alert matches.
bool alertShown(const std::string& key) {
    for (auto& m : alertMessages())
        if (m == rt::localizedString(key)) return true;
    return false;
}

// The notice on screen (a message that fades by itself) says the text of `key`.
bool noticeShown(const std::string& key) {
    auto notice = Toast::currentNotice();
    return notice && notice->text() == rt::localizedString(key);
}

// Closes each visible alert through its button 0 without animation, so a later alertMessages() in
// the same test starts empty.
void dismissAlerts() {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
}

// The fixture keeps the screen, its navigation stack and the facade events alive between a test's
// steps: show() fills them and TearDown() drops them.
class DeviceSettingTest : public HomeRig {
protected:
    // The order matters: the screen goes first, then the navigation controller that holds it, then
    // the events object, all before the rig's own teardown, which the existing comment ties to the
    // facade going away.
    void TearDown() override {
        m_screen.reset();
        m_nav.reset();
        m_events.reset();  // before the facade goes
        HomeRig::TearDown();
    }

    // A recorder with these settings, listed and logged in through the facade; its row id.
    int addLoggedIn(devsim::Settings s, const std::string& name = "Recorder") {
        // Small 64 by 48 frames on both streams and no LAN search are forced on every recorder
        // here; the caller's other settings pass through unchanged.
        s.main_width = s.sub_width = 64;
        s.main_height = s.sub_height = 48;
        s.lan_search = false;
        auto dev = std::make_unique<devsim::Device>(s);
        EXPECT_TRUE(dev->start()) << dev->error();
        // The channel count is stored in the row as text; for example, 4 channels becomes "4".
        const int id = addLocal(name, dev->port(), "123456", std::to_string(s.channels));
        m_recorders.push_back(std::move(dev));
        qxkry* sdk = homeFacade();
        // Creates the facade's device from the stored row and logs in, so the screen opens on a
        // device that is already logged in; a login result of zero or below fails the expectation.
        const int devID = sdk->devmanager_createDevice_deviceInfo(localRow(id));
        EXPECT_GT(sdk->devmanager_loginToDevice_devID(devID), 0);
        return id;
    }

    // Builds a new settings screen for the row and pushes it above an empty root in a new
    // navigation stack. It then runs until idle so the first fetch starts. The events object is
    // made once per test and shared by every screen shown after it.
    std::shared_ptr<DeviceSettingViewController> show(TestDriver& driver, int rowID) {
        if (!m_events) m_events = base::FacadeEvents::make(homeFacade());
        m_screen = ui::make<DeviceSettingViewController>(homeFacade(), m_events);
        m_screen->setDevInfo(localRow(rowID));
        auto root = ui::make<ViewController>();
        m_nav = ui::make<NavigationController>(root);
        ViewController::setRootViewController(driver.window(), m_nav);
        m_nav->pushViewController(m_screen, false);
        driver.runUntilIdle();
        return m_screen;
    }

    // fetchesDone counts across visits of the same screen, so a second visit waits for 2. A fetch
    // that finished but failed leaves isLoaded false, and then this returns false.
    bool loaded(TestDriver& driver, DeviceSettingViewController& s, int fetches = 1) {
        return driver.waitFor([&] { return s.fetchesDone() >= fetches; }, 20) && s.isLoaded();
    }

    std::shared_ptr<base::FacadeEvents> m_events;
    std::shared_ptr<NavigationController> m_nav;
    std::shared_ptr<DeviceSettingViewController> m_screen;
};

// Gives null when no view has that name or the view is not a Switch, so callers assert before they
// dereference.
Switch* switchNamed(TestDriver& driver, const std::string& name) {
    return dynamic_cast<Switch*>(driver.findView(name));
}

}  // namespace

TEST(DeviceSettingYear, TheYearTravelsAsYearsSince2000InOneSignedByte) {
    // Worked cases: 2026 gives 26 and 2127 gives the top value 127. 2128 wraps to -128 and 1999 to
    // -1, so years outside 2000 to 2127 come out through the signed byte's wrap-around.
    const std::pair<int, int> cases[] = {{2026, 26}, {2000, 0}, {2127, 127}, {2128, -128}, {1999, -1}};
    for (auto [year, byte] : cases) EXPECT_EQ(DeviceSettingViewController::yearByte(year), byte) << year;
}

TEST_F(DeviceSettingTest, ReadsChangesAndSavesEverySettingAndSetsTheClock) {
    devsim::Settings s;
    s.channels = 4;
    s.audio_in_caps = 2;
    s.alarm_in_caps = 4;
    s.push_ability = true;
    s.push_enabled = false;
    const int id = addLoggedIn(s);
    auto& dev = *m_recorders.back();
    // A snapshot of the recorder's stored records before any change, compared byte by byte after
    // the save.
    const auto captureBefore = dev.config_records(127, 0);

    TestDriver driver;
    auto screen = show(driver, id);
    ASSERT_EQ(screen->layoutError(), "");
    Button* save = dynamic_cast<Button*>(driver.findView("btnSave"));
    ASSERT_TRUE(save);
    ASSERT_TRUE(loaded(driver, *screen));
    // Save is enabled here only because the load succeeded; the silent-recorder test shows it
    // disabled when loading fails.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(screen->channelCount(), 4);
    EXPECT_EQ(screen->audioInCaps(), 2);
    EXPECT_TRUE(screen->mobilePushAbility());
    EXPECT_TRUE(screen->externAlarmAbility());
    EXPECT_FALSE(screen->mobilePushEnable());
    // Channel 1 records main-stream audio only: the switch wants both streams.
    EXPECT_EQ(screen->config().mainAudio[0], 1);
    EXPECT_EQ(screen->config().subAudio[0], 0);
    ASSERT_TRUE(switchNamed(driver, "swAudio"));
    EXPECT_FALSE(switchNamed(driver, "swAudio")->isOn());
    EXPECT_TRUE(switchNamed(driver, "swAudio")->isEnabled());

    // The encoding picker: a tap on the item peeking in on the right picks channel 2.
    View* picker = driver.findView("encodingChannel");
    ASSERT_TRUE(picker);
    // A tap 128 points right of the picker's centre lands on the neighbouring item. Channel
    // indices are zero-based, so channel 2 reads back as 1.
    const Point c = TestDriver::centerOf(*picker);
    driver.tapAt({c.x + 128, c.y});
    driver.runUntilIdle();
    EXPECT_EQ(screen->channelOf(DeviceSettingViewController::kEncoding), 1);
    // Channel 3 is beyond the two audio inputs: its switch is off and cannot be used.
    screen->pickChannel(DeviceSettingViewController::kEncoding, 2);
    driver.runUntilIdle();
    EXPECT_FALSE(switchNamed(driver, "swAudio")->isEnabled());
    EXPECT_FALSE(switchNamed(driver, "swAudio")->isOn());
    // Back on channel 2 (index 1), one tap on the switch sets both its main and sub audio bytes to
    // 1.
    screen->pickChannel(DeviceSettingViewController::kEncoding, 1);
    driver.runUntilIdle();
    driver.tap(*switchNamed(driver, "swAudio"));
    EXPECT_EQ(screen->config().mainAudio[1], 1);
    EXPECT_EQ(screen->config().subAudio[1], 1);

    // The push switch changes only the screen's copy; the recorder still has push off until Save.
    driver.tap(*switchNamed(driver, "swPush"));
    EXPECT_TRUE(screen->mobilePushEnable());

    // Alarm channel 2: motion and local alarm on; channel 1's switches show its own bytes again.
    screen->pickChannel(DeviceSettingViewController::kAlarm, 1);
    driver.runUntilIdle();
    // Scrolls the alarm section's fifth row (index 4) into view before the alarm switches are
    // looked up.
    m_screen->tableView()->scrollToRow({DeviceSettingViewController::kAlarm, 4}, ScrollPosition::Bottom, false);
    driver.runUntilIdle();
    ASSERT_TRUE(switchNamed(driver, "swAlarm1"));
    driver.tap(*switchNamed(driver, "swAlarm1"));
    driver.tap(*switchNamed(driver, "swAlarm2"));
    // swAlarm1 sets bLACloud and swAlarm2 sets bMDCloud, each for the alarm channel picked at that
    // moment, here index 1.
    EXPECT_EQ(screen->cloudStorageConfig().bLACloud[1], 1);
    EXPECT_EQ(screen->cloudStorageConfig().bMDCloud[1], 1);
    screen->pickChannel(DeviceSettingViewController::kAlarm, 0);
    driver.runUntilIdle();
    // Channel index 0 was never touched, so its motion switch shows off again once it is picked.
    EXPECT_FALSE(switchNamed(driver, "swAlarm2")->isOn());
    // Nothing has gone to the recorder yet.
    EXPECT_EQ(dev.count(0xc1), 0u);
    EXPECT_FALSE(dev.push_enabled());

    // Save sends every part at once. Success shows a fading notice and no alert, and uploadsDone
    // counts the finished save.
    driver.tap(*save);
    ASSERT_TRUE(driver.waitFor([&] { return screen->uploadsDone() >= 1; }, 20));
    EXPECT_TRUE(noticeShown("settingAlert_upload_success")) << testing::PrintToString(alertMessages());
    EXPECT_TRUE(alertMessages().empty());

    // The recorder's stored configuration changed exactly there.
    EXPECT_TRUE(dev.push_enabled());
    // Each channel has four stored values; only channel index 1 changed, and channel 0 stays all
    // zero.
    const auto cloud = dev.cloud_storage();
    ASSERT_EQ(cloud.size(), 4u);
    EXPECT_EQ(cloud[1], (std::array<int, 4>{1, 0, 0, 1}));
    EXPECT_EQ(cloud[0], (std::array<int, 4>{0, 0, 0, 0}));
    const auto capture = dev.config_records(127, 0);
    ASSERT_EQ(capture.size(), captureBefore.size());
    // Exactly two bytes of the capture may differ, each now with bit 0x02 set; every other byte
    // must match the snapshot, so the save rewrote nothing else.
    constexpr size_t kRecord = 180;
    EXPECT_EQ(capture[kRecord + 12] & 0x02, 0x02);
    EXPECT_EQ(capture[kRecord + 36] & 0x02, 0x02);
    for (size_t i = 0; i < capture.size(); ++i) {
        if (i == kRecord + 12 || i == kRecord + 36) continue;
        ASSERT_EQ(capture[i], captureBefore[i]) << "byte " << i;
    }

    // The clock row sends the phone's time.
    m_screen->tableView()->scrollToRow({DeviceSettingViewController::kSystem, 0}, ScrollPosition::Bottom, false);
    driver.runUntilIdle();
    View* clockRow = driver.findView("timeUpdate");
    ASSERT_TRUE(clockRow);
    // Reads the phone's local time just before the tap. tm counts years from 1900 and months from
    // zero, hence the +1900 and +1 in the checks below; only year and month are compared.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    driver.tap(*clockRow);
    ASSERT_TRUE(driver.waitFor([&] { return dev.clock_set().has_value(); }, 10));
    EXPECT_EQ(dev.clock_set()->year, t.tm_year + 1900);
    EXPECT_EQ(dev.clock_set()->month, t.tm_mon + 1);

    // Coming back reads the saved values again.
    m_nav->popViewController(false);
    driver.runUntilIdle();
    m_nav->pushViewController(screen, false);
    ASSERT_TRUE(loaded(driver, *screen, 2));
    EXPECT_TRUE(screen->mobilePushEnable());
    EXPECT_EQ(screen->cloudStorageConfig().bMDCloud[1], 1);
    EXPECT_EQ(screen->config().subAudio[1], 1);
}

TEST_F(DeviceSettingTest, WithoutPushOrAlarmInputsThoseSwitchesAreOff) {
    devsim::Settings s;
    s.channels = 2;
    s.push_ability = false;
    s.alarm_in_caps = 0;
    const int id = addLoggedIn(s);
    TestDriver driver;
    auto screen = show(driver, id);
    ASSERT_TRUE(loaded(driver, *screen));
    // With no push ability the push switch is disabled. With no alarm inputs, swAlarm1 is disabled
    // and off while swAlarm2 stays usable.
    EXPECT_FALSE(switchNamed(driver, "swPush")->isEnabled());
    screen->tableView()->scrollToRow({DeviceSettingViewController::kAlarm, 4}, ScrollPosition::Bottom, false);
    driver.runUntilIdle();
    ASSERT_TRUE(switchNamed(driver, "swAlarm1"));
    EXPECT_FALSE(switchNamed(driver, "swAlarm1")->isEnabled());
    EXPECT_FALSE(switchNamed(driver, "swAlarm1")->isOn());
    EXPECT_TRUE(switchNamed(driver, "swAlarm2")->isEnabled());
}

TEST_F(DeviceSettingTest, ARecorderThatDoesNotAnswerGetsFailureTextsAndNothingIsWritten) {
    devsim::Settings s;
    s.channels = 4;
    s.faults.silent = {0xf5};  // the JSON configuration requests are never answered
    const int id = addLoggedIn(s);
    auto& dev = *m_recorders.back();
    TestDriver driver;
    auto screen = show(driver, id);
    ASSERT_TRUE(driver.waitFor([&] { return screen->fetchesDone() >= 1; }, 20));
    // The fetch finished but the screen is not loaded, and the download-failure alert is shown
    // instead.
    EXPECT_FALSE(screen->isLoaded());
    EXPECT_TRUE(alertShown("settingAlert_download_fail")) << testing::PrintToString(alertMessages());
    dismissAlerts();
    // Save does nothing: no zeros are written back.
    auto* save = dynamic_cast<Button*>(driver.findView("btnSave"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled());
    // Calls sure() directly, past the disabled button, so the check covers the method itself:
    // nothing is sent and no upload is counted.
    screen->sure();
    driver.runUntilIdle();
    EXPECT_EQ(dev.count(0xc1), 0u);
    EXPECT_EQ(screen->uploadsDone(), 0);
    // The screen stays usable: Back leaves it and its answers stop.
    driver.tap(*driver.findView(rt::localizedString("back")));
    driver.runUntilIdle();
    EXPECT_EQ(m_nav->viewControllers().size(), 1u);
    EXPECT_TRUE(driver.waitFor([&] { return !m_events->stats().inSlots; }, 10));
}

TEST_F(DeviceSettingTest, ASaveCountsOnlyWhenTheRecorderTookEveryPart) {
    // Each case leaves one update unanswered; the others succeed.
    for (const char* ignored : {"CLOUD_STORAGE_ALARM/SetConfig", "PUSH_CFG/SetConfig"}) {
        SCOPED_TRACE(ignored);
        devsim::Settings s;
        s.channels = 4;
        const int id = addLoggedIn(s, ignored);
        auto& dev = *m_recorders.back();
        TestDriver driver;
        auto screen = show(driver, id);
        ASSERT_TRUE(loaded(driver, *screen));
        // setAlarm(2, true) sets the motion byte of the picked alarm channel, here index 0; the
        // final check reads it as cloud_storage()[0][0].
        screen->setAlarm(2, true);
        devsim::Faults f;
        f.silent_json = {ignored};
        dev.set_faults(f);
        screen->sure();
        // The save with one unanswered part still counts as finished, but it ends in the failure
        // alert and not the success notice.
        ASSERT_TRUE(driver.waitFor([&] { return screen->uploadsDone() >= 1; }, 20));
        EXPECT_TRUE(alertShown("settingAlert_upload_fail")) << testing::PrintToString(alertMessages());
        EXPECT_FALSE(noticeShown("settingAlert_upload_success"));
        dismissAlerts();
        // The screen can save again, and does once the recorder answers.
        EXPECT_TRUE(dynamic_cast<Button*>(driver.findView("btnSave"))->isEnabled());
        // With the faults cleared, the second save is counted as 2 and succeeds.
        dev.set_faults({});
        screen->sure();
        ASSERT_TRUE(driver.waitFor([&] { return screen->uploadsDone() >= 2; }, 20));
        EXPECT_TRUE(noticeShown("settingAlert_upload_success"));
        EXPECT_TRUE(alertMessages().empty());
        EXPECT_EQ(dev.cloud_storage()[0][0], 1);
        // Pops the screen so the next case's show() starts on a fresh navigation stack.
        m_nav->popViewController(false);
        driver.runUntilIdle();
    }
}

TEST_F(DeviceSettingTest, AnswersForAnotherDeviceAreNotTaken) {
    devsim::Settings s;
    s.channels = 2;
    const int mine = addLoggedIn(s, "Mine");
    const int other = addLoggedIn(s, "Other");
    qxkry* sdk = homeFacade();
    const int otherID = sdk->devmanager_get_devID_fromDeviceInfo(localRow(other));
    CloudStorageConfig on{};
    std::fill(std::begin(on.bMDCloud), std::end(on.bMDCloud), 1);
    // Stores all-on motion flags for the other device, so an answer for it would visibly differ
    // from this screen's zeros.
    ASSERT_EQ(sdk->deviceSetting_updateCloudStorageConfigFromDevice_devID(otherID, on), 1);

    TestDriver driver;
    auto screen = show(driver, mine);
    ASSERT_TRUE(loaded(driver, *screen));
    // Another device's answer while the screen listens.
    ASSERT_EQ(sdk->deviceSetting_searchCloudStorageConfigFromDevice_devID(otherID), 1);
    driver.runUntilIdle();
    EXPECT_EQ(screen->cloudStorageConfig().bMDCloud[0], 0);
}

TEST_F(DeviceSettingTest, MoreThanThirtyTwoChannelsAreBounded) {
    devsim::Settings s;
    s.channels = 40;
    const int id = addLoggedIn(s);
    TestDriver driver;
    auto screen = show(driver, id);
    ASSERT_TRUE(loaded(driver, *screen));
    // 40 channels are cut to 32, both in the screen's count and in the picker's items.
    EXPECT_EQ(screen->channelCount(), 32);
    auto* picker = dynamic_cast<HorizontalPickerCell*>(driver.findView("encodingChannel"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->numberOfItems(), 32);
    // Picking 39 is clamped to the last index, 31, and setAlarm then writes there.
    screen->pickChannel(DeviceSettingViewController::kAlarm, 39);
    EXPECT_EQ(screen->channelOf(DeviceSettingViewController::kAlarm), 31);
    screen->setAlarm(2, true);
    EXPECT_EQ(screen->cloudStorageConfig().bMDCloud[31], 1);
}

TEST_F(DeviceSettingTest, Screenshots) {
    devsim::Settings s;
    s.channels = 4;
    s.audio_in_caps = 4;
    s.push_enabled = true;
    const int id = addLoggedIn(s);
    // Each screenshots call is expected to yield two image paths.
    auto paths = TestDriver::screenshots("devices", "device-settings", [&](TestDriver& driver) {
        auto screen = show(driver, id);
        screen->setTitle(rt::localizedString("deviceSetting_title"));
        ASSERT_TRUE(loaded(driver, *screen, 1));
        driver.runUntilIdle();
    });
    EXPECT_EQ(paths.size(), 2u);
    auto lower = TestDriver::screenshots("devices", "device-settings-alarms", [&](TestDriver& driver) {
        auto screen = show(driver, id);
        // Waits for isLoaded alone, since this block changes settings right after loading and does
        // not count fetches.
        ASSERT_TRUE(driver.waitFor([&] { return screen->isLoaded(); }, 20));
        screen->setAlarm(2, true);
        screen->pickChannel(DeviceSettingViewController::kAlarm, 0);  // redraws the alarm rows
        screen->tableView()->scrollToRow({DeviceSettingViewController::kSystem, 0}, ScrollPosition::Bottom, false);
        driver.runUntilIdle();
    });
    EXPECT_EQ(lower.size(), 2u);
}
