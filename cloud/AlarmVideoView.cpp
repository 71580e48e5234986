/*
 * Plays the recording of one pushed alarm, taking the serial, channel and time from the
 * notification. A background task connects the device, searches for files within ten seconds of
 * the alarm, waits for the list and requests the first file. The record list and the pictures
 * arrive through a FacadeEvents subscription and are handed to the worker under m_mutex and
 * m_resultArrived. m_isCanChange holds the Ignore button while an attempt runs. releaseDevice ends
 * playback and removes any device this view made.
 */
#include "cloud/AlarmVideoView.h"

#include "base/DeviceCatalogue.h"
#include "cloud/EventCenterText.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "base/StatusKeyTable.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>
#include <ctime>

// -30 is also shown when no list arrives in time or the list is empty.
std::optional<std::string> AlarmVideoView::statusKey(Step step, int code) {
    // The one-picture screens' table, plus the recorder's "no recording" answer to a file request.
    switch (step) {
    case Step::Login: return StatusKeyTable::singleKey(StatusStep::Login, code);
    case Step::SubLink: return StatusKeyTable::singleKey(StatusStep::SubConnect, code);
    case Step::File:
        if (code == -30) return "chnNoVideo";
        return StatusKeyTable::singleKey(StatusStep::Request, code);
    }
    return std::nullopt;
}

// Outlets and the action are registered before the layout loads, so loading fills them.
AlarmVideoView::AlarmVideoView(std::shared_ptr<base::DeviceSessions> sessions, std::shared_ptr<base::FacadeEvents> events,
                               std::shared_ptr<base::DeviceCatalogue> catalogue)
    : m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()), m_qxkry(sessions ? sessions->facade() : nullptr), m_sessions(std::move(sessions)), m_facadeEvents(std::move(events)) {
    outlet("playImageView", &m_playImageView);
    outlet("activity", &m_activity);
    outlet("lbStatus", &m_lbStatus);
    outlet("lbAlarmTitle", &m_lbAlarmTitle);
    outlet("lbAlarmDetail", &m_lbAlarmDetail);
    outlet("btnIgnore", &m_btnIgnore);
    action("btnIgnoreAction:", [this](ui::View&) { btnIgnoreAction(); });
    auto loaded = ui::Layout::load("AlarmVideoView", this);
    m_layoutError = loaded.error;
    m_root = loaded.object(0);
    // If the layout or any outlet is missing, every view is replaced by a blank one so later calls
    // always have a view; m_layoutError keeps the reason.
    if (!m_root || !m_playImageView || !m_activity || !m_lbStatus || !m_lbAlarmTitle || !m_lbAlarmDetail ||
        !m_btnIgnore) {
        if (m_layoutError.empty()) m_layoutError = "AlarmVideoView: views missing";
        m_root = ui::make<ui::View>();
        m_playImageView = ui::make<ui::ImageView>();
        m_activity = ui::make<ui::ActivityIndicator>();
        m_lbStatus = ui::make<ui::Label>();
        m_lbAlarmTitle = ui::make<ui::Label>();
        m_lbAlarmDetail = ui::make<ui::Label>();
        m_btnIgnore = ui::make<ui::Button>();
    }
    setFrame(m_root->frame());
    addSubview(m_root);
}

// The last reference goes on the main thread (the background work releases its captures there).
AlarmVideoView::~AlarmVideoView() { stopListening(); }

void AlarmVideoView::layoutSubviews() {
    ui::View::layoutSubviews();
    m_root->setFrame(bounds());
}

void AlarmVideoView::stopListening() {
    if (m_events) m_events->cancel();
    m_events.reset();
}

