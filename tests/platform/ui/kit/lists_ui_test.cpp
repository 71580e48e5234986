// Scroll views, tables, the tree view and pull-to-refresh on a headless window.
#include "KitTestSupport.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/RefreshControl.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewController.h"
#include "platform/ui/kit/TreeView.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace ui;

namespace {

// Sections of numbered rows; counts cells made and cells handed out.
struct Rows : TableViewDataSource, TableViewDelegate {
    // One vector of row titles per section. commitEditing erases from it, so the counts reported
    // to the table stay in step with what the table shows.
    std::vector<std::vector<std::string>> sections;
    // `made` counts cells built because no reusable cell was free; `served` counts every cell
    // handed out. Served exceeding made proves that cells were reused.
    int made = 0, served = 0;
    // Rows reported by the selection and delete events, in the order they arrived.
    std::vector<IndexPath> selected, committed;
    // The single answer canEditRow gives for every row.
    bool editable = true;

    int numberOfSections(TableView&) override { return int(sections.size()); }
    int numberOfRows(TableView&, int s) override { return int(sections[size_t(s)].size()); }
    // Asks the table for a cell queued under "Row" and builds a Subtitle cell only when none is
    // free.
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
        auto c = t.dequeueReusableCell("Row");
        if (!c) {
            c = ui::make<TableViewCell>(CellStyle::Subtitle, "Row");
            ++made;
        }
        ++served;
        c->textLabel().setText(sections[size_t(ip.section)][size_t(ip.row)]);
        // The Subtitle style has a detail label, so the pointer is used without a null check.
        c->detailTextLabel()->setText("section " + std::to_string(ip.section));
        c->setAccessoryType(CellAccessory::DisclosureIndicator);
        return c;
    }
    std::optional<std::string> titleForHeader(TableView&, int s) override { return "Header " + std::to_string(s); }
    bool canEditRow(TableView&, IndexPath) override { return editable; }
    // Not an override: it is reached through the on_commit_editing handler that attach installs.
    // Only Delete is handled, and the model row is erased before deleteRows so that later counts
    // already exclude it.
    void commitEditing(TableView& t, CellEditingStyle style, IndexPath ip) {
        if (style != CellEditingStyle::Delete) return;
        committed.push_back(ip);
        auto& rows = sections[size_t(ip.section)];
        rows.erase(rows.begin() + ip.row);
        t.deleteRows({ip}, RowAnimation::Fade);
    }
    // Section 1 rows are 60 points high; -1 for the other sections leaves the table's 44-point
    // default.
    double heightForRow(TableView&, IndexPath ip) override { return ip.section == 1 ? 60 : -1; }
};

// Questions to `rows`, the table's events into its logs.
void attach(TableView& table, const std::shared_ptr<Rows>& rows) {
    table.setDataSource(rows);
    table.setDelegate(rows);
    // The handlers hold only a weak pointer, so they do not keep Rows alive, and they drop events
    // once Rows is gone.
    std::weak_ptr<Rows> weak = rows;
    table.on_select_row = [weak](TableView&, IndexPath ip) {
        if (auto r = weak.lock()) r->selected.push_back(ip);
    };
    table.on_commit_editing = [weak](TableView& t, CellEditingStyle style, IndexPath ip) {
        if (auto r = weak.lock()) r->commitEditing(t, style, ip);
    };
}

// Builds `sections` sections of `rows` titles each, named "Row s.i"; makeRows(2, 5) gives "Row
// 0.0" through "Row 1.4".
std::shared_ptr<Rows> makeRows(int sections, int rows) {
    auto r = std::make_shared<Rows>();
    for (int s = 0; s < sections; ++s) {
        r->sections.emplace_back();
        for (int i = 0; i < rows; ++i) r->sections.back().push_back("Row " + std::to_string(s) + "." + std::to_string(i));
    }
    return r;
}

}  // namespace

