#include "liveview/AlarmView.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"

#include <ctime>

namespace {
constexpr double kRowHeight = 22;
}

void AlarmView::initTableViewData() {
    m_alarms.clear();
    reloadData();
}

void AlarmView::addAlarmInfo(AlarmInfo info) {
    m_alarms.insert(m_alarms.begin(), std::move(info));
    reloadData();
}

std::string AlarmView::rowText(const AlarmInfo& info) {
    const std::time_t t = std::chrono::system_clock::to_time_t(info.date);
    std::tm local{};
    localtime_r(&t, &local);
    char when[16];
    std::strftime(when, sizeof when, "%H:%M:%S", &local);
    std::string text = info.devName + "  " + std::to_string(info.chnNum);
    if (!info.alarmDetail.empty()) text += "  " + info.alarmDetail;
    return text + "  " + when;
}

void AlarmView::reloadData() {
    setNeedsLayout();
}

void AlarmView::layoutSubviews() {
    const auto b = bounds();
    const size_t visible = std::min(m_alarms.size(), size_t(std::max(0.0, b.size.height / kRowHeight)));
    while (m_rows.size() < visible) {
        auto l = ui::make<ui::Label>();
        l->setTextColor(ui::Color::white());
        l->setFont(ui::systemFont(12));
        addSubview(l);
        m_rows.push_back(l);
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setHidden(i >= visible);
        if (i < visible) {
            m_rows[i]->setFrame(ui::Rect(6, double(i) * kRowHeight, b.size.width - 12, kRowHeight));
            m_rows[i]->setText(rowText(m_alarms[i]));
        }
    }
}
