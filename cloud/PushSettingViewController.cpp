/*
 * Downloads this phone's push settings on each appearance, shows them, lets the user edit both
 * switches and the do-not-disturb window, and uploads them on save. Each request runs through
 * account::runWithProgress as a work closure and a completion. The work closure writes into a
 * shared result, and the completion reads it back through a weak controller. m_busy keeps the
 * requests from overlapping, and m_loaded holds save back until a download has filled the fields.
 */
#include "cloud/PushSettingViewController.h"

#include "base/DeviceCatalogue.h"
#include "base/stores/StoreLocks.h"
#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/Account.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Toast.h"

#include <chrono>

namespace {

// Built once on first use. The picker, the parsing of stored times and the formatting of picked
// ones all share it.
const rt::DateFormatter& pushTimeFormat() {
    static const rt::DateFormatter format("HH:mm:ss");
    return format;
}

// A time the service left out shows and travels as midnight.
const char* kNoTime = "00:00:00";

// Holds the download's outputs: the work closure writes them and the completion reads them. The
// shared pointer keeps the record alive across both.
struct Download {
    int result = 0;
    WebRESTData::Text start, end;
    bool isPush = false, isDisturb = false;
};

} // namespace

// The outlet and action names are those of the layout resource, and each action forwards to the
// member of the same name.
PushSettingViewController::PushSettingViewController(std::shared_ptr<cloud::Account> account)
    : ui::ViewController("PushSettingViewController"), m_account(std::move(account)) {
    outlet("lbAlarmPush", &m_lbAlarmPush);
    outlet("swAlarmPush", &m_swAlarmPush);
    outlet("lbDisturb", &m_lbDisturb);
    outlet("swDisturb", &m_swDisturb);
    outlet("timeView", &m_timeView);
    outlet("lbStartTimeText", &m_lbStartTimeText);
    outlet("lbEndTimeText", &m_lbEndTimeText);
    outlet("lbStartTime", &m_lbStartTime);
    outlet("lbEndTime", &m_lbEndTime);
    outlet("pickerView", &m_pickerView);
    outlet("dataPicker", &m_dataPicker);
    action("switchPushAction:", [this](ui::View&) { switchPushAction(); });
    action("switchDisturbAction:", [this](ui::View&) { switchDisturbAction(); });
    action("chooseStartTime:", [this](ui::View&) { chooseStartTime(); });
    action("chooseEndTime:", [this](ui::View&) { chooseEndTime(); });
    action("btnHidePickerAction:", [this](ui::View&) { btnHidePickerAction(); });
    action("datePickerAction:", [this](ui::View&) { datePickerAction(); });
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
}

void PushSettingViewController::viewDidLoad() {
    setTitle(rt::localizedString("alarmPush_pushSetting"));
    account::setBackAndSaveButtons(*this, &PushSettingViewController::back, &PushSettingViewController::sure);
    if (m_lbAlarmPush) m_lbAlarmPush->setText(rt::localizedString("alarmPush"));
    if (m_lbDisturb) m_lbDisturb->setText(rt::localizedString("alarmPush_setting_disturb"));
    if (m_lbStartTimeText) m_lbStartTimeText->setText(rt::localizedString("startDate"));
    if (m_lbEndTimeText) m_lbEndTimeText->setText(rt::localizedString("endDate"));
    if (m_dataPicker) m_dataPicker->setMode(ui::DatePicker::Mode::Time);
    if (m_pickerView) m_pickerView->setHidden(true);
}

void PushSettingViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Runs on every appearance, so coming back from another screen fetches again. A download that
    // is still running is not restarted.
    downloadPushConfig();
}

ui::View& PushSettingViewController::overlayHost() {
    // Inside a navigation stack the overlay goes on the navigation controller's whole view rather
    // than on this screen's view alone.
    if (auto* nav = navigationController()) return *nav->view();
    return *view();
}

bool PushSettingViewController::isShown() {
    auto* nav = navigationController();
    return nav && nav->topViewController() == this;
}

bool PushSettingViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
    return true;
}

void PushSettingViewController::showTimes() {
    if (m_lbStartTime) m_lbStartTime->setText(m_startTime.value_or(""));
    if (m_lbEndTime) m_lbEndTime->setText(m_endTime.value_or(""));
}

void PushSettingViewController::downloadPushConfig() {
    // A second call while a request is running is ignored.
    if (m_busy) return;
    m_busy = true;
    auto result = std::make_shared<Download>();
    std::weak_ptr<ViewController> weak = weak_from_this();
    account::runWithProgress(
        overlayHost(), "alarmPush_setting_downloading", false,
        [account = m_account, result] {
            // The API token and device token come from the catalogue's stored app info. The four
            // outputs are filled through pointers into the shared result.
            const auto catalogue = cloud::catalogueOf(account);
            const AppInfo info = catalogue->appInfo();
            result->result = account->rest().downloadPushConfigWithToken(catalogue->apiToken(info), info.device_token,
                                                                         &result->start, &result->end,
                                                                         &result->isPush, &result->isDisturb);
        },
        [weak, result] {
            auto self = std::static_pointer_cast<PushSettingViewController>(weak.lock());
            if (!self) return;
            // Cleared before any outcome is handled, so a failed download can be tried again on
            // the next appearance.
            self->m_busy = false;
            if (result->result != 0) {
                // The user has gone back meanwhile: the answer concerns a screen no longer shown.
                if (!self->isShown()) return;
                std::string key = "alarmPush_setting_downloadErr";
                // Without cloud service that message wins. Results -1 and -2 get webacc_alertMsg8,
                // and any other nonzero result gets the generic download error.
                if (!account::hasCloudService()) key = "webacc_noService";
                else if (result->result == -1 || result->result == -2) key = "webacc_alertMsg8";
                // The screen has nothing to show: leaving it is the only way on.
                account::showAlert(key, [weak] {
                    if (auto s = std::static_pointer_cast<PushSettingViewController>(weak.lock())) s->back();
                });
                return;
            }
            const auto now = std::chrono::system_clock::now();
            self->m_isPush = result->isPush;
            self->m_isDisturb = result->isDisturb;
            // A missing time, or one the conversion cannot read, falls back to kNoTime, so both
            // ends are set after every successful download.
            self->m_startTime = account::utcTimeToLocal(result->start.value_or(kNoTime), now).value_or(kNoTime);
            self->m_endTime = account::utcTimeToLocal(result->end.value_or(kNoTime), now).value_or(kNoTime);
            if (self->m_swAlarmPush) self->m_swAlarmPush->setOn(self->m_isPush);
            if (self->m_swDisturb) self->m_swDisturb->setOn(self->m_isDisturb);
            // The window's times stay visible only while do-not-disturb is on.
            if (self->m_timeView) self->m_timeView->setHidden(!self->m_isDisturb);
            self->showTimes();
            // Set last, so save can upload from here on.
            self->m_loaded = true;
        });
}

