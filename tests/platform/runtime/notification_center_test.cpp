/*
 * Tests a notification center that calls the observers registered under a name synchronously on
 * the posting thread, in the order they were added. Removal is checked from inside a delivery,
 * from another thread while a callback is running, and with ids that are unknown or already
 * removed. User info posted with a notification reaches the observer unchanged.
 */
#include "platform/runtime/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

// Only observers of the posted name run; the one under a different name stays silent. The recorded
// thread id must be the poster's, so delivery does not hop to another thread.
TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadInOrderOfObservers) {
    rt::NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id where;
    center.addObserver("Notification_showUnreadEventCenter", [&](const rt::Notification& n) {
        seen.push_back("first " + n.name);
        where = std::this_thread::get_id();
    });
    center.addObserver("Notification_showUnreadEventCenter",
                       [&](const rt::Notification&) { seen.push_back("second"); });
    center.addObserver("Notification_showReadEventCenter",
                       [&](const rt::Notification&) { seen.push_back("other"); });

    std::thread poster([&] { center.post("Notification_showUnreadEventCenter"); });
    // The id is read before join(), because a joined std::thread reports a default-constructed id.
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first Notification_showUnreadEventCenter", "second"}));
    EXPECT_EQ(where, posterId);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfAndOthersDuringADelivery) {
    rt::NotificationCenter center;
    int a = 0, b = 0;
    // Both ids are captured by reference, so the first callback sees idB's real value, since the
    // second addObserver returns before any post.
    rt::NotificationCenter::ObserverId idA = 0, idB = 0;
    idA = center.addObserver("n", [&](const rt::Notification&) {
        ++a;
        center.removeObserver(idA); // from inside its own call: must not wait for itself
        center.removeObserver(idB);
    });
    idB = center.addObserver("n", [&](const rt::Notification&) { ++b; });
    // The second post finds no observers left, so a stays at 1.
    center.post("n");
    center.post("n");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0); // removed before its turn in the same delivery
    EXPECT_EQ(center.observerCount("n"), 0u);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    rt::NotificationCenter center;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto id = center.addObserver("slow", [&](const rt::Notification&) {
        inside = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    std::thread poster([&] { center.post("slow"); });
    while (!inside.load())
        std::this_thread::yield();
    // The poster is known to be inside the callback here. removeObserver is expected to block
    // until the callback's 50 ms sleep ends, so finished is already true when it returns.
    center.removeObserver(id);
    EXPECT_TRUE(finished.load()) << "removeObserver returned while the callback still ran";
    poster.join();
    center.post("slow"); // no longer delivered
    EXPECT_EQ(center.observerCount("slow"), 0u);
}

TEST(NotificationCenter, CarriesUserInfoAndIgnoresUnknownRemovals) {
    // This is the shared default center, so the observer is removed before the test ends. A
    // repeated removal and an id never issued must both be ignored without effect.
    auto& center = rt::NotificationCenter::defaultCenter();
    nlohmann::json got;
    auto id = center.addObserver("withInfo", [&](const rt::Notification& n) { got = n.userInfo; });
    center.post("withInfo", {{"uid", "A1B2C3D4"}});
    center.removeObserver(id);
    center.removeObserver(id);
    center.removeObserver(999999);
    EXPECT_EQ(got["uid"], "A1B2C3D4");
}
