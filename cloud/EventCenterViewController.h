// The root screen of the Event tab: one device's alarm events of one local day window, read from
// the cloud event table five at a time, newest first. A pull-down reloads the first page, a
// pull-up appends the next. Each row (EventCell) shows the alarm's title, local time, device and
// channel, the event's last picture, an unread mark and share, hide/show and delete buttons; a row
// or its picture opens the event detail. The left bar button opens the filter (device, day, time
// window), the right one the push settings (on_setting: the shell pushes that screen).
//
// Lists change on the main thread only: page queries, deletes and picture fetches run on global
// queues and hand their results back; an answer to a query older than the last first-page
// refresh is dropped. A row leaves the list only once the table deleted its event.
//
// The cloud view's device list, its loading state, the reload flag and the pushed device are the
// cloud account's, which the host hands the screen.
#pragma once

#include "cloud/AlarmEventRecord.h"
#include "cloud/EventCenterText.h"
#include "cloud/EventShare.h"

#include "platform/aws/AttributeValue.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/RefreshControl.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class EventCell;
namespace cloud {
class Account;
}
class EventFilterView;

class EventCenterViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
public:
    static constexpr const char* kShowReadNotification = "Notification_showReadEventCenter";

    // Notification (optional; the button does nothing without it): the right bar button ("tab_setting"): the host pushes the push settings screen.
    std::function<void(EventCenterViewController&)> on_setting;

    // What the screen shows (main thread).
    bool isOnline() const { return m_isOnline; }
    const std::vector<std::string>& devInfoArray() const { return m_devInfoArray; }
    const std::optional<std::string>& uuid() const { return m_uuid; }
    const std::string& date() const { return m_date; }
    const std::string& startDate() const { return m_startDate; }
    const std::string& endDate() const { return m_endDate; }
    const std::vector<AlarmEventRecordPtr>& events() const { return m_eventsArray; }
    const std::vector<double>& cellHeights() const { return m_eventCellHeightArray; }
    const std::vector<int>& hiddenRows() const { return m_hideArray.rows(); }
    bool hasNextPage() const { return !m_queryStartKey.empty(); }
    // The notice over the list (no service, not logged in, no device, no events, ...); "" when none.
    std::string noticeText() const;
    bool isRefreshing() const { return m_refreshing; }
    // Whether the store read that each appearance starts is under way: its end redraws the rows.
    bool isAppearing() const { return m_appearing; }
    ui::TableView* tableView() const { return m_tableView.lock().get(); }
    EventFilterView* eventFilterView() const { return m_eventFilterView.get(); }

    // The two refreshes (the pull-down and the pull-up run them too).
    void headerRereshing();
    void footerRereshing();
    // The left bar button: opens the filter, or closes the open one.
    void btnFilterAction();
    void btnSettingAction();
    // The filter's choice: takes it and starts the first page.
    void eventFilterDidSelect(const std::string& uuid, const std::string& date, const std::string& startDate,
                              const std::string& endDate);
    // Opens the detail of a row.
    void openDetail(int row);
    // Removes an event the table deleted (the detail tells this way too).
    void eventDeleted(const AlarmEventRecordPtr& event);
    // Draws an event the table marked read (the detail tells this way) as read.
    void eventRead(const AlarmEventRecordPtr& event);

    // Table questions.
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    double heightForRow(ui::TableView&, ui::IndexPath ip) override;

protected:
    // `share` shows the share sheet for a row's or a detail's event (none: sharing fails, and says so).
    explicit EventCenterViewController(std::shared_ptr<cloud::Account> account, EventShare::Presenter share = {});
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    enum class Notice { None, LocalView, NotLoggedIn, NoDevice, NoService, NoEvents, LoadFailed };
    std::shared_ptr<EventCenterViewController> self();
    void setNotice(Notice n);
    void selectDevices(std::vector<std::string> list);
    void dueRefresh();
    void loadP2PList();
    void waitForListLoad();
    void endHeader();
    void endFooter();
    void shareRow(EventCell& cell);
    void hideRow(EventCell& cell, ui::IndexPath ip);
    void deleteRow(ui::IndexPath ip);
    void fetchPicture(const std::shared_ptr<EventCell>& cell, const AlarmEventRecordPtr& event);
    void hideEventFilter();

    std::shared_ptr<cloud::Account> m_account;
    EventShare::Presenter m_share;
    std::vector<std::string> m_devInfoArray;
    std::map<std::string, std::string> m_deviceNames; // serial -> name in the current view's list
    std::optional<std::string> m_uuid;
    std::string m_date, m_startDate = "00:00:00", m_endDate = "23:59:59";
    std::vector<AlarmEventRecordPtr> m_eventsArray;
    std::vector<double> m_eventCellHeightArray;
    eventcentre::HiddenRows m_hideArray;
    aws::Item m_queryStartKey;
    std::optional<ui::IndexPath> m_indexPath;
    std::shared_ptr<EventFilterView> m_eventFilterView;
    bool m_isOnline = false;
    bool m_refreshing = false;
    bool m_appearing = false;
    uint64_t m_generation = 0; // bumped by every first-page refresh; older answers are dropped
    Notice m_notice = Notice::None;
    // Held around each picture fetch, so the screen fetches one picture at a time; shared with the
    // background blocks so that it outlives the screen.
    std::shared_ptr<std::mutex> m_pictureLock = std::make_shared<std::mutex>();

    std::weak_ptr<ui::TableView> m_tableView;
    std::weak_ptr<ui::Label> m_lbNotice;
    std::shared_ptr<ui::RefreshControl> m_header, m_footer;
};
