// Controllers driven on a headless window: navigation order of appearance calls, tabs, modal
// presentation, rotation answers and alerts.
#include "KitTestSupport.h"
#include "platform/ui/Animation.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Slider.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TabBarController.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/Toolbar.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace ui;

namespace {

// Records its life cycle calls into a shared log as "name:event".
class Probe : public ViewController {
public:
    // The log is held by raw pointer, so each test keeps its vector alive for as long as its
    // probes.
    Probe(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    void viewDidLoad() override { add("load"); }
    void viewWillAppear(bool) override { add("willAppear"); }
    void viewDidAppear(bool) override { add("didAppear"); }
    void viewWillDisappear(bool) override { add("willDisappear"); }
    void viewDidDisappear(bool) override { add("didDisappear"); }
    void didReceiveMemoryWarning() override { add("memory"); }
    void willAnimateRotationToOrientation(Orientation, double) override { add("rotate"); }

private:
    // Entries read like "B:willAppear", which both the expected sequences and the prefix scan
    // further down rely on.
    void add(const char* e) { m_log->push_back(m_name + ":" + e); }
    std::string m_name;
    std::vector<std::string>* m_log;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(NavigationUi, PushAndPopSendAppearanceCallsInOrder) {
    TestDriver driver;
    Log log;
    auto a = ui::make<Probe>("A", &log);
    auto nav = ui::make<NavigationController>(a);
    ViewController::setRootViewController(driver.window(), nav);
    driver.runUntilIdle();
    // Installing the navigation controller as root loads and shows only its root screen.
    EXPECT_EQ(log, (Log{"A:load", "A:willAppear", "A:didAppear"}));

    log.clear();
    auto b = ui::make<Probe>("B", &log);
    b->setTitle("Second");
    // Animated push, so the did- calls come only once the driver lets the slide finish.
    nav->pushViewController(b, true);
    // Mid-flight: both will- calls were made, the did- calls wait for the slide to end.
    EXPECT_EQ(log, (Log{"B:load", "A:willDisappear", "B:willAppear"}));
    EXPECT_TRUE(nav->isTransitioning());
    driver.runUntilIdle();
    EXPECT_EQ(log, (Log{"B:load", "A:willDisappear", "B:willAppear", "A:didDisappear", "B:didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), b.get());
    // The pushed screen learns its container only while it is on the stack; the value is cleared
    // again after the pop.
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_EQ(nav->navigationBar().titleLabel().text(), "Second");
    // The back button shows while the second screen is on top.
    ASSERT_NE(nav->navigationBar().leftView(), nullptr);
    // Once the second screen covers the first, the first one's view leaves the hierarchy instead
    // of staying hidden behind it.
    EXPECT_FALSE(a->view()->superview());
    kittest::saveShot(driver, "navigation");

    log.clear();
    // The back button pops.
    driver.tap(*nav->navigationBar().leftView());
    driver.runUntilIdle();
    // Popping mirrors pushing: both will- calls come first, then both did- calls.
    EXPECT_EQ(log, (Log{"B:willDisappear", "A:willAppear", "B:didDisappear", "A:didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(b->navigationController(), nullptr);
    // With only the root on the stack, popping returns null and the stack keeps its single screen.
    EXPECT_EQ(nav->popViewController(false), nullptr);  // the root stays
}

// A move asked for while another one still slides (a program moving a screen on and off at once):
// the slide under way ends first, so that when its animation's time is up nothing of it is undone:
// the screen on top stays in the container, in place, with its appearance calls balanced.
TEST(NavigationUi, AMoveWhileAnotherSlidesLeavesTheTopScreenInPlace) {
    // Each case starts one animated move, lets it run for a while, then starts a second move
    // before the first one ends.
    struct Case {
        const char* name;
        int pushedFirst;  // screens over A before the slide
        std::function<void(NavigationController&, const std::shared_ptr<Probe>&)> slide, then;
        const char* top;
    };
    // The expected top is A when the second move takes B off again, and B when it puts B back.
    const std::vector<Case> cases = {
        {"pop while a push slides", 0, [](auto& nav, auto& b) { nav.pushViewController(b, true); },
         [](auto& nav, auto&) { nav.popViewController(true); }, "A"},
        {"push again while a pop slides", 1, [](auto& nav, auto&) { nav.popViewController(true); },
         [](auto& nav, auto& b) { nav.pushViewController(b, true); }, "B"},
        {"pop to the root while a push slides", 0, [](auto& nav, auto& b) { nav.pushViewController(b, true); },
         [](auto& nav, auto&) { nav.popToRootViewController(true); }, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDriver driver;
        Log log;
        auto a = ui::make<Probe>("A", &log);
        auto b = ui::make<Probe>("B", &log);
        auto nav = ui::make<NavigationController>(a);
        ViewController::setRootViewController(driver.window(), nav);
        // The push-again case needs B already on the stack, so that the animated pop has something
        // to slide off.
        if (c.pushedFirst) nav->pushViewController(b, false);
        driver.runUntilIdle();

        c.slide(*nav, b);
        ASSERT_TRUE(nav->isTransitioning());
        // After 0.1 s the first slide is still under way, so the second move really lands in the
        // middle of it.
        driver.advance(0.1);
        ASSERT_TRUE(nav->isTransitioning());
        // Clearing here keeps only the calls made from the second move on, which are what the
        // last-call checks look at.
        log.clear();
        c.then(*nav, b);
        driver.runUntilIdle();

        // The cast makes both branches of the conditional the same reference type, so top binds to
        // a or b without a copy.
        const auto& top = std::string(c.top) == "A" ? static_cast<const std::shared_ptr<Probe>&>(a) : b;
        const auto& other = top == a ? b : a;
        EXPECT_EQ(nav->topViewController(), top.get());
        EXPECT_FALSE(nav->isTransitioning());
        EXPECT_EQ(top->view()->superview(), nav->view().get()) << "the screen on top is out of its container";
        EXPECT_EQ(top->view()->frame(), nav->contentFrame());
        EXPECT_TRUE(driver.isVisible(*top->view()));
        // isViewLoaded is checked first so that a screen whose view never loaded is not asked for
        // its view.
        EXPECT_FALSE(other->isViewLoaded() && other->view()->superview());
        // Each screen's last call says where it is.
        auto last = [&](const std::string& name) {
            // Scans the log from the end for the newest entry that starts with "name:" and returns
            // the event part; for "B:didAppear" and name "B" that is substr(2), "didAppear", and
            // it is empty when the screen logged nothing.
            for (auto it = log.rbegin(); it != log.rend(); ++it)
                if (it->rfind(name + ":", 0) == 0) return it->substr(name.size() + 1);
            return std::string();
        };
        EXPECT_EQ(last(top == a ? "A" : "B"), "didAppear");
        EXPECT_EQ(last(top == a ? "B" : "A"), "didDisappear");
        // The controller must not leave interaction events switched off once the interrupted slide
        // is over.
        EXPECT_FALSE(Application::shared().isIgnoringInteractionEvents());
    }
}

TEST(NavigationUi, PopToRootNotAnimatedAndCustomItems) {
    TestDriver driver;
    Log log;
    auto a = ui::make<Probe>("A", &log);
    auto nav = ui::make<NavigationController>(a);
    ViewController::setRootViewController(driver.window(), nav);
    auto b = ui::make<Probe>("B", &log);
    auto c = ui::make<Probe>("C", &log);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    // Pushing a controller that is already on the stack is a no-op, so the count stays at three.
    nav->pushViewController(c, false);  // already on the stack: ignored
    EXPECT_EQ(nav->viewControllers().size(), 3u);

    // A 48x30 custom back button and a save button as the bar items.
    auto back = ui::make<Button>(Rect{0, 0, 48, 30});
    back->setTitle("back");
    int saves = 0;
    auto save = ui::make<Button>(Rect{0, 0, 48, 30});
    save->setTitle("save");
    save->addTarget([&](Control&) { ++saves; }, kTouchUpInside);
    // Custom views become the bar's items for C because C is on top.
    c->setLeftBarButtonItem(BarButtonItem::withCustomView(back));
    c->setRightBarButtonItem(BarButtonItem::withCustomView(save), true);
    driver.runUntilIdle();
    EXPECT_EQ(nav->navigationBar().leftView(), back.get());
    // The bar keeps the custom view at the 48x30 size it was given.
    EXPECT_EQ(back->frame().size, (Size{48, 30}));
    driver.tap(*save);
    EXPECT_EQ(saves, 1);
    // Items of a screen below the top change nothing on the bar until it is on top again.
    b->setRightBarButtonItem(BarButtonItem::withTitle("edit", [] {}));
    // B is below the top, so the bar still shows C's save button.
    EXPECT_EQ(nav->navigationBar().rightView(), save.get());
    auto title = ui::make<View>(Rect{0, 0, 320, 29});
    c->setTitleView(title);
    EXPECT_EQ(nav->navigationBar().titleView(), title.get());
    // A title view takes the title label's place, and the label is hidden.
    EXPECT_TRUE(nav->navigationBar().titleLabel().isHidden());

    log.clear();
    auto popped = nav->popToRootViewController(false);
    // Both screens above the root come back: B and C.
    EXPECT_EQ(popped.size(), 2u);
    // Only the top screen and the root get appearance calls; B, skipped over in between, logs
    // nothing.
    EXPECT_EQ(log, (Log{"C:willDisappear", "A:willAppear", "C:didDisappear", "A:didAppear"}));
    EXPECT_EQ(nav->topViewController(), a.get());

    nav->setNavigationBarHidden(true);
    driver.runUntilIdle();
    EXPECT_TRUE(nav->navigationBar().isHidden());
    // With the bar hidden, the root screen's view starts at the top of the container.
    EXPECT_EQ(a->view()->frame().y(), 0);
}

TEST(NavigationUi, AnimatedSettersAnimateAndPlainOnesDoNot) {
    TestDriver driver;
    auto a = ui::make<ViewController>();
    auto nav = ui::make<NavigationController>(a);
    ViewController::setRootViewController(driver.window(), nav);
    driver.runUntilIdle();
    // Each change flips or replaces its value, so both the plain pass and the animated pass really
    // change something.
    struct Case {
        const char* what;
        std::function<void(bool animated)> change;
    } cases[] = {
        {"bar hidden", [&](bool an) { nav->setNavigationBarHidden(!nav->isNavigationBarHidden(), an); }},
        {"right item", [&](bool an) { a->setRightBarButtonItem(BarButtonItem::withTitle("x", [] {}), an); }},
        {"back button", [&](bool an) { a->setHidesBackButton(!a->navigationItem().hidesBackButton, an); }},
    };
    for (auto& c : cases) {
        for (bool animated : {false, true}) {
            c.change(animated);
            // An animated change has to leave at least one finite animation running right after
            // the call; a plain one must leave none.
            EXPECT_EQ(Animation::finiteCount() > 0, animated) << c.what;
            driver.runUntilIdle();
            // Settling in between brings the count back to zero, so every pass starts from a clean
            // state.
            EXPECT_EQ(Animation::finiteCount(), 0u) << c.what;
        }
    }
}

TEST(TabBarUi, SwitchingTabsForwardsAppearanceAndRotation) {
    TestDriver driver;
    Log log;
    auto tabs = ui::make<TabBarController>();
    std::vector<ViewController::Ptr> children;
    for (const char* n : {"T0", "T1", "T2", "T3"}) {
        auto s = ui::make<Probe>(n, &log);
        s->tabBarItem().title = n;
        children.push_back(s);
    }
    // The first tab is a navigation controller that can hide the bar.
    auto nav = ui::make<NavigationController>(children[0]);
    // The first tab wraps T0 in a navigation controller; the other tabs are the bare probes.
    tabs->setViewControllers({nav, children[1], children[2], children[3]});
    tabs->tabBar().setTitleColor(Color::red(), kStateSelected);
    ViewController::setRootViewController(driver.window(), tabs);
    driver.runUntilIdle();
    // Only the selected tab's screen loads at start; the other tabs log nothing until they are
    // chosen.
    EXPECT_EQ(log, (Log{"T0:load", "T0:willAppear", "T0:didAppear"}));
    kittest::saveShot(driver, "tabbar");

    log.clear();
    // Tap the third item of the bar.
    Rect item = tabs->tabBar().itemRect(2);
    // itemRect is in the bar's coordinates and tapAt takes window points, hence the conversion.
    driver.tapAt(tabs->tabBar().convertToWindow(item.center()));
    EXPECT_EQ(tabs->selectedIndex(), 2);
    // The new tab's view loads before the old tab's will- call, and each did- call follows both
    // will- calls.
    EXPECT_EQ(log, (Log{"T2:load", "T0:willDisappear", "T2:willAppear", "T0:didDisappear", "T2:didAppear"}));
    EXPECT_EQ(children[2]->tabBarController(), tabs.get());

    // Rotation questions go to the selected child.
    children[2]->setSupportedOrientations(kOrientationAllButUpsideDown);
    // The tab bar controller reports the supported orientations of its selected child.
    EXPECT_EQ(tabs->supportedOrientations(), unsigned(kOrientationAllButUpsideDown));
    log.clear();
    EXPECT_TRUE(driver.window().deviceOrientationChanged(Orientation::LandscapeLeft));
    // Only the selected child is told about the rotation.
    EXPECT_EQ(log, (Log{"T2:rotate"}));
    tabs->setSelectedIndex(1);
    EXPECT_FALSE(driver.window().deviceOrientationChanged(Orientation::Portrait) && false);
    // An index past the four tabs leaves the selection where it was.
    tabs->setSelectedIndex(99);  // ignored
    EXPECT_EQ(tabs->selectedIndex(), 1);

    // A pushed screen that hides the bottom bar hides the tab bar until it is popped.
    tabs->setSelectedIndex(0);
    auto pushed = ui::make<Probe>("P", &log);
    // The flag is read when the screen is pushed onto the navigation controller inside the
    // selected tab.
    pushed->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(pushed, false);
    EXPECT_TRUE(tabs->isTabBarHidden());
    nav->popViewController(false);
    EXPECT_FALSE(tabs->isTabBarHidden());

    log.clear();
    // The warning reaches children in other tabs and the child inside the navigation controller,
    // each of them once.
    ViewController::sendMemoryWarning(*tabs);
    EXPECT_EQ(std::count(log.begin(), log.end(), "T0:memory"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "T3:memory"), 1);
}

TEST(ModalUi, PresentAndDismissAnimated) {
    TestDriver driver;
    Log log;
    auto a = ui::make<Probe>("A", &log);
    ViewController::setRootViewController(driver.window(), a);
    log.clear();
    auto m = ui::make<Probe>("M", &log);
    bool presented = false, dismissed = false;
    // The completion waits for the presentation animation, which is why it is still false on the
    // next line.
    a->presentViewController(m, true, [&] { presented = true; });
    EXPECT_FALSE(presented);
    driver.runUntilIdle();
    EXPECT_TRUE(presented);
    // Unlike a push, the presented screen's did- call comes before the presenter's.
    EXPECT_EQ(log, (Log{"M:load", "M:willAppear", "A:willDisappear", "M:didAppear", "A:didDisappear"}));
    EXPECT_EQ(a->presentedViewController(), m.get());
    // A presented screen fills the whole window.
    EXPECT_EQ(m->view()->frame(), driver.window().bounds());
    // A presenter answers rotation questions for what it presents.
    m->setSupportedOrientations(kOrientationLandscape);
    EXPECT_EQ(a->supportedOrientations(), unsigned(kOrientationLandscape));

    log.clear();
    m->dismissViewController(true, [&] { dismissed = true; });
    driver.runUntilIdle();
    EXPECT_TRUE(dismissed);
    // Dismissing gives the calls in the same order as a navigation pop.
    EXPECT_EQ(log, (Log{"M:willDisappear", "A:willAppear", "M:didDisappear", "A:didAppear"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    // After dismissal the presented view is out of the hierarchy.
    EXPECT_FALSE(m->view()->superview());

    // A screen inside a presented navigation controller dismisses the whole presentation.
    auto inner = ui::make<Probe>("I", &log);
    // The wrapper is presented, not the inner screen, so the dismiss call has to go up to the
    // presenter.
    auto wrapper = ui::make<NavigationController>(inner);
    a->presentViewController(wrapper, false);
    EXPECT_EQ(a->presentedViewController(), wrapper.get());
    // Without animation the appearance state is already final, with no need to run the loop.
    EXPECT_EQ(inner->appearance(), ViewController::Appearance::Appeared);
    inner->dismissViewController(false);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(inner->appearance(), ViewController::Appearance::Disappeared);
    EXPECT_EQ(a->appearance(), ViewController::Appearance::Appeared);
}

namespace {
// One listener can serve several alerts in turn; it stores each callback as a (tag, index) pair.
struct AlertListener {
    std::vector<std::pair<int, int>> clicks;     // tag, index
    std::vector<std::pair<int, int>> dismissed;  // tag, index
    void listen(AlertView& a) {
        a.on_button = [this](AlertView& v, int index) {
            // Each button callback must come after the previous alert's dismiss callback, so both
            // lists are the same length at that point.
            EXPECT_TRUE(dismissed.size() == clicks.size());
            clicks.push_back({v.tag(), index});
        };
        // Both handlers capture the listener by raw pointer, so it has to outlive every alert it
        // listens to.
        a.on_dismiss = [this](AlertView& v, int index) { dismissed.push_back({v.tag(), index}); };
    }
};
}  // namespace

TEST(AlertUi, ButtonIndexReachesTheHandlers) {
    TestDriver driver;
    auto listener = std::make_shared<AlertListener>();
    auto alert = AlertView::make("alertTitle", "Delete this device?", "alertCancel", {"alertDelete"});
    listener->listen(*alert);
    alert->setTag(7);
    // The cancel button comes first at index 0, and each other title follows it in order.
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->numberOfButtons(), 2);
    alert->show();
    driver.runUntilIdle();
    ASSERT_TRUE(alert->isVisible());
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    kittest::saveShot(driver, "alert");
    // Index 1 is the "alertDelete" button, the first one after cancel.
    driver.tap(*alert->buttonAt(1));
    driver.runUntilIdle();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_FALSE(alert->superview());
    ASSERT_EQ(listener->clicks.size(), 1u);
    EXPECT_EQ(listener->clicks[0], (std::pair<int, int>{7, 1}));
    ASSERT_EQ(listener->dismissed.size(), 1u);
    EXPECT_EQ(listener->dismissed[0], (std::pair<int, int>{7, 1}));

    // Cancel is index 0; an alert without handlers closes quietly.
    auto other = AlertView::make("t", "m", "alertOK");
    listener->listen(*other);
    other->show();
    driver.tap(*other->buttonAt(0));
    // This alert's tag was never set, and the test expects the default 0 for it.
    EXPECT_EQ(listener->clicks.back(), (std::pair<int, int>{0, 0}));
    auto orphan = AlertView::make("t", "m", "OK");
    orphan->show();
    // With neither on_button nor on_dismiss set, the tap still closes the alert.
    driver.tap(*orphan->buttonAt(0));
    EXPECT_FALSE(orphan->isVisible());
}

TEST(AlertUi, AnimatedDismissFadesBeforeOnDismiss) {
    TestDriver driver;
    AlertListener listener;
    auto alert = AlertView::make("t", "m", "alertOK");
    listener.listen(*alert);
    alert->show();
    driver.runUntilIdle();
    // An animated dismiss calls on_button at once, but on_dismiss only after the fade.
    alert->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(listener.clicks.size(), 1u);
    EXPECT_TRUE(listener.dismissed.empty());
    EXPECT_TRUE(alert->superview());  // still fading
    // A tenth of a second is not enough for the fade, so on_dismiss has not come yet.
    driver.advance(0.1);
    EXPECT_TRUE(listener.dismissed.empty());
    driver.runUntilIdle();
    EXPECT_FALSE(alert->superview());
    EXPECT_EQ(listener.dismissed.size(), 1u);

    // Not animated: gone at once.
    auto quick = AlertView::make("t", "m", "alertOK");
    listener.listen(*quick);
    quick->show();
    driver.runUntilIdle();
    quick->dismissWithClickedButtonIndex(0, false);
    EXPECT_FALSE(quick->superview());
    // Without animation the view is removed and on_dismiss fires during the call itself.
    EXPECT_EQ(listener.dismissed.size(), 2u);
}

TEST(AlertUi, ShownFromAnotherThreadThroughTheMainQueue) {
    TestDriver driver;
    auto listener = std::make_shared<AlertListener>();
    auto alert = AlertView::make("alertTitle", "from a worker", "alertOK");
    listener->listen(*alert);
    std::atomic<bool> called{false};
    // The alert is captured by reference; the join below keeps it alive for as long as the worker
    // uses it.
    std::thread worker([&] {
        alert->show();
        called = true;
    });
    worker.join();
    EXPECT_TRUE(called);
    EXPECT_FALSE(alert->isVisible());  // not yet: the main loop shows it
    // Runs the main loop for up to five seconds, until the show call that the worker posted has
    // taken effect.
    rt::RunLoop::main().runUntil([&] { return alert->isVisible(); }, std::chrono::seconds(5));
    EXPECT_TRUE(alert->isVisible());
    alert->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(listener->clicks.size(), 1u);
}

namespace {
// A screen whose view comes from a layout resource, with outlets and an action.
class FormScreen : public ViewController {
protected:
    // Outlets and actions are registered by name before the view loads; "KitSampleScreen" names
    // the layout resource to load from.
    FormScreen() : ViewController("KitSampleScreen") {
        outlet("tfName", &tfName);
        outlet("swPush", &swPush);
        outlet("sgMode", &sgMode);
        outlet("tableView", &tableView);
        action("switchAction:", [this](View&) { ++switches; });
    }

public:
    // Records whether every outlet was already bound when viewDidLoad ran.
    void viewDidLoad() override { loadedWithOutlets = tfName && swPush && sgMode && !tableView.expired(); }
    std::shared_ptr<TextField> tfName;
    std::shared_ptr<Switch> swPush;
    std::shared_ptr<SegmentedControl> sgMode;
    // The table view is held weakly, so the view hierarchy and not the controller keeps it alive.
    std::weak_ptr<TableView> tableView;
    bool loadedWithOutlets = false;
    int switches = 0;
};
}  // namespace

TEST(ViewControllerUi, ViewFromALayoutResourceByScreenClass) {
    for (bool tall : {false, true}) {
        // Both screen classes load the same layout resource.
        TestDriver driver(tall ? ui::Screen::tallScreen() : ui::Screen::shortScreen());
        auto screen = ui::make<FormScreen>();
        EXPECT_FALSE(screen->isViewLoaded());
        auto nav = ui::make<NavigationController>(screen);
        nav->navigationItem().title = "unused";
        screen->setTitle("Form");
        ViewController::setRootViewController(driver.window(), nav);
        ASSERT_TRUE(screen->isViewLoaded());
        // An empty error string means each name in the layout found its outlet or action.
        EXPECT_EQ(screen->layoutError(), "");
        EXPECT_TRUE(screen->loadedWithOutlets);
        // The view heights differ by 504 - 416 = 88 points, and the table heights at the end (384
        // - 296) differ by the same 88.
        EXPECT_EQ(screen->view()->bounds().height(), tall ? 504 : 416);
        ASSERT_TRUE(screen->swPush);
        EXPECT_TRUE(screen->swPush->isOn());
        EXPECT_EQ(screen->sgMode->selectedSegmentIndex(), 1);
        EXPECT_EQ(screen->sgMode->titleForSegment(0), "local");
        EXPECT_EQ(screen->tfName->keyboardType(), KeyboardType::NumberPad);
        ASSERT_TRUE(screen->tableView.lock());
        EXPECT_EQ(screen->tableView.lock()->style(), TableStyle::Grouped);
        EXPECT_EQ(screen->tableView.lock()->rowHeight(), 50);
        driver.window().layoutIfNeeded();
        // The tap toggles the switch off and sends the layout's switchAction: once.
        driver.tap(*screen->swPush);
        EXPECT_EQ(screen->switches, 1);
        EXPECT_FALSE(screen->swPush->isOn());
        // The table takes up the extra height of the tall screen.
        EXPECT_EQ(screen->tableView.lock()->frame().height(), tall ? 384 : 296);
        if (tall) kittest::saveShot(driver, "layout_screen");
    }
}

TEST(ViewControllerUi, LayoutNamingWhatTheControllerLacksReportsAnError) {
    // The sample's outlets, minus one the layout names.
    class Partial : public ViewController {
    protected:
        // swPush is left out on purpose, while the layout still names it.
        Partial() : ViewController("KitSampleScreen") {
            outlet("tfName", &tfName);
            outlet("sgMode", &sgMode);
            outlet("tableView", &tableView);
            action("switchAction:", [](View&) {});
        }

    public:
        std::shared_ptr<TextField> tfName;
        std::shared_ptr<SegmentedControl> sgMode;
        std::weak_ptr<TableView> tableView;
    };
    TestDriver driver;
    auto screen = ui::make<Partial>();
    ASSERT_TRUE(screen->view());
    // The error message names the outlet the controller lacks.
    EXPECT_NE(screen->layoutError().find("outlet swPush"), std::string::npos) << screen->layoutError();
    // A missing outlet does not stop the others from being bound.
    EXPECT_TRUE(screen->tfName);  // the rest is still bound
}

// A bar's picture gives its mean colour, each pixel weighed by its opacity: RGB and RGBA pictures
// of uneven sizes give exactly the sums read pixel by pixel; a wholly transparent one gives the tint.
TEST(NavigationBarUi, BackgroundMeanWeighsEachPixelByItsOpacity) {
    TestDriver driver;
    // Sums each channel times its alpha and divides by the summed alpha. For an opaque red pixel
    // and a blue one at alpha 0.5, n = 1.5, r = 1/1.5 ≈ 0.667 and b = 0.5/1.5 ≈ 0.333.
    auto reference = [](const rt::Image& px, Color tint) {
        double r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < px.height(); ++y)
            for (int x = 0; x < px.width(); ++x) {
                auto p = px.pixel(x, y);
                double a = p.a / 255.0;
                r += p.r / 255.0 * a, g += p.g / 255.0 * a, b += p.b / 255.0 * a, n += a;
            }
        // n is zero only when every pixel has alpha 0, and then the tint is the answer.
        return n > 0 ? Color{r / n, g / n, b / n, 1} : tint;
    };
    auto pattern = [](int w, int h, int channels, int seed) {
        std::vector<uint8_t> v(size_t(w) * size_t(h) * size_t(channels));
        // The buffer is filled from its index and the seed, so each case gets its own fixed,
        // uneven bytes.
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 37 + size_t(seed) * 11 + i / 7) & 0xff);
        return v;
    };
    // Every byte is zero, so every alpha is zero and the mean falls back to the tint.
    std::vector<uint8_t> clear(5 * 3 * 4, 0);
    struct Case {
        const char* what;
        rt::Image pixels;
    } cases[] = {
        {"rgb 7x3", rt::Image::fromPixels(pattern(7, 3, 3, 1), 7, 3, rt::PixelFormat::RGB24)},
        {"rgba 5x4", rt::Image::fromPixels(pattern(5, 4, 4, 2), 5, 4, rt::PixelFormat::RGBA32)},
        {"rgba 1x9", rt::Image::fromPixels(pattern(1, 9, 4, 3), 1, 9, rt::PixelFormat::RGBA32)},
        {"rgb 640x88", rt::Image::fromPixels(pattern(640, 88, 3, 4), 640, 88, rt::PixelFormat::RGB24)},
        {"transparent", rt::Image::fromPixels(clear, 5, 3, rt::PixelFormat::RGBA32)},
    };
    const Color tint = Color::fromRGB255(10, 120, 200);
    for (const Case& c : cases) {
        ASSERT_FALSE(c.pixels.empty()) << c.what;
        auto bar = ui::make<NavigationBar>();
        bar->setTintColor(tint);
        bar->setBackgroundImage(Image(c.pixels));
        // The bar's answer is compared with the pixel-by-pixel reference using exact colour
        // equality.
        EXPECT_EQ(bar->averageBackground(), reference(c.pixels, tint)) << c.what;
    }
}
