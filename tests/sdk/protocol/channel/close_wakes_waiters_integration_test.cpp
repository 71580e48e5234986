// Closing the control connection ends every wait in progress at once: an exchange cut by a close
// (for example a concurrent logout) answers its failure code long before its time-out. The device
// here is a loopback listener that accepts the connection and never answers.
#include <gtest/gtest.h>

#include "sdk/net/qxnet.h"
#include "sdk/protocol/channel/AVMainChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 (port chosen by the system) that never sends a byte.
class SilentDevice {
public:
    SilentDevice() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~SilentDevice() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Exchange {
    const char* name;
    std::function<int(AVMainChannel&)> run;
    int failure; // the code the exchange answers without its answer
};

class CloseWakesWaiters : public ::testing::TestWithParam<Exchange> {};

} // namespace

TEST_P(CloseWakesWaiters, ACloseFromAnotherThreadEndsTheWaitAtOnce) {
    SilentDevice device;
    ASSERT_GT(device.port(), 0);
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(device.port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    MainChannelSettings settings;
    settings.net = std::make_shared<qxnet>();
    settings.answerTimeout = 60s; // far longer than the bound below
    {
        AVMainChannel ch(&info, settings);
        ASSERT_GT(ch.create_connection(), 0);
        const auto t0 = Clock::now();
        auto waiting = std::async(std::launch::async, [&] { return GetParam().run(ch); });
        // Let the request go out and the wait begin (a close before the wait is covered too).
        EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
        ch.delete_connection(); // the concurrent logout
        ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready) << "the wait outlived the close";
        EXPECT_EQ(waiting.get(), GetParam().failure);
        EXPECT_LT(Clock::now() - t0, 15s);
        EXPECT_EQ(ch.conn_id(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, CloseWakesWaiters,
    ::testing::Values(Exchange{"login", [](AVMainChannel& c) { return c.loginToDevice(); }, -3},
                      Exchange{"heartbeat", [](AVMainChannel& c) { return c.heartbeatToDevice(); }, -3},
                      Exchange{"version", [](AVMainChannel& c) { return c.searchDeviceVersionFromDevice(); }, -3},
                      Exchange{"capture", [](AVMainChannel& c) { return c.searchCaptureConfigFromDevice(); }, -3},
                      Exchange{"pushConfig", [](AVMainChannel& c) { return c.searchMobilePushConfigFromDevice(); }, -3},
                      Exchange{"talk", [](AVMainChannel& c) { return c.requestVoiceTalk(); }, -3}),
    [](const auto& info) { return std::string(info.param.name); });

// Several exchanges wait at the same time (each of its own kind): one close wakes them all.
TEST(CloseWakesWaitersTogether, OneCloseEndsEveryWait) {
    SilentDevice device;
    ASSERT_GT(device.port(), 0);
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(device.port()));
    MainChannelSettings settings;
    settings.net = std::make_shared<qxnet>();
    settings.answerTimeout = 60s;
    {
        AVMainChannel ch(&info, settings);
        ASSERT_GT(ch.create_connection(), 0);
        std::vector<std::future<int>> waits;
        waits.push_back(std::async(std::launch::async, [&] { return ch.loginToDevice(); }));
        waits.push_back(std::async(std::launch::async, [&] { return ch.heartbeatToDevice(); }));
        waits.push_back(std::async(std::launch::async, [&] { return ch.checkUserLimitFromDevice(); }));
        std::this_thread::sleep_for(300ms);
        ch.delete_connection();
        for (auto& w : waits) {
            ASSERT_EQ(w.wait_for(15s), std::future_status::ready);
            EXPECT_EQ(w.get(), -3);
        }
    }
}

// The talk sender is stopped and the connection released while frames are still being sent: the
// stop waits for the frame being handed over, so nothing reaches the released connection.
TEST(TalkRelease, ReleasingTheConnectionRightAfterQueueingTalk) {
    SilentDevice device;
    ASSERT_GT(device.port(), 0);
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(device.port()));
    std::vector<uint8_t> pcm(640, 0x20);
    MainChannelSettings settings;
    settings.net = std::make_shared<qxnet>();
    for (int round = 0; round < 10; ++round) {
        auto ch = std::make_unique<AVMainChannel>(&info, settings);
        ASSERT_GT(ch->create_connection(), 0);
        ch->createTalkSendQueue();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ch->sendVoiceTalkData(pcm.data(), int(pcm.size())), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        ch.reset();
    }
}
