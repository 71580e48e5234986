/*
 * Keeps a list of alarms, newest first and capped at kMaxAlarms, in a deque, and serves it to its
 * own table as the data source. initTableViewData builds the title bar, the table and the
 * empty-list label on its first call, and it empties the list on every call. addAlarmInfo puts
 * each new entry at the top and reloads the table. cellForRow reuses or makes a row cell loaded
 * from the "AlarmViewCell" layout resource and fills it from the matching entry. After each
 * change, showEmptyText shows or hides the empty-list label, and layoutSubviews refits the three
 * views below a bar kTitleHeight high.
 */
#include "liveview/AlarmView.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"

#include <algorithm>
#include <ctime>

// Registers each outlet before the layout loads with this cell as its owner, so the load can fill
// the members by name.
AlarmViewCell::AlarmViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
    outlet("alarmImage", &alarmImage);
    outlet("lbDevice", &lbDevice);
    outlet("lbChannel", &lbChannel);
    outlet("lbAlarmDetail", &lbAlarmDetail);
    outlet("lbDate", &lbDate);
    setSelectionStyle(ui::CellSelectionStyle::None);
    auto loaded = ui::Layout::load("AlarmViewCell", this);
    m_layoutError = loaded.error;
    auto root = loaded.object(0);
    if (!root || !alarmImage || !lbDevice || !lbChannel || !lbAlarmDetail || !lbDate) {
        if (m_layoutError.empty()) m_layoutError = "AlarmViewCell: views missing";
        // Stand-ins, so a broken resource shows an empty row instead of failing.
        if (!root) root = ui::make<ui::View>();
        if (!alarmImage) alarmImage = ui::make<ui::ImageView>();
        if (!lbDevice) lbDevice = ui::make<ui::Label>();
        if (!lbChannel) lbChannel = ui::make<ui::Label>();
        if (!lbAlarmDetail) lbAlarmDetail = ui::make<ui::Label>();
        if (!lbDate) lbDate = ui::make<ui::Label>();
    }
    contentView().addSubview(root);
}

void AlarmViewCell::showAlarm(const AlarmInfo& info) {
    lbDevice->setText(info.devName);
    lbChannel->setText(std::to_string(info.chnNum));
    lbAlarmDetail->setText(info.alarmDetail);
    // An entry without a picture clears the image, so a reused cell never keeps the picture of the
    // row it showed before.
    if (info.alarmImage) alarmImage->setImage(*info.alarmImage);
    else alarmImage->setImage(ui::Image());
    lbDate->setText(AlarmView::timeText(info.date));
}

void AlarmView::initTableViewData() {
    if (!m_table) {
        const double w = bounds().size.width, h = bounds().size.height;
        m_title = ui::make<ui::Label>(ui::Rect(0, 0, w, kTitleHeight));
        m_title->setText(rt::localizedString("alarm_list_title"));
        m_title->setFont(ui::Font{"Helvetica-Bold", 13, true});
        m_title->setTextColor(ui::Color::white());
        m_title->setTextAlignment(ui::TextAlignment::Center);
        m_title->setBackgroundColor(ui::Color::fromRGB255(0x2E, 0x34, 0x40));
        addSubview(m_title);
        // The table height is clamped at zero, so a view shorter than the title bar gets an empty
        // table rather than a negative height.
        m_table = ui::make<ui::TableView>(ui::Rect(0, kTitleHeight, w, std::max(0.0, h - kTitleHeight)));
        m_table->setRowHeight(kRowHeight);
        m_table->setBackgroundColor(backgroundColor());
        // shared_from_this needs this view to be owned by a shared_ptr by the time this is called.
        m_table->setDataSource(std::dynamic_pointer_cast<AlarmView>(shared_from_this()));
        addSubview(m_table);
        m_empty = ui::make<ui::Label>(ui::Rect(20, kTitleHeight, std::max(0.0, w - 40), std::max(0.0, h - kTitleHeight)));
        m_empty->setText(rt::localizedString("alarm_list_empty"));
        m_empty->setFont(ui::Font{"Helvetica", 12, false});
        m_empty->setTextColor(ui::Color::fromRGB255(0xB8, 0xBE, 0xC8));
        m_empty->setTextAlignment(ui::TextAlignment::Center);
        m_empty->setNumberOfLines(0);
        addSubview(m_empty);
    }
    // Every call empties the list, including calls where the views already exist.
    m_alarms.clear();
    m_table->reloadData();
    showEmptyText();
}

void AlarmView::addAlarmInfo(AlarmInfo info) {
    // Row 0 is always the newest entry. With 200 entries held, a 201st goes to the front and the
    // oldest is popped from the back.
    m_alarms.push_front(std::move(info));
    while (m_alarms.size() > kMaxAlarms)
        m_alarms.pop_back();
    if (m_table) m_table->reloadData();
    showEmptyText();
}

void AlarmView::showEmptyText() {
    if (m_empty) m_empty->setHidden(!m_alarms.empty());
}

// localtime_r gives the local wall time. The 16-byte buffer holds the eight characters of
// "HH:MM:SS" plus the terminator.
std::string AlarmView::timeText(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    char when[16];
    std::strftime(when, sizeof when, "%H:%M:%S", &local);
    return when;
}

std::string AlarmView::rowText(const AlarmInfo& info) {
    // For example, devName "Gate", channel 3, detail "Motion" at 14:05:09 gives "Gate  3  Motion
    // 14:05:09". An empty detail drops its part.
    std::string text = info.devName + "  " + std::to_string(info.chnNum);
    if (!info.alarmDetail.empty()) text += "  " + info.alarmDetail;
    return text + "  " + timeText(info.date);
}

int AlarmView::numberOfRows(ui::TableView&, int) { return int(m_alarms.size()); }

std::shared_ptr<ui::TableViewCell> AlarmView::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    // The dequeued cell may be missing or of another class; in both cases the cast yields null and
    // a fresh cell is made.
    auto cell = std::dynamic_pointer_cast<AlarmViewCell>(table.dequeueReusableCell(AlarmViewCell::kReuseIdentifier));
    if (!cell) cell = ui::make<AlarmViewCell>();
    // A row outside the list leaves the cell showing whatever it held before.
    if (ip.row >= 0 && size_t(ip.row) < m_alarms.size()) cell->showAlarm(m_alarms[size_t(ip.row)]);
    return cell;
}

void AlarmView::layoutSubviews() {
    // The height below the title bar is clamped at zero, the same as when the views are first
    // built.
    const double w = bounds().size.width, h = std::max(0.0, bounds().size.height - kTitleHeight);
    if (m_title) m_title->setFrame(ui::Rect(0, 0, w, kTitleHeight));
    if (m_table) m_table->setFrame(ui::Rect(0, kTitleHeight, w, h));
    if (m_empty) m_empty->setFrame(ui::Rect(20, kTitleHeight, std::max(0.0, w - 40), h));
}
