/*
 * An event-list screen. It reads the device stores off the main thread, picks a device, and pages
 * that device's events from `AlarmEventStore`, using the last evaluated key as the next page's
 * start. Results come back through the main queue and are dropped when `m_generation` has moved on
 * since they were requested. `m_eventsArray`, `m_eventCellHeightArray` and `m_hideArray` are kept
 * aligned row for row. Cells are filled in `cellForRow` and get their pictures from serialized
 * background fetches. Filter, detail, share, hide and delete act on those rows.
 */
#include "cloud/EventCenterViewController.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/Account.h"
#include "cloud/EventCell.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/EventFilterView.h"
#include "cloud/EventPictureFetch.h"
#include "cloud/EventShare.h"

#include "base/Common.h"
#include "base/DeviceCatalogue.h"
#include "cloud/EventCenterText.h"
#include "base/stores/StoreLocks.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/TabBarController.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace {

struct StoreView {
    AppInfo info;
    bool isOnline = false;
    std::vector<std::string> serials;
    // Only devices with both a uuid and a name get an entry; a serial without an entry is shown
    // alone by `deviceText`.
    std::map<std::string, std::string> names; // serial -> the device's name in that list
};

// The AppInfo record and the serials and names of the current view's store. Blocking: global
// queues only.
StoreView readStores(const base::DeviceCatalogue& catalogue) {
    StoreView v;
    v.info = catalogue.appInfo();
    // The online flag picks which device list, cloud or local, supplies the serials and names.
    v.isOnline = kry::intValue(v.info.isOnlineDevices) == 1;
    const auto list = v.isOnline ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
    v.serials = catalogue.p2pSerials(list);
    const auto devices = catalogue.devices(list);
    for (const DeviceInfo& d : devices)
        if (!d.uuid().empty() && !d.devname().empty()) v.names[d.uuid()] = d.devname();
    return v;
}

// The service counts as configured only when the table configuration has a non-empty endpoint.
bool serviceConfigured() { return !AmazonClientManager::tableConfig().endpoint.empty(); }

std::string today() {
    return rt::DateFormatter("yyyy-MM-dd").format(std::chrono::system_clock::now());
}

} // namespace

EventCenterViewController::EventCenterViewController(std::shared_ptr<cloud::Account> account,
                                                     EventShare::Presenter share)
    : ui::ViewController("EventCenterViewController"), m_account(std::move(account)), m_share(std::move(share)) {
    outlet("tableView", &m_tableView);
    outlet("lbNotice", &m_lbNotice);
    // Without a filter choice, the date starts as today in "yyyy-MM-dd" form.
    m_date = today();
    setTitle(rt::localizedString("tab_event"));
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);

    auto filter = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    filter->setImage(ui::Image::named("alarmpush_filter_icon"));
    filter->setAccessibilityLabel("eventFilter");
    filter->addTarget([this](ui::Control&) { btnFilterAction(); }, ui::kTouchUpInside);
    setLeftBarButtonItem(ui::BarButtonItem::withCustomView(filter));

    // Wider than the usual 48 points, so that the title fits.
    auto setting = ui::make<ui::Button>(ui::Rect{0, 0, 60, 30});
    setting->setBackgroundImage(ui::Image::named("navi_btn"));
    setting->setTitle(rt::localizedString("tab_setting"));
    setting->setTitleFont(ui::Font{"Helvetica-Bold", 12, true});
    setting->addTarget([this](ui::Control&) { btnSettingAction(); }, ui::kTouchUpInside);
    setRightBarButtonItem(ui::BarButtonItem::withCustomView(setting));
}

// The controller must be owned by a shared pointer before this is called.
std::shared_ptr<EventCenterViewController> EventCenterViewController::self() {
    return std::static_pointer_cast<EventCenterViewController>(shared_from_this());
}

