// The settings of one device, read from and written to the device itself: audio per channel,
// mobile push, cloud storage of four alarm kinds per channel, and the device clock. Each
// appearance reads the configuration (five queries); Save writes the three parts back. Nothing is
// stored locally. Portrait only; made through ScreenDirectory::deviceSettings for a logged-in
// device (ui::make<DeviceSettingViewController>(facade, events), then setDevInfo).
//
// Every wait ends: a query or update that fails or is not answered within the facade's time-out
// shows a failure text. Save does nothing until a read has succeeded, so a failed read never
// writes zeros back. Answers are taken only for this screen's device, and only while it is shown.
#pragma once

#include "base/FacadeEvents.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/HorizontalPickerCell.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// A row with a title and a switch.
class SettingSwitchCell : public ui::TableViewCell {
public:
    std::string className() const override { return "SettingSwitchCell"; }
    std::shared_ptr<ui::Label> label;
    std::shared_ptr<ui::Switch> switch1;
    // Notification (optional): the switch was flipped, with its new state.
    std::function<void(SettingSwitchCell&, bool on)> on_switch;

protected:
    SettingSwitchCell();
};

// An alarm kind's row: its title, a switch and the switch's caption.
class Setting_AlarmCell : public ui::TableViewCell {
public:
    std::string className() const override { return "Setting_AlarmCell"; }
    std::shared_ptr<ui::Label> alarmTitle;
    std::shared_ptr<ui::Switch> switch1;
    std::shared_ptr<ui::Label> label1;
    // Notification (optional): the switch was flipped, with its new state.
    std::function<void(Setting_AlarmCell&, bool on)> on_switch;

protected:
    Setting_AlarmCell();
};

class DeviceSettingViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::HorizontalPickerDataSource {
public:
    // The per-channel arrays hold this many channels; larger devices show the first ones.
    static constexpr int kMaxChannels = kConfigMaxChannels;
    enum Section { kEncoding = 0, kNetwork = 1, kAlarm = 2, kSystem = 3 };

    void setDevInfo(const DeviceInfo& info) { m_devInfo = info; }
    const DeviceInfo& devInfo() const { return m_devInfo; }

    void back();
    // Save: writes audio, push and cloud storage; does nothing before a successful read.
    void sure();
    // Sends the phone's current local time as the device clock.
    void updateDeviceDate();
    // The year as the device takes it: one signed byte, years since 2000 (2000 to 2127).
    static int yearByte(int year);

    // Picks the channel (0-based) shown in the encoding or alarm section.
    void pickChannel(int section, int index);
    int channelOf(int section) const;
    // The switch rows' handlers (encoding audio, push, and the alarm rows 1 to 4).
    void setAudio(bool on);
    void setMobilePush(bool on);
    void setAlarm(int row, bool on);

    // State, for tests and the table.
    bool isLoaded() const { return m_loaded; }
    bool isBusy() const { return m_busy; }
    int devID() const { return m_devID; }
    int channelCount() const { return m_channelCount; }
    int audioInCaps() const { return m_audioInCaps; }
    bool externAlarmAbility() const { return m_externAlarmAbility; }
    bool mobilePushAbility() const { return m_mobilePushAbility; }
    bool mobilePushEnable() const { return m_mobilePushEnable; }
    const DeviceBaseConfig& config() const { return m_config; }
    const CloudStorageConfig& cloudStorageConfig() const { return m_cloudStorageConfig; }
    ui::TableView* tableView() const { return m_tableView.get(); }
    // Fetches finished so far (successful or not), and uploads.
    int fetchesDone() const { return m_fetchesDone; }
    int uploadsDone() const { return m_uploadsDone; }

    // ---- The table's questions ----
    int numberOfSections(ui::TableView&) override { return 4; }
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> titleForHeader(ui::TableView&, int section) override;
    bool canEditRow(ui::TableView&, ui::IndexPath) override { return false; }
    double heightForRow(ui::TableView&, ui::IndexPath) override { return 50; }
    // ---- The channel pickers' questions ----
    int numberOfItems(ui::HorizontalPickerCell& cell) override;
    std::string titleForItem(ui::HorizontalPickerCell& cell, int index) override;

    ~DeviceSettingViewController() override;

protected:
    DeviceSettingViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    struct Fetch;
    void getLocalSettingFromDevice();
    void fetchFinished(const std::shared_ptr<Fetch>& fetch, int attempt);
    void uploadLocalSettingToDevice();
    void onConfigAnswer(const base::ConfigAnswer& answer);
    void showOverlay(const std::string& key);
    void hideOverlay();
    void applySaveButton();
    void reloadEncodingRows();
    void reloadAlarmRows();

    qxkry* m_sdk = nullptr;
    std::shared_ptr<base::FacadeEvents> m_events;
    std::shared_ptr<base::FacadeEvents::Subscription> m_subscription;
    DeviceInfo m_devInfo;
    int m_devID = -100;
    int m_channelCount = 0;
    std::map<int, int> m_settingsStorage{{kEncoding, 0}, {kAlarm, 0}};

    // What the device answered (main thread).
    enum Received { kAudioInCaps, kExternAlarm, kPushAbility, kBaseConfig, kPushEnable, kCloudConfig, kReceivedCount };
    bool m_received[kReceivedCount] = {};
    int m_audioInCaps = 0;
    bool m_externAlarmAbility = false;
    bool m_mobilePushAbility = false;
    DeviceBaseConfig m_config{};
    bool m_mobilePushEnable = false;
    CloudStorageConfig m_cloudStorageConfig{};

    bool m_loaded = false;
    bool m_busy = false;
    int m_generation = 0;
    int m_fetchesDone = 0;
    int m_uploadsDone = 0;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::View> m_overlay;
    std::shared_ptr<ui::Button> m_saveButton;
};
