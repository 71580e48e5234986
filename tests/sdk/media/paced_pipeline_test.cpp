// The common body of the paced pipeline objects, on a probe object of its own: how many worker
// threads a sequence of starts and stops makes, and that the object goes once its threads leave.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "pipeline_support.h"
#include "sdk/media/MediaPipeline.h"

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace paced_pipeline_test {

namespace {

std::atomic<int> g_loopsEntered{0};

struct ProbeDelegate {
    virtual ~ProbeDelegate() = default;
};

template <bool StartsOnCreate>
class Probe : public media_detail::PacedPipeline<Probe<StartsOnCreate>, ProbeDelegate, 2> {
    using Base = media_detail::PacedPipeline<Probe<StartsOnCreate>, ProbeDelegate, 2>;

public:
    using Base::initWithDelegate;
    void start() { this->startThreads(); }
    void stop() { this->stopThreads(); }

private:
    friend Base;
    static constexpr bool kStartsOnCreate = StartsOnCreate;
    static constexpr auto loops() { return std::array{&Probe::loop, &Probe::loop}; }

    Probe(ProbeDelegate* d, std::shared_ptr<ProbeDelegate> held, std::shared_ptr<MediaClock> clock)
        : Base(d, std::move(held), std::move(clock)) {}
    // Each thread counts itself and then idles until the stop.
    void loop() {
        ++g_loopsEntered;
        while (this->m_isRunThread) this->idle(this->queue(0));
    }
};

struct Case {
    std::string name;
    bool startsOnCreate;
    std::vector<char> steps; // 's' start, 'x' stop
    int loops;               // worker threads made in all
};

template <bool OnCreate> int run_steps(const Case& c) {
    g_loopsEntered = 0;
    auto clock = std::make_shared<FakeClock>();
    ProbeDelegate delegate;
    auto p = Probe<OnCreate>::initWithDelegate(&delegate, clock);
    for (char s : c.steps) {
        if (s == 's') p->start();
        if (s == 'x') p->stop();
    }
    p.reset(); // stops it
    // Every thread that was made holds the object (and so the clock) until it has left its loop.
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; })) << c.name;
    return g_loopsEntered;
}

TEST(PacedPipeline, StartsOnceAndNeverAfterAStop) {
    const std::vector<Case> cases = {
        {"start", false, {'s'}, 2},
        {"start twice", false, {'s', 's'}, 2},
        {"never started", false, {}, 0},
        {"stop then start", false, {'x', 's'}, 0},
        {"start, stop, start", false, {'s', 'x', 's'}, 2},
        {"started on creation", true, {}, 2},
        {"started on creation, then start", true, {'s'}, 2},
        {"started on creation, stop, start", true, {'x', 's'}, 2},
    };
    for (const auto& c : cases) {
        const int made = c.startsOnCreate ? run_steps<true>(c) : run_steps<false>(c);
        EXPECT_EQ(made, c.loops) << c.name;
    }
}

TEST(PacedPipeline, SharedDelegateIsHeldUntilTheObjectGoes) {
    g_loopsEntered = 0;
    auto clock = std::make_shared<FakeClock>();
    auto delegate = std::make_shared<ProbeDelegate>();
    auto p = Probe<true>::initWithDelegate(delegate, clock);
    EXPECT_GE(delegate.use_count(), 2);
    p.reset();
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1 && delegate.use_count() == 1; }));
    EXPECT_EQ(g_loopsEntered, 2);
}

} // namespace

}  // namespace paced_pipeline_test
