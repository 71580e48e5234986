/*
 * Shows one alarm event, taken either from a stored record (alarmDict) or from a push payload
 * (pushDict); both are first turned into the same Values, from which viewWillAppear fills the
 * title, the detail line, the picture and, for channel and disk alarms, a small table of detail
 * rows. Each appearance bumps m_fill, and the answers of its background picture download and
 * device lookup reach the main queue only to be dropped when the screen is gone or a later
 * appearance has bumped the counter. For a record, appearing also marks it read in the store, and
 * a delete waits for that mark before deleting, then tells on_deleted and closes.
 */
#include "cloud/EventDetailViewController.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/EventCenterText.h"
#include "cloud/EventPictureFetch.h"
#include "cloud/EventShare.h"

#include "base/DeviceCatalogue.h"
#include "base/stores/StoreLocks.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/TableViewCell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Reads an int from a JSON integer, a floating number or a string's leading digits, clamped to the
// int range: "12abc" gives 12 and 5e10 gives INT32_MAX, while null, a bool, an object or "abc"
// give the fallback.
int jsonInt(const nlohmann::json& v, int fallback = 0) {
    if (v.is_number_integer()) return int(std::clamp<int64_t>(v.get<int64_t>(), INT32_MIN, INT32_MAX));
    if (v.is_number()) return int(std::clamp<double>(v.get<double>(), INT32_MIN, INT32_MAX));
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        char* end = nullptr;
        long long n = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str()) return int(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
    }
    return fallback;
}

// The media key's channel part: its leading number, 0 without one (as jsonInt reads it). A number
// no int holds is no channel of a device (-1): clamped, it would name another channel.
int keyChannel(const std::string& part) {
    // Cleared first, so that an ERANGE seen below can only come from this strtoll.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(part.c_str(), &end, 10);
    if (end == part.c_str()) return 0;
    // long long is wider than int, so a value strtoll reads without overflow can still lie outside
    // the int range.
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
    return int(n);
}

// A string is kept as it is and a number becomes its JSON text (3 gives "3"); anything else gives
// "".
std::string jsonText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return {};
}

} // namespace

// Reads the push payload's "aps" object; a payload without one, or one that is not an object,
// gives default Values.
EventDetailViewController::Values EventDetailViewController::valuesOfPayload(const nlohmann::json& payload) {
    Values v;
    if (!payload.is_object()) return v;
    auto aps = payload.find("aps");
    if (aps == payload.end() || !aps->is_object()) return v;
    if (auto d = aps->find("data"); d != aps->end() && d->is_object()) v.data = *d;
    if (auto k = aps->find("mediakey"); k != aps->end() && k->is_string()) {
        v.mediakey = k->get<std::string>();
        std::vector<std::string> parts;
        size_t start = 0;
        // Cuts at most four parts at '_', each running only to the next '_': "AB_2_260_x_y" gives
        // devicesn "AB", channel 2, alarmtype 260 and alarmtime "x", and "_y" is dropped; a key
        // without '_' fills only devicesn.
        while (parts.size() < 4) {
            size_t at = v.mediakey.find('_', start);
            parts.push_back(v.mediakey.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        if (parts.size() > 0) v.devicesn = parts[0];
        if (parts.size() > 1) v.channel = keyChannel(parts[1]);
        // Read like any other string through jsonInt: its leading number, or 0 without one.
        if (parts.size() > 2) v.alarmtype = jsonInt(nlohmann::json(parts[2]));
        if (parts.size() > 3) v.alarmtime = parts[3];
    }
    // "extend" may be a string or a number; anything else leaves mediaext empty.
    if (auto e = aps->find("extend"); e != aps->end()) v.mediaext = jsonText(*e);
    if (auto n = aps->find("num"); n != aps->end()) v.medianum = jsonInt(*n);
    return v;
}

// Copies the record's fields as they are; data is set only when alarmdata parses as JSON with an
// object under "data", since a parse without exceptions yields a discarded value on bad text.
EventDetailViewController::Values EventDetailViewController::valuesOfEvent(const AlarmEventRecord& event) {
    Values v;
    v.alarmdata = event.alarmdata();
    v.alarmtime = event.alarmtime();
    v.devicesn = event.devicesn();
    v.mediakey = event.mediakey();
    v.mediaext = event.mediaext();
    v.alarmtype = event.alarmtype();
    v.channel = event.channel();
    v.medianum = event.medianum();
    auto parsed = nlohmann::json::parse(v.alarmdata, nullptr, false);
    if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_object()) v.data = parsed["data"];
    return v;
}

// Without a catalogue the screen makes its own; the outlets are bound by the names the layout
// uses, and the back button also answers the Escape key.
EventDetailViewController::EventDetailViewController(EventShare::Presenter share,
                                                     std::shared_ptr<base::DeviceCatalogue> catalogue)
    : ui::ViewController("EventDetailViewController"), m_share(std::move(share)),
      m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()) {
    outlet("alarmTitle", &m_alarmTitle);
    outlet("detailTitle", &m_detailTitle);
    outlet("svImageViews", &m_svImageViews);
    outlet("alarmImage1", &m_alarmImage1);
    outlet("btnShare", &m_btnShare);
    outlet("btnDelete", &m_btnDelete);
    outlet("detailTableView", &m_detailTableView);
    action("btnShareAction:", [this](ui::View&) { btnShareAction(); });
    action("btnDeleteAction:", [this](ui::View&) { btnDeleteAction(); });
    setTitle(rt::localizedString("eventCenter_event"));
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
    auto back = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    back->setBackgroundImage(ui::Image::named("navi_back"));
    back->setTitle(rt::localizedString("back"));
    back->setTitleFont(ui::Font{"Helvetica-Bold", 12, true});
    back->addTarget([this](ui::Control&) { this->back(); }, ui::kTouchUpInside);
    back->setKeyEquivalent(ui::KeyEquivalent::Escape);
    setLeftBarButtonItem(ui::BarButtonItem::withCustomView(back));
}

