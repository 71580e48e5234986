/*
 * Lists the recordings that RecordManager::getArray returns and lets the user play, delete or
 * clear them. reloadRecords refills m_recordArray on every appearance and after an empty, then
 * starts a background read of each file's channel and length. That result lands in m_details on
 * the main thread and is written only into the rows on screen. The counter m_detailsAsked lets
 * only the newest read be applied. Deletions go through m_remove, and a row is dropped only when
 * its file no longer exists, so the list stays in step with the folder.
 */
#include "playback/medialib/RecordViewController.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "playback/medialib/RecordManager.h"
#include "platform/media/MovieProbe.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"

namespace {

// Builds a 48×30 titled bar button; the background is applied only when the image loads, and the
// key doubles as the accessibility label.
ui::BarButtonItem naviButton(const char* key, std::function<void()> action) {
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    if (ui::Image bg = ui::Image::named("navi_btn.png")) button->setBackgroundImage(bg);
    button->setTitle(Common::LocalizedString(key));
    button->setTitleFont(ui::Font{"Helvetica", 12, true});
    button->setTitleColor(ui::Color::white());
    button->setAccessibilityLabel(key);
    button->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::kTouchUpInside);
    return ui::BarButtonItem::withCustomView(button);
}

void showRecordAlert(const char* messageKey) {
    ui::AlertView::make(Common::LocalizedString("alertTitle"), Common::LocalizedString(messageKey),
                        Common::LocalizedString("alertOK"))
        ->show();
}

// "Channel 2 · 0:20": the channel (when the file names one) and the length, as m:ss or h:mm:ss.
std::string detailOf(const media::MovieFacts& f) {
    std::string text;
    // The channel part appears only for a positive channel and the length only for a non-negative
    // length, with the separator only when both are present. Lengths are rounded to the nearest
    // second: 59.6 s gives "1:00", 3725.4 s gives "1:02:05".
    if (f.channel > 0) text = rt::StringTable::main().format("chn%i", {f.channel});
    if (f.seconds >= 0) {
        const long total = long(f.seconds + 0.5);
        char length[32];
        if (total >= 3600)
            std::snprintf(length, sizeof length, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
        else
            std::snprintf(length, sizeof length, "%ld:%02ld", total / 60, total % 60);
        if (!text.empty()) text += " \u00b7 ";
        text += length;
    }
    return text;
}

} // namespace

// With no remover given, RecordManager::deleteFilePath is used, so m_remove is always callable.
RecordViewController::RecordViewController(RemoveFile remove)
    : ui::TableViewController("RecordViewController", ui::TableStyle::Plain),
      m_remove(remove ? std::move(remove) : RemoveFile(&RecordManager::deleteFilePath)) {
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
    outlet("tvRecordView", &m_tvRecordView);
}

void RecordViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Wraps a member function in a closure holding only a weak reference, so the bar buttons the
    // controller owns do not keep it alive and do nothing once it is gone.
    auto call = [weak](void (RecordViewController::*fn)()) {
        return [weak, fn] {
            if (auto self = std::static_pointer_cast<RecordViewController>(weak.lock())) ((*self).*fn)();
        };
    };
    m_backButton = shell::backButtonItem(*this);
    m_editButton = naviButton("edit", call(&RecordViewController::editButtonClick));
    m_doneButton = naviButton("done", call(&RecordViewController::doneButtonClick));
    m_emptyButton = naviButton("empty", call(&RecordViewController::emptyButtonClick));
    setLeftBarButtonItem(m_backButton, false);
    setRightBarButtonItem(m_editButton, true);
    tableView().setEmptyText(Common::LocalizedString("recordEmptyList"));
}

void RecordViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    reloadRecords();
}

