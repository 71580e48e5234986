/*
 * Lists the payloads from pushMessageArray as event cells and fetches each row's picture off the
 * main thread. refreshTableView copies the handed-in array and rebuilds one height per payload
 * alongside it, so the data source methods index both vectors by row. Pictures are fetched one at
 * a time under a shared mutex. Each picture reaches its cell on the main queue, tagged with a
 * per-row token.
 */
#include "cloud/PushMessageViewController.h"

#include "cloud/EventCell.h"
#include "cloud/EventCenterText.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/EventPictureFetch.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"

PushMessageViewController::PushMessageViewController() : ui::ViewController("PushMessageViewController") {
    outlet("tableView", &m_tableView);
    outlet("btnClose", &m_btnClose);
    outlet("btnIgnoreAll", &m_btnIgnoreAll);
    action("btnCloseAction:", [this](ui::View&) { btnCloseAction(); });
    action("btnIgnoreAllAction:", [this](ui::View&) { btnIgnoreAllAction(); });
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
}

double PushMessageViewController::heightOfPayload(const nlohmann::json& payload) {
    return eventcentre::rowHeight(EventDetailViewController::valuesOfPayload(payload).medianum);
}

void PushMessageViewController::viewDidLoad() {
    // Without a table nothing is wired, and that includes the button titles.
    if (!m_tableView) return;
    if (m_btnClose) m_btnClose->setTitle(rt::localizedString("alarmPush_close"));
    if (m_btnIgnoreAll) m_btnIgnoreAll->setTitle(rt::localizedString("alarmPush_ignoreall"));
    auto self = std::static_pointer_cast<PushMessageViewController>(shared_from_this());
    m_tableView->setDataSource(self);
    m_tableView->setDelegate(self);
    std::weak_ptr<PushMessageViewController> weak = self;
    // Captured weakly because the table, owned by the controller, keeps this closure, and a strong
    // capture would keep the controller alive.
    m_tableView->on_select_row = [weak](ui::TableView&, ui::IndexPath ip) {
        if (auto s = weak.lock()) s->openDetail(ip.row);
    };
    refreshTableView();
}

void PushMessageViewController::refreshTableView() {
    m_pushMessagesArray = pushMessageArray;
    m_pushCellHeightArray.clear();
    for (const auto& p : m_pushMessagesArray) m_pushCellHeightArray.push_back(heightOfPayload(p));
    if (m_tableView) m_tableView->reloadData();
}

void PushMessageViewController::btnCloseAction() {
    if (on_close) on_close();
}

void PushMessageViewController::btnIgnoreAllAction() {
    if (on_ignore_all) on_ignore_all();
}

int PushMessageViewController::numberOfRows(ui::TableView&, int) { return int(m_pushMessagesArray.size()); }

double PushMessageViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
    // A row past the height list gets the unknown height instead of an out-of-range read.
    if (ip.row >= 0 && size_t(ip.row) < m_pushCellHeightArray.size()) return m_pushCellHeightArray[size_t(ip.row)];
    return eventcentre::kRowHeightUnknown;
}

std::shared_ptr<ui::TableViewCell> PushMessageViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<EventCell>(table.dequeueReusableCell(EventCell::kReuseIdentifier));
    // Buttons and picture taps are switched off only when a cell is made here; a dequeued cell
    // keeps that state from its creation.
    if (!cell) {
        cell = ui::make<EventCell>();
        cell->disableButtons();
        cell->alarmImage1().setUserInteractionEnabled(false);
    }
    cell->indexPath = ip;
    // A row past the payload list gets the cell back without texts.
    if (ip.row < 0 || size_t(ip.row) >= m_pushMessagesArray.size()) return cell;
    auto v = EventDetailViewController::valuesOfPayload(m_pushMessagesArray[size_t(ip.row)]);
    cell->showTexts(eventcentre::alarmTitle(v.alarmtype),
                    eventcentre::detailLine(v.alarmtime, v.devicesn, v.channel, v.alarmtype), v.medianum);
    cell->placeForRowHeight(heightForRow(table, ip));
    // A payload has no record of its own: a stand-in names what the cell shows, so a picture
    // fetched for an earlier payload does not land on a reused cell.
    auto token = AlarmEventRecord::make({});
    // Clears whatever a reused cell showed before, so a row without pictures shows none.
    cell->showEvent(nullptr, false);
    if (v.medianum > 0) {
        cell->showEventToken(token);
        std::weak_ptr<EventCell> weakCell = cell;
        // The mutex is captured through its shared pointer, so it outlives the controller. It
        // makes the downloads of all rows run one after another.
        auto lock = m_pictureLock;
        eventcentre::runInBackground([weakCell, lock, token, v] {
            PictureResult picture;
            {
                std::lock_guard hold(*lock);
                picture = EventPictureFetch::downloadPictureFromAmazonKey(v.mediakey, v.medianum, v.mediaext);
            }
            // Back on the main queue the cell is looked up weakly, so a cell freed meanwhile is
            // not kept alive and simply gets nothing.
            rt::dispatch_async(rt::mainQueue(), [weakCell, token, picture] {
                if (auto c = weakCell.lock()) c->showPicture(token, picture.image);
            });
        });
    }
    return cell;
}

void PushMessageViewController::openDetail(int row) {
    if (row < 0 || size_t(row) >= m_pushMessagesArray.size()) return;
    // The detail gets the row's payload as it stood at the last refresh.
    auto detail = ui::make<EventDetailViewController>();
    detail->pushDict = m_pushMessagesArray[size_t(row)];
    detail->setHidesBottomBarWhenPushed(true);
    // The detail needs a navigation bar for its back button: presented in a stack of its own.
    presentViewController(ui::make<ui::NavigationController>(detail), true);
}