void EventCenterViewController::viewDidLoad() {
    auto table = m_tableView.lock();
    if (!table) return;
    table->setDataSource(self());
    table->setDelegate(self());
    std::weak_ptr<EventCenterViewController> weak = self();
    // Every table callback captures the controller weakly, so the table's handlers do not keep the
    // controller alive.
    table->on_select_row = [weak](ui::TableView&, ui::IndexPath ip) {
        if (auto s = weak.lock()) s->openDetail(ip.row);
    };
    m_header = ui::RefreshControl::addHeader(*table, [weak] {
        if (auto s = weak.lock()) s->headerRereshing();
    });
    m_footer = ui::RefreshControl::addFooter(*table, [weak] {
        if (auto s = weak.lock()) s->footerRereshing();
    });
}

void EventCenterViewController::viewWillAppear(bool) {
    // This is set until the store read below reports back on the main queue.
    m_appearing = true;
    std::weak_ptr<EventCenterViewController> weak = self();
    // The catalogue is taken now, so the background read does not touch the controller.
    eventcentre::runInBackground([weak, catalogue = cloud::catalogueOf(m_account)] {
        StoreView stores = readStores(*catalogue);
        rt::dispatch_async(rt::mainQueue(), [weak, stores] {
            auto s = weak.lock();
            if (!s) return;
            s->m_appearing = false;
            s->m_isOnline = stores.isOnline;
            s->m_deviceNames = stores.names;
            if (auto t = s->m_tableView.lock()) t->setHidden(!s->m_isOnline);
            if (!s->m_isOnline) {
                s->setNotice(Notice::LocalView);
                s->selectDevices(stores.serials);
                s->dueRefresh();
            } else {
                if (s->m_notice == Notice::LocalView) s->setNotice(Notice::None);
                // The account's list state chooses the path: wait for a load already running, use
                // a loaded list, or start a load here.
                unsigned state = s->m_account->isP2PListNew();
                if (state == cloud::Account::kLoading) {
                    s->waitForListLoad();
                } else if (state == cloud::Account::kLoaded) {
                    s->selectDevices(stores.serials);
                    s->dueRefresh();
                } else {
                    s->loadP2PList();
                }
            }
            // The table reloads on every path, including while a wait or load is still pending.
            if (auto t = s->m_tableView.lock()) t->reloadData();
        });
    });
}

// A load started elsewhere (the home tab's) is running: an overlay shows until the account says it
// ended (or its time limit passed: a load that never ends must not leave the overlay up). A loaded
// list is then read and selected; otherwise the screen loads the list itself.
void EventCenterViewController::waitForListLoad() {
    ui::View* host = tabBarController() ? tabBarController()->view().get() : view().get();
    auto overlay = ui::ProgressOverlay::showOn(*host, true);
    overlay->setDimBackground(true);
    overlay->setLabelText(rt::localizedString("webacc_alertMsg27"));
    overlay->setRemoveFromSuperviewOnHide(true);
    std::weak_ptr<EventCenterViewController> weak = self();
    // The settle flag is ignored. The list state is checked again in the completion, because a
    // list that settled without loading still needs a load.
    m_account->whenListSettled([weak, overlay, account = m_account](bool) {
        auto list = std::make_shared<std::vector<std::string>>();
        overlay->showWhileExecuting(
            [list, account] { *list = cloud::catalogueOf(account)->p2pSerials(base::DeviceListKind::Cloud); },
            true,
            [weak, list, account] {
                auto s = weak.lock();
                if (!s) return;
                if (account->isP2PListNew() == cloud::Account::kLoaded) {
                    s->selectDevices(*list);
                    // The refresh is deferred to a later main-queue turn, after the overlay's
                    // completion has returned.
                    rt::dispatch_async(rt::mainQueue(), [weak] {
                        if (auto s = weak.lock()) s->dueRefresh();
                    });
                } else {
                    rt::dispatch_async(rt::mainQueue(), [weak] {
                        if (auto s = weak.lock()) s->loadP2PList();
                    });
                }
            });
    });
}