TEST(TableUi, CellsAreMadeOnlyForVisibleRowsAndReused) {
    TestDriver driver;
    auto rows = makeRows(3, 40);
    auto table = ui::make<TableView>(driver.window().bounds());
    attach(*table, rows);
    driver.window().addSubview(table);
    table->reloadData();
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->numberOfRows(1), 40);
    // A section past the end reports 0 rows rather than failing.
    EXPECT_EQ(table->numberOfRows(7), 0);
    // 568 points of 44-point rows and a 22-point header: about 13 rows on screen.
    size_t visible = table->visibleCells().size();
    // The range allows for a partly shown row at either edge.
    EXPECT_GE(visible, 12u);
    EXPECT_LE(visible, 14u);
    // Only visible rows got cells and nothing was reusable yet, so every visible cell was newly
    // made.
    EXPECT_EQ(rows->made, int(visible));
    // Section 1 rows are 60 points high; the geometry follows the delegate.
    EXPECT_EQ(table->rectForRow({1, 0}).height(), 60);
    // Row 0.1 starts below the 22-point header and one 44-point row.
    EXPECT_EQ(table->rectForRow({0, 1}).y(), 22 + 44);
    // Three 22-point headers, sections 0 and 2 with 40 rows of 44, and section 1 with 40 rows of
    // 60: 66 + 3520 + 2400 = 5986.
    EXPECT_EQ(table->contentSize().height, 3 * 22 + 40 * 44 * 2 + 40 * 60);
    kittest::saveShot(driver, "table");

    // Scrolling far down reuses the cells that left.
    table->setContentOffset({0, 2000});
    // At most two more cells than the first screen needed; the rest come from rows that scrolled
    // off.
    EXPECT_LE(rows->made, int(visible) + 2);
    EXPECT_GT(rows->served, rows->made);
    auto ips = table->indexPathsForVisibleRows();
    ASSERT_FALSE(ips.empty());
    // The first visible row, 1.3, spans 1984 to 2044, so it ends below the offset and is at least
    // partly on screen.
    EXPECT_TRUE(table->rectForRow(ips.front()).maxY() > 2000);
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);  // off screen
    // The plain style keeps the header of the section at the top in view.
    bool stuck = false;
    // The header is the non-cell 22-point view at y 2000. Section 1's header sits at the visible
    // top rather than at its own position, 1782.
    for (auto& v : table->subviews())
        if (!std::dynamic_pointer_cast<TableViewCell>(v) && v->frame().y() == 2000 && v->frame().height() == 22) stuck = true;
    EXPECT_TRUE(stuck);
    auto cell = table->cellForRow(ips.front());
    ASSERT_TRUE(cell);
    // indexPathForCell maps a cell back to the row it is currently showing.
    EXPECT_EQ(table->indexPathForCell(cell.get()), ips.front());

    // Scroll to a row and select it programmatically.
    table->selectRow(IndexPath{2, 39}, false, ScrollPosition::Bottom);
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height - table->bounds().height());
    ASSERT_TRUE(table->cellForRow({2, 39}));
    EXPECT_TRUE(table->cellForRow({2, 39})->isSelected());
    table->deselectRow({2, 39}, true);
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST(TableUi, TapSelectsAndSwipeToDeleteCommits) {
    TestDriver driver;
    auto rows = makeRows(2, 5);
    auto table = ui::make<TableView>(driver.window().bounds(), TableStyle::Grouped);
    attach(*table, rows);
    driver.window().addSubview(table);
    table->reloadData();
    driver.window().layoutIfNeeded();

    // The tap reports through the on_select_row handler that attach installed, into
    // rows->selected.
    driver.tap(*table->cellForRow({0, 2}));
    ASSERT_EQ(rows->selected.size(), 1u);
    EXPECT_EQ(rows->selected[0], (IndexPath{0, 2}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));

    // A cell without interaction takes no tap.
    table->cellForRow({0, 3})->setUserInteractionEnabled(false);
    driver.tap(*table->cellForRow({0, 3}));
    EXPECT_EQ(rows->selected.size(), 1u);

    // Swipe left on a row: its delete button shows; tapping it commits the delete.
    auto victim = table->cellForRow({1, 1});
    ASSERT_TRUE(victim);
    // An 80-point swipe to the left shows the delete button on that row only.
    driver.swipe(*victim, kSwipeLeft, 80);
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{1, 1}));
    EXPECT_TRUE(victim->isShowingDeleteConfirmation());
    kittest::saveShot(driver, "table_swipe_delete");
    // The button is the cell's last subview.
    auto button = victim->subviews().back();
    // Tapping it calls Rows::commitEditing, which erases "Row 1.1"; row 1.1 then shows "Row 1.2".
    driver.tap(*button);
    ASSERT_EQ(rows->committed.size(), 1u);
    EXPECT_EQ(rows->committed[0], (IndexPath{1, 1}));
    EXPECT_EQ(table->numberOfRows(1), 4);
    EXPECT_EQ(table->cellForRow({1, 1})->textLabel().text(), "Row 1.2");
    EXPECT_EQ(rows->selected.size(), 1u);  // the delete tap selected nothing

    // A tap while a delete button shows only hides it.
    table->showDeleteConfirmation({0, 0});
    // The tap on another row hides that button and does not become a selection.
    driver.tap(*table->cellForRow({0, 4}));
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(rows->selected.size(), 1u);

    // Rows the data source does not let edit show no button.
    rows->editable = false;
    // showDeleteConfirmation returns whether a button was shown; canEditRow answering false
    // refuses it.
    EXPECT_FALSE(table->showDeleteConfirmation({0, 0}));
    // Editing mode shows the buttons on every editable row.
    rows->editable = true;
    table->setEditing(true);
    for (auto& c : table->visibleCells()) EXPECT_TRUE(c->isShowingDeleteConfirmation());
    table->setEditing(false);
    for (auto& c : table->visibleCells()) EXPECT_FALSE(c->isShowingDeleteConfirmation());
    // Without an on_commit_editing handler the default answer is that no row may be edited.
    struct Plain : TableViewDataSource {
        int numberOfRows(TableView&, int) override { return 2; }
        std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath) override { return ui::make<TableViewCell>(); }
    };
    auto plain = std::make_shared<Plain>();
    table->setDataSource(plain);
    table->on_commit_editing = nullptr;
    table->reloadData();
    EXPECT_FALSE(table->showDeleteConfirmation({0, 0}));
    // Even an empty handler is enough to make rows editable.
    table->on_commit_editing = [](TableView&, CellEditingStyle, IndexPath) {};
    EXPECT_TRUE(table->showDeleteConfirmation({0, 0}));
}

