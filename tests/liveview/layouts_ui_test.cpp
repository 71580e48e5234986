// Every layout resource of the program loads on both screens, and each live player's layout holds
// exactly the outlets its code binds: a missing or misspelt outlet fails here, not in a user's hands.
#include "kry/BuildPaths.h"

#include "devices/AddView.h"
#include "liveview/GridView.h"
#include "liveview/RemoteView.h"
#include "liveview/ZeroChannelView.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestDriver.h"
#include "playback/TTTimeLineView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Resources {
    Resources() {
        rt::Paths::setResourcesDir(std::string(KRY_SOURCE_DIR) + "/resources");
        live::GridView::registerClasses();
        ZeroPlayerView::registerClasses();
        RemotePlayerView::registerClasses();
        AddView::registerClasses();
        TTTimeLineView::registerLayoutClasses();
    }
    ~Resources() { rt::Paths::setResourcesDir(""); }
};

std::vector<std::string> layoutNames() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(fs::path(KRY_SOURCE_DIR) / "resources" / "layouts"))
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A warning that says only that the layout binds to an owner the load was not given: the screens
// that own those layouts load them with themselves as the owner, which checks the names.
bool ownerOnly(const std::string& warning) {
    return warning.find("(no owner)") != std::string::npos || warning.find("has no target") != std::string::npos;
}

TEST(Layouts, EveryLayoutLoadsOnBothScreens) {
    Resources resources;
    const auto names = layoutNames();
    ASSERT_GE(names.size(), 30u);
    for (bool shortScreen : {true, false}) {
        ui::TestDriver driver(shortScreen ? ui::Screen::shortScreen() : ui::Screen::tallScreen());
        for (const auto& name : names) {
            SCOPED_TRACE(name + (shortScreen ? " short" : " tall"));
            auto r = ui::Layout::load(name, nullptr);
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_GE(r.size(), 1u);
            for (const auto& w : r.warnings)
                EXPECT_TRUE(ownerOnly(w)) << w;
        }
    }
}

TEST(Layouts, EachPlayerHoldsTheOutletsItsCodeBinds) {
    Resources resources;
    for (bool shortScreen : {true, false}) {
        ui::TestDriver driver(shortScreen ? ui::Screen::shortScreen() : ui::Screen::tallScreen());
        for (int tiles : live::wall::kKinds) {
            SCOPED_TRACE(std::to_string(tiles) + (shortScreen ? " short" : " tall"));
            auto r = ui::Layout::load(live::GridView::layoutName(tiles), nullptr);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
            ASSERT_EQ(r.size(), 1u);
            auto p = std::dynamic_pointer_cast<live::GridView>(r.object(0));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->tileCount(), tiles);
            EXPECT_EQ(p->className(), live::GridView::layoutName(tiles));
            EXPECT_GE(p->outletNames().size(), 27u);
            for (const auto& missing : p->unboundOutlets())
                ADD_FAILURE() << "the layout has no outlet " << missing;
            EXPECT_EQ(p->frame().size.height, shortScreen ? 480 : 568);
            EXPECT_TRUE(std::dynamic_pointer_cast<ui::ScrollView>(p->toorBarView)) << "the tool bar has two pages";
            if (tiles == 1) continue;
            for (int n = 1; n <= tiles; ++n) {
                const auto& t = p->tile(n);
                EXPECT_EQ(t.tileView->tag(), n);
                EXPECT_EQ(t.btnPlus->tag(), n);
                // Each outlet is the one inside its own tile.
                EXPECT_EQ(t.playImage->superview(), t.tileView.get()) << "tile " << n;
            }
        }
        auto alarm = ui::Layout::load("AlarmView", nullptr);
        ASSERT_TRUE(alarm.ok) << alarm.error;
        auto a = std::dynamic_pointer_cast<AlarmView>(alarm.object(0));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->frame().size.height, shortScreen ? 84 : 172);
    }
}

// The check itself: an outlet the code binds that a layout lacks, and one a layout misspells.
TEST(Layouts, AMissingOrMisspeltOutletIsFound) {
    Resources resources;
    ui::TestDriver driver;
    const std::string good = R"({"objects": [{"class": "Player1View", "frame": [0, 0, 320, 480], "subviews": [
        {"class": "Label", "frame": [4, 4, 124, 21], "viewOutlet": "lbDataSpeed"}]}]})";
    auto r = ui::Layout::loadString(good, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto p = std::dynamic_pointer_cast<live::GridView>(r.object(0));
    ASSERT_TRUE(p);
    const auto missing = p->unboundOutlets();
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "lbDataSpeed"), 0);
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "playImage"), 1);

    const std::string misspelt = R"({"objects": [{"class": "Player1View", "frame": [0, 0, 320, 480], "subviews": [
        {"class": "Label", "frame": [4, 4, 124, 21], "viewOutlet": "lbDataSped"}]}]})";
    auto bad = ui::Layout::loadString(misspelt, nullptr);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("lbDataSped"), std::string::npos) << bad.error;
}

} // namespace
