// The device-session service against simulated recorders on loopback: one bring-up per device
// however many callers ask at once, the one wait policy, pre-connects that never touch a channel
// the caller or someone else holds, and online states that land in the list the record came from.
#include "support/ShellTestHome.h"

#include "base/DeviceSessions.h"
#include "support/SessionsForTests.h"
#include "base/FacadeEvents.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "platform/runtime/RunLoop.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::DeviceListKind;
using base::DeviceSessions;
using base::SessionStep;

struct Rig {
    ShellTestHome home;
    devsim::Device sim;
    std::unique_ptr<qxkry> facade;
    qxkry* sdk = nullptr;
    std::shared_ptr<DeviceSessions> sessions;
    std::shared_ptr<base::FacadeEvents> events; // see publishing()
    DeviceInfo local, cloud; // the same recorder in both lists, under the same row id
    int devID = 0;

    // answerTimeout: how long the facade waits for the recorder's answer to a request.
    explicit Rig(devsim::Settings s = {}, std::chrono::milliseconds answerTimeout = 2s) : sim(settings(s)) {
        EXPECT_TRUE(sim.start()) << sim.error();
        EXPECT_TRUE(ShellTestHome::installTemplate("Kavo1.2.sqlite"));
        EXPECT_TRUE(ShellTestHome::installTemplate("Kavo_P2PDeviceInfo.sqlite"));
        qxkrySettings k;
        k.useP2PClient = false;
        k.device.main.answerTimeout = answerTimeout;
        k.device.media.answerTimeout = answerTimeout;
        k.documentsPath = home.documents();
        facade = std::make_unique<qxkry>(k);
        sdk = facade.get();
        sessions = DeviceSessions::make(base::DeviceSessionsTestKey::key(), sdk, {10s, 50ms});
        DeviceInfo info;
        info.setDevname("Yard");
        info.setIsP2P("0");
        info.setIpaddr("127.0.0.1");
        info.setNPort(std::to_string(sim.port()));
        info.setUserName("admin");
        info.setPasswd("123456");
        info.setNChnNum("0");
        info.setOnline("0");
        stores::DeviceListSqlite<stores::LocalDeviceList>::addItem(info);
        local = stores::DeviceListSqlite<stores::LocalDeviceList>::getRecentItem();
        stores::DeviceListSqlite<stores::CloudDeviceList>::addItem(info);
        cloud = stores::DeviceListSqlite<stores::CloudDeviceList>::getRecentItem();
        EXPECT_EQ(local.djLsh(), cloud.djLsh());
        devID = sdk->devmanager_createDevice_deviceInfo(local);
    }
    ~Rig() {
        // The pre-connects end, and what they hold is let go on the main queue.
        rt::RunLoop::main().runUntil([&] { return sessions->activeWork() == 0; }, 20s);
        rt::RunLoop::main().runUntilIdle();
        sessions.reset();
        events.reset(); // the adapter goes before the facade
        facade.reset();
        sim.stop();
    }
    static devsim::Settings settings(devsim::Settings s) {
        s.channels = 4;
        s.main_width = s.sub_width = 64;
        s.main_height = s.sub_height = 48;
        s.lan_search = false;
        return s;
    }
    // The service again, publishing its states through an events adapter of the facade.
    void publishing() {
        events = base::FacadeEvents::make(sdk);
        sessions = DeviceSessions::make(base::DeviceSessionsTestKey::key(), sdk, {10s, 50ms}, events);
    }
    int row() const { return kry::intValue(local.djLsh()); }
    DeviceInfo stored(DeviceListKind list) const { return base::deviceListStore(list).getItem(row()); }
    DeviceSessions::Request request() const {
        DeviceSessions::Request r;
        r.devID = devID;
        return r;
    }
    // Waits (the main loop running) until the pre-connects have ended.
    bool settle() { return rt::RunLoop::main().runUntil([&] { return sessions->activeWork() == 0; }, 20s); }
};

