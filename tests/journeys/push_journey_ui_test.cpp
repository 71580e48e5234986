// Alarm pushes as a user meets them. While the program runs, a push arriving on its push socket
// marks the Event tab unread; opening the tab shows the pushed device's events and the mark goes.
// A start from a push opens the Event tab on the pushed device. The program's --push option does
// the same from a payload file, and refuses a file that holds no payload.
#include "JourneyRig.h"

#include "kry/BuildPaths.h"
#include "cloud/EventCenterViewController.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/services/PushService.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace push_journey_ui_test {

namespace {

using journey::JourneyRig;

constexpr const char* kQuiet = "JRNY0001";  // a device of the account without events
constexpr const char* kAlarmed = "JRNY0009"; // the device the event peers hold demo events of

std::shared_ptr<EventCenterViewController> eventCentre(JourneyRig& rig) {
    return std::dynamic_pointer_cast<EventCenterViewController>(rig.app().appDelegate().eventCenterViewController());
}

nlohmann::json alarmPush(const std::string& serial) {
    cloudsim::Alarm alarm;
    alarm.devicesn = serial;
    alarm.channel = 0;
    return cloudsim::Service::alarmPayload(alarm);
}

const ui::TabBarItem& eventTabItem(JourneyRig& rig) {
    return rig.app().appDelegate().mainTabBarController()->viewControllers().at(AppDelegate::kEventTabIndex)->tabBarItem();
}

bool eventTabLooksUnread(JourneyRig& rig) {
    const auto& item = eventTabItem(rig);
    return item.image == ui::Image::named("home_event_default_unread") &&
           item.selectedImage == ui::Image::named("home_event_selected_unread");
}

bool eventTabLooksRead(JourneyRig& rig) {
    const auto& item = eventTabItem(rig);
    return item.image == ui::Image::named("home_event_default") &&
           item.selectedImage == ui::Image::named("home_event_selected");
}

// The Event tab has loaded the events of `serial` (the demo holds four).
bool showsEventsOf(JourneyRig& rig, const std::string& serial) {
    auto centre = eventCentre(rig);
    if (!centre || centre->isRefreshing() || centre->uuid() != serial || centre->events().size() != 4) return false;
    for (const auto& e : centre->events())
        if (e->devicesn() != serial) return false;
    return true;
}

TEST(PushJourney, APushMarksTheEventTabUnreadAndAStartFromAPushOpensItsDevice) {
    JourneyRig rig("push");
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    cloud.addDevice("alice", kQuiet, "Porch camera", "123456");
    cloud.addDevice("alice", kAlarmed, "Yard camera", "123456");
    ASSERT_TRUE(rig.startEventPeers(kAlarmed)) << rig.error();
    rig.usePlatformServices();
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text("webacc_alertMsg24"));
    rig.tab(0);
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_FALSE(rig.app().appDelegate().eventTabShowsUnread());
    EXPECT_TRUE(eventTabLooksRead(rig));

    // A push while the program runs: the Event tab turns unread.
    ASSERT_TRUE(rig.deliverPush(alarmPush(kAlarmed))) << rig.error();
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().appDelegate().eventTabShowsUnread(); }, 10));
    EXPECT_TRUE(eventTabLooksUnread(rig));
    rig.shot("push-arrived");

    // Opening the tab shows the pushed device's events (not the first device's), and the
    // unread mark goes once they are loaded.
    rig.tab(AppDelegate::kEventTabIndex);
    auto centre = eventCentre(rig);
    ASSERT_TRUE(centre);
    ASSERT_TRUE(rig.waitFor([&] { return showsEventsOf(rig, kAlarmed); }, 30))
        << (centre->uuid() ? *centre->uuid() : "no device") << ": " << centre->events().size() << " events "
        << centre->noticeText();
    ASSERT_EQ(centre->devInfoArray().size(), 2u);
    EXPECT_NE(centre->devInfoArray().front(), kAlarmed) << "the push chose a device the list would not start with";
    EXPECT_TRUE(rig.waitFor([&] { return !rig.app().appDelegate().eventTabShowsUnread(); }, 10));
    EXPECT_TRUE(eventTabLooksRead(rig));
    rig.shot("pushed-device-events");

    // Home again; then the program is started anew from a push of the same device.
    rig.tab(0);
    ASSERT_TRUE(rig.restart({alarmPush(kAlarmed)})) << rig.error();
    auto tabs = rig.app().appDelegate().mainTabBarController();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->selectedIndex(), AppDelegate::kEventTabIndex);
    ASSERT_TRUE(rig.waitFor([&] { return showsEventsOf(rig, kAlarmed); }, 30))
        << (eventCentre(rig)->uuid() ? *eventCentre(rig)->uuid() : "no device") << ": "
        << eventCentre(rig)->events().size() << " events " << eventCentre(rig)->noticeText();
    rig.shot("started-from-push");

    // A push that names no device still marks the tab, and changes nothing else.
    rig.tab(0);
    ASSERT_TRUE(rig.deliverPush({{"aps", {{"alert", "hello"}}}})) << rig.error();
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().appDelegate().eventTabShowsUnread(); }, 10));
    // Something that is no payload is refused at the socket.
    EXPECT_FALSE(rig.deliverPush(nlohmann::json::array({1, 2})));
}

