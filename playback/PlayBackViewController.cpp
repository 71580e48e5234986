#include "playback/PlayBackViewController.h"

#include "playback/FilePosition.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/TableViewCell.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>

using namespace ui;

namespace {

// Lets the worker wake as soon as the list has arrived on the main thread.
std::mutex g_listMutex;
std::condition_variable g_listArrived;

}  // namespace

PlayBackViewController::PlayBackViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                                               std::shared_ptr<base::DeviceCatalogue> catalogue)
    : ViewController("PlayBackViewController"), m_qxkry(sdk), m_facadeEvents(std::move(events)),
      m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()) {
    outlet("rootView", &m_rootView);
    outlet("tfCalendar", &m_tfCalendar);
    outlet("tfStartTime", &m_tfStartTime);
    outlet("tfEndTime", &m_tfEndTime);
    outlet("tfDevName", &m_tfDevName);
    outlet("tfChnNum", &m_tfChnNum);
    outlet("lbSearch", &m_lbSearch);
    outlet("lbResult", &m_lbResult);
    outlet("lbEmpty", &m_lbEmpty);
    outlet("btnSearch", &m_btnSearch);
    outlet("resultTable", &m_resultTable);
    action("btnSearchClick:", [this](View&) { btnSearchClick(); });
    setSupportedOrientations(kOrientationPortrait);
}

PlayBackViewController::~PlayBackViewController() {
    if (m_myDatePicker) m_myDatePicker->on_receiveString = nullptr;
}

void PlayBackViewController::viewDidLoad() {
    setTitle(rt::localizedString("tab_playback"));
    auto self = std::static_pointer_cast<PlayBackViewController>(shared_from_this());
    for (auto* tf : {&m_tfCalendar, &m_tfStartTime, &m_tfEndTime, &m_tfDevName, &m_tfChnNum})
        if (*tf) (*tf)->setDelegate(std::weak_ptr<TextFieldDelegate>(self));
    if (auto table = m_resultTable.lock()) {
        table->setDataSource(std::weak_ptr<TableViewDataSource>(self));
        std::weak_ptr<PlayBackViewController> weakSelf = self;
        table->on_select_row = [weakSelf](TableView& t, IndexPath ip) {
            if (auto s = weakSelf.lock()) s->didSelectRow(t, ip);
        };
    }
    if (m_btnSearch) m_btnSearch->setTitle(rt::localizedString("playback_btnSearch"));
    if (m_lbEmpty) {
        m_lbEmpty->setText(rt::localizedString("playback_noRecords"));
        m_lbEmpty->setHidden(true);
    }

    m_myDatePicker = ui::make<MyDatePicker>(m_catalogue);
    std::weak_ptr<PlayBackViewController> weak = self;
    m_myDatePicker->on_receiveString = [weak](const std::optional<std::string>& t, unsigned index, int rowId) {
        if (auto s = weak.lock()) s->receiveString(t, index, rowId);
    };
    m_myDatePicker->showInView(*view());
    resetForm();
}

void PlayBackViewController::resetForm() {
    m_dayChosen = false;
    m_endChosen = false;
    followTheClock();
    if (m_tfStartTime) m_tfStartTime->setText("00:00:00");
    if (m_tfDevName) m_tfDevName->setText(rt::localizedString("devName"));
    if (m_tfChnNum) m_tfChnNum->setText(rt::localizedString("chnNum"));
    m_devRowId = 0;
    if (m_lbSearch) m_lbSearch->setText(rt::localizedString("search"));
    if (m_lbResult) m_lbResult->setText(rt::localizedString("result"));
}

void PlayBackViewController::followTheClock() {
    // A day and an end the user has not picked mean "today" and "now": a search made later,
    // after the tab was first opened, reaches up to that moment. An end left alone on a day picked
    // in the past covers the rest of that day.
    const auto now = rt::Clock::current()->wallNow();
    const std::string today = rt::DateFormatter("yyyy-MM-dd").format(now);
    if (!m_dayChosen && m_tfCalendar) m_tfCalendar->setText(today);
    if (!m_endChosen && m_tfEndTime) {
        const bool isToday = !m_tfCalendar || m_tfCalendar->text() == today;
        m_tfEndTime->setText(isToday ? rt::DateFormatter("HH:mm:ss").format(now) : "23:59:59");
    }
}

void PlayBackViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!m_searching) followTheClock();
    if (m_searching && m_searchDevID > 0) listen(m_searchDevID);
    // Which device list the picker offers follows the home tab's choice.
    const unsigned generation = ++m_appearGeneration;
    m_readingAppState = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    rt::dispatch_async(rt::globalQueue(), [weak, generation, catalogue = m_catalogue] {
        const AppInfo info = catalogue->appInfo();
        const int online = kry::intValue(info.isOnlineDevices);
        rt::dispatch_async(rt::mainQueue(), [weak, generation, online] {
            auto self = std::static_pointer_cast<PlayBackViewController>(weak.lock());
            if (!self || generation != self->m_appearGeneration) return;
            self->m_readingAppState = false;
            if (online != int(self->m_isOnline)) {
                self->resetForm();
                self->clearRows();
            }
            self->m_isOnline = online == 1;
            if (self->m_myDatePicker) self->m_myDatePicker->setIsOnline(self->m_isOnline);
        });
    });
}

void PlayBackViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // A running search keeps listening until its completion.
    if (!m_searching) stopListening();
}

void PlayBackViewController::listen(int devID) {
    if (!m_facadeEvents) return;
    base::Interest interest;
    interest.device(devID);
    if (m_events) {
        m_events->setInterest(interest);
        return;
    }
    base::FacadeEvents::Handlers h;
    std::weak_ptr<ViewController> weak = weak_from_this();
    h.onRecordList = [weak](const base::RecordList& list) {
        auto self = std::static_pointer_cast<PlayBackViewController>(weak.lock());
        // Only a list that the facade handed over during this search's own call is its answer;
        // the facade delivers each list inside the call that asked for it, so of the lists that
        // come while the call runs, the last is this call's (an earlier search's list that turns
        // up late, before or after it, is not).
        if (!self || !self->m_searching || self->m_listWindow == 0 || list.devID != self->m_searchDevID) return;
        self->m_arrivedFiles = list.files;
        self->m_isRevFile = true;
    };
    m_events = m_facadeEvents->subscribe(interest, std::move(h));
}

void PlayBackViewController::stopListening() {
    if (m_events) m_events->cancel();
    m_events.reset();
}

bool PlayBackViewController::textFieldShouldBeginEditing(TextField& field) {
    m_curtextField = &field;
    switch (field.tag()) {
    case 1:
        showLocateView(MyDatePickerTypeDate, rt::localizedString("calendar"));
        break;
    case 2:
        showLocateView(MyDatePickerTypeTime, rt::localizedString("startDate"));
        break;
    case 3:
        showLocateView(MyDatePickerTypeTime, rt::localizedString("endDate"));
        break;
    default:
        showLocateView(MyDatePickerTypeDevice, rt::localizedString("devName"));
        break;
    }
    return false;
}

void PlayBackViewController::showLocateView(int type, const std::string& title) {
    if (!m_myDatePicker) return;
    m_myDatePicker->setIsOnline(m_isOnline);
    m_myDatePicker->setTitle(title, type);
}

void PlayBackViewController::receiveString(const std::optional<std::string>& t, unsigned index, int devRowId) {
    if (!t) return;
    if (index == 1 || index == 2) {
        if (m_curtextField) m_curtextField->setText(*t);
        if (m_curtextField && m_curtextField == m_tfCalendar.get()) {
            m_dayChosen = true;
            followTheClock(); // an untouched end follows the day: now today, else its end
        }
        if (m_curtextField && m_curtextField == m_tfEndTime.get()) m_endChosen = true;
    } else if (index == 3) {
        // "name::channel": the channel follows the last "::", so a name may hold "::" itself.
        const size_t cut = t->rfind("::");
        if (cut == std::string::npos) return;
        if (m_tfDevName) m_tfDevName->setText(t->substr(0, cut));
        if (m_tfChnNum) m_tfChnNum->setText(t->substr(cut + 2));
        m_devRowId = devRowId;
    }
}

void PlayBackViewController::showAlert(const std::string& message) {
    AlertView::make(rt::localizedString("alertTitle"), message, rt::localizedString("alertOK"))->show();
}

