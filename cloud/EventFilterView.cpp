/*
 * Builds the event filter panel from its layout and runs its two lists and date picker. The
 * constructor binds the layout's views, making blank ones when any is missing, and points both
 * tables at one Lists data source. Until initEventFilterView runs, the device list is empty and
 * the time values are blank. Left-row taps switch the right list between serials and the day,
 * start and end rows. Right-row taps either pick a serial or open the picker on a time value, and
 * picker changes are written back by detePickerAction before btnSureAction hands everything to
 * on_select.
 */
#include "cloud/EventFilterView.h"

#include "base/stores/DeviceInfoSqlite.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/Toast.h"

#include <algorithm>
#include <chrono>

// The data source of both lists, kept apart from the panel so the tables hold it weakly while the
// panel keeps it alive.
class EventFilterView::Lists : public ui::TableViewDataSource {
public:
    // The panel owns this object through m_lists, so the reference lives as long as the panel
    // does.
    explicit Lists(EventFilterView& owner) : m_owner(owner) {}
    // The left table always has two rows; the right one has a row per serial in device mode,
    // otherwise three rows (day, start, end).
    int numberOfRows(ui::TableView& table, int) override {
        if (&table == m_owner.m_tableView1.get()) return 2;
        return m_owner.m_table1_index == 0 ? int(m_owner.m_devInfoArray.size()) : 3;
    }
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath ip) override {
        // The time values are named in their rows (day, from, to), their values beside the names.
        const bool timeRow = &table == m_owner.m_tableView2.get() && m_owner.m_table1_index != 0;
        // Value1 cells have a detail label on the right for the time value; device rows and left
        // rows use the plain style.
        auto cell = ui::make<ui::TableViewCell>(timeRow ? ui::CellStyle::Value1 : ui::CellStyle::Default,
                                                "EventFilterCell");
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
        cell->setBackgroundColor(ui::Color::white());
        std::string text;
        if (&table == m_owner.m_tableView1.get()) {
            text = rt::localizedString(ip.row == 0 ? "eventCenter_filter_devsn" : "eventCenter_filter_timeInterval");
        } else if (m_owner.m_table1_index == 0) {
            // A row past the end of the serial list gets empty text instead of an out-of-range
            // read.
            if (size_t(ip.row) < m_owner.m_devInfoArray.size()) text = m_owner.m_devInfoArray[size_t(ip.row)];
        } else {
            static const char* const kNames[] = {"eventCenter_filter_date", "eventCenter_filter_start",
                                                 "eventCenter_filter_end"};
            if (ip.row >= 0 && ip.row < 3) {
                text = rt::localizedString(kNames[ip.row]);
                if (ui::Label* value = cell->detailTextLabel()) {
                    value->setText(ip.row == 0 ? m_owner.m_date : ip.row == 1 ? m_owner.m_startDate : m_owner.m_endDate);
                    value->setFont(ui::Font{"Helvetica", 15, false});
                    value->setTextColor(ui::Color{0.2, 0.2, 0.2, 1});
                }
            }
        }
        cell->textLabel().setText(text);
        cell->textLabel().setFont(ui::Font{"Helvetica", 15, false});
        if (timeRow) cell->textLabel().setTextColor(ui::Color{0.45, 0.47, 0.5, 1});
        return cell;
    }

private:
    EventFilterView& m_owner;
};

namespace {
// One formatter shared by every panel and built on first use, so times parsed into the picker and
// written back keep one HH:mm:ss shape.
const rt::DateFormatter& timeFormat() {
    static const rt::DateFormatter f("HH:mm:ss");
    return f;
}
} // namespace

EventFilterView::EventFilterView() {
    // Outlets and actions are registered before the layout loads, so the loader can bind the named
    // views and selectors to these members.
    outlet("btnCancel", &m_btnCancel);
    outlet("btnSure", &m_btnSure);
    outlet("tableView1", &m_tableView1);
    outlet("tableView2", &m_tableView2);
    outlet("datePickerView", &m_datePickerView);
    outlet("datePicker", &m_datePicker);
    action("btnCancelAction:", [this](ui::View&) { btnCancelAction(); });
    action("btnSureAction:", [this](ui::View&) { btnSureAction(); });
    action("detePickerAction:", [this](ui::View&) { detePickerAction(); });
    auto loaded = ui::Layout::load("EventFilter", this);
    m_layoutError = loaded.error;
    m_root = loaded.object(0);
    // If loading failed or any view is absent, every view is replaced by a blank one so later code
    // needs no null checks; the loader's own error wins over the generic one.
    if (!m_root || !m_btnCancel || !m_btnSure || !m_tableView1 || !m_tableView2 || !m_datePickerView ||
        !m_datePicker) {
        if (m_layoutError.empty()) m_layoutError = "EventFilter: views missing";
        m_root = ui::make<ui::View>();
        m_btnCancel = ui::make<ui::Button>();
        m_btnSure = ui::make<ui::Button>();
        m_tableView1 = ui::make<ui::TableView>();
        m_tableView2 = ui::make<ui::TableView>();
        m_datePickerView = ui::make<ui::View>();
        m_datePicker = ui::make<ui::DatePicker>();
    }
    addSubview(m_root);
    m_lists = std::make_shared<Lists>(*this);
    // Both tables share one data source, which tells them apart by comparing table addresses.
    m_tableView1->setDataSource(m_lists);
    m_tableView2->setDataSource(m_lists);
    m_tableView1->on_select_row = [this](ui::TableView&, ui::IndexPath ip) { selectLeftRow(ip.row); };
    m_tableView2->on_select_row = [this](ui::TableView&, ui::IndexPath ip) { selectRightRow(ip.row); };
}