// The cloud device list, loaded behind an overlay; then the selection and the due refresh.
void EventCenterViewController::loadP2PList() {
    std::weak_ptr<EventCenterViewController> weak = self();
    ui::View* host = tabBarController() ? tabBarController()->view().get() : view().get();
    auto overlay = ui::ProgressOverlay::showOn(*host, true);
    overlay->setDimBackground(true);
    overlay->setLabelText(rt::localizedString("webacc_alertMsg27"));
    overlay->setRemoveFromSuperviewOnHide(true);
    auto stores = std::make_shared<StoreView>();
    overlay->showWhileExecuting(
        [account = m_account, stores] {
            // The load and the store read run in the overlay's work block. The completion below
            // only takes their results.
            account->loadP2PListWorker(true);
            *stores = readStores(*cloud::catalogueOf(account));
        },
        true,
        [weak, stores] {
            auto s = weak.lock();
            if (!s) return;
            // Only a loaded list is taken. After a failure (already told by its alert) the
            // selection, the pushed device and the due refresh stay for the next load.
            if (s->m_account->isP2PListNew() != cloud::Account::kLoaded) return;
            s->m_deviceNames = stores->names;
            s->selectDevices(stores->serials);
            s->dueRefresh();
            if (auto t = s->m_tableView.lock()) t->reloadData();
        });
}

void EventCenterViewController::selectDevices(std::vector<std::string> list) {
    m_devInfoArray = std::move(list);
    // The device chosen before (in the filter) stays chosen while the list still offers it: the
    // events shown and the next page's start key belong to it.
    const bool kept =
        m_uuid && std::find(m_devInfoArray.begin(), m_devInfoArray.end(), *m_uuid) != m_devInfoArray.end();
    // For example, with the list {A, B}: a kept "B" stays selected, while "C" or nothing falls
    // back to "A", and an empty list leaves no device.
    if (!kept) m_uuid = m_devInfoArray.empty() ? std::nullopt : std::optional<std::string>(m_devInfoArray.front());
    // A pushed device is selected once.
    if (auto pushed = m_account->takePushDeviceUID()) m_uuid = *pushed;
}

void EventCenterViewController::dueRefresh() {
    // The pull flag is consumed by this check, so a due refresh happens once. With a header,
    // `beginRefreshing` leads to `headerRereshing` through the handler set in `viewDidLoad`;
    // without one, it is called directly.
    if (!m_account->takeIsPullInEvent()) return;
    if (m_header) m_header->beginRefreshing();
    else headerRereshing();
}

void EventCenterViewController::endHeader() {
    // This clears the flag that makes `footerRereshing` skip while a first page is on its way.
    m_refreshing = false;
    if (m_header) m_header->endRefreshing();
}

void EventCenterViewController::endFooter() {
    if (m_footer) m_footer->endRefreshing();
}

