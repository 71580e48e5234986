// The add-channel screen through the screen directory's seam, driven by a stand-in live view
// that records what is handed back: the channel picker's ticks and locks, Play and Back, the
// sixteen-channel limit, and screenshots.
#include "HomeRig.h"

#include "base/ScreenDirectory.h"
#include "devices/AddView.h"
#include "devices/ChannelTree.h"
#include "liveview/AddChannelViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

using Channels = std::vector<std::pair<std::string, int>>;

// Flattens a cart list into (device name, channel) pairs for comparison; a null list gives an
// empty vector.
Channels named(const ScreenDirectory::CartList& carts) {
    Channels out;
    if (carts)
        for (auto& c : *carts) out.emplace_back(c.devInfo()->devname(), c.chnNum());
    return out;
}

// Stands in for the live-view screen: it pushes the add-channel screen and records the choice.
struct StandInLiveView {
    // The root under the pushed picker; tests compare it with the top controller to see that the
    // picker popped itself.
    std::shared_ptr<ViewController> screen = ui::make<ViewController>();
    std::shared_ptr<NavigationController> nav = ui::make<NavigationController>(screen);
    // One entry per reload call, as (kept, added) pairs.
    std::vector<std::pair<Channels, Channels>> reloads;
    std::shared_ptr<AddChannelViewController> addChannel;

    // Builds the picker through the directory's maker, passing the playing carts as a new shared
    // vector and a reload callback that records both lists. It then pushes the picker and drains
    // the run loop so the tree is laid out before the test reads it.
    void open(TestDriver& driver, const std::vector<DevCart>& playing) {
        ViewController::setRootViewController(driver.window(), nav);
        auto& maker = homeDirectory()->addChannel;
        ASSERT_TRUE(maker);
        auto vc = maker(std::make_shared<std::vector<DevCart>>(playing),
                        [this](const ScreenDirectory::CartList& kept, const ScreenDirectory::CartList& added) {
                            reloads.emplace_back(named(kept), named(added));
                        });
        addChannel = std::dynamic_pointer_cast<AddChannelViewController>(vc);
        ASSERT_TRUE(addChannel);
        nav->pushViewController(vc, false);
        driver.runUntilIdle();
    }
};

class AddChannelTest : public HomeRig {
protected:
    // The maker is registered after the base SetUp on each test, because HomeRig's TearDown
    // empties the shared directory.
    void SetUp() override {
        HomeRig::SetUp();
        homeDirectory()->addChannel = [](const ScreenDirectory::CartList& playing,
                                                  ScreenDirectory::ReloadPlayView reload) -> ViewController::Ptr {
            return AddChannelViewController::make(playing, std::move(reload));
        };
    }
    void TearDown() override {
        HomeRig::TearDown();
    }

    // A cart for a stored local row, read fresh from the store into a shared record, with the
    // channel given.
    DevCart cart(int rowID, int chn) {
        DevCart c;
        c.setDevInfo(std::make_shared<DeviceInfo>(localRow(rowID)));
        c.setChnNum(chn);
        return c;
    }
};

// Scans only visible rows, reading each row's node as a channel node; answers the item whose
// device name and channel both match, or null when none does.
TreeItem channelItem(TreeView& tree, const std::string& name, int chn) {
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto n = std::static_pointer_cast<ChannelTree::Node>(tree.itemForRow(int(r)));
        if (n->chnNum == chn && n->device->devname() == name) return tree.itemForRow(int(r));
    }
    return nullptr;
}

// A tap on a row as the tree reports it.
void tapItem(TreeView& tree, const TreeItem& item) {
    TreeNodeInfo info;
    info.level = tree.levelForItem(item);
    info.expanded = tree.isExpanded(item);
    // Calls the tree's select handler directly with the row's current level and expansion, so it
    // reaches the picker even for a cell that takes no touches.
    tree.on_select_row(tree, item, info);
}

}  // namespace

TEST_F(AddChannelTest, PlayingChannelsStayTickedAndTheChoiceGoesBackToTheLiveView) {
    // Alpha has 4 channels, Beta 2 and Broken a count that is not a number; all sit on closed
    // ports, so nothing connects.
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    addLocal("Beta", closedPort(), "123456", "2");
    addLocal("Broken", closedPort(), "123456", "abc");
    TestDriver driver;
    StandInLiveView live;
    live.open(driver, {cart(alpha, 1), cart(alpha, 2)});
    AddView& picker = *live.addChannel->addView();
    TreeView& tree = *picker.treeView();
    EXPECT_EQ(picker.initDevCartsCount(), 2);
    // Every device starts expanded; a count that is not a number gives no channel rows.
    EXPECT_EQ(tree.numberOfVisibleRows(), 3u + 4u + 2u);
    // With nothing newly ticked, Play starts disabled.
    EXPECT_FALSE(picker.btnPlay()->isEnabled());
    EXPECT_EQ(picker.btnPlay()->currentTitle(), rt::localizedString("home_bottom_play"));

    // A playing channel is ticked, dimmed and takes no touches.
    auto kept = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Alpha", 1)));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->btnCheck->isSelected());
    EXPECT_DOUBLE_EQ(kept->btnCheck->alpha(), 0.5);
    EXPECT_FALSE(kept->isUserInteractionEnabled());
    // A real tap on the locked cell and a direct select of its row must both leave the new list
    // empty, so the picker itself refuses a playing channel.
    driver.tap(*kept);
    tapItem(tree, channelItem(tree, "Alpha", 1));
    EXPECT_TRUE(picker.newChannels().empty());

    // Ticks through the screen: channel 3 of Alpha and channel 1 of Beta.
    View* a3 = driver.findView("Alpha channel 3");
    ASSERT_TRUE(a3);
    driver.tap(*a3);
    View* b1 = driver.findView("Beta channel 1");
    ASSERT_TRUE(b1);
    driver.tap(*b1);
    // Only the new ticks count; the two playing channels stay out of newChannels.
    ASSERT_EQ(picker.newChannels().size(), 2u);
    auto fresh = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Beta", 1)));
    EXPECT_TRUE(fresh->btnCheck->isSelected());
    // A new tick shows at full alpha, unlike the 0.5 of a playing channel.
    EXPECT_DOUBLE_EQ(fresh->btnCheck->alpha(), 1.0);
    EXPECT_TRUE(picker.btnPlay()->isEnabled());

    // Play hands back the playing channels as kept and the new ticks as added, then pops back to
    // the root.
    driver.tap(*picker.btnPlay());
    driver.runUntilIdle();
    ASSERT_EQ(live.reloads.size(), 1u);
    EXPECT_EQ(live.reloads[0].first, (Channels{{"Alpha", 1}, {"Alpha", 2}}));
    EXPECT_EQ(live.reloads[0].second, (Channels{{"Alpha", 3}, {"Beta", 1}}));
    EXPECT_EQ(live.nav->topViewController(), live.screen.get());
}