void AlarmVideoView::initAlarmVideoView(std::function<void()> onFinish, const nlohmann::json& userInfo) {
    m_lbAlarmTitle->setText(rt::localizedString("alarmPush_videotitle"));
    m_btnIgnore->setTitle(rt::localizedString("alarmPush_back"));
    on_finish = std::move(onFinish);
    m_userInfo = userInfo;
    std::string serial;
    // alarmdata is JSON text nested inside the notification. If it cannot be read, the serial
    // stays empty and the channel and date keep their values.
    if (userInfo.is_object() && userInfo.contains("alarmdata") && userInfo["alarmdata"].is_string()) {
        auto data = nlohmann::json::parse(userInfo["alarmdata"].get<std::string>(), nullptr, false);
        if (data.is_object()) {
            if (data.contains("devicesn") && data["devicesn"].is_string()) serial = data["devicesn"].get<std::string>();
            if (data.contains("VideoChannel")) {
                const auto& c = data["VideoChannel"];
                // The channel may be a number or a numeric text; either is clamped to 0..64.
                if (c.is_number_integer()) m_chnNum = int(std::clamp<int64_t>(c.get<int64_t>(), 0, 64));
                else if (c.is_string()) m_chnNum = std::clamp(kry::intValue(c.get<std::string>()), 0, 64);
            }
            if (data.contains("time") && data["time"].is_string())
                m_alarmDate = rt::DateFormatter("yyyy-MM-dd HH:mm:ss").parse(data["time"].get<std::string>());
        }
    }
    m_devInfo.setUuid(serial);
    // The record list and the pictures come through the adapter; the device is named once known.
    if (m_facadeEvents && !m_events) {
        std::weak_ptr<ui::View> weak = weak_from_this();
        base::FacadeEvents::Handlers h;
        h.onRecordList = [weak](const base::RecordList& list) {
            if (auto self = std::static_pointer_cast<AlarmVideoView>(weak.lock())) self->recordListArrived(list);
        };
        h.onPlaybackPicture = [weak](const base::PlaybackPicture& p) {
            if (auto self = std::static_pointer_cast<AlarmVideoView>(weak.lock())) self->pictureArrived(p);
        };
        m_events = m_facadeEvents->subscribe(base::Interest{}, std::move(h));
    }
    runRequestVideoThread();
}

void AlarmVideoView::showAlarmDetailInfo(const std::string& text) { m_lbAlarmDetail->setText(text); }

void AlarmVideoView::showStatus(Step step, int code) {
    // Codes of 0 and above change nothing.
    if (code >= 0) return;
    m_activity->stopAnimating();
    m_activity->setHidden(true);
    // A code with no key stops the spinner but leaves the previous status text.
    if (auto key = statusKey(step, code)) {
        m_lbStatus->setHidden(false);
        m_lbStatus->setText(rt::localizedString(*key));
    }
}

void AlarmVideoView::releaseDevice() {
    // Runs once per attempt; runRequestVideoThread clears the flag before it starts again.
    if (m_deviceReleased.exchange(true)) return;
    int id = m_devID.load();
    if (id < 0 || !m_qxkry) return;
    // Playback stops only if m_playing was set, and clearing the flag makes it stop only once.
    if (m_playing.exchange(false)) m_qxkry->playback_stopVideoFile_devID(id, m_chnNum);
    // A device of the program's stays as the session service keeps it.
    if (!m_createdDevice.load()) return;
    // For a device this view created: sub link off, then logout, then delete.
    m_qxkry->devmanager_disconnectSubFromDevice_devID(id);
    m_qxkry->devmanager_logoutFromDevice_devID(id);
    m_qxkry->devmanager_deleteDevice_devID(id);
}