void PlayBackViewController::btnSearchClick() {
    if (m_searching) return;
    followTheClock();
    const std::string start = m_tfStartTime ? m_tfStartTime->text() : "";
    const std::string end = m_tfEndTime ? m_tfEndTime->text() : "";
    const std::string dev = m_tfDevName ? m_tfDevName->text() : "";
    const std::string chn = m_tfChnNum ? m_tfChnNum->text() : "";
    if (start == rt::localizedString("startDate") || end == rt::localizedString("endDate") || dev == rt::localizedString("devName") || chn == rt::localizedString("chnNum") ||
        m_devRowId <= 0) {
        showAlert(rt::localizedString("alertMsg22"));
        return;
    }
    m_isRevFile = false;
    m_search_status = 0;
    m_keepsNoRecords.reset();
    clearRows();

    m_form.day = m_tfCalendar ? m_tfCalendar->text() : "";
    m_form.start = start;
    m_form.end = end;
    m_form.devRowId = m_devRowId;
    m_form.chnNum = kry::intValue(chn);
    m_form.online = m_isOnline;
    m_searching = true;
    m_searchDevID = 0;

    m_hud = ui::make<ProgressOverlay>(*view());
    view()->addSubview(m_hud);
    m_hud->setDimBackground(true);
    m_hud->setLabelText(rt::localizedString("HUDMsg2"));
    m_hud->setRemoveFromSuperviewOnHide(true);
    // The overlay keeps its completion until it has hidden, and this screen keeps the overlay: the
    // completion holds the screen only weakly, or a program that ends mid-search (no more hiding)
    // would leave the two holding each other.
    auto self = std::static_pointer_cast<PlayBackViewController>(shared_from_this());
    std::weak_ptr<PlayBackViewController> weak = self;
    m_hud->showWhileExecuting([self] { self->searchWorker(); }, true, [weak] {
        if (auto s = weak.lock()) s->searchCompleted();
    });
}

void PlayBackViewController::searchWorker() {
    const SearchForm form = m_form;
    DeviceInfo device =
        m_catalogue->device(form.online ? base::DeviceListKind::Cloud : base::DeviceListKind::Local, form.devRowId);
    // A device that keeps no recordings to search (a camera that only streams, one without the
    // recording search service): nothing to ask it, the completion says so in its kind's words.
    const kry::RecordSearchAnswers& answers = kry::descriptorOf(device).recordSearch;
    if (kry::intValue(device.djLsh()) > 0 && !qxkry::deviceAbilities(device).recordSearch) {
        m_keepsNoRecords = device.devname();
        m_keepsNoRecordsKey = answers.noneKey;
        m_search_status = 0;
        return;
    }
    const int devID = kry::intValue(device.djLsh()) > 0 ? m_qxkry->devmanager_get_devID_fromDeviceInfo(device) : -100;
    auto cart = std::make_shared<DeviceInfo>(device);
    unsigned window = 0;
    rt::dispatch_sync(rt::mainQueue(), [this, devID, cart, &form, &window] {
        m_devCart.setDevInfo(cart);
        m_devCart.setChnNum(form.chnNum);
        m_searchDevID = devID;
        if (devID > 0) listen(devID);
        // Lists handed over from here until the call has returned are this search's.
        window = ++m_listGeneration;
        m_listWindow = window;
        m_arrivedFiles.clear();
        m_isRevFile = false;
    });
    auto closeWindow = [this, window] {
        auto self = std::static_pointer_cast<PlayBackViewController>(shared_from_this());
        rt::dispatch_async(rt::mainQueue(), [self, window] {
            if (self->m_listWindow == window) self->m_listWindow = 0;
            {
                std::lock_guard<std::mutex> l(g_listMutex);
                self->m_listSettled = window;
            }
            g_listArrived.notify_all();
        });
    };

    rt::DateFormatter parser("yyyy-MM-dd HH:mm:ss");
    const auto startDate = parser.parse(form.day + " " + form.start);
    const auto endDate = parser.parse(form.day + " " + form.end);
    if (!startDate || !endDate) {
        m_search_status = -100;
        closeWindow();
        return;
    }
    const time_t startTime = time_t(rt::DateFormatter::unixSeconds(*startDate));
    const time_t endTime = time_t(rt::DateFormatter::unixSeconds(*endDate));
    m_search_status = m_qxkry->playback_searchVideoFile_devID(devID, form.chnNum, startTime, endTime);
    closeWindow();
    // A device whose kind reads -45 (an operation it doesn't have) as a search it no longer offers,
    // although it had one when it was added: said as for one that never had it.
    if (m_search_status == -45 && answers.refusalMeansNone) {
        m_keepsNoRecords = device.devname();
        m_keepsNoRecordsKey = answers.noneKey;
        return;
    }
    // A failed search delivers no list: nothing to wait for.
    if (m_search_status < 0) return;
    // Until the main thread has taken what the call handed over (the completion, queued after
    // it, sees the same).
    std::unique_lock<std::mutex> l(g_listMutex);
    g_listArrived.wait_for(l, std::chrono::duration<double>(kListWaitSteps * kListWaitStep),
                           [this, window] { return m_listSettled >= window; });
}