TEST(TableUi, SelectionDeselectionAndAccessoryEventsComeOutThroughTheTable) {
    TestDriver driver;
    auto rows = makeRows(1, 4);
    auto table = ui::make<TableView>(driver.window().bounds());
    attach(*table, rows);
    std::vector<std::string> log;
    // These handlers replace the ones attach installed, so only `log` records events and
    // rows->selected stays empty.
    table->on_deselect_row = [&log](TableView&, IndexPath ip) { log.push_back("deselect " + std::to_string(ip.row)); };
    table->on_select_row = [&log](TableView&, IndexPath ip) { log.push_back("select " + std::to_string(ip.row)); };
    table->on_accessory_tapped = [&log](TableView&, IndexPath ip) { log.push_back("detail " + std::to_string(ip.row)); };
    int shown = 0;
    // Called once for each cell as it is shown; all four rows fit on screen, so there are four
    // calls.
    table->on_will_display_cell = [&shown](TableView&, TableViewCell&, IndexPath) { ++shown; };
    driver.window().addSubview(table);
    table->reloadData();
    driver.window().layoutIfNeeded();
    EXPECT_EQ(shown, 4);

    driver.tap(*table->cellForRow({0, 1}));
    driver.tap(*table->cellForRow({0, 3}));
    // Selecting row 3 while row 1 is selected deselects row 1 first, so the deselect falls between
    // the two selects.
    EXPECT_EQ(log, (std::vector<std::string>{"select 1", "deselect 1", "select 3"}));

    // The detail button is its own target: a tap on it selects nothing.
    log.clear();
    auto cell = table->cellForRow({0, 2});
    // A detail disclosure button gives the cell a separate tap target at its right edge.
    cell->setAccessoryType(CellAccessory::DetailDisclosureButton);
    Rect b = cell->bounds();
    // A point 20 points in from the right edge hits the accessory; 40 points from the left is the
    // cell body. convertPointTo turns cell coordinates into window coordinates for tapAt.
    driver.tapAt(cell->convertPointTo({b.maxX() - 20, b.midY()}, &driver.window()));
    driver.tapAt(cell->convertPointTo({b.x() + 40, b.midY()}, &driver.window()));
    // The accessory tap leaves row 3 selected; only the body tap deselects 3 and selects 2.
    EXPECT_EQ(log, (std::vector<std::string>{"detail 2", "deselect 3", "select 2"}));
}

TEST(TableUi, CustomCellFromALayoutResourcePutsItsViewsInTheContentView) {
    TestDriver driver;
    registerKitClasses();
    // The layout's subviews of a cell end up inside its contentView, not directly in the cell, and
    // keep their frames.
    LayoutResult r = Layout::loadString(R"({"objects": [
        {"class": "TableViewCell", "frame": [0, 0, 320, 70],
         "properties": {"reuseIdentifier": "DevListCell", "selectionStyle": "none"},
         "subviews": [
            {"class": "Label", "frame": [60, 10, 200, 20], "tag": 5, "properties": {"text": "Device"}},
            {"class": "Switch", "frame": [250, 20, 51, 31], "tag": 6}
         ]}]})",
                                        nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto cell = std::dynamic_pointer_cast<TableViewCell>(r.object(0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "DevListCell");
    EXPECT_EQ(cell->selectionStyle(), CellSelectionStyle::None);
    // viewWithTag also finds views below contentView, so it searches deeper than direct subviews.
    View* label = cell->viewWithTag(5);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->superview(), &cell->contentView());
    EXPECT_EQ(label->frame(), (Rect{60, 10, 200, 20}));
    ASSERT_TRUE(cell->viewWithTag(6));
    EXPECT_EQ(cell->viewWithTag(6)->className(), "Switch");
    // Any warning, such as an unknown property, fails the test.
    for (auto& w : r.warnings) ADD_FAILURE() << w;
}

namespace {

// Devices with channels, as a two-level tree.
struct Device {
    std::string name;
    int channels = 0;
};
struct Channel {
    // Each Channel keeps its device alive. child() builds a new Channel on every call, so channel
    // items differ between expansions.
    std::shared_ptr<Device> device;
    int number = 0;
};

// Tree data source: the null item stands for the root and lists the devices, and each device's
// children are its channels, numbered from 1.
struct Tree : TreeViewDataSource, TreeViewDelegate {
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::string> taps;
    bool mayExpand = true;
    // Keyed by item address. operator[] inserts false for unknown items, so any item not set here
    // stays collapsed after a reload.
    std::map<const void*, bool> expandedAfterReload;