void EventFilterView::layoutSubviews() {
    ui::View::layoutSubviews();
    m_root->setFrame(bounds());
}

void EventFilterView::initEventFilterView(const std::string& date, const std::string& startTime,
                                          const std::string& endTime, const std::optional<std::string>& selectedUUID) {
    m_btnCancel->setTitle(rt::localizedString("alertCancel"));
    m_btnSure->setTitle(rt::localizedString("alertOK"));
    m_btnCancel->setKeyEquivalent(ui::KeyEquivalent::Escape);
    m_btnSure->setKeyEquivalent(ui::KeyEquivalent::Return);
    m_table1_index = 0;
    m_datePickerView->setHidden(true);
    m_uuid = selectedUUID.value_or("");
    // A fresh catalogue is used when none was set; isOnline picks the cloud list over the local
    // one.
    m_devInfoArray = (catalogue ? catalogue : base::DeviceCatalogue::make())
                         ->p2pSerials(isOnline ? base::DeviceListKind::Cloud : base::DeviceListKind::Local);
    // A selection not in a non-empty list becomes the first serial, so a device row can always be
    // highlighted; with an empty list m_uuid keeps the value passed in.
    if (!m_devInfoArray.empty() &&
        std::find(m_devInfoArray.begin(), m_devInfoArray.end(), m_uuid) == m_devInfoArray.end())
        m_uuid = m_devInfoArray.front();
    m_date = date;
    m_startDate = startTime;
    m_endDate = endTime;
    m_tableView1->reloadData();
    m_tableView2->reloadData();
    m_tableView1->selectRow(ui::IndexPath{0, 0}, true, ui::ScrollPosition::Top);
    selectDeviceRow();
}

int EventFilterView::deviceRow() const {
    // The last row equal to m_uuid wins; no match gives row 0.
    int row = 0;
    for (size_t i = 0; i < m_devInfoArray.size(); ++i)
        if (m_devInfoArray[i] == m_uuid) row = int(i);
    return row;
}

void EventFilterView::selectDeviceRow() {
    if (m_devInfoArray.empty()) return;
    m_tableView2->selectRow(ui::IndexPath{0, deviceRow()}, true, ui::ScrollPosition::Top);
}

void EventFilterView::btnHideAction() {
    // removeFromSuperview may drop the superview's reference; this copy keeps the panel alive
    // until on_hide has run.
    auto keep = shared_from_this();
    removeFromSuperview();
    if (on_hide) on_hide(*this);
}

void EventFilterView::btnSureAction() {
    auto keep = shared_from_this();
    // The listener runs while the panel is still in its superview; keep holds the panel through
    // the removal that follows.
    if (on_select) on_select(*this, m_uuid, m_date, m_startDate, m_endDate);
    removeFromSuperview();
}

void EventFilterView::selectLeftRow(int row) {
    if (row < 0 || row > 1) return;
    m_table1_index = row;
    m_datePickerView->setHidden(true);
    m_tableView1->selectRow(ui::IndexPath{0, row}, false);
    // The right list's rows depend on m_table1_index, so it is reloaded and its old selection
    // cleared before a device row is selected again.
    m_tableView2->reloadData();
    m_tableView2->selectRow(std::nullopt, false);
    if (row == 0) selectDeviceRow();
}

void EventFilterView::selectRightRow(int row) {
    // In device mode a tap only records the serial; the picker stays hidden.
    if (m_table1_index == 0) {
        if (row >= 0 && size_t(row) < m_devInfoArray.size()) m_uuid = m_devInfoArray[size_t(row)];
        return;
    }
    // m_table2_index tells detePickerAction which value the picker now edits: 0 day, 1 start, 2
    // end.
    if (row < 0 || row > 2) return;
    m_datePickerView->setHidden(false);
    m_table2_index = row;
    m_tableView2->selectRow(ui::IndexPath{0, row}, false);
    if (row == 0) {
        m_datePicker->setMode(ui::DatePicker::Mode::Date);
        // The day picker opens on the current moment, not on the stored m_date.
        m_datePicker->setDate(std::chrono::system_clock::now(), true);
        return;
    }
    m_datePicker->setMode(ui::DatePicker::Mode::Time);
    // An unparseable stored time leaves the picker on whatever it held.
    if (auto t = timeFormat().parse(row == 1 ? m_startDate : m_endDate)) m_datePicker->setDate(*t, true);
}

void EventFilterView::detePickerAction() {
    std::string value = timeFormat().format(m_datePicker->date());
    // Zero-padded HH:mm:ss strings sort in time order, e.g. "09:30:00" < "10:15:00", so string
    // comparison checks the window when both values have that shape.
    if (m_table2_index == 2) {
        // An end before the start is pulled back: picker reset to the start, a two-second toast,
        // and m_endDate set equal to m_startDate.
        if (value < m_startDate) {
            if (auto t = timeFormat().parse(m_startDate)) m_datePicker->setDate(*t, true);
            ui::Toast::show(*this, rt::localizedString("alarmPush_endTimeError"), 2, "bottom");
            value = m_startDate;
        }
        m_endDate = value;
    } else if (m_table2_index == 1) {
        if (value > m_endDate) {
            if (auto t = timeFormat().parse(m_endDate)) m_datePicker->setDate(*t, true);
            ui::Toast::show(*this, rt::localizedString("alarmPush_startTimeError"), 2, "bottom");
            value = m_endDate;
        }
        m_startDate = value;
    } else {
        // Index 0, also the state before any time row was tapped, edits the day, written as
        // yyyy-MM-dd.
        m_date = rt::DateFormatter("yyyy-MM-dd").format(m_datePicker->date());
    }
    // The reload makes the detail labels show the new value.
    m_tableView2->reloadData();
}