void EventCenterViewController::headerRereshing() {
    m_hideArray.clear();
    m_eventsArray.clear();
    m_eventCellHeightArray.clear();
    m_queryStartKey.clear();
    // Bumping the generation makes every reply still in flight, header or footer, drop its results
    // when it arrives.
    uint64_t generation = ++m_generation;
    m_refreshing = true;
    if (auto t = m_tableView.lock()) t->reloadData();
    std::weak_ptr<EventCenterViewController> weak = self();
    eventcentre::runInBackground([weak, generation, catalogue = cloud::catalogueOf(m_account)] {
        StoreView stores = readStores(*catalogue);
        rt::dispatch_async(rt::mainQueue(), [weak, generation, stores] {
            auto s = weak.lock();
            if (!s || generation != s->m_generation) return;
            auto posted = [] { rt::NotificationCenter::defaultCenter().post(kShowReadNotification); };
            // A login state of 0 alerts and stops. `endHeader` still runs, so the refresh control
            // is not left spinning.
            if (kry::intValue(stores.info.p2p_loginState) == 0) {
                auto alert = ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("push_alertMsg7"),
                                                 rt::localizedString("alertOK"));
                alert->show();
                s->setNotice(Notice::NotLoggedIn);
                s->endHeader();
                return;
            }
            s->m_devInfoArray = stores.serials;
            s->m_deviceNames = stores.names;
            // With no devices, the notice depends on the view: no device when online, local view
            // otherwise.
            if (s->m_devInfoArray.empty()) {
                s->setNotice(s->m_isOnline ? Notice::NoDevice : Notice::LocalView);
                if (auto t = s->m_tableView.lock()) t->reloadData();
                s->endHeader();
                return;
            }
            // A selected device that the fresh list no longer offers falls back to the first one.
            if (!s->m_uuid || std::find(s->m_devInfoArray.begin(), s->m_devInfoArray.end(), *s->m_uuid) ==
                                  s->m_devInfoArray.end())
                s->m_uuid = s->m_devInfoArray.front();
            if (!serviceConfigured()) {
                s->setNotice(Notice::NoService);
                s->endHeader();
                posted();
                return;
            }
            // The query values are copied, so the background query reads none of the controller's
            // members.
            std::string uuid = *s->m_uuid, day = s->m_date, start = s->m_startDate, end = s->m_endDate;
            eventcentre::runInBackground([weak, generation, uuid, day, start, end, posted] {
                auto page = std::make_shared<EventPage>(AlarmEventStore::queryEventPage(uuid, day, start, end));
                rt::dispatch_async(rt::mainQueue(), [weak, generation, page, posted] {
                    auto s = weak.lock();
                    if (!s || generation != s->m_generation) return;
                    if (page->result == EventStoreResult::OK) {
                        s->m_eventsArray = page->events;
                        s->m_queryStartKey = page->lastEvaluatedKey;
                        s->m_eventCellHeightArray.clear();
                        // Each row's first height assumes its picture shows. `m_hideArray` was
                        // cleared at the start, so this holds.
                        for (const auto& e : page->events)
                            s->m_eventCellHeightArray.push_back(eventcentre::rowHeight(e->medianum()));
                        s->setNotice(s->m_eventsArray.empty() ? Notice::NoEvents : Notice::None);
                    } else {
                        s->setNotice(page->result == EventStoreResult::NoService ? Notice::NoService
                                                                                 : Notice::LoadFailed);
                    }
                    // The local view hides the list: its notice says why, whatever the page held.
                    if (!s->m_isOnline) s->setNotice(Notice::LocalView);
                    if (auto t = s->m_tableView.lock()) t->reloadData();
                    s->endHeader();
                    posted();
                });
            });
        });
    });
}

void EventCenterViewController::footerRereshing() {
    std::weak_ptr<EventCenterViewController> weak = self();
    // With no device there is nothing to page, and the footer just ends.
    if (m_devInfoArray.empty() || !m_uuid) {
        endFooter();
        return;
    }
    // An empty start key means the last page is already in. `m_refreshing` means a header load is
    // under way, and its first page would replace whatever came now.
    if (m_queryStartKey.empty() || m_refreshing) {
        // The last page is loaded (or a first page is on its way): nothing to send.
        rt::dispatch_async(rt::mainQueue(), [weak] {
            auto s = weak.lock();
            if (!s) return;
            if (auto t = s->m_tableView.lock()) t->reloadData();
            s->endFooter();
        });
        return;
    }
    // The generation is read, not bumped. If a header refresh runs meanwhile, this page is
    // dropped, but the footer still ends.
    uint64_t generation = m_generation;
    std::string uuid = *m_uuid, day = m_date, start = m_startDate, end = m_endDate;
    aws::Item key = m_queryStartKey;
    eventcentre::runInBackground([weak, generation, uuid, day, start, end, key] {
        auto page = std::make_shared<EventPage>(AlarmEventStore::queryEventPage(uuid, day, start, end, key));
        rt::dispatch_async(rt::mainQueue(), [weak, generation, page] {
            auto s = weak.lock();
            if (!s) return;
            if (generation == s->m_generation && page->result == EventStoreResult::OK) {
                for (const auto& e : page->events) {
                    s->m_eventsArray.push_back(e);
                    s->m_eventCellHeightArray.push_back(eventcentre::rowHeight(e->medianum()));
                }
                s->m_queryStartKey = page->lastEvaluatedKey;
            }
            if (auto t = s->m_tableView.lock()) t->reloadData();
            s->endFooter();
        });
    });
}