// shared_from_this needs the controller to be owned by a shared_ptr by the time the view loads.
void EventDetailViewController::viewDidLoad() {
    if (m_detailTableView)
        m_detailTableView->setDataSource(std::dynamic_pointer_cast<EventDetailViewController>(shared_from_this()));
}

void EventDetailViewController::back() { close(); }

// Pops only when this screen is the top of a stack of more than one; otherwise it dismisses itself
// when presented, or else the navigation stack it sits in.
void EventDetailViewController::close() {
    if (auto nav = navigationController(); nav && nav->viewControllers().size() > 1 &&
                                            nav->viewControllers().back().get() == this) {
        nav->popViewController(true);
        return;
    }
    if (presentingViewController()) {
        dismissViewController(true);
        return;
    }
    // Presented inside a navigation stack of its own (the push message list).
    if (auto nav = navigationController(); nav && nav->presentingViewController()) nav->dismissViewController(true);
}

// True only when the picture area is visible and its image has pixels.
bool EventDetailViewController::pictureShown() const {
    return m_svImageViews && !m_svImageViews->isHidden() && m_alarmImage1 && !m_alarmImage1->image().pixels().empty();
}

void EventDetailViewController::viewWillAppear(bool) {
    // With any outlet missing the screen is left unfilled.
    if (!m_alarmTitle || !m_detailTitle || !m_svImageViews || !m_alarmImage1 || !m_btnShare || !m_btnDelete ||
        !m_detailTableView)
        return;
    // The previous appearance's detail rows are cleared, so they never show under another event.
    m_detailTableView->setHidden(true);
    m_alarmType = 0;
    m_videoInfoArray.clear();
    // A record wins over a push payload when both are set.
    Values v = alarmDict ? valuesOfEvent(*alarmDict) : valuesOfPayload(pushDict);
    uint64_t fill = ++m_fill;

    std::weak_ptr<EventDetailViewController> weak =
        std::static_pointer_cast<EventDetailViewController>(shared_from_this());
    // With no media (medianum 0 or less) the picture area is hidden and nothing is downloaded.
    m_svImageViews->setHidden(v.medianum <= 0);
    if (v.medianum > 0) {
        // One lock for all picture downloads of this screen, copied into the block so that it
        // outlives the screen.
        auto lock = m_pictureLock;
        eventcentre::runInBackground([weak, lock, v, fill] {
            PictureResult picture;
            {
                std::lock_guard hold(*lock);
                picture = EventPictureFetch::downloadPictureFromAmazonKey(v.mediakey, v.medianum, v.mediaext);
            }
            rt::dispatch_async(rt::mainQueue(), [weak, picture, fill] {
                auto s = weak.lock();
                // Drops the picture when the screen is gone or has appeared again since.
                if (!s || fill != s->m_fill) return;
                s->m_alarmImage1->setImage(ui::Image(picture.image));
            });
        });
    }

    // The device's name, and for a channel or disk alarm the detail rows, from the stores.
    m_deviceLookedUp = false;
    {
        const nlohmann::json data = v.data.is_object() ? v.data : nlohmann::json::object();
        eventcentre::runInBackground([weak, data, v, fill, catalogue = m_catalogue] {
            // The device is looked up in the cloud list when isOnlineDevices is 1, and in the
            // local list otherwise.
            const AppInfo info = catalogue->appInfo();
            const DeviceInfo dev = catalogue->deviceByUuid(
                kry::intValue(info.isOnlineDevices) == 1 ? base::DeviceListKind::Cloud : base::DeviceListKind::Local,
                v.devicesn);
            std::vector<std::string> rows;
            // A channel alarm gets one row per channel (0 to 64), each the channel's bit of
            // channelMask: 4 channels with mask 5 give "1", "0", "1", "0".
            if (v.alarmtype == 0x0104) {
                int n = std::clamp(kry::intValue(dev.nChnNum()), 0, 64);
                int64_t mask = data.contains("channelMask") ? jsonInt(data["channelMask"]) : 0;
                for (int i = 0; i < n; ++i) rows.push_back(std::to_string((mask >> i) & 1));
            } else if (v.alarmtype == 0x0103) {
                // The disk is shown counted from 1 (diskNo 0 gives "1"); without diskNo the row
                // shows "0".
                int disk = data.contains("diskNo") ? jsonInt(data["diskNo"]) + 1 : 0;
                rows.push_back(std::to_string(disk));
            }
            // The name is used only when the device's djLsh is non-zero.
            const std::string name = kry::intValue(dev.djLsh()) != 0 ? dev.devname() : std::string();
            rt::dispatch_async(rt::mainQueue(), [weak, rows, v, name, fill] {
                auto s = weak.lock();
                if (!s || fill != s->m_fill) return;
                // Redraws the detail line, this time with the device's name.
                s->m_detailTitle->setText(
                    eventcentre::detailLine(v.alarmtime, v.devicesn, v.channel, v.alarmtype, name));
                s->m_deviceLookedUp = true;
                // Any other alarm type leaves the table hidden.
                if (v.alarmtype != 0x0104 && v.alarmtype != 0x0103) return;
                s->m_alarmType = v.alarmtype;
                s->m_videoInfoArray = rows;
                s->m_detailTableView->setHidden(false);
                s->m_detailTableView->reloadData();
            });
        });
    }

    // Drawn at once without the name; the lookup's answer redraws the detail line.
    m_alarmTitle->setText(eventcentre::alarmTitle(v.alarmtype));
    m_detailTitle->setText(eventcentre::detailLine(v.alarmtime, v.devicesn, v.channel, v.alarmtype));
    m_btnShare->setTitle(rt::localizedString("alarmPush_button_share"));
    m_btnDelete->setTitle(rt::localizedString("alarmPush_button_delete"));

    if (alarmDict) {
        auto event = alarmDict;
        // The shared future lets a later delete wait until this read mark is done.
        auto done = std::make_shared<std::promise<void>>();
        m_readMark = done->get_future().share();
        // Told even when the user has left the screen before the table answered.
        auto onRead = on_read;
        eventcentre::runInBackground([weak, event, done, onRead] {
            EventStoreResult r = AlarmEventStore::markEventRead(event);
            done->set_value();
            rt::dispatch_async(rt::mainQueue(), [weak, r, event, onRead] {
                if (r == EventStoreResult::OK && onRead) onRead(event);
                // Set only while the screen is still alive.
                if (auto s = weak.lock()) s->m_readMarkDone = r == EventStoreResult::OK;
            });
        });
    }
}

