// The live alarm list of the players: newest entry first, one row per entry (device, channel,
// alarm text, time of day and the tile's picture when it had one).
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// One live alarm entry.
struct AlarmInfo {
    std::string devName;
    int chnNum = 0;    // counted from 1
    int alarmType = 0; // 1..5, 0 for a type without a meaning of its own
    std::string alarmDetail;
    std::optional<rt::Image> alarmImage;
    std::chrono::system_clock::time_point date{};
};

class AlarmView : public ui::View {
protected:
    AlarmView() = default;

public:
    std::string className() const override { return "AlarmView"; }

    // Creates the list when there is none, empties it and reloads the rows.
    void initTableViewData();
    // Inserts the entry at the top and reloads. Main thread.
    void addAlarmInfo(AlarmInfo info);

    const std::vector<AlarmInfo>& alarms() const { return m_alarms; }
    // The text of one row as the list shows it.
    static std::string rowText(const AlarmInfo& info);

    void layoutSubviews() override;

private:
    void reloadData();

    std::vector<AlarmInfo> m_alarms;
    std::vector<std::shared_ptr<ui::Label>> m_rows;
};