void AlarmVideoView::runRequestVideoThread() {
    {
        // Clearing the flag under the lock keeps a list from an earlier attempt from satisfying
        // this attempt's wait.
        std::lock_guard lock(m_mutex);
        m_isRevFile = false;
        m_array.clear();
    }
    // Holds the Ignore button; each path out of this attempt sets it back to true.
    m_isCanChange = false;
    m_deviceReleased = false;
    m_activity->setHidden(false);
    m_activity->startAnimating();
    m_lbStatus->setHidden(false);
    m_lbStatus->setText(rt::localizedString("connecting"));
    if (!m_sessions || !m_qxkry) {
        // Without a session service or facade nothing can connect, so -12 goes through the login
        // table.
        showStatus(Step::Login, -12);
        m_isCanChange = true;
        return;
    }

    // The task holds a strong pointer, so the view lives until the task ends.
    auto self = std::static_pointer_cast<AlarmVideoView>(shared_from_this());
    eventcentre::runInBackground([self] {
        // dispatch_sync makes the worker wait for the main thread, which is why these lambdas may
        // capture the worker's locals by reference.
        auto onMain = [&](std::function<void()> fn) { rt::dispatch_sync(rt::mainQueue(), std::move(fn)); };
        auto fail = [&] {
            self->releaseDevice();
            self->m_isCanChange = true;
        };
        DeviceInfo stored = self->m_catalogue->deviceByUuid(base::DeviceListKind::Local, self->m_devInfo.uuid());
        if (!stored.uuid().empty()) self->m_devInfo = stored;
        // The program's device when it has one; else one made for this view alone.
        int id = stored.uuid().empty() ? 0 : self->m_qxkry->devmanager_get_devID_fromDeviceInfo(self->m_devInfo);
        if (id <= 0) {
            id = self->m_qxkry->devmanager_createDevice_deviceInfo(self->m_devInfo);
            self->m_createdDevice = true;
        }
        self->m_devID = id;
        // Only this device's answers from now on, before anything is asked of it.
        onMain([&] {
            // Set before the session and the file search, so answers about other devices are
            // filtered out; the arrival handlers also check the id.
            if (self->m_events) self->m_events->setInterest(base::Interest{}.device(id));
        });
        // With no alarm date the time is 0, and the search window becomes -10 to 10.
        time_t alarm = self->m_alarmDate ? std::chrono::system_clock::to_time_t(*self->m_alarmDate) : 0;

        base::DeviceSessions::Request request;
        request.devID = id;
        request.list = base::DeviceListKind::Local;
        request.preConnect = false;
        request.auxiliaryRequired = true; // the file streams over it
        // Read by the session service; it turns true once Ignore has been pressed.
        request.leaving = [self] { return self->m_closing.load(); };
        request.onStep = [&](base::SessionStep step, int code) {
            const Step shown = step == base::SessionStep::Login ? Step::Login : Step::SubLink;
            onMain([&] { self->showStatus(shown, code); });
        };
        const auto outcome = self->m_sessions->bringUp(request);
        if (!outcome.up()) return fail();
        // Searches ten seconds either side of the alarm; the list arrives later through
        // recordListArrived.
        int r = self->m_qxkry->playback_searchDownloadVideoFile_devID(id, self->m_chnNum, alarm - 10, alarm + 10);
        onMain([&] { self->showStatus(Step::File, r); });
        if (r < 0) return fail();

        std::vector<DirInfo> files;
        {
            std::unique_lock lock(self->m_mutex);
            // Waits up to kResultWait for recordListArrived to set m_isRevFile. A time-out is
            // shown as no recording, and the device stays until Ignore releases it.
            if (!self->m_resultArrived.wait_for(lock, kResultWait, [&] { return self->m_isRevFile; })) {
                lock.unlock();
                onMain([&] { self->showStatus(Step::File, -30); });
                self->m_isCanChange = true;
                return;
            }
            files = self->m_array;
        }
        if (files.empty()) {
            onMain([&] { self->showStatus(Step::File, -30); });
            self->m_isCanChange = true;
            return;
        }
        // Set before the request, so a release from Ignore during the request stops playback.
        self->m_playing = true;
        r = self->m_qxkry->playback_requestVideoFile_devID(id, self->m_chnNum, files.front());
        self->m_playResult = r;
        onMain([&] { self->showStatus(Step::File, r); });
        // Only a result of 1 or more counts as playing; 0 fails too.
        if (r < 1) {
            self->m_playing = false;
            self->releaseDevice();
        } else {
            onMain([&] {
                self->m_activity->stopAnimating();
                self->m_activity->setHidden(true);
                self->m_lbStatus->setHidden(true);
                self->m_lbStatus->setText("");
            });
        }
        self->m_isCanChange = true;
    });
}

void AlarmVideoView::btnIgnoreAction() {
    // While an attempt runs, only an alert is shown and the view stays.
    if (!m_isCanChange) {
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg1"),
                            rt::localizedString("alertOK"))
            ->show();
        return;
    }
    m_closing = true;
    stopListening();
    auto self = std::static_pointer_cast<AlarmVideoView>(shared_from_this());
    // Releasing calls into the device, so it runs in the background; the task's pointer keeps the
    // view alive until it ends.
    eventcentre::runInBackground([self] { self->releaseDevice(); });
    if (on_finish) on_finish();
    removeFromSuperview();
}

void AlarmVideoView::pictureArrived(const base::PlaybackPicture& p) {
    // Pictures of other devices and empty pictures are dropped; m_framesShown counts the rest.
    if (p.devID != m_devID.load() || p.picture.empty()) return;
    m_playImageView->setImage(ui::Image(p.picture));
    ++m_framesShown;
}

void AlarmVideoView::recordListArrived(const base::RecordList& list) {
    if (list.devID != m_devID.load()) return;
    std::lock_guard lock(m_mutex);
    m_array = list.files;
    m_isRevFile = true;
    // Wakes the worker's wait, whose predicate reads m_isRevFile under the same lock.
    m_resultArrived.notify_all();
}
