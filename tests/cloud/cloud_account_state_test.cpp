// The cloud account's list values (its loading state, the last alarm push's device and the event
// centre's reload flag): their launch values, the read-and-clear steps, reads and writes from
// several threads at once; and how subscribers and waiters hear of changes.
#include "cloud/Account.h"

#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(CloudAccountState, ValuesStartAsAtLaunchAndAreSafeAcrossThreads) {
    auto account = cloud::Account::make();
    cloud::Account& c = *account;
    EXPECT_EQ(c.isP2PListNew(), unsigned(cloud::Account::kIdle));
    EXPECT_TRUE(c.isPullInEvent());
    EXPECT_FALSE(c.pushDeviceUID());
    c.setIsP2PListNew(cloud::Account::kFailed);
    c.setIsPullInEvent(false);
    c.setPushDeviceUID("PUSH0001");
    c.reset();
    EXPECT_EQ(c.isP2PListNew(), unsigned(cloud::Account::kIdle));
    EXPECT_TRUE(c.isPullInEvent());
    EXPECT_FALSE(c.pushDeviceUID());

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            c.setPushDeviceUID("UID" + std::to_string(i % 10) + std::string(40, 'x'));
            c.setIsP2PListNew(unsigned(i % 4));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        auto uid = c.pushDeviceUID();
        if (uid) {
            ASSERT_EQ(uid->size(), 44u);
        }
        ASSERT_LE(c.isP2PListNew(), 3u);
    }
    stop = true;
    writer.join();
    c.setPushDeviceUID("A1B2C3D4");
    EXPECT_EQ(c.takePushDeviceUID().value_or(""), "A1B2C3D4");
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_TRUE(c.takeIsPullInEvent());
    EXPECT_FALSE(c.isPullInEvent());
    // What the writer posted for subscribers (there are none) leaves nothing behind.
    rt::RunLoop::main().runUntilIdle();
}

// Changes made on workers reach a subscriber on the main thread, in the order they were made; a
// subscription dropped before its handlers ran hears none of the changes still on their way.
TEST(CloudAccountState, SubscribersHearChangesInOrderOnTheMainThreadUntilTheyLeave) {
    auto account = cloud::Account::make();
    std::vector<std::string> heard;
    bool offMain = false;
    cloud::Account::Handlers h;
    h.onListState = [&](unsigned state) {
        offMain |= !rt::RunLoop::isMainThread();
        heard.push_back("list " + std::to_string(state));
    };
    h.onPushedSerial = [&](const std::optional<std::string>& serial) {
        offMain |= !rt::RunLoop::isMainThread();
        heard.push_back("push " + serial.value_or("-"));
    };
    auto subscription = account->subscribe(h);
    std::thread worker([&] {
        const uint64_t ticket = account->beginLoading();
        account->setPushDeviceUID("SER00001");
        account->abandonLoading(ticket);
        (void)account->takePushDeviceUID();
    });
    worker.join();
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return heard.size() >= 4; }, 10s));
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"list 1", "push SER00001", "list 0", "push -"}));
    EXPECT_FALSE(offMain);

    heard.clear();
    auto other = account->subscribe(h);
    account->setIsP2PListNew(cloud::Account::kLoaded);
    subscription.reset();
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{"list 2"}) << "only the subscription still held hears it";
}

// The event centre's wait for a list load running elsewhere ends when the load ends, not at a
// poll; at once when nothing loads; and at its limit when the load never reports.
TEST(CloudAccountState, TheWaitForTheListEndsOnTheLoadsEndAndIsBounded) {
    auto account = cloud::Account::make();
    auto& loop = rt::RunLoop::main();
    struct Case {
        const char* name;
        unsigned before;             // the state when the wait begins
        std::optional<unsigned> end; // what a worker sets 50 ms later (nothing: the load never ends)
        std::chrono::milliseconds limit;
        bool settled;
    } cases[] = {
        {"loaded meanwhile", cloud::Account::kLoading, cloud::Account::kLoaded, 30s, true},
        {"failed meanwhile", cloud::Account::kLoading, cloud::Account::kFailed, 30s, true},
        {"nothing loading", cloud::Account::kLoaded, std::nullopt, 30s, true},
        {"never ends", cloud::Account::kLoading, std::nullopt, 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account->setIsP2PListNew(c.before);
        loop.runUntilIdle();
        int calls = 0;
        bool settled = false;
        const auto start = std::chrono::steady_clock::now();
        account->whenListSettled(
            [&](bool s) {
                ++calls;
                settled = s;
            },
            c.limit);
        EXPECT_EQ(calls, 0) << "never inside the call";
        std::thread worker;
        if (c.end)
            worker = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                account->setIsP2PListNew(*c.end);
            });
        ASSERT_TRUE(loop.runUntil([&] { return calls > 0; }, 20s));
        const auto took = std::chrono::steady_clock::now() - start;
        if (worker.joinable()) worker.join();
        EXPECT_EQ(settled, c.settled);
        if (c.settled) EXPECT_LT(took, 10s) << "woken by the change, well before its limit";
        else EXPECT_GE(took, c.limit);
        // A later change (or the limit's timer) calls it no more.
        account->setIsP2PListNew(cloud::Account::kIdle);
        loop.runUntilIdle();
        EXPECT_EQ(calls, 1);
    }
}

} // namespace