void RecordViewController::reloadRecords() {
    m_recordArray = RecordManager::getArray();
    tableView().reloadData();
    // Each file's channel and length, read off the main thread; the rows show them when they come.
    const uint64_t asked = ++m_detailsAsked;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The paths are copied into the task, so the background read never touches m_recordArray. A
    // read whose counter value no longer matches m_detailsAsked when it returns is dropped, so an
    // older, slower read cannot replace the details of a newer list.
    rt::dispatch_async(rt::globalQueue(), [weak, asked, paths = m_recordArray] {
        auto details = std::make_shared<std::map<std::string, std::string>>();
        for (const auto& path : paths) (*details)[path] = detailOf(media::movieFacts(path));
        rt::dispatch_async(rt::mainQueue(), [weak, asked, details] {
            auto self = std::static_pointer_cast<RecordViewController>(weak.lock());
            if (!self || self->m_detailsAsked != asked) return;
            self->m_details = std::move(*details);
            // The rows on screen take their line in place: a reload now could swallow a tap.
            auto& table = self->tableView();
            for (const auto& ip : table.indexPathsForVisibleRows()) {
                auto cell = table.cellForRow(ip);
                // Skips rows beyond the current array, which may have shrunk through a deletion
                // since they were drawn.
                if (!cell || size_t(ip.row) >= self->m_recordArray.size()) continue;
                if (ui::Label* detail = cell->detailTextLabel())
                    detail->setText(self->detailText(self->m_recordArray[size_t(ip.row)]));
                cell->setNeedsLayout();
            }
        });
    });
}

std::string RecordViewController::detailText(const std::string& path) const {
    auto it = m_details.find(path);
    return it == m_details.end() ? std::string() : it->second;
}

int RecordViewController::numberOfRows(ui::TableView&, int) { return int(m_recordArray.size()); }

std::shared_ptr<ui::TableViewCell> RecordViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("RecordViewCell");
    // Cells are reused under one identifier; a new one uses the subtitle style so that it has a
    // detail line.
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Subtitle, "RecordViewCell");
    const std::string& path = m_recordArray[size_t(ip.row)];
    cell->textLabel().setText(rt::Files::lastComponent(path));
    if (ui::Label* detail = cell->detailTextLabel()) detail->setText(detailText(path));
    cell->imageView().setImage(ui::Image::named("media_record.png"));
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    return cell;
}

void RecordViewController::didSelectRow(ui::TableView& table, ui::IndexPath ip) {
    if (size_t(ip.row) >= m_recordArray.size()) return;
    // One player screen is made on the first choice and kept. Before its view has loaded,
    // setMoviePlayURL returns at once, and the player's own viewDidLoad opens the path that was
    // set.
    if (!m_player) m_player = ui::make<RecordPlayerViewController>();
    m_player->setTitle(Common::LocalizedString("videoPlay"));
    m_player->setHidesBottomBarWhenPushed(true);
    m_player->setFilePath(m_recordArray[size_t(ip.row)]);
    m_player->setMoviePlayURL();
    if (auto* nav = navigationController()) nav->pushViewController(m_player, true);
    table.deselectRow(ip, true);
}

void RecordViewController::commitEditing(ui::TableView& table, ui::CellEditingStyle style, ui::IndexPath ip) {
    if (style != ui::CellEditingStyle::Delete || size_t(ip.row) >= m_recordArray.size()) return;
    const std::string path = m_recordArray[size_t(ip.row)];
    // A remover that reports failure is overruled when the file is gone anyway. Only a file still
    // present keeps its row: an alert says so and the table is reloaded instead of deleting the
    // row.
    const bool deleted = m_remove(path);
    if (!deleted && rt::Files::exists(path)) {
        // The file stayed: so does its row.
        showRecordAlert("recordDelFail");
        table.reloadData();
        return;
    }
    // The entry leaves the array before the row is animated out, so numberOfRows already counts
    // one fewer.
    m_recordArray.erase(m_recordArray.begin() + ip.row);
    table.deleteRows({ip}, ui::RowAnimation::Fade);
}

std::string RecordViewController::titleForDeleteConfirmation(ui::TableView&, ui::IndexPath) {
    return Common::LocalizedString("alertDelete");
}

// Edit mode swaps back for empty and edit for done; doneButtonClick restores both.
void RecordViewController::editButtonClick() {
    setLeftBarButtonItem(m_emptyButton, true);
    setRightBarButtonItem(m_doneButton, true);
    tableView().setEditing(true, true);
}

void RecordViewController::doneButtonClick() {
    setLeftBarButtonItem(m_backButton, true);
    setRightBarButtonItem(m_editButton, true);
    tableView().setEditing(false, true);
}

void RecordViewController::emptyButtonClick() {
    // Every listed file is tried even after a failure, and only files still present count as
    // failed. The list is then read again from the folder so the rows show exactly what stayed,
    // with one alert for all failures.
    int failed = 0;
    for (const auto& path : m_recordArray)
        if (!m_remove(path) && rt::Files::exists(path)) ++failed;
    reloadRecords();
    tableView().reloadData();
    if (failed > 0) showRecordAlert("recordEmptyFail");
}
