// The device object against the simulated recorder: connection states, login and logout, the
// auxiliary and live connections, the heartbeat, and the requests of the control connection.
#include "DeviceRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(DeviceConnections, StatesThroughLoginChannelsAndLogout) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.channels = 8;
    s.confirms_registrations = true;
    ASSERT_TRUE(rig.start(s, fastSettings(), 2)); // the record knows 2 channels, the device has 8
    AVDevice& dev = *rig.dev;

    EXPECT_EQ(dev.get_main_state(), 3);
    EXPECT_EQ(dev.get_sub_state(), 3);
    EXPECT_EQ(dev.get_video_state_fromVideoNum(1), 3);
    EXPECT_EQ(dev.connectVideoToDevice_videoNum(1), -4); // not logged in
    EXPECT_EQ(dev.connectSubToDevice(), -4);
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), -1);

    EXPECT_EQ(dev.login_isHeart(true), 8);
    EXPECT_EQ(dev.get_main_state(), 1);
    EXPECT_GT(dev.get_main_id(), 100);
    EXPECT_EQ(dev.login_isHeart(true), -4); // already logged in; the first login stays
    EXPECT_EQ(dev.get_main_state(), 1);
    // The table follows the count of the login answer.
    EXPECT_EQ(dev.channelStateCount(), 8);

    EXPECT_EQ(dev.connectSubToDevice(), 1);
    EXPECT_EQ(dev.get_sub_state(), 1);
    EXPECT_GT(dev.get_sub_id(), 100);

    const int id = dev.connectVideoToDevice_videoNum(7);
    EXPECT_GT(id, 100);
    EXPECT_EQ(dev.get_video_state_fromVideoNum(7), 1);
    EXPECT_EQ(dev.get_video_id_fromVideoNum(7), id);
    EXPECT_TRUE(dev.check_video_id(id));
    EXPECT_EQ(dev.connectVideoToDevice_videoNum(7), -21); // already connected: kept
    EXPECT_EQ(dev.get_video_id_fromVideoNum(7), id);
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(3, 0), -2); // never connected
    EXPECT_EQ(rig.sim->count(devsim::cmd::kLiveStream), 0u);
    EXPECT_EQ(dev.ptzControl_videoNum(7, 1), -3);             // connected, not playing
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kRegister, 2, 2s));
    EXPECT_EQ(rig.sim->protocol_errors(), 0u);

    // Channels are found by their connection's id; the control and auxiliary ids find none.
    const int id5 = dev.connectVideoToDevice_videoNum(5);
    ASSERT_GT(id5, 100);
    ASSERT_NE(id5, id);
    ASSERT_NE(dev.videoChannelForConnId(id), nullptr);
    EXPECT_EQ(dev.videoChannelForConnId(id)->videoNum(), 7);
    ASSERT_NE(dev.videoChannelForConnId(id5), nullptr);
    EXPECT_EQ(dev.videoChannelForConnId(id5)->videoNum(), 5);
    EXPECT_EQ(dev.videoChannelForConnId(dev.get_main_id()), nullptr);
    EXPECT_EQ(dev.videoChannelForConnId(dev.get_sub_id()), nullptr);
    EXPECT_EQ(dev.videoChannelForConnId(-1), nullptr);
    // A channel that let its connection go (a lost link) is no longer found by the old id.
    dev.videoChannel(5)->delete_connection();
    EXPECT_EQ(dev.videoChannelForConnId(id5), nullptr);
    EXPECT_FALSE(dev.check_video_id(id5));
    dev.disconnectVideoFromDevice_videoNum(5);

    dev.disconnectVideoFromDevice_videoNum(7);
    EXPECT_EQ(dev.get_video_state_fromVideoNum(7), 2);
    EXPECT_EQ(dev.get_video_id_fromVideoNum(7), 0);
    EXPECT_FALSE(dev.check_video_id(id));
    const int again = dev.connectVideoToDevice_videoNum(7); // a new connect is allowed
    EXPECT_GT(again, 100);
    EXPECT_TRUE(dev.check_video_id(again));
    if (again != id) {
        EXPECT_FALSE(dev.check_video_id(id)); // the network layer may hand an id out again
    }

    dev.logout();
    EXPECT_FALSE(dev.check_video_id(again));
    EXPECT_EQ(dev.get_main_state(), 2);
    EXPECT_EQ(dev.get_sub_state(), 2);
    EXPECT_EQ(dev.get_video_state_fromVideoNum(7), 2);
    EXPECT_EQ(dev.get_main_id(), 0);
    for (int i = 0; i < 100 && rig.sim->connections() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rig.sim->connections(), 0u);

    // A logged-out object logs in again.
    EXPECT_EQ(dev.login_isHeart(true), 8);
    EXPECT_EQ(dev.get_main_state(), 1);
}