    int numberOfChildren(TreeView&, const TreeItem& item) override {
        if (!item) return int(devices.size());
        // Items are matched by pointer against the devices. A channel item matches none and so
        // reports 0 children, which keeps the tree two levels deep.
        for (auto& d : devices)
            if (d.get() == item.get()) return d->channels;
        return 0;
    }
    TreeItem child(TreeView&, int index, const TreeItem& item) override {
        if (!item) return devices[size_t(index)];
        auto dev = std::static_pointer_cast<Device>(item);
        // Index 0 becomes channel 1.
        return std::make_shared<Channel>(Channel{dev, index + 1});
    }
    std::shared_ptr<TableViewCell> cellForItem(TreeView& tree, const TreeItem& item, const TreeNodeInfo& info) override {
        // Separate reuse queues per level, so a device cell is never handed out for a channel.
        auto id = info.level == 0 ? "DevListCell" : "ChnListCell";
        auto c = tree.dequeueReusableCell(id);
        if (!c) c = ui::make<TableViewCell>(CellStyle::Default, id);
        if (info.level == 0) c->textLabel().setText(std::static_pointer_cast<Device>(item)->name);
        else c->textLabel().setText("Channel " + std::to_string(std::static_pointer_cast<Channel>(item)->number));
        return c;
    }
    double heightForRow(TreeView&, const TreeItem&, const TreeNodeInfo& info) override { return info.level == 0 ? 70 : 65; }
    bool shouldExpandRow(TreeView&, const TreeItem&, const TreeNodeInfo&) override { return mayExpand; }
    bool isExpandedAfterReload(TreeView&, const TreeItem& item, int) override { return expandedAfterReload[item.get()]; }
};

// Questions to `src`, taps into its log.
void attach(TreeView& tree, const std::shared_ptr<Tree>& src) {
    tree.setDataSource(src);
    tree.setDelegate(src);
    std::weak_ptr<Tree> weak = src;
    tree.on_select_row = [weak](TreeView& t, const TreeItem& item, const TreeNodeInfo& info) {
        // Logs the level and the expansion state as seen in the handler. The first device tap logs
        // "0+", so the row is already expanded when the handler runs; a channel tap logs "1-".
        if (auto s = weak.lock()) s->taps.push_back(std::to_string(info.level) + (t.isExpanded(item) ? "+" : "-"));
    };
}

}  // namespace

TEST(TreeUi, TapExpandsAndCollapsesAndReloadKeepsTheDelegatesAnswer) {
    TestDriver driver;
    auto src = std::make_shared<Tree>();
    src->devices = {std::make_shared<Device>(Device{"Recorder", 4}), std::make_shared<Device>(Device{"Camera", 1}),
                    std::make_shared<Device>(Device{"Broken", 0})};
    auto tree = ui::make<TreeView>(Rect{0, 0, 320, 510});
    attach(*tree, src);
    driver.window().addSubview(tree);
    tree->reloadData();
    driver.window().layoutIfNeeded();
    // Three devices, none expanded.
    EXPECT_EQ(tree->numberOfVisibleRows(), 3u);
    // The second row starts below the first device's 70-point row; the tree's rows live in section
    // 0 of its table.
    EXPECT_EQ(tree->tableView().rectForRow({0, 1}).y(), 70);

    auto recorder = src->devices[0];
    ASSERT_TRUE(tree->cellForItem(recorder));
    driver.tap(*tree->cellForItem(recorder));
    EXPECT_TRUE(tree->isExpanded(recorder));
    // The recorder's four channels follow it: 3 + 4 = 7.
    EXPECT_EQ(tree->numberOfVisibleRows(), 7u);
    EXPECT_EQ(src->taps, (std::vector<std::string>{"0+"}));
    // Channel rows are indented one level and 65 points high.
    TreeItem ch2 = tree->itemForRow(2);
    ASSERT_TRUE(ch2);
    EXPECT_EQ(tree->levelForItem(ch2), 1);
    EXPECT_EQ(tree->parentForItem(ch2), recorder);
    EXPECT_EQ(tree->cellForItem(ch2)->indentationLevel(), 1);
    EXPECT_EQ(tree->tableView().rectForRow({0, 2}).height(), 65);
    EXPECT_EQ(tree->cellForItem(ch2)->textLabel().text(), "Channel 2");
    kittest::saveShot(driver, "tree");

    // A channel tap reaches the delegate and changes no expansion.
    driver.tap(*tree->cellForItem(ch2));
    EXPECT_EQ(src->taps.back(), "1-");
    EXPECT_EQ(tree->numberOfVisibleRows(), 7u);

    // A second tap collapses; a device without channels only reports the tap.
    driver.tap(*tree->cellForItem(recorder));
    EXPECT_FALSE(tree->isExpanded(recorder));
    EXPECT_EQ(tree->numberOfVisibleRows(), 3u);
    // Broken has 0 channels, so its tap changes no row count.
    driver.tap(*tree->cellForItem(src->devices[2]));
    EXPECT_EQ(tree->numberOfVisibleRows(), 3u);

    // Refused expansion.
    src->mayExpand = false;
    // shouldExpandRow answering false refuses the expansion.
    driver.tap(*tree->cellForItem(src->devices[1]));
    EXPECT_FALSE(tree->isExpanded(src->devices[1]));
    src->mayExpand = true;

    // Opening and closing a row many times asks for its children afresh and never runs out of room.
    for (int i = 0; i < 300; ++i) {
        tree->expandRow(recorder);
        tree->collapseRow(recorder);
    }
    // With this many channels, one expansion gives 3 + kMaxRows/100 rows; the repeated cycles must
    // not add up toward kMaxRows.
    src->devices[0]->channels = TreeView::kMaxRows / 100;
    for (int i = 0; i < 120; ++i) {
        tree->expandRow(recorder);
        tree->collapseRow(recorder);
    }
    tree->expandRow(recorder);
    EXPECT_EQ(tree->numberOfVisibleRows(), 3u + TreeView::kMaxRows / 100);
    tree->collapseRow(recorder);
    // Restored so the reload below sees four channels again.
    src->devices[0]->channels = 4;

    // After a reload, expansion follows the delegate's answer.
    src->expandedAfterReload[src->devices[1].get()] = true;
    tree->reloadData();
    EXPECT_TRUE(tree->isExpanded(src->devices[1]));
    EXPECT_FALSE(tree->isExpanded(recorder));
    // Three devices plus Camera's one channel.
    EXPECT_EQ(tree->numberOfVisibleRows(), 4u);
}

