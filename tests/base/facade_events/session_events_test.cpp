// Session states through the event adapter: published from any thread, delivered on the main
// thread in the order published, only to subscriptions that watch the device (or every session),
// and never after a subscription is cancelled.
#include "base/FacadeEvents.h"

#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using base::FacadeEvents;
using base::Interest;
using base::SessionEvent;
using base::SessionState;

namespace {

SessionEvent event(int devID, SessionState state, int code = 0) {
    SessionEvent e;
    e.devID = devID;
    e.state = state;
    e.code = code;
    e.row = devID * 10;
    return e;
}

struct Listener {
    std::vector<SessionEvent> seen;
    bool offMain = false;
    std::shared_ptr<FacadeEvents::Subscription> sub;

    Listener(FacadeEvents& events, Interest interest) {
        FacadeEvents::Handlers h;
        h.onSessionState = [this](const SessionEvent& e) {
            if (!rt::RunLoop::isMainThread()) offMain = true;
            seen.push_back(e);
        };
        sub = events.subscribe(std::move(interest), std::move(h));
    }
    std::vector<std::pair<int, SessionState>> states() const {
        std::vector<std::pair<int, SessionState>> out;
        for (const auto& e : seen) out.emplace_back(e.devID, e.state);
        return out;
    }
};

} // namespace

TEST(SessionEvents, ReachTheWatchersOfTheirDeviceInOrderOnTheMainThread) {
    auto events = FacadeEvents::make(nullptr);
    Listener player(*events, Interest{}.channel(7, 2)); // a player of device 7
    Listener tree(*events, Interest{}.everySession());  // the device tree: every device
    Listener other(*events, Interest{}.device(8));       // a screen of another device
    // A screen that wants only pictures of device 7 hears no session state.
    FacadeEvents::Handlers pictures;
    int picturesOnly = 0;
    pictures.onPicture = [&](const base::LivePicture&) { ++picturesOnly; };
    auto pictureSub = events->subscribe(Interest{}.device(7), std::move(pictures));

    std::thread worker([&] {
        events->publishSession(event(7, SessionState::BringingUp));
        events->publishSession(event(7, SessionState::Up, 4));
        events->publishSession(event(9, SessionState::Failed, -21));
        events->publishSession(event(7, SessionState::LinkLost));
    });
    worker.join();
    EXPECT_TRUE(player.seen.empty()) << "nothing is handed over inside the publisher's call";
    rt::RunLoop::main().runUntilIdle();

    using P = std::pair<int, SessionState>;
    EXPECT_EQ(player.states(), (std::vector<P>{{7, SessionState::BringingUp}, {7, SessionState::Up}, {7, SessionState::LinkLost}}));
    EXPECT_EQ(tree.states(), (std::vector<P>{{7, SessionState::BringingUp},
                                             {7, SessionState::Up},
                                             {9, SessionState::Failed},
                                             {7, SessionState::LinkLost}}));
    EXPECT_TRUE(other.seen.empty());
    EXPECT_EQ(picturesOnly, 0);
    EXPECT_FALSE(player.offMain || tree.offMain);
    ASSERT_EQ(tree.seen.size(), 4u);
    EXPECT_EQ(tree.seen[1].code, 4);
    EXPECT_EQ(tree.seen[1].row, 70);
    EXPECT_EQ(tree.seen[2].code, -21);

    // Cancelled with events on their way: none of them arrives.
    events->publishSession(event(7, SessionState::Up, 1));
    tree.sub.reset();
    player.sub->cancel();
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(tree.seen.size(), 4u);
    EXPECT_EQ(player.seen.size(), 3u);
}