TEST_F(AddChannelTest, BackHandsNothingBack) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    TestDriver driver;
    StandInLiveView live;
    live.open(driver, {cart(alpha, 1)});
    // Alpha channel 2 is ticked before leaving, so Back has a choice to drop, and reload must
    // never be called.
    tapItem(*live.addChannel->addView()->treeView(),
            channelItem(*live.addChannel->addView()->treeView(), "Alpha", 2));
    driver.tap(*driver.findView(rt::localizedString("back")));
    driver.runUntilIdle();
    EXPECT_TRUE(live.reloads.empty());
    EXPECT_EQ(live.nav->topViewController(), live.screen.get());
}

TEST_F(AddChannelTest, SixteenChannelsInAllAtMost) {
    // Big has 20 channels, so more ticks can be tried than fit within 16 in total.
    const int big = addLocal("Big", closedPort(), "123456", "20");
    struct Case {
        int playing;
        int ticksTaken;
    };
    // Each case gives the channels already playing and how many new ticks fit within 16: none with
    // 16 playing, one with 15 and six with 10.
    for (Case c : {Case{16, 0}, Case{15, 1}, Case{10, 6}}) {
        SCOPED_TRACE(c.playing);
        TestDriver driver;
        StandInLiveView live;
        std::vector<DevCart> playing;
        for (int i = 1; i <= c.playing; ++i) playing.push_back(cart(big, i));
        live.open(driver, playing);
        AddView& picker = *live.addChannel->addView();
        // Channels 17 to 20 are tried first. With 15 playing, 17 takes the last place and 18 to 20
        // are refused; with 10 playing, all four fit and only 11 and 12 of the later loop do.
        for (int chn = 17; chn <= 20; ++chn) tapItem(*picker.treeView(), channelItem(*picker.treeView(), "Big", chn));
        for (int chn = c.playing + 1; chn <= 16; ++chn)
            tapItem(*picker.treeView(), channelItem(*picker.treeView(), "Big", chn));
        EXPECT_EQ(int(picker.newChannels().size()), c.ticksTaken);
        // Play is enabled exactly when something new is ticked.
        EXPECT_EQ(picker.btnPlay()->isEnabled(), c.ticksTaken > 0);
        if (c.playing == 15) {
            // Unticking the one taken frees the place for another.
            tapItem(*picker.treeView(), channelItem(*picker.treeView(), "Big", 17));
            EXPECT_TRUE(picker.newChannels().empty());
            EXPECT_FALSE(picker.btnPlay()->isEnabled());
            // Channel 20, refused before, now fits in the freed place.
            tapItem(*picker.treeView(), channelItem(*picker.treeView(), "Big", 20));
            ASSERT_EQ(picker.newChannels().size(), 1u);
            EXPECT_EQ(picker.newChannels()[0].chnNum(), 20);
        }
    }
}

TEST_F(AddChannelTest, ThePickerFitsEachScreenSize) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    addLocal("Beta", closedPort(), "123456", "8");
    // Expected picker heights per screen size; the tree's frame is 58 less than the picker's.
    const std::pair<Screen, double> sizes[] = {{Screen::shortScreen(), 416}, {Screen::tallScreen(), 504}};
    for (const auto& [screen, height] : sizes) {
        TestDriver driver(screen);
        StandInLiveView live;
        live.open(driver, {cart(alpha, 2)});
        EXPECT_DOUBLE_EQ(live.addChannel->addView()->frame().height(), height);
        EXPECT_DOUBLE_EQ(live.addChannel->addView()->treeView()->frame().height(), height - 58);
        EXPECT_TRUE(driver.isVisible(*live.addChannel->addView()->btnPlay()));
        // The picker either does not rotate or allows portrait only.
        EXPECT_FALSE(live.addChannel->shouldAutorotate() &&
                     (live.addChannel->supportedOrientations() & ~unsigned(kOrientationPortrait)));
    }
    // Renders the picker with Alpha channel 3 ticked once per run; two image paths are expected.
    auto paths = TestDriver::screenshots("devices", "add-channel", [&](TestDriver& driver) {
        StandInLiveView live;
        live.open(driver, {cart(alpha, 2)});
        tapItem(*live.addChannel->addView()->treeView(),
                channelItem(*live.addChannel->addView()->treeView(), "Alpha", 3));
        driver.runUntilIdle();
        live.addChannel.reset();
    });
    EXPECT_EQ(paths.size(), 2u);
}
