// The event filter panel on its own: the time window's rows name the value they hold.
#include "cloud/EventFilterView.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/ViewController.h"

#include <gtest/gtest.h>

// Builds the filter inside a root view controller on a short screen. It then checks that each of
// the three time-window rows in the second table shows its localized name as the label and the
// value it holds as the detail.
TEST(EventFilterUi, TheTimeRowsNameDayStartAndEnd) {
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto vc = ui::make<ui::ViewController>();
    ui::ViewController::setRootViewController(driver.window(), vc);
    auto filter = ui::make<EventFilterView>();
    filter->setFrame(vc->view()->bounds());
    vc->view()->addSubview(filter);
    // Date, start and end are passed as text, and the last argument is left empty; an empty
    // layoutError means the view accepted them.
    filter->initEventFilterView("2026-05-06", "08:00:00", "17:30:00", std::nullopt);
    ASSERT_EQ(filter->layoutError(), "");
    // Selects the second left row, then advances the driver 0.3 seconds so the change has settled
    // before any cell is read.
    filter->selectLeftRow(1);
    driver.advance(0.3);

    const std::pair<const char*, const char*> rows[] = {
        {"eventCenter_filter_date", "2026-05-06"},
        {"eventCenter_filter_start", "08:00:00"},
        {"eventCenter_filter_end", "17:30:00"},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const std::string name = rt::localizedString(rows[r].first);
        // A name equal to its key would mean the string table has no entry, and the label check
        // below could then pass on the raw key.
        EXPECT_NE(name, rows[r].first);
        auto cell = filter->tableView2()->cellForRow(ui::IndexPath{0, r});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel().text(), name);
        ASSERT_TRUE(cell->detailTextLabel());
        EXPECT_EQ(cell->detailTextLabel()->text(), rows[r].second);
        // Both texts must also be found among the views on screen, not just set on the cell.
        EXPECT_TRUE(driver.findView(name));
        EXPECT_TRUE(driver.findView(rows[r].second));
    }

    // A value the picker changes shows beside its name.
    filter->selectRightRow(2);
    // Selects the end row (index 2), sets the picker to 18:00:00 and fires its action. The end
    // cell must then show the new time while keeping its own name.
    filter->datePicker()->setDate(*rt::DateFormatter("HH:mm:ss").parse("18:00:00"));
    filter->detePickerAction();
    auto end = filter->tableView2()->cellForRow(ui::IndexPath{0, 2});
    ASSERT_TRUE(end && end->detailTextLabel());
    EXPECT_EQ(end->textLabel().text(), rt::localizedString("eventCenter_filter_end"));
    EXPECT_EQ(end->detailTextLabel()->text(), "18:00:00");
}