int EventCenterViewController::numberOfRows(ui::TableView&, int) { return int(m_eventsArray.size()); }

double EventCenterViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
    if (ip.row >= 0 && size_t(ip.row) < m_eventCellHeightArray.size()) return m_eventCellHeightArray[size_t(ip.row)];
    // A row beyond the height list gets 250 instead of failing.
    return eventcentre::kRowHeightUnknown;
}

std::shared_ptr<ui::TableViewCell> EventCenterViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<EventCell>(table.dequeueReusableCell(EventCell::kReuseIdentifier));
    // Handlers are set only on a newly made cell. A reused cell keeps them, and they read the row
    // from the tap's index path.
    if (!cell) {
        cell = ui::make<EventCell>();
        std::weak_ptr<EventCenterViewController> weak = self();
        cell->on_share = [weak](EventCell& c, ui::IndexPath) {
            if (auto s = weak.lock()) s->shareRow(c);
        };
        cell->on_hide = [weak](EventCell& c, ui::IndexPath at) {
            if (auto s = weak.lock()) s->hideRow(c, at);
        };
        cell->on_delete = [weak](EventCell&, ui::IndexPath at) {
            if (auto s = weak.lock()) s->deleteRow(at);
        };
        cell->on_picture = [weak](EventCell&, ui::IndexPath at) {
            if (auto s = weak.lock()) s->openDetail(at.row);
        };
    }
    cell->indexPath = ip;
    // A row outside the event list returns the cell with whatever it showed before.
    if (ip.row < 0 || size_t(ip.row) >= m_eventsArray.size()) return cell;
    const auto& event = m_eventsArray[size_t(ip.row)];
    // If the cell already showed this very event, its picture is kept and no fetch is started.
    bool same = cell->event() == event;
    auto name = m_deviceNames.find(event->devicesn());
    cell->showEvent(event, m_hideArray.contains(ip.row), name == m_deviceNames.end() ? std::string() : name->second);
    // The buttons are placed for the row's stored height now, before the table lays the cell out.
    cell->placeForRowHeight(heightForRow(table, ip));
    if (!same && event->medianum() > 0) fetchPicture(cell, event);
    return cell;
}

void EventCenterViewController::fetchPicture(const std::shared_ptr<EventCell>& cell, const AlarmEventRecordPtr& event) {
    std::weak_ptr<EventCell> weakCell = cell;
    // All fetches share this one lock, so picture downloads run one at a time.
    auto lock = m_pictureLock;
    std::string key = event->mediakey(), ext = event->mediaext();
    int number = event->medianum();
    eventcentre::runInBackground([weakCell, lock, event, key, ext, number] {
        PictureResult picture;
        {
            std::lock_guard hold(*lock);
            picture = EventPictureFetch::downloadPictureFromAmazonKey(key, number, ext);
        }
        rt::dispatch_async(rt::mainQueue(), [weakCell, event, picture] {
            // Only onto a cell that still shows this event: a reused cell shows another by now.
            if (auto c = weakCell.lock()) c->showPicture(event, picture.image);
        });
    });
}

