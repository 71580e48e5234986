// The panel in which the user chooses what the event centre lists: the device (by serial number),
// the day and the start and end times of the window. Two lists side by side (left: devices or
// time window; right: the serials, or the day, start and end) and a date picker below that edits
// the chosen time value. Its views come from the layout resource "EventFilter".
//
// The device rows and their taps read the same list: the serials read from the store at opening.
// The choice goes out through on_select (then the panel removes itself); cancel and hide remove
// the panel and tell on_hide.
#pragma once

#include "base/DeviceCatalogue.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/TableView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EventFilterView : public ui::View, public ui::LayoutOwner {
public:
    // Notification (optional): the filter's Hide button took the view away.
    std::function<void(EventFilterView&)> on_hide;
    std::function<void(EventFilterView&, const std::string& uuid, const std::string& date,
                       const std::string& startDate, const std::string& endDate)>
        on_select;

    // Set by the event centre before it fills the panel; the catalogue whose list (the cloud list
    // when isOnline) the devices come from (none: one over the program's store files).
    bool isOnline = false;
    std::vector<std::string> p2pDeviceArray;
    std::shared_ptr<base::DeviceCatalogue> catalogue;

    std::string className() const override { return "EventFilterView"; }
    const std::string& layoutError() const { return m_layoutError; }

    void initEventFilterView(const std::string& date, const std::string& startTime, const std::string& endTime,
                             const std::optional<std::string>& selectedUUID);

    void btnHideAction();
    void btnCancelAction() { btnHideAction(); }
    void btnSureAction();
    void detePickerAction();
    // Row taps of the left (0 devices, 1 time window) and right lists.
    void selectLeftRow(int row);
    void selectRightRow(int row);

    int tableIndex1() const { return m_table1_index; }
    int tableIndex2() const { return m_table2_index; }
    const std::vector<std::string>& devInfoArray() const { return m_devInfoArray; }
    const std::string& uuid() const { return m_uuid; }
    const std::string& date() const { return m_date; }
    const std::string& startDate() const { return m_startDate; }
    const std::string& endDate() const { return m_endDate; }
    ui::TableView* tableView1() const { return m_tableView1.get(); }
    ui::TableView* tableView2() const { return m_tableView2.get(); }
    ui::DatePicker* datePicker() const { return m_datePicker.get(); }
    ui::View* datePickerView() const { return m_datePickerView.get(); }

    void layoutSubviews() override;

protected:
    EventFilterView();

private:
    class Lists;
    int deviceRow() const;
    void selectDeviceRow();

    std::string m_layoutError;
    std::shared_ptr<ui::View> m_root;
    std::shared_ptr<Lists> m_lists;
    int m_table1_index = 0;
    int m_table2_index = 0;
    std::vector<std::string> m_devInfoArray;
    std::string m_uuid, m_date, m_startDate, m_endDate;
    std::shared_ptr<ui::Button> m_btnCancel, m_btnSure;
    std::shared_ptr<ui::TableView> m_tableView1, m_tableView2;
    std::shared_ptr<ui::View> m_datePickerView;
    std::shared_ptr<ui::DatePicker> m_datePicker;
};