TEST(TreeUi, AbsurdChildCountsAreBounded) {
    TestDriver driver;
    struct Wild : TreeViewDataSource {
        // The root claims 2^30 devices and each device claims -5 children.
        int numberOfChildren(TreeView&, const TreeItem& item) override { return item ? -5 : 1 << 30; }
        TreeItem child(TreeView&, int, const TreeItem&) override { return std::make_shared<int>(1); }
        std::shared_ptr<TableViewCell> cellForItem(TreeView&, const TreeItem&, const TreeNodeInfo&) override {
            return ui::make<TableViewCell>();
        }
    };
    auto src = std::make_shared<Wild>();
    auto tree = ui::make<TreeView>(Rect{0, 0, 320, 200});
    tree->setDataSource(src);
    driver.window().addSubview(tree);
    tree->reloadData();
    // The root's 2^30 is cut down to kMaxRows.
    EXPECT_EQ(tree->numberOfVisibleRows(), TreeView::kMaxRows);
    // The view is 200 points high; 200 / 44 ≈ 4.5, so five rows are at least partly visible and
    // get cells.
    EXPECT_EQ(tree->tableView().visibleCells().size(), 5u);
}

TEST(RefreshUi, HandlerRunsOncePerPull) {
    TestDriver driver;
    auto rows = makeRows(1, 3);
    auto table = ui::make<TableView>(driver.window().bounds());
    table->setDataSource(rows);
    driver.window().addSubview(table);
    table->reloadData();
    int runs = 0;
    // addHeader attaches a refresh control above the table's content; of() finds it again by its
    // position.
    auto header = RefreshControl::addHeader(*table, [&] { ++runs; });
    EXPECT_EQ(RefreshControl::of(*table, RefreshControl::Position::Header), header);

    // A pull down of 200 points, let go: the handler runs once and the header stays in view.
    driver.window().layoutIfNeeded();
    Point top = table->convertToWindow({160, 100});
    // A 200-point downward drag in 10 steps, then release.
    driver.drag(top, {top.x, top.y + 200}, 10);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(header->isRefreshing());
    driver.runUntilIdle();
    // While refreshing, the table rests scrolled back by the header's height so the header stays
    // visible.
    EXPECT_EQ(table->contentOffset().y, -RefreshControl::kHeight);
    kittest::saveShot(driver, "pull_to_refresh");

    // Pulling again while it refreshes runs nothing more.
    driver.drag(top, {top.x, top.y + 200}, 10);
    driver.runUntilIdle();
    EXPECT_EQ(runs, 1);

    // endRefreshing puts the offset and the top inset back to zero.
    header->endRefreshing();
    driver.runUntilIdle();
    EXPECT_FALSE(header->isRefreshing());
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_EQ(table->contentInset().top, 0);

    // A short pull does nothing; a program start runs the handler; the spinner alone does not.
    driver.drag(top, {top.x, top.y + 40}, 6);
    EXPECT_EQ(runs, 1);
    // The first call runs the handler; the second, made while already refreshing, adds nothing, so
    // runs goes from 1 to 2.
    header->triggerRefresh();
    header->triggerRefresh();
    EXPECT_EQ(runs, 2);
    header->endRefreshing();
    // startAnimating sets the refreshing state without calling the handler.
    header->startAnimating();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(header->isRefreshing());
    header->stopAnimating();

    // The footer: a pull up past the end.
    int more = 0;
    // The footer has its own handler; the pull up runs it and leaves the header's count alone.
    auto footer = RefreshControl::addFooter(*table, [&] { ++more; });
    driver.runUntilIdle();
    Point low = table->convertToWindow({160, 400});
    // Drags 300 points upward from y 400 in window coordinates.
    driver.drag(low, {low.x, low.y - 300}, 10);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(runs, 2);
    footer->endRefreshing();
}

