// Ready-made components on a headless window: the progress overlay and its worker, the toast and
// notices over the window, and the reachability monitor.
#include "KitTestSupport.h"

#include "platform/runtime/Reachability.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/ReachabilityMonitor.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TabBarController.h"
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

// A notice: over the window's bottom, above the controls along it, whatever screen shows; clicks
// pass through it to what is under it; it fades by itself; a newer one replaces it; one asked for
// from a worker thread shows through the main queue.
TEST(ToastUi, ANoticeFadesOverTheWindowAndANewerOneReplacesIt) {
    TestDriver driver;
    auto screen = ui::make<View>(driver.window().bounds());
    screen->setBackgroundColor(Color::white());
    driver.window().addSubview(screen);
    // A full-width button along the bottom edge (a tab bar) and one under where notices sit.
    const Rect w = driver.window().bounds();
    auto bar = ui::make<Button>(Rect(0, w.maxY() - 49, w.width(), 49));
    screen->addSubview(bar);
    auto under = ui::make<Button>(Rect(0, w.maxY() - 140, w.width(), 80));
    int underTaps = 0;
    under->addTarget([&](Control&) { ++underTaps; }, kTouchUpInside);
    screen->addSubview(under);

    Toast::notice("The device was added.");
    auto first = Toast::currentNotice();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "The device was added.");
    EXPECT_EQ(first->superview(), &driver.window());
    EXPECT_LE(first->frame().maxY(), w.maxY() - 49);  // above the bar
    EXPECT_GT(first->frame().y(), w.midY());
    EXPECT_FALSE(first->actionButton());
    driver.advance(0.5);
    kittest::saveShot(driver, "notice");
    driver.tap(*under);
    EXPECT_EQ(underTaps, 1) << "a notice without an action lets clicks through";

    // Controls in a list count where they are shown now: a notice sits above those too.
    auto list = ui::make<ScrollView>(Rect(0, w.midY(), w.width(), w.height() / 2 - 149));
    list->setContentSize({w.width(), 2000});
    list->setContentOffset({0, 500});
    auto row = ui::make<Button>(Rect(0, 500 + 40, w.width(), 44)); // 40 points into the shown part
    list->addSubview(row);
    screen->addSubview(list);
    const double rowTop = w.midY() + 40;
    Toast::notice("Above the row");
    ASSERT_TRUE(Toast::currentNotice());
    EXPECT_LE(Toast::currentNotice()->frame().maxY(), rowTop);
    EXPECT_GE(Toast::currentNotice()->frame().y(), w.midY() - Toast::currentNotice()->frame().height() / 2 - 0.5)
        << "never above the middle";
    list->removeFromSuperview();

    std::thread worker([] { Toast::notice("Saved from a worker"); });
    worker.join();
    ASSERT_TRUE(driver.waitFor([] {
        auto n = Toast::currentNotice();
        return n && n->text() == "Saved from a worker";
    }, 5));
    EXPECT_EQ(first->superview(), nullptr) << "replaced";
    auto second = Toast::currentNotice();
    driver.advance(Toast::kNoticeDuration);
    EXPECT_EQ(second->superview(), &driver.window()) << "still there for its duration";
    driver.advance(3 * Toast::kFade);
    driver.runUntilIdle();
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_FALSE(Toast::currentNotice());
}

// A notice that offers an action: its button runs the action once and closes the notice; left
// alone it stays longer than a plain one, then fades. Without a key window nothing shows.
TEST(ToastUi, ANoticeWithAnActionRunsItOnceAndCloses) {
    TestDriver driver;
    // A screen that is one big control: a click anywhere on it is counted.
    auto screen = ui::make<Button>(driver.window().bounds());
    int screenTaps = 0;
    screen->addTarget([&](Control&) { ++screenTaps; }, kTouchUpInside);
    driver.window().addSubview(screen);
    int runs = 0;
    auto notice = Toast::showNotice("Snapshot saved in /home/u/Pictures", Toast::Action{"Show in folder", [&] { ++runs; }});
    ASSERT_TRUE(notice);
    Button* button = notice->actionButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->currentTitle(), "Show in folder");
    driver.advance(0.5);
    EXPECT_TRUE(driver.isVisible(*button));
    EXPECT_TRUE(driver.findView("Show in folder"));
    // The link reads on the dark box (over a white screen it is about 20% grey).
    EXPECT_GE(gfx::contrastRatio(button->currentTitleColor(), Color::fromRGB255(51, 51, 51)), gfx::kTextContrast);
    kittest::saveShot(driver, "notice_action");
    // Its text lets a click through to the screen; only its button takes one.
    const Rect box = notice->convertRectTo(notice->bounds(), nullptr);
    driver.tapAt({box.midX(), box.minY() + Toast::kMargin + 2});
    EXPECT_EQ(screenTaps, 1);
    EXPECT_EQ(runs, 0);
    driver.tap(*button);
    EXPECT_EQ(screenTaps, 1);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(Toast::currentNotice());
    driver.tap(*button);  // fading: nothing more
    driver.advance(1);
    driver.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(notice->superview(), nullptr);

    auto left = Toast::showNotice("Recording saved", Toast::Action{"Show in folder", [&] { ++runs; }});
    driver.advance(Toast::kActionNoticeDuration - 0.5);
    EXPECT_EQ(left->superview(), &driver.window());
    driver.advance(1 + 3 * Toast::kFade);
    driver.runUntilIdle();
    EXPECT_EQ(left->superview(), nullptr);
    EXPECT_EQ(runs, 1);

    Application::shared().setKeyWindow(nullptr);
    EXPECT_FALSE(Toast::showNotice("nowhere"));
    Toast::notice("nowhere");
    driver.window().makeKeyAndVisible();
    EXPECT_FALSE(Toast::currentNotice());
}

// A bar along the bottom whose items are no controls of their own (a tab bar) keeps a notice above
// it too.
TEST(ToastUi, ANoticeStaysAboveTheTabBar) {
    TestDriver driver;
    auto tabs = ui::make<TabBarController>();
    ViewController::setRootViewController(driver.window(), tabs);
    tabs->setViewControllers({ui::make<ViewController>(), ui::make<ViewController>()});
    driver.runUntilIdle();
    const Rect bar = tabs->tabBar().convertRectTo(tabs->tabBar().bounds(), nullptr);
    ASSERT_GT(bar.minY(), driver.window().bounds().midY());
    Toast::notice("Above the tab bar");
    ASSERT_TRUE(Toast::currentNotice());
    EXPECT_LE(Toast::currentNotice()->frame().maxY(), bar.minY());
    driver.advance(0.5);
    kittest::saveShot(driver, "notice_tabbar");
    ViewController::setRootViewController(driver.window(), nullptr);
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
        const ReachabilityMonitor monitor(rt::Reachability([c] { return rt::ReachabilityStatus{c.local, c.internet}; }));
        EXPECT_EQ(monitor.isLocalNetworkReachable(), c.local);
        EXPECT_EQ(monitor.isInternetReachable(), c.internet);
        EXPECT_STREQ(monitor.networkKindKey(), c.key);
    }
}
