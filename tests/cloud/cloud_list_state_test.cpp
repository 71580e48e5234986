// The cloud list's shared flags (its loading state, the last alarm push's device and the event
// centre's reload flag): their launch values, the read-and-clear steps, and reads and writes from
// several threads at once.
#include "cloud/CloudAccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(CloudListState, FlagsStartAsAtLaunchAndAreSafeAcrossThreads) {
    CloudListState& c = CloudListState::sharedInstance();
    c.setIsP2PListNew(CloudListState::kFailed);
    c.setIsPullInEvent(false);
    c.setPushDeviceUID("PUSH0001");
    c.reset();
    EXPECT_EQ(c.isP2PListNew(), unsigned(CloudListState::kIdle));
    EXPECT_TRUE(c.isPullInEvent());
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_EQ(&c, &CloudListState::sharedInstance());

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
    c.reset();
}

} // namespace