TEST(ScrollUi, DragPagingZoomAndDelegateEvents) {
    TestDriver driver;
    // The delegate supplies the view to zoom, and the on_* handlers log the drag, deceleration and
    // zoom events in order.
    struct Events : ScrollViewDelegate {
        std::vector<std::string> log;
        std::shared_ptr<View> zoom;
        std::shared_ptr<View> viewForZooming(ScrollView&) override { return zoom; }
        void listen(ScrollView& sv) {
            // The lambdas capture `this`, so Events must outlive every scroll view it listens to;
            // `events` lives for the whole test.
            sv.on_begin_dragging = [this](ScrollView&) { log.push_back("begin"); };
            sv.on_end_dragging = [this](ScrollView&, bool d) { log.push_back(d ? "end+dec" : "end"); };
            sv.on_end_decelerating = [this](ScrollView&) { log.push_back("stopped"); };
            sv.on_end_zooming = [this](ScrollView&, View*, double) { log.push_back("zoomed"); };
        }
    };
    auto events = std::make_shared<Events>();
    auto sv = ui::make<ScrollView>(Rect{0, 0, 320, 300});
    sv->setDelegate(events);
    events->listen(*sv);
    // Paging over four 320-point pages laid side by side.
    sv->setPagingEnabled(true);
    sv->setContentSize({320 * 4, 300});
    for (int i = 0; i < 4; ++i) {
        auto page = ui::make<View>(Rect{320.0 * i, 0, 320, 300});
        page->setBackgroundColor(Color(0.2 * i, 0.5, 0.8 - 0.2 * i));
        sv->addSubview(page);
    }
    driver.window().addSubview(sv);
    driver.window().layoutIfNeeded();
    // A 150-point drag to the left ends on page 1 (offset 320). Release decelerates to the page,
    // giving "end+dec" and then "stopped".
    driver.drag({250, 150}, {100, 150}, 8);
    driver.runUntilIdle();
    EXPECT_EQ(sv->contentOffset().x, 320);
    EXPECT_EQ(events->log, (std::vector<std::string>{"begin", "end+dec", "stopped"}));
    kittest::saveShot(driver, "scroll_paging");

    // Offsets are clamped to the content; animated moves end where they were sent.
    sv->setContentOffset({5000, 0}, true);
    driver.runUntilIdle();
    EXPECT_EQ(sv->contentOffset().x, 5000);  // the program may set any offset
    sv->setContentOffset({640, 0}, true);
    driver.runUntilIdle();
    EXPECT_EQ(sv->contentOffset().x, 640);
    // Bringing a rect at the origin into view scrolls the offset back to 0.
    sv->scrollRectToVisible({0, 0, 10, 10}, false);
    EXPECT_EQ(sv->contentOffset().x, 0);

    // Zoom between the limits, by pinch and by the program.
    auto z = ui::make<ScrollView>(Rect{0, 0, 320, 300});
    auto content = ui::make<View>(Rect{0, 0, 320, 300});
    z->addSubview(content);
    z->setContentSize({320, 300});
    events->zoom = content;
    events->log.clear();
    z->setDelegate(events);
    events->listen(*z);
    z->setMinimumZoomScale(1);
    z->setMaximumZoomScale(3);
    driver.window().addSubview(z);
    driver.window().layoutIfNeeded();
    // A pinch of factor 2 gives scale 2 and content width 320 × 2 = 640.
    driver.pinch(*z, 2);
    EXPECT_NEAR(z->zoomScale(), 2, 0.05);
    EXPECT_NEAR(z->contentSize().width, 640, 2);
    EXPECT_EQ(std::count(events->log.begin(), events->log.end(), "zoomed"), 1);
    // A pinch past the maximum stops at 3.
    driver.pinch(*z, 5);
    EXPECT_LE(z->zoomScale(), 3);
    // A scale set below the minimum becomes 1.
    z->setZoomScale(0.1);
    EXPECT_EQ(z->zoomScale(), 1);
    // Zooming to 160×150 in a 320×300 view gives 320/160 = 300/150 = 2.
    z->zoomToRect({0, 0, 160, 150}, false);
    EXPECT_EQ(z->zoomScale(), 2);
}