int EventDetailViewController::numberOfRows(ui::TableView&, int) { return int(m_videoInfoArray.size()); }

std::shared_ptr<ui::TableViewCell> EventDetailViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("DetailTableCell");
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Value1, "DetailTableCell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    cell->setBackgroundColor(ui::Color::white());
    // A row past the list shows "".
    std::string value = size_t(ip.row) < m_videoInfoArray.size() ? m_videoInfoArray[size_t(ip.row)] : "";
    if (m_alarmType == 0x0103) {
        cell->textLabel().setText(rt::localizedString("alarmPush_alarm_diskNo"));
        if (auto d = cell->detailTextLabel()) d->setText(value);
    } else {
        // Channel rows are numbered from 1, and "1" reads as video opened, any other value as
        // closed.
        cell->textLabel().setText(rt::StringTable::main().format("home_chn%i", {ip.row + 1}));
        if (auto d = cell->detailTextLabel())
            d->setText(rt::localizedString(value == "1" ? "alarmPush_alarm_openVideo" : "alarmPush_alarm_closeVideo"));
    }
    return cell;
}

void EventDetailViewController::btnShareAction() {
    if (!m_alarmTitle) return;
    // Shares whatever the screen shows now; the image may still be empty while its download runs.
    EventShare::share(m_share, *view(),
                      EventShare::content(m_alarmTitle->text(), m_detailTitle->text(),
                                          m_alarmImage1->image().pixels()));
}