void EventCenterViewController::openDetail(int row) {
    if (row < 0 || size_t(row) >= m_eventsArray.size()) return;
    // The detail screen gets the share presenter and the catalogue, and reports back through weak
    // callbacks.
    auto detail = ui::make<EventDetailViewController>(m_share, cloud::catalogueOf(m_account));
    detail->indexPath = {0, row};
    detail->alarmDict = m_eventsArray[size_t(row)];
    std::weak_ptr<EventCenterViewController> weak = self();
    detail->on_deleted = [weak](const AlarmEventRecordPtr& event) {
        if (auto s = weak.lock()) s->eventDeleted(event);
    };
    // The read mark may land after the user came back: the row then loses its unread mark.
    detail->on_read = [weak](const AlarmEventRecordPtr& event) {
        if (auto s = weak.lock()) s->eventRead(event);
    };
    detail->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(detail, true);
}

void EventCenterViewController::eventRead(const AlarmEventRecordPtr& event) {
    // Events are matched by pointer identity; if the event is no longer listed, nothing is
    // reloaded.
    auto at = std::find(m_eventsArray.begin(), m_eventsArray.end(), event);
    if (at == m_eventsArray.end()) return;
    if (auto t = m_tableView.lock()) t->reloadRows({ui::IndexPath{0, int(at - m_eventsArray.begin())}});
}

void EventCenterViewController::eventDeleted(const AlarmEventRecordPtr& event) {
    auto at = std::find(m_eventsArray.begin(), m_eventsArray.end(), event);
    if (at == m_eventsArray.end()) return;
    int row = int(at - m_eventsArray.begin());
    m_eventsArray.erase(at);
    // The height list and the hidden rows are shifted together with the events, so row indexes
    // stay aligned.
    if (size_t(row) < m_eventCellHeightArray.size()) m_eventCellHeightArray.erase(m_eventCellHeightArray.begin() + row);
    m_hideArray.rowDeleted(row);
    // The "no events" notice replaces only an empty notice; any other notice stays.
    if (m_eventsArray.empty() && m_notice == Notice::None) setNotice(Notice::NoEvents);
    if (auto t = m_tableView.lock()) t->reloadData();
}

void EventCenterViewController::shareRow(EventCell& cell) {
    // Sharing uses the cell's current texts and picture, so an unfetched picture is shared as an
    // empty image.
    EventShare::share(m_share, *view(),
                      EventShare::content(cell.alarmTitle().text(), cell.detailTitle().text(),
                                          cell.alarmImage1().image().pixels()));
}

void EventCenterViewController::hideRow(EventCell& cell, ui::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= m_eventsArray.size()) return;
    // The button's selected state is the current hidden state, so each tap flips it.
    bool hidden = !cell.btnHide().isSelected();
    cell.setPictureHidden(hidden);
    if (size_t(ip.row) < m_eventCellHeightArray.size())
        m_eventCellHeightArray[size_t(ip.row)] = eventcentre::rowHeight(m_eventsArray[size_t(ip.row)]->medianum(), hidden);
    if (hidden) m_hideArray.add(ip.row);
    else m_hideArray.remove(ip.row);
    // The buttons move at once to the new height, before the section reload lays the row out
    // again.
    if (size_t(ip.row) < m_eventCellHeightArray.size()) cell.placeForRowHeight(m_eventCellHeightArray[size_t(ip.row)]);
    if (auto t = m_tableView.lock()) t->reloadSections({0}, ui::RowAnimation::Automatic);
}

void EventCenterViewController::deleteRow(ui::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= m_eventsArray.size()) return;
    // The event, not the row, is carried into the confirmation. The row may move before the
    // deletion finishes, and `eventDeleted` finds the event by identity.
    m_indexPath = ip;
    AlarmEventRecordPtr event = m_eventsArray[size_t(ip.row)];
    auto alert = ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("eventCenter_deleteEvent"),
                                     rt::localizedString("alertCancel"), {rt::localizedString("alertDelete")});
    std::weak_ptr<EventCenterViewController> weak = self();
    alert->on_button = [weak, event](ui::AlertView&, int index) {
        auto s = weak.lock();
        // Index 1 is the "delete" button; index 0, cancel, does nothing.
        if (!s || index != 1) return;
        ui::View* host = s->navigationController() ? s->navigationController()->view().get() : s->view().get();
        auto overlay = ui::ProgressOverlay::showOn(*host, true);
        overlay->setRemoveFromSuperviewOnHide(true);
        auto result = std::make_shared<EventStoreResult>(EventStoreResult::OK);
        // The store's deletion runs in the overlay's work block, and its result is passed to the
        // completion through the shared pointer.
        overlay->showWhileExecuting([event, result] { *result = AlarmEventStore::deleteEvent(event); }, true,
                                    [weak, event, result] {
                                        auto s = weak.lock();
                                        if (!s) return;
                                        if (*result == EventStoreResult::OK) {
                                            s->eventDeleted(event);
                                            return;
                                        }
                                        ui::AlertView::make(rt::localizedString("alertTitle"),
                                                            rt::localizedString("eventCenter_deleteFailed"),
                                                            rt::localizedString("alertOK"))
                                            ->show();
                                    });
    };
    alert->show();
}