TEST(TableUi, CellStylesImagesAndAccessories) {
    TestDriver driver;
    struct Styles : TableViewDataSource, TableViewDelegate {
        int numberOfSections(TableView&) override { return 2; }
        int numberOfRows(TableView&, int s) override { return s == 0 ? 4 : 3; }
        std::optional<std::string> titleForHeader(TableView&, int s) override {
            // Section 1 has no title; its header comes from viewForHeader.
            return s == 0 ? std::optional<std::string>("Styles") : std::nullopt;
        }
        std::shared_ptr<View> viewForHeader(TableView&, int s) override {
            if (s != 1) return nullptr;
            auto v = ui::make<View>(Rect{0, 0, 320, 30});
            v->setBackgroundColor(Color::fromRGB255(255, 200, 120));
            return v;
        }
        // -1 for section 0 leaves the default header height; section 1's header is 30 points, as
        // rectForHeader confirms.
        double heightForHeader(TableView&, int s) override { return s == 1 ? 30 : -1; }
        std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) override {
            // Section 0's four rows take the four styles in order. acc is indexed by row in both
            // sections, which have 4 and 3 rows.
            static const CellStyle styles[] = {CellStyle::Default, CellStyle::Value1, CellStyle::Value2, CellStyle::Subtitle};
            static const CellAccessory acc[] = {CellAccessory::None, CellAccessory::DisclosureIndicator,
                                                CellAccessory::Checkmark, CellAccessory::DetailDisclosureButton};
            auto c = ui::make<TableViewCell>(ip.section == 0 ? styles[ip.row] : CellStyle::Default);
            c->textLabel().setText(ip.section == 0 ? "Title" : "Row " + std::to_string(ip.row));
            // detailTextLabel is null for the Default style, as row 0.0 checks, so it is set only
            // when present.
            if (auto* d = c->detailTextLabel()) d->setText("Detail");
            c->setAccessoryType(acc[ip.row]);
            if (ip.section == 1 && ip.row == 0) {
                // A 24×24 RGB image: 3 bytes per pixel, all set to 200.
                std::vector<uint8_t> px(24 * 24 * 3, 200);
                c->imageView().setImage(rt::Image::fromPixels(std::move(px), 24, 24, rt::PixelFormat::RGB24));
            }
            if (ip.section == 1 && ip.row == 2) c->setAlpha(0.4);
            if (ip.section == 1 && ip.row == 1) c->setAccessoryView(ui::make<View>(Rect{0, 0, 20, 20}));
            return c;
        }
    };
    auto src = std::make_shared<Styles>();
    auto table = ui::make<TableView>(driver.window().bounds(), TableStyle::Grouped);
    table->setDataSource(src);
    table->setDelegate(src);
    driver.window().addSubview(table);
    table->reloadData();
    driver.window().layoutIfNeeded();
    EXPECT_EQ(table->rectForHeader(1).height(), 30);
    auto value1 = table->cellForRow({0, 1});
    ASSERT_TRUE(value1 && value1->detailTextLabel());
    // Value one: the detail on the right of the title, right-aligned.
    EXPECT_GT(value1->detailTextLabel()->frame().x(), value1->textLabel().frame().maxX());
    EXPECT_EQ(value1->detailTextLabel()->textAlignment(), TextAlignment::Right);
    auto subtitle = table->cellForRow({0, 3});
    EXPECT_GT(subtitle->detailTextLabel()->frame().y(), subtitle->textLabel().frame().y());
    EXPECT_EQ(table->cellForRow({0, 0})->detailTextLabel(), nullptr);
    auto withImage = table->cellForRow({1, 0});
    // The image sits at the left, and the title starts to its right.
    EXPECT_GT(withImage->textLabel().frame().x(), withImage->imageView().frame().maxX());
    kittest::saveShot(driver, "table_cell_styles");
}

TEST(ScrollUi, StripWithoutBouncingReportsRestOnce) {
    TestDriver driver;
    struct Strip {
        std::vector<std::string> log;
        int scrolls = 0;
        void listen(ScrollView& sv) {
            sv.on_scroll = [this](ScrollView&) { ++scrolls; };
            sv.on_begin_dragging = [this](ScrollView&) { log.push_back("begin"); };
            sv.on_end_dragging = [this](ScrollView& s, bool d) {
                log.push_back(d ? "end+dec" : "end@" + std::to_string(int(s.contentOffset().x)));
            };
            sv.on_end_decelerating = [this](ScrollView& s) { log.push_back("rest@" + std::to_string(int(s.contentOffset().x))); };
        }
    };
    auto events = std::make_shared<Strip>();
    auto strip = ui::make<ScrollView>(Rect{5, 100, 310, 30});
    // Content wider than the 310-point strip; the largest offset is 2182 - 310 = 1872.
    strip->setContentSize({2182, 30});
    strip->setBounces(false);
    strip->setBouncesZoom(false);
    strip->setShowsHorizontalScrollIndicator(false);
    events->listen(*strip);
    driver.window().addSubview(strip);
    driver.window().layoutIfNeeded();

    // A slow drag that stops before the finger lifts: no deceleration, the rest is the lift.
    int id = 900;
    Point a{250, 115}, b{150, 115};
    driver.window().sendTouch(id, TouchPhase::Began, a);
    for (int i = 1; i <= 10; ++i) {
        // Ten frames move the finger 100 points, from x 250 to 150.
        driver.advance(TestDriver::kFrame);
        driver.window().sendTouch(id, TouchPhase::Moved, gfx::lerp(a, b, i / 10.0));
    }
    // Half a second still, then one more move at the same point, so the lift carries no speed and
    // nothing decelerates.
    driver.advance(0.5);
    driver.window().sendTouch(id, TouchPhase::Moved, b);
    driver.window().sendTouch(id, TouchPhase::Ended, b);
    driver.runUntilIdle();
    EXPECT_EQ(events->log, (std::vector<std::string>{"begin", "end@" + std::to_string(int(strip->contentOffset().x))}));
    // Scrolling begins only after the finger travels kStartDistance, so the 100-point drag scrolls
    // about 100 minus that, within 10.5 points.
    EXPECT_NEAR(strip->contentOffset().x, 100 - PanGestureRecognizer::kStartDistance, 10.5);

    // A flick far past the end: it decelerates, stops at the end without bouncing, rests once.
    events->log.clear();
    // Two quick three-step flicks of 290 points; their speed carries the content to the end, where
    // it stops without bouncing.
    driver.drag({300, 115}, {10, 115}, 3);
    driver.drag({300, 115}, {10, 115}, 3);
    driver.runUntilIdle();
    EXPECT_EQ(strip->contentOffset().x, 2182 - 310);
    EXPECT_EQ(std::count(events->log.begin(), events->log.end(), "rest@" + std::to_string(2182 - 310)), 1);
    // Deceleration reports scrolls frame by frame, so there are more than three.
    EXPECT_GT(events->scrolls, 3);

    // The program's jump reports a scroll and no rest.
    events->log.clear();
    // A program offset keeps its fraction exactly and produces no drag or rest events.
    strip->setContentOffset({99.67, 0});
    EXPECT_TRUE(events->log.empty());
    EXPECT_DOUBLE_EQ(strip->contentOffset().x, 99.67);

    // An observer that puts the content elsewhere as the finger lifts (a strip jumping to what
    // plays): the content stays there, and no second rest is reported where the finger left it.
    events->log.clear();
    // Replaces the Strip handler with one that logs and then moves the content to 700 from inside
    // the end-drag event.
    strip->on_end_dragging = [&](ScrollView& s, bool) {
        events->log.push_back("end@" + std::to_string(int(s.contentOffset().x)));
        s.setContentOffset({700, 0});
    };
    driver.window().sendTouch(id, TouchPhase::Began, a);
    for (int i = 1; i <= 10; ++i) {
        driver.advance(TestDriver::kFrame);
        driver.window().sendTouch(id, TouchPhase::Moved, gfx::lerp(a, b, i / 10.0));
    }
    driver.advance(0.5);
    // The offset just before the lift, which the handler will log.
    const int lifted = int(strip->contentOffset().x);
    driver.window().sendTouch(id, TouchPhase::Ended, b);
    driver.runUntilIdle();
    // The 700 set inside the handler survives, and no rest is logged at either offset.
    EXPECT_EQ(strip->contentOffset().x, 700);
    EXPECT_EQ(events->log, (std::vector<std::string>{"begin", "end@" + std::to_string(lifted)}));
}