TEST(DeviceSessions, BringsAClosedDeviceUpOnceAndPreConnectsAllButTheCallersChannels) {
    Rig rig;
    std::vector<std::pair<SessionStep, int>> told;
    auto req = rig.request();
    req.ownChannels = {2};
    req.onStep = [&](SessionStep s, int code) { told.emplace_back(s, code); };
    const auto out = rig.sessions->bringUp(req);
    ASSERT_TRUE(out.up()) << out.code;
    EXPECT_EQ(out.code, 4); // the login's channel count
    EXPECT_TRUE(out.loggedIn);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::make_pair(SessionStep::Login, 4));
    EXPECT_EQ(told[1].first, SessionStep::Auxiliary);
    EXPECT_GT(told[1].second, 0);
    ASSERT_TRUE(rig.settle());
    for (int c : {1, 3, 4}) EXPECT_EQ(rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, c), 1) << c;
    EXPECT_NE(rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 2), 1);
    EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "1");
    EXPECT_EQ(rig.stored(DeviceListKind::Cloud).online(), "0"); // the other list is left alone
    EXPECT_EQ(rig.sim.sessions(), 1u);
    const size_t logins = rig.sim.count(devsim::cmd::kLogin);

    // Up and answering: no second login, nothing written for a player.
    base::DeviceSessions::storeState(DeviceListKind::Local, rig.row(), false);
    const auto again = rig.sessions->bringUp(rig.request());
    EXPECT_EQ(again.code, 1);
    EXPECT_FALSE(again.loggedIn);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kLogin), logins);
    EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "0");
}

TEST(DeviceSessions, CallersAskingAtOnceShareOneLoginAndAllFindTheDeviceUp) {
    // A slow login widens the window in which several callers find the link closed: each logging
    // in itself would be refused as "already logged in" and its logout would end the first login.
    devsim::Settings s;
    Rig rig(s);
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 600;
    rig.sim.set_faults(late);
    std::vector<int> codes(6, 0);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < codes.size(); ++i)
        callers.emplace_back([&, i] {
            auto req = rig.request();
            req.retry = i % 2 == 1; // retries among them: none may log out another's login under way
            if (i == 0) req.list = DeviceListKind::Cloud;
            codes[i] = i == 5 ? rig.sessions->refreshDevice(rig.local, DeviceListKind::Local).code
                              : rig.sessions->bringUp(req).code;
        });
    for (auto& t : callers) t.join();
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_GT(codes[i], 0) << "caller " << i;
    EXPECT_EQ(rig.sdk->devmanager_isConnectMainToDevice(rig.devID), 1);
    EXPECT_EQ(rig.sim.sessions(), 1u);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "1");
}

TEST(DeviceSessions, FailedStepsLogOutStoreOfflineAndAreToldOnce) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> fault;
        SessionStep step;
        bool confirmsRegistrations = false; // the SDK then waits for the registration's answer
    };
    const std::vector<Case> cases = {
        {"wrong password", [](Rig& r) { r.sim.set_force_login(devsim::LoginAnswer::WrongPassword); }, SessionStep::Login},
        {"locked account", [](Rig& r) { r.sim.set_force_login(devsim::LoginAnswer::Locked); }, SessionStep::Login},
        {"recorder away", [](Rig& r) { r.sim.stop(); }, SessionStep::Login},
        {"auxiliary link refused",
         [](Rig& r) {
             devsim::Faults f;
             f.drop.insert(devsim::cmd::kRegister);
             r.sim.set_faults(f);
         },
         SessionStep::Auxiliary, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Settings settings;
        settings.confirms_registrations = c.confirmsRegistrations;
        Rig rig(settings);
        base::DeviceSessions::storeState(DeviceListKind::Local, rig.row(), true);
        c.fault(rig);
        std::vector<std::pair<SessionStep, int>> failures;
        auto req = rig.request();
        req.onStep = [&](SessionStep s, int code) {
            if (code < 1) failures.emplace_back(s, code);
        };
        const auto out = rig.sessions->bringUp(req);
        EXPECT_FALSE(out.up());
        ASSERT_TRUE(out.failedAt);
        EXPECT_EQ(*out.failedAt, c.step);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], std::make_pair(c.step, out.code));
        EXPECT_NE(rig.sdk->devmanager_isConnectMainToDevice(rig.devID), 1) << "logged out";
        EXPECT_EQ(rig.sim.sessions(), 0u);
        EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "0");
    }
}

