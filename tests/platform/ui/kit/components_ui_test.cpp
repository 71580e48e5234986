// Ready-made components on a headless window: the progress overlay and its worker, the toast and
// the reachability monitor.
#include "KitTestSupport.h"

#include "platform/runtime/Reachability.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/ReachabilityMonitor.h"
#include "platform/ui/kit/Toast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace ui;

namespace {

// Steps the fake clock and the main loop until `done` holds (real time bounded).
bool pump(TestDriver& driver, const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        driver.advance(TestDriver::kFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Events {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(mutex);
        log.push_back(s);
    }
};

}  // namespace

TEST(OverlayUi, WorkerRunsThenItHidesThenCompletionThenOnHidden) {
    TestDriver driver;
    auto host = ui::make<View>(driver.window().bounds());
    host->setBackgroundColor(Color::fromRGB255(40, 60, 90));
    driver.window().addSubview(host);
    auto events = std::make_shared<Events>();
    auto overlay = ui::make<ProgressOverlay>(*host);
    host->addSubview(overlay);
    overlay->setDimBackground(true);
    overlay->setLabelText("HUDMsg1");
    overlay->on_hidden = [e = events.get()](ProgressOverlay&) {
        e->add(rt::RunLoop::isMainThread() ? "hidden@main" : "hidden@other");
    };
    overlay->setRemoveFromSuperviewOnHide(true);

    std::atomic<bool> release{false};
    std::atomic<bool> workerOnMain{true};
    ASSERT_TRUE(overlay->showWhileExecuting(
        [&] {
            workerOnMain = rt::RunLoop::isMainThread();
            events->add("work");
            overlay->setProgress(0.5);  // from the worker
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        true, [&] { events->add(rt::RunLoop::isMainThread() ? "completion@main" : "completion@other"); }));
    // A second block is refused while the first runs.
    EXPECT_FALSE(overlay->showWhileExecuting([] {}, false));
    ASSERT_TRUE(pump(driver, [&] {
        std::lock_guard<std::mutex> l(events->mutex);
        return !events->log.empty();
    }));
    driver.runUntilIdle();
    EXPECT_TRUE(overlay->isShowing());
    EXPECT_EQ(overlay->superview(), host.get());
    kittest::saveShot(driver, "progress_overlay");
    release = true;
    ASSERT_TRUE(pump(driver, [&] { return overlay->isFinished(); }));
    EXPECT_FALSE(workerOnMain);
    EXPECT_EQ(events->log, (std::vector<std::string>{"work", "completion@main", "hidden@main"}));
    EXPECT_EQ(overlay->superview(), nullptr);
    EXPECT_DOUBLE_EQ(overlay->progress(), 0.5);
}

TEST(OverlayUi, CustomViewResultHiddenAfterADelay) {
    TestDriver driver;
    auto host = ui::make<View>(driver.window().bounds());
    driver.window().addSubview(host);
    auto overlay = ProgressOverlay::showOn(*host, false);
    overlay->setMode(ProgressOverlay::Mode::CustomView);
    auto check = ui::make<ImageView>(Rect{0, 0, 37, 37});
    check->setBackgroundColor(Color::green());
    overlay->setCustomView(check);
    overlay->setLabelText("photoSucc");
    overlay->setYOffset(-60);
    overlay->setRemoveFromSuperviewOnHide(true);
    driver.window().layoutIfNeeded();
    // The box sits 60 points above the centre.
    EXPECT_NEAR(check->frame().midY() + 0, host->bounds().midY() - 60 - 10, 15);
    kittest::saveShot(driver, "progress_overlay_custom");
    overlay->hide(true, 1.0);
    driver.advance(0.9);
    EXPECT_TRUE(overlay->isShowing());
    driver.advance(0.2);
    driver.runUntilIdle();
    EXPECT_FALSE(overlay->isShowing());
    EXPECT_EQ(overlay->superview(), nullptr);

    // Determinate and text modes lay out without a spinner.
    auto d = ProgressOverlay::showOn(*host, false);
    d->setMode(ProgressOverlay::Mode::Determinate);
    d->setLabelText("cutDownload");
    d->setProgress(0.3);
    d->setProgress(std::nan(""));
    EXPECT_DOUBLE_EQ(d->progress(), 0.3);
    d->setProgress(7);
    EXPECT_DOUBLE_EQ(d->progress(), 1.0);
    kittest::saveShot(driver, "progress_overlay_determinate");
    EXPECT_EQ(ProgressOverlay::hideAllFor(*host, false), 1);
    EXPECT_EQ(d->superview(), nullptr);
}

TEST(ToastUi, ExpiresAfterItsDuration) {
    TestDriver driver;
    auto host = ui::make<View>(driver.window().bounds());
    host->setBackgroundColor(Color::white());
    driver.window().addSubview(host);
    auto toast = Toast::show(*host, "network_online", 3.0, "bottom");
    EXPECT_EQ(toast->superview(), host.get());
    EXPECT_LT(toast->frame().maxY(), host->bounds().maxY());
    EXPECT_GT(toast->frame().y(), host->bounds().midY());
    driver.advance(1.0);
    kittest::saveShot(driver, "toast");
    driver.advance(2.0);
    EXPECT_EQ(toast->superview(), host.get());  // still there at 3.0 s
    driver.advance(0.5);
    driver.runUntilIdle();
    EXPECT_EQ(toast->superview(), nullptr);

    auto top = Toast::show(*host, "a long message that wraps over more than one line of the toast", 2, "top");
    EXPECT_LT(top->frame().maxY(), host->bounds().midY());
    EXPECT_LE(top->frame().width(), host->bounds().width());
    auto centre = Toast::show(*host, "x", -5, "center");  // a negative duration is no duration
    EXPECT_NEAR(centre->center().y, host->bounds().midY(), 0.5);
    driver.advance(2.5);
    driver.runUntilIdle();
    EXPECT_EQ(top->superview(), nullptr);
    EXPECT_EQ(centre->superview(), nullptr);
}

TEST(ReachabilityMonitorTest, AnswersFromTheRuntimeFacts) {
    struct Case {
        bool local, internet;
        const char* key;
    };
    // Online whenever the internet can be reached (whatever the medium, which nothing here can
    // know); offline with only the local network; else no network at all.
    for (Case c : {Case{true, true, "network_online"}, Case{true, false, "network_offline"},
                   Case{false, true, "network_online"}, Case{false, false, "network_no"}}) {
        rt::Reachability::setOverrideForTesting(rt::ReachabilityStatus{c.local, c.internet});
        EXPECT_EQ(ReachabilityMonitor::isLocalNetworkReachable(), c.local);
        EXPECT_EQ(ReachabilityMonitor::isInternetReachable(), c.internet);
        EXPECT_STREQ(ReachabilityMonitor::networkKindKey(), c.key);
    }
    rt::Reachability::setOverrideForTesting(std::nullopt);
}