void PlayBackViewController::searchCompleted() {
    m_searching = false;
    m_listWindow = 0;
    m_hud.reset();
    if (appearance() == Appearance::Disappeared || appearance() == Appearance::Disappearing) stopListening();
    if (m_keepsNoRecords) {
        const std::string key = m_keepsNoRecordsKey.empty() ? "playback_cameraKeepsNone" : m_keepsNoRecordsKey;
        showAlert(rt::StringTable::main().format(key, {*m_keepsNoRecords}));
        m_keepsNoRecords.reset();
    } else if (m_search_status < 0) {
        showAlert(rt::localizedString("alertMsg9"));
    } else if (m_isRevFile) {
        m_dirInfoArray = std::move(m_arrivedFiles);
        m_arrivedFiles.clear();
        m_tableArray.clear();
        m_rowDetails.clear();
        for (const auto& f : m_dirInfoArray) {
            m_tableArray.push_back(rowText(f));
            m_rowDetails.push_back(rowDetail(f, m_devCart.chnNum()));
        }
        reloadRows();
        if (m_lbEmpty) m_lbEmpty->setHidden(!m_tableArray.empty());
    } else {
        showAlert(rt::localizedString("alertMsg25"));
    }
}

void PlayBackViewController::clearRows() {
    m_tableArray.clear();
    m_rowDetails.clear();
    if (m_lbEmpty) m_lbEmpty->setHidden(true);
    reloadRows();
}

void PlayBackViewController::reloadRows() {
    if (auto table = m_resultTable.lock()) table->reloadData();
}

std::string PlayBackViewController::rowText(const DirInfo& info) {
    return info.startTime().text() + " - " + info.endTime().text();
}

std::string PlayBackViewController::rowDetail(const DirInfo& info, int channel) {
    std::string text;
    if (channel > 0) text = rt::StringTable::main().format("chn%i", {channel});
    const long total = std::max(0, filepos::fileLength(info));
    char length[32];
    if (total >= 3600)
        std::snprintf(length, sizeof length, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(length, sizeof length, "%ld:%02ld", total / 60, total % 60);
    if (!text.empty()) text += " \u00b7 ";
    return text + length;
}

int PlayBackViewController::numberOfRows(TableView&, int) { return int(m_tableArray.size()); }

std::shared_ptr<TableViewCell> PlayBackViewController::cellForRow(TableView& table, IndexPath ip) {
    auto cell = table.dequeueReusableCell("tableviewcell");
    if (!cell) cell = ui::make<TableViewCell>(CellStyle::Subtitle, "tableviewcell");
    const size_t row = size_t(ip.row);
    cell->textLabel().setFont(boldSystemFont(13));
    cell->textLabel().setTextAlignment(TextAlignment::Center);
    cell->textLabel().setText(row < m_tableArray.size() ? m_tableArray[row] : "");
    if (ui::Label* detail = cell->detailTextLabel()) {
        detail->setFont(systemFont(11));
        detail->setTextAlignment(TextAlignment::Center);
        detail->setText(row < m_rowDetails.size() ? m_rowDetails[row] : "");
    }
    return cell;
}

void PlayBackViewController::didSelectRow(TableView& table, IndexPath ip) {
    table.deselectRow(ip, true);
    if (ip.row < 0 || size_t(ip.row) >= m_dirInfoArray.size()) return;
    // The cart of the last search, whatever the form shows now.
    if (on_openFile) on_openFile({m_devCart.copy()}, m_dirInfoArray, ip.row);
}