TEST(DeviceSessions, ALinkSomeoneElseBuildsIsWaitedForWithinTheLimitAndNeverLoggedOut) {
    // The other caller's login must outlast the waits below and still succeed: its answer comes
    // 1.5 s late, well inside the facade's wait for it (with 2 s, a loaded machine let it time out,
    // and this caller then logged in itself).
    Rig rig({}, 8s);
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 1500;
    rig.sim.set_faults(late);
    std::thread other([&] { rig.sdk->devmanager_loginToDevice_devID(rig.devID); });
    ASSERT_TRUE(rt::RunLoop::main().runUntil(
        [&] { return rig.sdk->devmanager_isConnectMainToDevice(rig.devID) == 0; }, 5s));

    // A short limit runs out first: a time-out told as the login's, and the other login goes on.
    rig.sessions->setLinkWait(300ms);
    std::vector<int> told;
    auto req = rig.request();
    req.onStep = [&](SessionStep, int code) { told.push_back(code); };
    const auto start = std::chrono::steady_clock::now();
    const auto out = rig.sessions->bringUp(req);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_EQ(out.code, -12);
    EXPECT_EQ(told, std::vector<int>{-12});

    // Leaving ends a long wait at once, and tells nothing.
    rig.sessions->setLinkWait(20s);
    std::atomic<bool> leaving{false};
    told.clear();
    req.leaving = [&] { return leaving.load(); };
    std::thread quit([&] {
        std::this_thread::sleep_for(150ms);
        leaving = true;
    });
    const auto left = rig.sessions->bringUp(req);
    quit.join();
    EXPECT_FALSE(left.up());
    EXPECT_TRUE(told.empty());

    // Long enough: the other caller's login is found up, and nobody logged in over it.
    req.leaving = {};
    const auto waited = rig.sessions->bringUp(req);
    other.join();
    EXPECT_EQ(waited.code, 1);
    EXPECT_EQ(rig.sdk->devmanager_isConnectMainToDevice(rig.devID), 1);
    EXPECT_EQ(rig.sim.sessions(), 1u);
}

TEST(DeviceSessions, AVideoLinkCallerThatLeavesLeavesTheLinkAnotherBuildsAlone) {
    devsim::Settings s;
    s.confirms_registrations = true; // a video link is connected once its registration is answered
    Rig rig(s);
    auto req = rig.request();
    req.preConnect = false;
    ASSERT_TRUE(rig.sessions->bringUp(req).up());
    devsim::Faults late;
    late.late_ms[devsim::cmd::kRegister] = 1500;
    rig.sim.set_faults(late);
    // Another caller (the player taking over) builds channel 2's link.
    std::atomic<int> built{0};
    std::thread other([&] { built = rig.sdk->devmanager_connectVideoToDevice_devID(rig.devID, 2); });
    ASSERT_TRUE(rt::RunLoop::main().runUntil(
        [&] { return rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 2) == 0; }, 5s));
    // This caller leaves while it waits for that link: it closes nothing.
    std::atomic<bool> leaving{false};
    std::thread quit([&] {
        std::this_thread::sleep_for(150ms);
        leaving = true;
    });
    const auto link = rig.sessions->openVideoLink(rig.devID, 2, false, [&] { return leaving.load(); });
    quit.join();
    EXPECT_LT(link.code, 1);
    other.join();
    EXPECT_GE(built.load(), 1);
    EXPECT_EQ(rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 2), 1) << "the other caller's link was closed";
    EXPECT_GE(rig.sdk->devmanager_requestVideoFromDevice_devID(rig.devID, 2, 0), 1);
}

TEST(DeviceSessions, CallersOpeningOneVideoLinkAtOnceAllGetItAndNoneClosesAnothers) {
    // A tapped retry and the player's own reconnect (or a pre-connect of another screen) may both
    // find a channel's link closed and connect it: the later connect is refused as listed already,
    // and closing the link then would cut the first one's connect under way.
    devsim::Settings s;
    s.confirms_registrations = true;
    Rig rig(s);
    auto req = rig.request();
    req.preConnect = false;
    ASSERT_TRUE(rig.sessions->bringUp(req).up());
    const size_t registrations = rig.sim.count(devsim::cmd::kRegister); // the auxiliary link's
    devsim::Faults late;
    late.late_ms[devsim::cmd::kRegister] = 400;
    rig.sim.set_faults(late);
    constexpr int kCallers = 8;
    std::vector<int> codes(kCallers, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kCallers) std::this_thread::yield();
            codes[size_t(i)] = rig.sessions->openVideoLink(rig.devID, 2, false).code;
        });
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_GE(codes[size_t(i)], 1) << "caller " << i;
    EXPECT_EQ(rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 2), 1);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kRegister), registrations + 1) << "the link was built more than once";
    EXPECT_GE(rig.sdk->devmanager_requestVideoFromDevice_devID(rig.devID, 2, 0), 1);
}