void EventCenterViewController::btnSettingAction() {
    if (on_setting) on_setting(*this);
}

void EventCenterViewController::btnFilterAction() {
    // A second tap on the filter button closes an open filter instead of opening another one.
    if (m_eventFilterView) {
        m_eventFilterView->btnHideAction();
        return;
    }
    auto filter = ui::make<EventFilterView>();
    std::weak_ptr<EventCenterViewController> weak = self();
    filter->on_hide = [weak](EventFilterView&) {
        if (auto s = weak.lock()) s->hideEventFilter();
    };
    filter->on_select = [weak](EventFilterView&, const std::string& uuid, const std::string& date,
                               const std::string& start, const std::string& end) {
        if (auto s = weak.lock()) s->eventFilterDidSelect(uuid, date, start, end);
    };
    filter->isOnline = m_isOnline;
    filter->p2pDeviceArray = m_devInfoArray;
    filter->catalogue = cloud::catalogueOf(m_account);
    ui::Rect b = view()->bounds();
    filter->setFrame({0, 0, b.size.width, b.size.height});
    view()->addSubview(filter);
    m_eventFilterView = filter;
    // The filter is initialised after it has joined the view, with the current date range and
    // device.
    filter->initEventFilterView(m_date, m_startDate, m_endDate, m_uuid);
}

void EventCenterViewController::hideEventFilter() { m_eventFilterView.reset(); }

void EventCenterViewController::eventFilterDidSelect(const std::string& uuid, const std::string& date,
                                                     const std::string& startDate, const std::string& endDate) {
    // An empty uuid clears the selection, so the next refresh picks the first device.
    m_uuid = uuid.empty() ? std::nullopt : std::optional<std::string>(uuid);
    m_date = date;
    m_startDate = startDate;
    m_endDate = endDate;
    m_eventsArray.clear();
    m_eventCellHeightArray.clear();
    if (auto t = m_tableView.lock()) t->reloadData();
    // The old rows are cleared first, so the table shows no stale events while the new query runs.
    if (m_header) m_header->beginRefreshing();
    else headerRereshing();
    m_eventFilterView.reset();
}

void EventCenterViewController::setNotice(Notice n) {
    m_notice = n;
    auto label = m_lbNotice.lock();
    if (!label) return;
    label->setText(noticeText());
    // The label is hidden only for `Notice::None`; every other notice shows its text.
    label->setHidden(n == Notice::None);
}

std::string EventCenterViewController::noticeText() const {
    switch (m_notice) {
    case Notice::None: return {};
    case Notice::LocalView: return rt::localizedString("eventCenter_localView");
    case Notice::NotLoggedIn: return rt::localizedString("eventCenter_notLoggedIn");
    case Notice::NoDevice: return rt::localizedString("eventCenter_noDevice");
    case Notice::NoService: return rt::localizedString("eventCenter_noService");
    case Notice::NoEvents: return rt::localizedString("eventCenter_noEvents");
    case Notice::LoadFailed: return rt::localizedString("eventCenter_loadFailed");
    }
    // Reached only for a value outside the listed notices.
    return {};
}
