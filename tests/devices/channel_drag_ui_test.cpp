// A channel row of the device tree dragged sideways is a drag of that channel (a desktop's wall
// takes it), told as it begins, moves and ends; it ticks nothing and moves neither the tree nor
// the pages around it. A vertical move still scrolls the tree, and while drags are not accepted a
// sideways move still turns the page.
#include "devices/ChannelTree.h"
#include "platform/ui/Make.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TreeView.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

using Phase = ScreenDirectory::DragPhase;

struct Seen {
    std::string device;
    int chn;
    Phase phase;
    Point at;
};

std::shared_ptr<DeviceInfo> device(int row, const std::string& name, int channels) {
    auto d = std::make_shared<DeviceInfo>();
    d->setDjLsh(std::to_string(row));
    d->setIsP2P("0");
    d->setIpaddr("127.0.0.1");
    d->setNPort("1");
    d->setDevname(name);
    d->setNChnNum(std::to_string(channels));
    d->setOnline("1");
    return d;
}

// Two pages side by side, as the home screen shows its lists; the tree on the first.
class TreeOnPages {
public:
    explicit TreeOnPages(TestDriver& driver) {
        auto root = ui::make<View>(driver.window().bounds());
        pages = ui::make<ScrollView>(Rect(0, 0, 320, 500));
        pages->setContentSize(Size(640, 500));
        pages->setPagingEnabled(true);
        root->addSubview(pages);
        view = ui::make<TreeView>(Rect(0, 0, 320, 500));
        pages->addSubview(view);
        tree = std::make_shared<ChannelTree>(ChannelTree::Style{"", false, true}, selection);
        tree->attach(view);
        tree->canDrag = [this] { return accepts; };
        tree->on_drag_channel = [this](const DevCart& cart, Phase phase, Point at) {
            seen.push_back({cart.devInfo()->devname(), cart.chnNum(), phase, at});
        };
        tree->setDevices({device(1, "Alpha", 16), device(2, "Beta", 4), device(3, "Gamma", 1)});
        view->reloadData();
        holder = ui::make<ViewController>();
        holder->view()->addSubview(root);
        ViewController::setRootViewController(driver.window(), holder);
        driver.runUntilIdle(1);
    }
    // The centre of a channel row on screen, in window coordinates.
    Point rowCentre(const std::string& name, int chn) {
        for (size_t r = 0; r < view->numberOfVisibleRows(); ++r) {
            auto n = std::static_pointer_cast<ChannelTree::Node>(view->itemForRow(int(r)));
            if (n->chnNum != chn || n->device->devname() != name) continue;
            auto cell = view->cellForItem(view->itemForRow(int(r)));
            if (!cell) return {};
            return cell->convertToWindow(Point(cell->bounds().width() / 2, cell->bounds().height() / 2));
        }
        return {};
    }

    ChannelSelection selection;
    std::shared_ptr<ChannelTree> tree;
    std::shared_ptr<TreeView> view;
    std::shared_ptr<ScrollView> pages;
    std::shared_ptr<ViewController> holder;
    std::vector<Seen> seen;
    bool accepts = true;
};

TEST(ChannelDrag, ASidewaysMoveOnAChannelRowDragsThatChannel) {
    TestDriver driver;
    TreeOnPages t(driver);
    const Point from = t.rowCentre("Alpha", 3);
    ASSERT_GT(from.y, 0);
    // Right, out past the tree's edge (where a wall would be), and let go.
    driver.drag(from, Point(from.x + 200, from.y + 30), 10);
    ASSERT_GE(t.seen.size(), 3u);
    EXPECT_EQ(t.seen.front().phase, Phase::Began);
    EXPECT_EQ(t.seen.back().phase, Phase::Ended);
    for (const auto& s : t.seen) {
        EXPECT_EQ(s.device, "Alpha");
        EXPECT_EQ(s.chn, 3);
    }
    for (size_t i = 1; i + 1 < t.seen.size(); ++i) EXPECT_EQ(t.seen[i].phase, Phase::Moved);
    EXPECT_NEAR(t.seen.back().at.x, from.x + 200, 1);
    EXPECT_NEAR(t.seen.back().at.y, from.y + 30, 1);
    // Nothing ticked, nothing scrolled, the page stayed.
    EXPECT_TRUE(t.selection.empty());
    EXPECT_EQ(t.pages->contentOffset().x, 0);
    EXPECT_EQ(t.view->tableView().contentOffset().y, 0);
    EXPECT_FALSE(t.tree->draggedChannel());

    // A tap still ticks the row.
    t.seen.clear();
    driver.tapAt(t.rowCentre("Alpha", 2));
    driver.settle();
    EXPECT_TRUE(t.seen.empty());
    EXPECT_EQ(t.selection.size(), 1u);
}

// A camera's row (one channel) is its channel: dragged sideways it drags channel 1; a recorder's
// row drags nothing (which of its channels would it be?).
TEST(ChannelDrag, AOneChannelDevicesRowDragsItsChannelAndARecordersRowNothing) {
    TestDriver driver;
    TreeOnPages t(driver);
    // Scrolled to the end, where the last devices' rows are.
    t.view->tableView().setContentOffset(
        Point(0, std::max(0.0, t.view->tableView().contentSize().height - t.view->tableView().bounds().height())));
    driver.runUntilIdle(1);
    const Point gamma = t.rowCentre("Gamma", 0);
    ASSERT_GT(gamma.y, 0);
    driver.drag(gamma, Point(gamma.x + 200, gamma.y + 10), 10);
    ASSERT_GE(t.seen.size(), 2u);
    EXPECT_EQ(t.seen.front().phase, Phase::Began);
    EXPECT_EQ(t.seen.back().phase, Phase::Ended);
    for (const auto& s : t.seen) {
        EXPECT_EQ(s.device, "Gamma");
        EXPECT_EQ(s.chn, 1);
    }
    t.seen.clear();
    const Point beta = t.rowCentre("Beta", 0);
    ASSERT_GT(beta.y, 0);
    driver.drag(beta, Point(beta.x + 200, beta.y + 10), 10);
    driver.settle();
    EXPECT_TRUE(t.seen.empty());
}

TEST(ChannelDrag, AVerticalMoveScrollsAndWithoutAcceptanceASidewaysMoveTurnsThePage) {
    TestDriver driver;
    TreeOnPages t(driver);
    const Point from = t.rowCentre("Alpha", 8);
    driver.drag(from, Point(from.x + 4, from.y - 150), 10);
    driver.settle();
    EXPECT_TRUE(t.seen.empty());
    EXPECT_GT(t.view->tableView().contentOffset().y, 50);

    // Drags not accepted now (no wall beside the phone screens): the pages turn as ever.
    t.accepts = false;
    const Point again = t.rowCentre("Alpha", 9);
    driver.drag(again, Point(again.x - 200, again.y), 10);
    driver.settle();
    EXPECT_TRUE(t.seen.empty());
    EXPECT_GT(t.pages->contentOffset().x, 0);
}

} // namespace