TEST(DeviceSessions, ADeviceFoundUpMomentsAgoIsNotTestedAgainUnlessRetriedOrRefreshed) {
    Rig rig;
    auto req = rig.request();
    req.preConnect = false;
    ASSERT_TRUE(rig.sessions->bringUp(req).up());
    const size_t beats = rig.sim.count(devsim::cmd::kHeartbeat);
    // A player right after the refresh: up, with no heartbeat of its own.
    EXPECT_EQ(rig.sessions->bringUp(req).code, 1);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kHeartbeat), beats);
    // A retry asks the device.
    auto retry = req;
    retry.retry = true;
    EXPECT_TRUE(rig.sessions->bringUp(retry).up());
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kHeartbeat, beats + 1, 2s));
    // So does the refresh, whose answer is what it stores.
    EXPECT_TRUE(rig.sessions->refreshDevice(rig.local, DeviceListKind::Local).up());
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kHeartbeat, beats + 2, 2s));
    EXPECT_EQ(rig.sim.sessions(), 1u);
}

TEST(DeviceSessions, ALostControlLinkIsLoggedInAgainWithItsChannels) {
    Rig rig;
    ASSERT_TRUE(rig.sessions->bringUp(rig.request()).up());
    ASSERT_TRUE(rig.settle());
    rig.sim.drop_connections(devsim::Role::Control);
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return rig.sdk->devmanager_isConnectMainToDevice(rig.devID) == 2; }, 10s));
    const auto out = rig.sessions->refreshDevice(rig.local, DeviceListKind::Local);
    ASSERT_TRUE(out.up());
    EXPECT_TRUE(out.loggedIn);
    ASSERT_TRUE(rig.settle());
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, c), 1) << c;
    EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "1");
}

TEST(DeviceSessions, PublishesEveryStateItStoresAndALostLinkOnceInTheListItWasBroughtUpFor) {
    Rig rig;
    rig.publishing();
    struct Seen {
        base::SessionState state;
        base::DeviceListKind list;
        int row, code;
        SessionStep step;
    };
    std::vector<Seen> seen;
    base::FacadeEvents::Handlers h;
    h.onSessionState = [&](const base::SessionEvent& e) { seen.push_back({e.state, e.list, e.row, e.code, e.step}); };
    auto sub = rig.events->subscribe(base::Interest{}.device(rig.devID), std::move(h));
    EXPECT_FALSE(rig.events->stats().inSlots) << "session states alone don't take the facade's slots";
    auto drain = [&] {
        rt::RunLoop::main().runUntilIdle();
        auto out = seen;
        seen.clear();
        return out;
    };
    using S = base::SessionState;

    // A player of the cloud list brings the device up: a login under way, then up in that list.
    auto req = rig.request();
    req.list = DeviceListKind::Cloud;
    ASSERT_TRUE(rig.sessions->bringUp(req).up());
    ASSERT_TRUE(rig.settle());
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].state, S::BringingUp);
    EXPECT_EQ(got[1].state, S::Up);
    EXPECT_EQ(got[1].code, 4);
    for (const auto& e : got) {
        EXPECT_EQ(e.list, DeviceListKind::Cloud);
        EXPECT_EQ(e.row, rig.row());
    }
    EXPECT_EQ(rig.stored(DeviceListKind::Cloud).online(), "1");

    // Found up again (nothing stored): nothing published.
    ASSERT_TRUE(rig.sessions->bringUp(req).up());
    EXPECT_TRUE(drain().empty());

    // The recorder goes away while a channel streams: the player's watch finds the link lost. The
    // device is stored offline in the cloud list and the loss published once, however often the
    // watch looks.
    rig.sim.stop();
    ASSERT_TRUE(rt::RunLoop::main().runUntil(
        [&] {
            return rig.sdk->devmanager_isConnectMainToDevice(rig.devID) == 2 &&
                   rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 1) == 2;
        },
        10s));
    for (int look = 0; look < 3; ++look) {
        const auto loss = rig.sessions->linkLoss(rig.devID, 1);
        EXPECT_TRUE(loss.channel && loss.device);
    }
    got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, S::LinkLost);
    EXPECT_EQ(got[0].list, DeviceListKind::Cloud);
    EXPECT_EQ(got[0].row, rig.row());
    EXPECT_EQ(rig.stored(DeviceListKind::Cloud).online(), "0");
    EXPECT_EQ(rig.stored(DeviceListKind::Local).online(), "0"); // never written

    // A retry while it is away: the failure and its code, stored offline.
    req.retry = true;
    const auto failed = rig.sessions->bringUp(req);
    EXPECT_FALSE(failed.up());
    got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].state, S::BringingUp);
    EXPECT_EQ(got[1].state, S::Failed);
    EXPECT_EQ(got[1].step, SessionStep::Login);
    EXPECT_EQ(got[1].code, failed.code);
    EXPECT_LT(got[1].code, 1);
    // A watch of the failed device finds nothing more to tell.
    rig.sessions->linkLoss(rig.devID, 1);
    EXPECT_TRUE(drain().empty());

    // A subscription for another device hears none of it.
    std::vector<S> others;
    base::FacadeEvents::Handlers oh;
    oh.onSessionState = [&](const base::SessionEvent& e) { others.push_back(e.state); };
    auto otherSub = rig.events->subscribe(base::Interest{}.device(rig.devID + 1), std::move(oh));
    rig.sessions->bringUp(req);
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(drain().size(), 2u);
}