void PushSettingViewController::switchPushAction() { m_isPush = m_swAlarmPush->isOn(); }

void PushSettingViewController::switchDisturbAction() {
    m_isDisturb = m_swDisturb->isOn();
    if (m_timeView) m_timeView->setHidden(!m_isDisturb);
    showTimes();
    // Turning do-not-disturb off also closes a picker left open.
    if (m_pickerView) m_pickerView->setHidden(true);
}

void PushSettingViewController::chooseStartTime() {
    if (m_pickerView) m_pickerView->setHidden(false);
    m_isStartTime = true;
    // The picker moves to the start's current value, or to midnight when unset. A value that does
    // not parse leaves the picker where it was.
    if (auto d = pushTimeFormat().parse(m_startTime.value_or(kNoTime)); d && m_dataPicker) m_dataPicker->setDate(*d, true);
}

void PushSettingViewController::chooseEndTime() {
    if (m_pickerView) m_pickerView->setHidden(false);
    m_isStartTime = false;
    if (auto d = pushTimeFormat().parse(m_endTime.value_or(kNoTime)); d && m_dataPicker) m_dataPicker->setDate(*d, true);
}

void PushSettingViewController::btnHidePickerAction() {
    if (m_pickerView) m_pickerView->setHidden(true);
}

void PushSettingViewController::datePickerAction() {
    if (!m_dataPicker) return;
    // The strings are compared directly, because zero-padded "HH:mm:ss" sorts in the same order as
    // the times it stands for.
    std::string text = pushTimeFormat().format(m_dataPicker->date());
    // Replaces the picked text with the other end, moves the picker back there and explains why in
    // a 2 s toast.
    auto snapBack = [&](const std::string& to, const char* messageKey) {
        text = to;
        if (auto d = pushTimeFormat().parse(to)) m_dataPicker->setDate(*d, true);
        ui::Toast::show(*view(), rt::localizedString(messageKey), 2, "bottom");
    };
    if (m_isStartTime) {
        const std::string end = m_endTime.value_or(kNoTime);
        // A start later than the end is pulled back to the end: with an end of 08:00:00, picking
        // 09:30:00 stores 08:00:00 as the start. Equal ends are accepted.
        if (text > end) snapBack(end, "alarmPush_startTimeError");
        m_startTime = text;
    } else {
        const std::string start = m_startTime.value_or(kNoTime);
        // In the same way, an end earlier than the start becomes the start.
        if (text < start) snapBack(start, "alarmPush_endTimeError");
        m_endTime = text;
    }
    showTimes();
}

void PushSettingViewController::sure() {
    // Nothing is sent while a request is running or before a download has filled the screen.
    if (m_busy || !m_loaded) return;
    updatePushConfig();
}

void PushSettingViewController::updatePushConfig() {
    m_busy = true;
    const auto now = std::chrono::system_clock::now();
    // The local times stay as they are on the screen; only the request carries UTC.
    const std::string start = account::localTimeToUTC(m_startTime.value_or(kNoTime), now).value_or(kNoTime);
    const std::string end = account::localTimeToUTC(m_endTime.value_or(kNoTime), now).value_or(kNoTime);
    // Everything the work closure needs is copied out first, so it never reads the controller.
    const bool isPush = m_isPush, isDisturb = m_isDisturb;
    auto result = std::make_shared<int>(0);
    std::weak_ptr<ViewController> weak = weak_from_this();
    account::runWithProgress(
        overlayHost(), "alarmPush_setting_saveing", false,
        [account = m_account, result, start, end, isPush, isDisturb] {
            const auto catalogue = cloud::catalogueOf(account);
            const AppInfo info = catalogue->appInfo();
            *result = account->rest().updatePushConfigWithToken(catalogue->apiToken(info), info.device_token, start, end,
                                                               isPush, isDisturb);
        },
        [weak, result] {
            auto self = std::static_pointer_cast<PushSettingViewController>(weak.lock());
            // The outcome is reported even when the screen is gone; only the busy flag and the
            // back step need the controller.
            if (self) self->m_busy = false;
            if (*result == 0) {
                account::showNotice("alarmPush_setting_saveSucc");
            } else if (!account::hasCloudService()) {
                account::showAlert("webacc_noService");
            } else if (*result == -1 || *result == -2) {
                account::showAlert("webacc_alertMsg8", [weak] {
                    if (auto s = std::static_pointer_cast<PushSettingViewController>(weak.lock())) s->back();
                });
            } else {
                account::showAlert("alarmPush_setting_saveErr");
            }
        });
}
