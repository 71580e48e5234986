// The push settings of this phone on the cloud service (layout resource
// "PushSettingViewController"): alarm pushes on or off and a daily do-not-disturb window. Each
// appearance downloads the settings; save uploads them. Times are shown and picked in local time
// and travel in UTC "HH:mm:ss", converted with the zone's offset of the current day. Portrait
// only; pushed by the account panel and the event centre's settings button
// (ui::make<PushSettingViewController>(account), bottom bar hidden); the requests go to the
// account's service.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace cloud {
class Account;
}

class PushSettingViewController : public ui::ViewController {
public:
    void switchPushAction();
    void switchDisturbAction();
    void chooseStartTime();
    void chooseEndTime();
    void btnHidePickerAction();
    void datePickerAction();
    bool back();
    // Save: uploads the settings.
    void sure();

    // The window's ends in local time ("HH:mm:ss"), the two flags, and which end the picker edits.
    const std::optional<std::string>& startTime() const { return m_startTime; }
    const std::optional<std::string>& endTime() const { return m_endTime; }
    bool isPush() const { return m_isPush; }
    bool isDisturb() const { return m_isDisturb; }
    ui::DatePicker* dataPicker() const { return m_dataPicker.get(); }
    // Whether a download has filled the screen (the save button does nothing before).
    bool isLoaded() const { return m_loaded; }

protected:
    explicit PushSettingViewController(std::shared_ptr<cloud::Account> account);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void downloadPushConfig();
    void updatePushConfig();
    ui::View& overlayHost();
    // Still the top screen of its navigation stack (the user has not gone back).
    bool isShown();
    void showTimes();

    std::shared_ptr<cloud::Account> m_account;
    std::optional<std::string> m_startTime, m_endTime;
    bool m_isPush = false;
    bool m_isDisturb = false;
    bool m_isStartTime = true;
    bool m_loaded = false;
    bool m_busy = false;
    std::shared_ptr<ui::Label> m_lbAlarmPush, m_lbDisturb, m_lbStartTimeText, m_lbEndTimeText, m_lbStartTime,
        m_lbEndTime;
    std::shared_ptr<ui::Switch> m_swAlarmPush, m_swDisturb;
    std::shared_ptr<ui::View> m_timeView, m_pickerView;
    std::shared_ptr<ui::DatePicker> m_dataPicker;
};