TEST(DeviceSessions, TheRefreshStoresWhatEachDeviceAnsweredAndCreatesNewOnes) {
    Rig rig;
    // A recorder the facade has never seen, with a stored count of its own, and one that is away.
    devsim::Device second(Rig::settings({}));
    ASSERT_TRUE(second.start());
    DeviceInfo info = rig.local;
    info.setDevname("Gate");
    info.setNPort(std::to_string(second.port()));
    info.setNChnNum("2");
    stores::DeviceListSqlite<stores::LocalDeviceList>::addItem(info);
    const DeviceInfo gate = stores::DeviceListSqlite<stores::LocalDeviceList>::getRecentItem();
    info.setDevname("Shed");
    info.setNPort("1"); // nothing listens there
    stores::DeviceListSqlite<stores::LocalDeviceList>::addItem(info);
    const DeviceInfo shed = stores::DeviceListSqlite<stores::LocalDeviceList>::getRecentItem();

    std::vector<std::shared_ptr<const DeviceInfo>> list;
    for (auto& d : stores::DeviceListSqlite<stores::LocalDeviceList>::getDeviceInfoList())
        list.push_back(std::make_shared<DeviceInfo>(d));
    ASSERT_EQ(list.size(), 3u);
    bool rendezvousTold = false;
    rig.sessions->refreshOnlineState(list, DeviceListKind::Local, [&] { rendezvousTold = true; });
    EXPECT_FALSE(rendezvousTold); // no P2P device listed
    auto get = [](const DeviceInfo& d) { return stores::DeviceListSqlite<stores::LocalDeviceList>::getItem(kry::intValue(d.djLsh())); };
    EXPECT_EQ(get(rig.local).online(), "1");
    EXPECT_EQ(get(rig.local).nChnNum(), "4"); // "0" took the login's count
    EXPECT_EQ(get(gate).online(), "1");
    EXPECT_EQ(get(gate).nChnNum(), "2"); // a positive count is kept
    EXPECT_EQ(get(shed).online(), "0");
    EXPECT_GT(rig.sdk->devmanager_get_devID_fromDeviceInfo(gate), 0);
    ASSERT_TRUE(rig.settle());
    rt::RunLoop::main().runUntilIdle();
    for (auto& d : list) {
        const int id = rig.sdk->devmanager_get_devID_fromDeviceInfo(*d);
        if (id > 0 && id != rig.devID) rig.sdk->devmanager_deleteDevice_devID(id);
    }
    second.stop();
}

} // namespace