namespace {
struct Settings : TableViewController {
    Settings() : TableViewController(TableStyle::Grouped) {}
    std::vector<IndexPath> picked;
    int numberOfSections(TableView&) override { return 4; }
    // Section 0 has 3 rows, section 1 has 2, and sections 2 and 3 have 1 each.
    int numberOfRows(TableView&, int s) override { return s == 0 ? 3 : s == 1 ? 2 : 1; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
        auto c = t.dequeueReusableCell("Set");
        if (!c) c = ui::make<TableViewCell>(CellStyle::Value1, "Set");
        c->textLabel().setText("row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        return c;
    }
    // Header titles are numbered from 1.
    std::optional<std::string> titleForHeader(TableView&, int s) override { return "set_section" + std::to_string(s + 1); }
    // Records the pick and deselects at once, so no row stays selected after a tap.
    void didSelectRow(TableView& t, IndexPath ip) override {
        picked.push_back(ip);
        t.deselectRow(ip, true);
    }
    bool editable = false;
    std::vector<IndexPath> deleted;
    bool canEditRow(TableView&, IndexPath) override { return editable; }
    // Only records the index; the row counts stay as they were.
    void commitEditing(TableView&, CellEditingStyle, IndexPath ip) override { deleted.push_back(ip); }
};
}  // namespace

TEST(TableUi, TableViewControllerAnswersItsOwnTable) {
    TestDriver driver;
    auto screen = std::make_shared<Settings>();
    // Making it the window's root puts its table on the window.
    ViewController::setRootViewController(driver.window(), screen);
    driver.window().layoutIfNeeded();
    TableView& t = screen->tableView();
    EXPECT_EQ(t.style(), TableStyle::Grouped);
    EXPECT_EQ(t.numberOfSections(), 4);
    EXPECT_EQ(t.numberOfRows(0), 3);
    ASSERT_TRUE(t.cellForRow({1, 1}));
    driver.tap(*t.cellForRow({1, 1}));
    ASSERT_EQ(screen->picked.size(), 1u);
    EXPECT_EQ(screen->picked[0], (IndexPath{1, 1}));
    EXPECT_FALSE(t.indexPathForSelectedRow());
    t.selectRow(IndexPath{0, 0}, false);
    // A disappear-then-appear cycle: after appearing, the selection made in code above is cleared.
    screen->beginAppearance(false, false);
    screen->endAppearance();
    screen->beginAppearance(true, false);
    screen->endAppearance();
    EXPECT_FALSE(t.indexPathForSelectedRow());  // cleared on appearing

    // Rows are not editable unless the subclass says so; its commitEditing hears the delete.
    EXPECT_FALSE(t.showDeleteConfirmation({0, 0}));
    screen->editable = true;
    ASSERT_TRUE(t.showDeleteConfirmation({0, 0}));
    driver.window().layoutIfNeeded();
    auto victim = t.cellForRow({0, 0});
    ASSERT_TRUE(victim->isShowingDeleteConfirmation());
    // The cell's last subview is the delete button, as in the swipe test.
    driver.tap(*victim->subviews().back());
    EXPECT_EQ(screen->deleted, (std::vector<IndexPath>{{0, 0}}));
}
