// The model screen: how a screen of the app is written and tested. A controller made with
// ui::make, its view from a layout resource (one tree, tall overrides), outlets and actions bound
// by name, its events out through on_* members, table questions answered by the controller, data
// arriving from a worker thread on the main queue, and screenshots in both sizes.
#include "KitTestSupport.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ui;

namespace {

class SampleScreen : public ViewController, public TableViewDataSource {
public:
    // Events go out through on_* members; whoever shows the screen sets them.
    std::function<void(bool on)> on_push_changed;
    std::function<void(int row)> on_row;

    // Data may come from any thread: it is handed to the main queue and shown there.
    void deliverRows(std::vector<std::string> rows) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        rt::dispatch_async(rt::mainQueue(), [weak, rows = std::move(rows)] {
            auto self = std::static_pointer_cast<SampleScreen>(weak.lock());
            if (!self) return;  // the screen has gone
            self->m_rows = rows;
            if (auto t = self->m_table.lock()) t->reloadData();
        });
    }

    // The table's questions.
    int numberOfRows(TableView&, int) override { return int(m_rows.size()); }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCell("row");
        if (!cell) cell = ui::make<TableViewCell>(CellStyle::Default, "row");
        cell->textLabel().setText(m_rows[size_t(ip.row)]);
        return cell;
    }

protected:
    SampleScreen() : ViewController("KitSampleScreen") {
        outlet("tfName", &m_name);
        outlet("swPush", &m_push);
        outlet("sgMode", &m_mode);
        outlet("tableView", &m_table);
        action("switchAction:", [this](View&) {
            if (on_push_changed) on_push_changed(m_push->isOn());
        });
    }

    void viewDidLoad() override {
        setTitle("Sample");
        auto table = m_table.lock();
        table->setDataSource(std::static_pointer_cast<SampleScreen>(shared_from_this()));
    }

private:
    std::shared_ptr<TextField> m_name;
    std::shared_ptr<Switch> m_push;
    std::shared_ptr<SegmentedControl> m_mode;
    std::weak_ptr<TableView> m_table;
    std::vector<std::string> m_rows;
};

// Puts the screen in a navigation stack on the driver's window.
std::shared_ptr<SampleScreen> showSample(TestDriver& driver) {
    auto screen = ui::make<SampleScreen>();
    ViewController::setRootViewController(driver.window(), ui::make<NavigationController>(screen));
    return screen;
}

}  // namespace

TEST(SampleScreenUi, LoadsTapsAndShowsRowsFromAWorker) {
    TestDriver driver(Screen::shortScreen());
    auto screen = showSample(driver);
    ASSERT_EQ(screen->layoutError(), "");
    std::vector<bool> pushes;
    screen->on_push_changed = [&](bool on) { pushes.push_back(on); };

    // Found by accessibility label, or by the text a person sees.
    View* push = driver.findView("push");
    ASSERT_TRUE(push);
    driver.tap(*push);
    EXPECT_EQ(pushes, std::vector<bool>{false});
    ASSERT_TRUE(driver.findView("Sample"));  // the title in the bar
    EXPECT_TRUE(driver.findView("name"));     // the text field's accessibility label

    std::thread worker([screen] { screen->deliverRows({"Front door", "Garage", "Yard"}); });
    EXPECT_TRUE(driver.waitFor([&] { return driver.findView("Garage") != nullptr; }, 10));
    worker.join();
    EXPECT_FALSE(driver.waitFor([&] { return driver.findView("Attic") != nullptr; }, 0.1));
}

TEST(SampleScreenUi, ScreenshotsInBothSizes) {
    auto paths = TestDriver::screenshots("kit", "sample", [](TestDriver& driver) {
        auto screen = showSample(driver);
        screen->deliverRows({"Front door", "Garage", "Yard"});
        ASSERT_TRUE(driver.waitFor([&] { return driver.findView("Yard") != nullptr; }, 10));
    });
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0].find("screenshots/kit/sample-short.png"), std::string::npos);
    EXPECT_NE(paths[1].find("screenshots/kit/sample-tall.png"), std::string::npos);
}

TEST(TestDriverHarness, WaitForStepsTheClockAndGivesUpAtTheDeadline) {
    TestDriver driver;
    // A timer on the run loop's (fake) clock fires while real time passes.
    std::atomic<bool> fired{false};
    rt::dispatch_after(std::chrono::milliseconds(200), rt::mainQueue(), [&] { fired = true; });
    EXPECT_TRUE(driver.waitFor([&] { return fired.load(); }, 10));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.waitFor([] { return false; }, 0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(TestDriverHarness, FindsTheTopViewFirstAndSkipsHiddenOnes) {
    TestDriver driver;
    auto below = ui::make<Label>(Rect{0, 100, 100, 20});
    below->setText("OK");
    auto above = ui::make<Button>(Rect{0, 100, 100, 20});
    above->setTitle("OK");
    auto hidden = ui::make<View>(Rect{0, 0, 10, 10});
    hidden->setAccessibilityLabel("OK");
    hidden->setHidden(true);
    driver.window().addSubview(below);
    driver.window().addSubview(above);
    driver.window().addSubview(hidden);
    EXPECT_EQ(driver.findView("OK"), above.get());
    EXPECT_EQ(driver.findViews("OK").size(), 2u);
    EXPECT_EQ(driver.findView("missing"), nullptr);
}