// ---- The program's --push option ----

struct RunResult {
    int status = -1;
    std::string out;
};

RunResult runProgram(const std::string& args) {
    RunResult r;
    const std::string cmd = std::string(KRY_BINARY_DIR) + "/krymobile " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), int(buf.size()), p)) r.out += buf.data();
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The pixels of one tab's quarter of the tab bar (the bottom 49 points) in the selected item's
// blue (also where an alert dims the screen), where the other items are white or grey.
int selectedBlueIn(const rt::Image& shot, int tab, double scale) {
    const int barTop = shot.height() - int(49 * scale);
    const int x0 = shot.width() * tab / 4, x1 = shot.width() * (tab + 1) / 4;
    int count = 0;
    for (int y = barTop; y < shot.height(); ++y)
        for (int x = x0; x < x1; ++x) {
            const rt::Image::Pixel px = shot.pixel(x, y);
            if (px.b > px.r + 50 && px.b > px.g + 30) ++count;
        }
    return count;
}

class PushProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::Files::isRegularFile(std::string(KRY_BINARY_DIR) + "/krymobile"))
            GTEST_SKIP() << "krymobile is not built";
        // A returning user's home (no first-run chooser), no rendezvous server to reach.
        rt::Files::createDirectories(m_home.path() + "/Library/Preferences");
        writeFile(m_home.path() + "/Library/Preferences/defaults.json",
                  R"({"is_default": "false", "webaccloggedout": "0", "rendezvousHost": "127.0.0.1", "rendezvousPort": 9})");
    }
    std::string home() const { return "--home '" + m_home.path() + "' --headless "; }
    testsupport::TempHome m_home{"kry-push-program"};
};

TEST_F(PushProgram, StartedWithAPushFileItOpensOnTheEventTab) {
    const std::string payload = m_home.path() + "/push.json";
    writeFile(payload, alarmPush(kAlarmed).dump());
    const std::string plainShot = m_home.path() + "/plain.png", pushShot = m_home.path() + "/push.png";

    RunResult plain = runProgram(home() + "--screenshot '" + plainShot + "'");
    ASSERT_EQ(plain.status, 0) << plain.out;
    RunResult pushed = runProgram(home() + "--screenshot '" + pushShot + "' --push '" + payload + "'");
    ASSERT_EQ(pushed.status, 0) << pushed.out;

    const rt::Image a = rt::ImageCodec::decodeFile(plainShot), b = rt::ImageCodec::decodeFile(pushShot);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const double scale = a.width() / 320.0;
    // Without the push the Home tab is selected; with it the Event tab.
    EXPECT_GT(selectedBlueIn(a, 0, scale), 20);
    EXPECT_EQ(selectedBlueIn(a, AppDelegate::kEventTabIndex, scale), 0);
    EXPECT_EQ(selectedBlueIn(b, 0, scale), 0);
    EXPECT_GT(selectedBlueIn(b, AppDelegate::kEventTabIndex, scale), 20);
    // The Event screen itself, not only its tab: the two runs show different screens.
    EXPECT_GT(ui::imageDifference(a, b), 0.2);
}

TEST_F(PushProgram, APushFileWithoutAPayloadIsRefused) {
    struct Case {
        const char* name;
        const char* text; // null: no file at all
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not JSON", "aps: mediakey"},
        {"an array", "[1, 2]"},
        {"a string", "\"JRNY0009_0_257\""},
        {"too large", nullptr},
    };
    for (const Case& c : cases) {
        const std::string file = m_home.path() + "/bad.json";
        rt::Files::removeRecursive(file);
        if (c.text) writeFile(file, c.text);
        if (std::string(c.name) == "too large")
            writeFile(file, "{\"aps\": {\"alert\": \"" + std::string(svc::PushService::kMaxPayload, 'x') + "\"}}");
        RunResult r = runProgram(home() + "--screenshot '" + m_home.path() + "/bad.png' --push '" + file + "'");
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("push file"), std::string::npos) << c.name << ": " << r.out;
        EXPECT_FALSE(rt::Files::exists(m_home.path() + "/bad.png")) << c.name;
    }
    // The option needs its file.
    EXPECT_EQ(runProgram(home() + "--push").status, 2);
}

} // namespace

}  // namespace push_journey_ui_test