TEST(DeviceConnections, RefusedLoginAndUnansweredRegistration) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.confirms_registrations = true;
    s.faults.silent = {devsim::cmd::kRegister};
    DeviceSettings ds = fastSettings();
    ds.media.answerTimeout = 300ms;
    ASSERT_TRUE(rig.start(s, ds));
    rig.sim->set_force_login(devsim::LoginAnswer::WrongPassword);
    EXPECT_EQ(rig.dev->login_isHeart(true), -21);
    EXPECT_EQ(rig.dev->get_main_state(), 2);
    EXPECT_EQ(rig.dev->get_main_id(), 0);
    rig.sim->set_force_login(std::nullopt);

    // While an answer is awaited the state reads 0 (connecting).
    devsim::Faults late = s.faults;
    late.late_ms[devsim::cmd::kLogin] = 300;
    rig.sim->set_faults(late);
    int seen = -1;
    std::thread watch([&] {
        for (int i = 0; i < 200 && seen != 0; ++i) {
            seen = rig.dev->get_main_state();
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(rig.dev->login_isHeart(true), 4);
    watch.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(rig.dev->get_main_state(), 1);

    // The device confirms registrations, but this one is never answered.
    seen = -1;
    std::thread watchChannel([&] {
        for (int i = 0; i < 200 && seen != 0; ++i) {
            seen = rig.dev->get_video_state_fromVideoNum(2);
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(rig.dev->connectVideoToDevice_videoNum(2), -12);
    watchChannel.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(rig.dev->get_video_state_fromVideoNum(2), 2);
    EXPECT_EQ(rig.dev->get_video_id_fromVideoNum(2), 0);
    EXPECT_EQ(rig.dev->connectSubToDevice(), -12);
    EXPECT_EQ(rig.dev->get_sub_state(), 2);
    EXPECT_EQ(rig.dev->get_sub_id(), 0);
}

TEST(DeviceConnections, SingleConnectionDeviceOpensNothingMore) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.single_connection = true;
    ASSERT_TRUE(rig.start(s));
    EXPECT_EQ(rig.dev->login_isHeart(true), 4);
    EXPECT_TRUE(rig.dev->get_dev_isSingle());
    const int main = rig.dev->get_main_id();
    EXPECT_EQ(rig.dev->connectVideoToDevice_videoNum(1), main);
    EXPECT_EQ(rig.dev->connectVideoToDevice_videoNum(2), main);
    // The channels' id is the control connection's, as the connect answered; none for a channel
    // that is not connected.
    EXPECT_EQ(rig.dev->get_video_id_fromVideoNum(1), main);
    EXPECT_EQ(rig.dev->get_video_id_fromVideoNum(2), main);
    EXPECT_EQ(rig.dev->get_video_id_fromVideoNum(3), 0);
    EXPECT_EQ(rig.dev->connectSubToDevice(), 1);
    EXPECT_EQ(rig.dev->get_sub_state(), 1);
    EXPECT_EQ(rig.sim->connections(), 1u);
    EXPECT_EQ(rig.sim->count(devsim::cmd::kRegister), 0u);
}

TEST(DeviceConnections, OneHeartbeatThreadPerLogin) {
    DeviceRig rig;
    DeviceSettings ds = fastSettings();
    ds.heartbeatPeriod = 100ms;
    ASSERT_TRUE(rig.start(smallSim(), ds));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(dev.login_isHeart(false), 4); // the flag does not matter: the heartbeat runs
    EXPECT_TRUE(dev.heartbeatRunning());
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kHeartbeat, 2, 3s));

    // Logout and a quick login again, many times: one heartbeat goes on, not several.
    for (int i = 0; i < 5; ++i) {
        dev.logout();
        ASSERT_EQ(dev.login_isHeart(true), 4);
    }
    rig.sim->clear_commands();
    std::this_thread::sleep_for(550ms);
    const size_t beats = rig.sim->count(devsim::cmd::kHeartbeat);
    EXPECT_GE(beats, 1u);
    EXPECT_LE(beats, 7u); // one thread: at most one heartbeat per 100 ms (two would give ~10)

    dev.logout();
    EXPECT_FALSE(dev.heartbeatRunning());
    rig.sim->clear_commands();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.sim->count(devsim::cmd::kHeartbeat), 0u);
    EXPECT_FALSE(dev.test_main_connect()); // no control connection
}

TEST(DeviceConnections, ControlRequestsAndRelays) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, s.channels, 3, 60, 30);
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    EXPECT_EQ(dev.searchDeviceVersionFromDevice(), -1);
    ASSERT_EQ(rig.loginAndSub(), 4);
    EXPECT_TRUE(dev.test_main_connect());

    EXPECT_EQ(dev.openAlarmToDevice_videoNum(1, 3), 1);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kAlarmSubscribe, 1, 2s));
    EXPECT_EQ(rig.sim->alarm_subscriptions(), (std::set<int>{3}));
    EXPECT_GE(rig.sim->push_alarm(3, 0x5), 1);
    ASSERT_TRUE(rig.listener.waitFor([&] { return !rig.listener.alarms.empty(); }));
    EXPECT_EQ(rig.listener.alarms[0].first, 3);

    EXPECT_EQ(dev.remoteKeyboard_button(12), 1);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kRemoteKey, 1, 2s));
    EXPECT_EQ(rig.sim->commands(devsim::cmd::kRemoteKey)[0].header[8], 12);

    EXPECT_EQ(dev.searchDeviceVersionFromDevice(), 1);
    EXPECT_EQ(rig.listener.version, s.version_text);

    // A search for the files of that day up to 09:00 on channel 2.
    std::tm end{};
    end.tm_year = 124, end.tm_mon = 4, end.tm_mday = 6, end.tm_hour = 9, end.tm_isdst = -1;
    std::tm start = end;
    start.tm_hour = 0;
    EXPECT_EQ(dev.searchVideoFile_videoNum(2, std::mktime(&start), std::mktime(&end)), 1);
    ASSERT_EQ(rig.listener.fileResults.size(), 1u);
    EXPECT_EQ(rig.listener.fileResults[0].size(), 3u);

    EXPECT_EQ(dev.updateDeviceDate_year(24, 5, 6, 10, 11, 12), 1);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kSetDate, 1, 2s));
    EXPECT_EQ(rig.sim->clock_set(), (devsim::CivilTime{2024, 5, 6, 10, 11, 12}));
    EXPECT_TRUE(dev.get_zeroVideo_devType());
}

