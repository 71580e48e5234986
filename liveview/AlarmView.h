// The live alarm list of the players: one row per alarm, newest first, with the tile's picture at
// the moment of the alarm, the device name, the channel, the alarm's text and the time of day.
// The list lives as long as its player and keeps the newest kMaxAlarms entries; older ones (and
// their pictures) are let go. A title bar names the list, and an empty list says so in words.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

// One live alarm entry.
struct AlarmInfo {
    std::string devName;
    int chnNum = 0;    // counted from 1
    int alarmType = 0; // 1..5, 0 for a type without a meaning of its own
    std::string alarmDetail;
    std::optional<rt::Image> alarmImage;
    std::chrono::system_clock::time_point date{};
};

// One row of the list, from the layout resource "AlarmViewCell" (object 0).
class AlarmViewCell : public ui::TableViewCell, public ui::LayoutOwner {
public:
    static constexpr const char* kReuseIdentifier = "AlarmViewCell";
    std::string className() const override { return "AlarmViewCell"; }
    const std::string& layoutError() const { return m_layoutError; }

    void showAlarm(const AlarmInfo& info);

    std::shared_ptr<ui::ImageView> alarmImage;
    std::shared_ptr<ui::Label> lbDevice, lbChannel, lbAlarmDetail, lbDate;

protected:
    AlarmViewCell();

private:
    std::string m_layoutError;
};

class AlarmView : public ui::View, public ui::TableViewDataSource {
protected:
    AlarmView() = default;

public:
    static constexpr size_t kMaxAlarms = 200;
    static constexpr double kRowHeight = 52;
    static constexpr double kTitleHeight = 24;

    std::string className() const override { return "AlarmView"; }

    // Creates the table when there is none, empties the list and reloads the rows.
    void initTableViewData();
    // Inserts the entry at the top (dropping the oldest beyond kMaxAlarms) and reloads. Main thread.
    void addAlarmInfo(AlarmInfo info);

    const std::deque<AlarmInfo>& alarms() const { return m_alarms; }
    std::shared_ptr<ui::TableView> tvTableView() const { return m_table; }
    // The title bar ("alarm_list_title") and the text an empty list shows ("alarm_list_empty").
    std::shared_ptr<ui::Label> titleLabel() const { return m_title; }
    std::shared_ptr<ui::Label> emptyLabel() const { return m_empty; }
    // The time of day a row shows ("HH:mm:ss", the phone's time zone).
    static std::string timeText(std::chrono::system_clock::time_point t);
    // The text of one row as the list shows it, on one line.
    static std::string rowText(const AlarmInfo& info);

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath ip) override;

    void layoutSubviews() override;

private:
    void showEmptyText();

    std::deque<AlarmInfo> m_alarms;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_title, m_empty;
};
