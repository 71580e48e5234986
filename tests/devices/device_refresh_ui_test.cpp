// The Home tab's refresh service on its own, against simulated recorders: what a pass raises and in
// which order (the spinner, the list before and after the offline marking, the answers), what it
// stores, and asks that come while a pass runs.
#include "HomeRig.h"

#include "base/DeviceSessions.h"
#include "support/SessionsForTests.h"
#include "base/FacadeEvents.h"
#include "devices/DeviceRefresh.h"
#include "platform/runtime/RunLoop.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a device tree would be told, as text: "spin", "list <marks>[ busy]", "toast <key>", "stop".
struct Recorded {
    std::vector<std::string> steps;
    int spins = 0;
    DeviceRefresh* attached = nullptr;
    ~Recorded() {
        if (!attached) return;
        attached->on_spinner = nullptr;
        attached->on_list_changed = nullptr;
        attached->on_toast = nullptr;
    }
    void attach(DeviceRefresh& refresh) {
        attached = &refresh;
        refresh.on_spinner = [this](bool on) {
            EXPECT_TRUE(rt::RunLoop::isMainThread());
            steps.push_back(on ? "spin" : "stop");
            spins += on ? 1 : 0;
        };
        refresh.on_list_changed = [this, &refresh] {
            EXPECT_TRUE(rt::RunLoop::isMainThread());
            std::string marks;
            const auto list = refresh.devices(); // held: a pass may swap the list meanwhile
            for (const auto& d : *list) marks += d->online();
            steps.push_back("list " + marks + (refresh.isPullToRefresh() ? " busy" : ""));
        };
        refresh.on_toast = [this](const std::string& key) { steps.push_back("toast " + key); };
    }
};

bool waitIdle(DeviceRefresh& refresh, int passes) {
    return rt::RunLoop::main().runUntil(
        [&] { return refresh.finishedPasses() >= passes && refresh.isIdle() && DeviceRefresh::activePasses() == 0; },
        30s);
}

} // namespace

TEST_F(HomeRig, ARefreshPassRaisesItsStatesInOrderAndStoresWhatEachDeviceAnswered) {
    const int good = addLocal("Recorder", startRecorder(4));
    const int refusing = addLocal("Refusing", startRecorder(4), "wrong-password");
    const int away = addLocal("Away", closedPort(), "123456", "2");
    // Marks an earlier run left: the pass clears them before it asks the devices.
    DeviceInfoSqlite::updateDevState(true, -1);

    auto events = base::FacadeEvents::make(homeFacade());
    auto sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), homeFacade(), {}, events);
    auto refresh = DeviceRefresh::make(sessions, events);
    Recorded seen; // after the service: it goes first and takes its handlers along
    seen.attach(*refresh);
    refresh->requestPass();
    EXPECT_FALSE(refresh->isIdle()) << "a pass asked for is due from the moment it is asked for";
    ASSERT_TRUE(waitIdle(*refresh, 1));
    rt::RunLoop::main().runUntilIdle();

    const auto& s = seen.steps;
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[0], "spin");
    EXPECT_EQ(s[1], "list 111") << "the stored list first";
    EXPECT_EQ(s[2].substr(0, 8), "list 000") << "then every device offline until it answers";
    const auto stop = std::find(s.begin(), s.end(), "stop");
    ASSERT_NE(stop, s.end());
    EXPECT_EQ(std::count(s.begin(), s.end(), "stop"), 1);
    EXPECT_EQ(*(stop - 1), "list 100 busy") << "the answers are shown before the spinner stops";
    EXPECT_EQ(stop - s.begin(), 4) << "the answers are shown once, when every device has answered";
    // The pass's own session states are read once after it: the same answers again.
    for (auto it = stop + 1; it != s.end(); ++it) EXPECT_EQ(*it, "list 100") << *it;
    EXPECT_EQ(seen.spins, 1);

    EXPECT_EQ(localRow(good).online(), "1");
    EXPECT_EQ(localRow(good).nChnNum(), "4");
    EXPECT_EQ(localRow(refusing).online(), "0");
    EXPECT_EQ(localRow(away).online(), "0");
    EXPECT_EQ(localRow(away).nChnNum(), "2");
    EXPECT_FALSE(refresh->isPullToRefresh());
    EXPECT_EQ(refresh->finishedPasses(), 1);

    // Three asks while a slow pass runs (a recorder that never answers holds its login to the
    // time limit) make one more pass, not three.
    addLocal("Silent", silentPort());
    seen.steps.clear();
    refresh->requestPass();
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return refresh->isPullToRefresh(); }, 10s));
    for (int i = 0; i < 3; ++i) refresh->requestPass();
    ASSERT_TRUE(waitIdle(*refresh, 2));
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen.spins, 3);
    EXPECT_EQ(std::count(seen.steps.begin(), seen.steps.end(), "stop"), 2);
    const auto lastList = std::find_if(seen.steps.rbegin(), seen.steps.rend(),
                                       [](const std::string& x) { return x.rfind("list", 0) == 0; });
    ASSERT_NE(lastList, seen.steps.rend());
    EXPECT_EQ(lastList->substr(0, 9), "list 1000");
    EXPECT_EQ(localRow(good).online(), "1");
}

TEST_F(HomeRig, ASwitchDuringAPassLeavesTheOtherListAloneAndAsksForItsOwnPass) {
    addLocal("Silent", silentPort());
    const int good = addLocal("Recorder", startRecorder(2));
    auto sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), homeFacade());
    auto refresh = DeviceRefresh::make(sessions);
    Recorded seen; // after the service: it goes first and takes its handlers along
    seen.attach(*refresh);
    refresh->requestPass();
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return refresh->isPullToRefresh(); }, 10s));
    // The home screen switches to the (empty) cloud list while the local pass waits for "Silent".
    refresh->setCloudList(true);
    refresh->requestPass();
    ASSERT_TRUE(waitIdle(*refresh, 1));
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(refresh->devices()->empty()) << "the local pass's answers never replace the cloud list";
    EXPECT_EQ(localRow(good).online(), "1") << "the local pass still stored its answers";
    EXPECT_EQ(seen.spins, 2);
    EXPECT_EQ(seen.steps.back(), "stop");
}