void EventDetailViewController::btnDeleteAction() {
    auto alert = ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("eventCenter_deleteEvent"),
                                     rt::localizedString("alertCancel"), {rt::localizedString("alertDelete")});
    std::weak_ptr<EventDetailViewController> weak =
        std::static_pointer_cast<EventDetailViewController>(shared_from_this());
    // Index 1 is the delete button, 0 the cancel; the weak pointer keeps the alert from holding
    // the screen.
    alert->on_button = [weak](ui::AlertView&, int index) {
        if (auto s = weak.lock(); s && index == 1) s->deleteConfirmed();
    };
    alert->show();
}

void EventDetailViewController::deleteConfirmed() {
    std::weak_ptr<EventDetailViewController> weak =
        std::static_pointer_cast<EventDetailViewController>(shared_from_this());
    // A push payload is only closed: on_deleted is not called.
    if (!alarmDict) { // a push payload: nothing in the table to delete
        close();
        return;
    }
    // The overlay covers the navigation controller's view when there is one, else this screen's
    // view.
    ui::View* host = navigationController() ? navigationController()->view().get() : view().get();
    auto overlay = ui::ProgressOverlay::showOn(*host, true);
    overlay->setRemoveFromSuperviewOnHide(true);
    auto event = alarmDict;
    // Shared by the background step and the completion block, which reads what the delete
    // returned.
    auto result = std::make_shared<EventStoreResult>(EventStoreResult::OK);
    auto readMark = m_readMark;
    overlay->showWhileExecuting(
        [event, result, readMark] {
            // Waits until the read mark of this appearance is done, so the store's read write
            // comes before the delete.
            if (readMark.valid()) readMark.wait();
            *result = AlarmEventStore::deleteEvent(event);
        },
        true,
                                [weak, event, result] {
                                    auto s = weak.lock();
                                    if (!s) return;
                                    // On failure the screen stays open and says so.
                                    if (*result != EventStoreResult::OK) {
                                        ui::AlertView::make(rt::localizedString("alertTitle"),
                                                            rt::localizedString("eventCenter_deleteFailed"),
                                                            rt::localizedString("alertOK"))
                                            ->show();
                                        return;
                                    }
                                    // The listener hears of the delete before the screen closes.
                                    if (s->on_deleted) s->on_deleted(event);
                                    s->close();
                                });
}
