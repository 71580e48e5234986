// One alarm event: its title, the line with local time, device and channel, the event's last
// picture and, for two alarm types, a table of details (0x0104: each channel's video open or
// closed; 0x0103: the disk). Opening it marks the event read in the event table. Share and delete
// buttons. Made by the event centre with the row's event in alarmDict, or by the push message list
// with a push payload in pushDict.
//
// A delete removes the event from the centre (on_deleted) and closes the screen only once the
// table deleted it; a refused delete says so and the screen stays. With a push payload there is
// no table item to delete: the delete then only closes the screen.
#pragma once

#include "base/DeviceCatalogue.h"
#include "cloud/AlarmEventRecord.h"
#include "cloud/EventShare.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/ViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventDetailViewController : public ui::ViewController, public ui::TableViewDataSource {
public:
    AlarmEventRecordPtr alarmDict;
    nlohmann::json pushDict; // an alarm push payload, used when alarmDict is empty
    ui::IndexPath indexPath;

    // Notification (optional): the table deleted the event (main thread).
    std::function<void(const AlarmEventRecordPtr&)> on_deleted;
    // Notification (optional): the table took the event's read mark, now set in the event (main thread): a list showing
    // the event draws it as read.
    std::function<void(const AlarmEventRecordPtr&)> on_read;

    // The values shown (main thread, after the screen appeared).
    int alarmType() const { return m_alarmType; }
    const std::vector<std::string>& videoInfoArray() const { return m_videoInfoArray; }
    bool pictureShown() const;
    bool readMarkDone() const { return m_readMarkDone; }
    // The device's name from the device list of the current view has been looked up (and is in
    // the detail line when the list has one).
    bool deviceLookedUp() const { return m_deviceLookedUp; }
    const ui::Label* detailTitle() const { return m_detailTitle.get(); }

    void btnShareAction();
    void btnDeleteAction();
    void back();

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    bool canEditRow(ui::TableView&, ui::IndexPath) override { return false; }

    // The values of a push payload (tests): serial, channel, type, UTC time, extension, count.
    struct Values {
        std::string alarmdata, alarmtime, devicesn, mediakey, mediaext;
        int alarmtype = 0, channel = 0, medianum = 0;
        nlohmann::json data; // the "data" object (channelMask, diskNo), or null
    };
    static Values valuesOfPayload(const nlohmann::json& payload);
    static Values valuesOfEvent(const AlarmEventRecord& event);

protected:
    // `share` shows the share sheet (none: sharing fails, and says so).
    // `catalogue`: where the alarm's device is looked up (none: a catalogue of the screen's own over
    // the program's store files).
    explicit EventDetailViewController(EventShare::Presenter share = {},
                                       std::shared_ptr<base::DeviceCatalogue> catalogue = {});
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    const EventShare::Presenter m_share;
    const std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    void close();
    void deleteConfirmed();

    int m_alarmType = 0;
    std::vector<std::string> m_videoInfoArray;
    bool m_readMarkDone = false;
    bool m_deviceLookedUp = false;
    uint64_t m_fill = 0;
    std::shared_ptr<std::mutex> m_pictureLock = std::make_shared<std::mutex>();
    // The read mark in flight: a delete waits for it, since a mark that reached the table after
    // the delete would put the event back as an item holding only its key and status.
    std::shared_future<void> m_readMark;

    std::shared_ptr<ui::Label> m_alarmTitle, m_detailTitle;
    std::shared_ptr<ui::ScrollView> m_svImageViews;
    std::shared_ptr<ui::ImageView> m_alarmImage1;
    std::shared_ptr<ui::Button> m_btnShare, m_btnDelete;
    std::shared_ptr<ui::TableView> m_detailTableView;
};