TEST(DeviceConnections, ReleasedWhileAHeartbeatWaits) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.faults.silent = {devsim::cmd::kHeartbeat};
    DeviceSettings ds = fastSettings();
    ds.heartbeatPeriod = 20ms;
    ds.main.answerTimeout = 300ms;
    ASSERT_TRUE(rig.start(s, ds));
    ASSERT_EQ(rig.dev->login_isHeart(true), 4);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kHeartbeat, 1, 2s));
    // The heartbeat waits for an answer that never comes; releasing the device does not wait for
    // it, and the thread ends on its own without touching the released device.
    const auto t0 = std::chrono::steady_clock::now();
    DeviceRouter::shared().remove(rig.dev.get());
    rig.dev.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(rig.sim->count(devsim::cmd::kHeartbeat), 1u);
}

TEST(DeviceConnections, RacingLoginsAndLogoutsEndClean) {
    DeviceRig rig;
    DeviceSettings ds = fastSettings();
    ds.heartbeatPeriod = 30ms;
    ds.main.answerTimeout = 300ms; // a login whose connection a logout closed waits this long
    ASSERT_TRUE(rig.start(smallSim(), ds));
    AVDevice& dev = *rig.dev;
    std::atomic<bool> run{true};
    std::thread logins([&] {
        while (run) dev.login_isHeart(true);
    });
    std::thread logouts([&] {
        while (run) {
            dev.logout();
            std::this_thread::sleep_for(3ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    run = false;
    logins.join();
    logouts.join();
    dev.logout();
    EXPECT_FALSE(dev.heartbeatRunning());
    std::this_thread::sleep_for(100ms); // a heartbeat already under way may still go out
    rig.sim->clear_commands();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.sim->count(devsim::cmd::kHeartbeat), 0u);
    // And the object still works.
    EXPECT_EQ(dev.login_isHeart(true), 4);
    EXPECT_GT(dev.connectVideoToDevice_videoNum(1), 100);
}

// A device that accepts connections and never says a word: a login to it waits for an answer
// until its time limit, unless a logout ends it.
struct SilentPeer {
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> accepted;
    std::thread acceptor;
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        acceptor = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                accepted.push_back(c);
            }
        });
    }
    ~SilentPeer() {
        ::shutdown(fd, SHUT_RDWR);
        if (acceptor.joinable()) acceptor.join();
        ::close(fd);
        for (int c : accepted) ::close(c);
    }
};

// A close for good ends a login under way at whatever step the login is: before it began (it is
// refused), before its connection is made (the connection made afterwards is closed by the login
// itself), or while it waits for the device's answer. Without that, a login the close overtook
// waits out its whole answer time, and the program's exit with it.
TEST(DeviceConnections, ACloseForGoodEndsALoginAtAnyStep) {
    DeviceRig rig;
    SilentPeer silent;
    ASSERT_NE(silent.port, 0);
    DeviceSettings ds = fastSettings();
    ds.main.answerTimeout = 10s;
    ASSERT_TRUE(rig.start(smallSim(), ds));
    rig.info.setNPort(std::to_string(silent.port));
    for (int i = 0; i < 300; ++i) {
        rig.remake(ds);
        AVDevice& dev = *rig.dev;
        std::atomic<bool> started{false};
        std::thread login([&] {
            started = true;
            dev.login_isHeart(true);
        });
        while (!started) {}
        // The close comes 0 to 100 µs after the login began, landing on its different steps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 101);
        while (std::chrono::steady_clock::now() < until) {}
        dev.closeForGood();
        const auto t0 = std::chrono::steady_clock::now();
        login.join();
        ASSERT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the login of round " << i << " outlived the close";
        const int state = dev.get_main_state();
        EXPECT_TRUE(state == Device::kStateClosed || state == Device::kStateIdle) << i << ": " << state;
        EXPECT_EQ(dev.login_isHeart(true), kry::kResultSendFailed) << i;
    }
}
