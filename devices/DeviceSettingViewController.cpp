/*
 * Shows and edits one device's settings in a grouped table: per-channel audio, mobile push,
 * per-channel alarm switches, and a row that sends the phone's time. On each appearance it
 * subscribes to that device's config answers and runs five queries plus a channel-count read in
 * parallel on global queues. Answers land in member copies through onConfigAnswer, and
 * fetchFinished waits briefly for every answer kind before enabling Save. The switches change only
 * the member copies; Save writes the capture, push and cloud-storage configs back in parallel and
 * reports one result. A generation counter, raised on each fetch and on leaving, makes late
 * completions of an older fetch or upload do nothing.
 */
#include "devices/DeviceSettingViewController.h"

#include "base/BackButton.h"
#include "cloud/AccountUi.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/DispatchGroup.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ProgressOverlay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>

using namespace ui;

namespace {

// How long answers that the device sent may take to reach the main thread after their queries
// returned (they are queued there before the queries return, so normally none).
constexpr int kAnswerPolls = 20;
// 20 polls of 100 ms: at most about 2 seconds of waiting after the queries have returned.
constexpr auto kAnswerPoll = std::chrono::milliseconds(100);

// The alarm rows 1 to 4 of the alarm section: their title keys and arrays.
int8_t* alarmArray(CloudStorageConfig& c, int row) {
    switch (row) {
    case 1: return c.bLACloud;
    case 2: return c.bMDCloud;
    case 3: return c.bVLCloud;
    case 4: return c.bVMCloud;
    // Row 0 is the channel picker: no array, so its switch data reads as off and setAlarm ignores
    // it.
    default: return nullptr;
    }
}
const char* alarmTitleKey(int row) {
    switch (row) {
    case 1: return "alarm_local";
    case 2: return "alarm_metion";
    case 3: return "alarm_lost";
    case 4: return "alarm_blind";
    // Any other row gets an empty key.
    default: return "";
    }
}

// A 48 by 30 bar button with a 12-point bold white title, greyed while disabled.
std::shared_ptr<Button> barButton(const char* image, const char* titleKey, const char* label) {
    auto button = ui::make<Button>(Rect{0, 0, 48, 30});
    Image bg = Image::named(image);
    // The background is set only when the named image loads.
    if (bg) button->setBackgroundImage(bg);
    button->setTitle(rt::localizedString(titleKey));
    button->setTitleFont(Font{"Helvetica", 12, true});
    button->setTitleColor(Color::white());
    button->setTitleColor(Color{0.8, 0.8, 0.8, 1}, kStateDisabled);
    button->setAccessibilityLabel(label);
    return button;
}

}  // namespace

// ---- Cells ----

SettingSwitchCell::SettingSwitchCell() : TableViewCell(CellStyle::Default, "SettingSwitchCell") {
    setSelectionStyle(CellSelectionStyle::None);
    label = ui::make<Label>(Rect{15, 14, 200, 22});
    label->setFont(systemFont(16));
    switch1 = ui::make<Switch>(Rect{244, 10, 51, 31});
    // Forwards the new state to on_switch, which cellForRow sets anew each time the cell is
    // configured, so a reused cell acts for its current row.
    switch1->addTarget([this](Control&) {
        if (on_switch) on_switch(*this, switch1->isOn());
    }, kValueChanged);
    contentView().addSubview(label);
    contentView().addSubview(switch1);
}

// Title on the left, a right-aligned grey label in the middle and the switch on the right, as in
// the switch cell.
Setting_AlarmCell::Setting_AlarmCell() : TableViewCell(CellStyle::Default, "Setting_AlarmCell") {
    setSelectionStyle(CellSelectionStyle::None);
    alarmTitle = ui::make<Label>(Rect{15, 14, 140, 22});
    alarmTitle->setFont(systemFont(16));
    label1 = ui::make<Label>(Rect{150, 14, 88, 22});
    label1->setFont(systemFont(13));
    label1->setTextAlignment(TextAlignment::Right);
    label1->setTextColor(Color{0.45, 0.47, 0.5, 1});
    switch1 = ui::make<Switch>(Rect{244, 10, 51, 31});
    switch1->addTarget([this](Control&) {
        if (on_switch) on_switch(*this, switch1->isOn());
    }, kValueChanged);
    contentView().addSubview(alarmTitle);
    contentView().addSubview(label1);
    contentView().addSubview(switch1);
}

// ---- The screen ----

struct DeviceSettingViewController::Fetch {
    // Shared by the query blocks and the completion; the generation is compared at the end to drop
    // a fetch the screen no longer waits for.
    int generation = 0;
    int devID = -100;
    // One slot per query, in the order of the queries array; a value above 0 counts as success.
    std::atomic<int> results[5] = {0, 0, 0, 0, 0};
    std::atomic<int> channels{0};
};

DeviceSettingViewController::DeviceSettingViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events)
    : ViewController("DeviceSettingViewController"), m_sdk(sdk), m_events(std::move(events)) {
    // Binds the table from the loaded layout when there is one; viewDidLoad makes one otherwise.
    outlet("tableView", &m_tableView);
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

DeviceSettingViewController::~DeviceSettingViewController() {
    // No answer reaches a screen that is being destroyed.
    if (m_subscription) m_subscription->cancel();
}

void DeviceSettingViewController::viewDidLoad() {
    // A title set by whoever opened the screen is kept.
    if (title().empty()) setTitle(rt::localizedString("deviceSetting_title"));
    setLeftBarButtonItem(shell::backButtonItem(*this));
    m_saveButton = barButton("navi_btn.png", "save", "btnSave");
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The handler holds a weak reference; sure() itself checks whether saving is allowed.
    m_saveButton->addTarget([weak](Control&) {
        if (auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock())) s->sure();
    }, kTouchUpInside);
    setRightBarButtonItem(BarButtonItem::withCustomView(m_saveButton));
    // Save starts disabled, since m_loaded is still false until a fetch succeeds.
    applySaveButton();
    if (!m_tableView) {
        m_tableView = ui::make<TableView>(view()->bounds(), TableStyle::Grouped);
        view()->addSubview(m_tableView);
    }
    m_tableView->setAccessibilityLabel("settingTable");
    auto self = std::static_pointer_cast<DeviceSettingViewController>(shared_from_this());
    m_tableView->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    m_tableView->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    // Only the first row of the system section acts on a tap; every row is deselected.
    m_tableView->on_select_row = [weak](TableView& t, IndexPath ip) {
        t.deselectRow(ip, true);
        auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock());
        if (s && ip.section == kSystem && ip.row == 0) s->updateDeviceDate();
    };
}

void DeviceSettingViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Every appearance fetches anew, so coming back to the screen rereads the device.
    getLocalSettingFromDevice();
}

void DeviceSettingViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // No answer reaches the screen once it has left; a fetch still running is ignored.
    if (m_subscription) m_subscription->cancel();
    m_subscription.reset();
    // E.g. a fetch stamped 3 is running; leaving makes the generation 4, so its completion sees 3
    // ≠ 4 and returns without touching the screen.
    ++m_generation;
    hideOverlay();
    m_busy = false;
}

void DeviceSettingViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void DeviceSettingViewController::applySaveButton() {
    // Enabled only after a successful fetch and while nothing is being fetched or written.
    if (m_saveButton) m_saveButton->setEnabled(m_loaded && !m_busy);
}

void DeviceSettingViewController::showOverlay(const std::string& key) {
    // Any earlier overlay is hidden first, so at most one is shown.
    hideOverlay();
    // Over the table only, so that Back stays usable while the device is asked.
    auto overlay = ProgressOverlay::showOn(*view(), false);
    overlay->setLabelText(rt::localizedString(key));
    overlay->setRemoveFromSuperviewOnHide(true);
    m_overlay = overlay;
}

void DeviceSettingViewController::hideOverlay() {
    if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(m_overlay)) o->hide(false);
    m_overlay.reset();
}

void DeviceSettingViewController::onConfigAnswer(const base::ConfigAnswer& a) {
    // Answers for another device ID are dropped, besides the subscription's own filter.
    if (a.devID != m_devID) return;
    using K = base::ConfigAnswer::Kind;
    switch (a.kind) {
    // Each answer stores its value and marks its kind received; fetchFinished requires every kind.
    case K::AudioInCaps:
        m_audioInCaps = a.number;
        m_received[kAudioInCaps] = true;
        break;
    case K::ExternAlarmAbility:
        m_externAlarmAbility = a.flag;
        m_received[kExternAlarm] = true;
        break;
    case K::MobilePushAbility:
        m_mobilePushAbility = a.flag;
        m_received[kPushAbility] = true;
        break;
    case K::DeviceBaseConfig:
        m_config = a.baseConfig;
        m_received[kBaseConfig] = true;
        break;
    case K::MobilePushEnable:
        m_mobilePushEnable = a.flag;
        m_received[kPushEnable] = true;
        break;
    case K::CloudStorageConfig:
        m_cloudStorageConfig = a.cloud;
        m_received[kCloudConfig] = true;
        break;
    // Other kinds are ignored and mark nothing.
    default: break;
    }
}

void DeviceSettingViewController::getLocalSettingFromDevice() {
    // The ID is looked up on each appearance; without a facade it is -100, the same value the
    // queries then report.
    m_devID = m_sdk ? m_sdk->devmanager_get_devID_fromDeviceInfo(m_devInfo) : -100;
    const int fromRecord = kry::intValue(m_devInfo.nChnNum());
    // Taken from the record only while no count is known yet, clamped so that a negative count
    // gives 0 and a larger one kMaxChannels.
    if (m_channelCount == 0) m_channelCount = std::clamp(fromRecord, 0, kMaxChannels);
    // Cleared so that answers from an earlier fetch do not count for this one.
    std::fill(std::begin(m_received), std::end(m_received), false);
    m_loaded = false;
    m_busy = true;
    applySaveButton();
    if (m_tableView) m_tableView->reloadData();

    // Answers of this device only, while the screen is shown.
    if (m_events) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        base::FacadeEvents::Handlers h;
        h.onConfigAnswer = [weak](const base::ConfigAnswer& a) {
            if (auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock())) s->onConfigAnswer(a);
        };
        // Only answers for m_devID reach onConfigAnswer, and only while this subscription is held.
        m_subscription = m_events->subscribe(base::Interest{}.device(m_devID), std::move(h));
    }
    showOverlay("settingHUD_download");

    auto fetch = std::make_shared<Fetch>();
    // Stamped so that fetchFinished can tell this fetch from a later one or from a departed
    // screen.
    fetch->generation = ++m_generation;
    fetch->devID = m_devID;
    qxkry* sdk = m_sdk;
    rt::DispatchGroup group;
    using Query = int (qxkry::*)(int);
    const std::array<Query, 5> queries{
        &qxkry::deviceSetting_searchCaptureConfigFromDevice_devID,
        &qxkry::deviceSetting_searchDeviceAbilityFromDevice_devID,
        &qxkry::deviceSetting_searchSystemAttributeFromDevice_devID,
        &qxkry::deviceSetting_searchMobilePushConfigFromDevice_devID,
        &qxkry::deviceSetting_searchCloudStorageConfigFromDevice_devID,
    };
    for (size_t i = 0; i < queries.size(); ++i) {
        // Each query runs in its own block and writes only its own slot; without a facade the slot
        // gets -100, which fails the check.
        group.async(rt::globalQueue(), [fetch, sdk, q = queries[i], i] {
            fetch->results[i] = sdk ? (sdk->*q)(fetch->devID) : -100;
        });
    }
    // Left at 0 without a facade or device record, in which case fetchFinished keeps the current
    // count.
    group.async(rt::globalQueue(), [fetch, sdk] {
        if (!sdk) return;
        // The device's own count follows its last login.
        if (auto info = sdk->devmanager_get_devInfo_fromDevID(fetch->devID))
            fetch->channels = kry::intValue(info->nChnNum());
    });
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Runs on the main thread once all six blocks have finished.
    group.notify(rt::mainQueue(), [weak, fetch] {
        if (auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock())) s->fetchFinished(fetch, 0);
    });
}

void DeviceSettingViewController::fetchFinished(const std::shared_ptr<Fetch>& fetch, int attempt) {
    if (fetch->generation != m_generation) return;  // the screen has left or fetched again
    // Every query must have returned above 0.
    bool ok = std::all_of(std::begin(fetch->results), std::end(fetch->results),
                          [](const std::atomic<int>& r) { return r.load() > 0; });
    const bool all = std::all_of(std::begin(m_received), std::end(m_received), [](bool b) { return b; });
    // Queries succeeded but answers are missing: look again after 100 ms, up to 20 times. E.g. all
    // five return 1 while the cloud config has not arrived; polls 0, 1, 2 and so on follow until
    // it comes or attempt reaches 20. A failed query ends at once.
    if (ok && !all && attempt < kAnswerPolls) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        rt::dispatch_after(kAnswerPoll, rt::mainQueue(), [weak, fetch, attempt] {
            if (auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock()))
                s->fetchFinished(fetch, attempt + 1);
        });
        return;
    }
    // After the polls run out, a missing answer fails the fetch too.
    ok = ok && all;
    m_busy = false;
    ++m_fetchesDone;
    hideOverlay();
    if (ok) {
        // The facade's count replaces the current one only when positive.
        if (fetch->channels > 0) m_channelCount = std::clamp(fetch->channels.load(), 0, kMaxChannels);
        // Picked channels are cut to the new count: 4 channels and a stored encoding channel 7
        // give min(7, 3) = 3; a count of 0 gives max(0, -1) = 0.
        m_settingsStorage[kEncoding] = std::min(m_settingsStorage[kEncoding], std::max(0, m_channelCount - 1));
        m_settingsStorage[kAlarm] = std::min(m_settingsStorage[kAlarm], std::max(0, m_channelCount - 1));
        m_loaded = true;
    } else {
        // m_loaded stays false, so Save stays disabled and the switches are not enabled.
        account::showAlert("settingAlert_download_fail");
    }
    applySaveButton();
    if (m_tableView) m_tableView->reloadData();
}

void DeviceSettingViewController::sure() {
    // Only what was read is written back: never the zeros of a failed read.
    if (!m_loaded || m_busy) return;
    uploadLocalSettingToDevice();
}

void DeviceSettingViewController::uploadLocalSettingToDevice() {
    m_busy = true;
    applySaveButton();
    showOverlay("settingHUD_upload");
    struct Upload {
        int generation = 0;
        std::atomic<int> capture{0}, push{0}, cloud{0};
    };
    auto up = std::make_shared<Upload>();
    // The generation is not raised here; leaving the screen raises it, so an upload finishing
    // after that shows nothing.
    up->generation = m_generation;
    qxkry* sdk = m_sdk;
    const int devID = m_devID;
    // Copies taken on the main thread, so switch changes made during the upload do not alter what
    // is sent.
    const DeviceBaseConfig config = m_config;
    const bool push = m_mobilePushEnable;
    const CloudStorageConfig cloud = m_cloudStorageConfig;
    rt::DispatchGroup group;
    group.async(rt::globalQueue(), [up, sdk, devID, config] {
        up->capture = sdk ? sdk->deviceSetting_updateCaptureConfigFromDevice_devID(devID, config) : -100;
    });
    group.async(rt::globalQueue(), [up, sdk, devID, push] {
        up->push = sdk ? sdk->deviceSetting_updateMobilePushConfigFromDevice_devID(devID, push) : -100;
    });
    group.async(rt::globalQueue(), [up, sdk, devID, cloud] {
        up->cloud = sdk ? sdk->deviceSetting_updateCloudStorageConfigFromDevice_devID(devID, cloud) : -100;
    });
    std::weak_ptr<ViewController> weak = weak_from_this();
    group.notify(rt::mainQueue(), [weak, up] {
        auto s = std::static_pointer_cast<DeviceSettingViewController>(weak.lock());
        // A screen that is gone or has left shows no result; viewWillDisappear has already cleared
        // busy.
        if (!s || up->generation != s->m_generation) return;
        s->m_busy = false;
        ++s->m_uploadsDone;
        s->hideOverlay();
        s->applySaveButton();
        // Done only when the device took all three parts.
        const bool ok = up->capture >= 1 && up->push >= 1 && up->cloud >= 1;
        if (ok) account::showNotice("settingAlert_upload_success");
        else account::showAlert("settingAlert_upload_fail");
    });
}

// Keeps the low byte of year + 48 as a signed byte: 2024 gives 2072, whose low byte is 24; 2200
// gives 2248, low byte 200, read as -56.
int DeviceSettingViewController::yearByte(int year) { return int(int8_t(uint8_t((year + 48) & 0xFF))); }

void DeviceSettingViewController::updateDeviceDate() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // Local time, not UTC, is sent.
    localtime_r(&now, &t);
    const int year = yearByte(t.tm_year + 1900), month = t.tm_mon + 1, day = t.tm_mday, hour = t.tm_hour,
              minute = t.tm_min, second = t.tm_sec;
    qxkry* sdk = m_sdk;
    const int devID = m_devID;
    // Without a facade nothing is sent.
    if (!sdk) return;
    // The send does not wait for an answer, but it may wait for the connection: off the main thread.
    rt::dispatch_async(rt::globalQueue(), [=] {
        // Fire and forget: the result is not checked or shown.
        sdk->deviceSetting_updateDeviceDate_devID(devID, year, month, day, hour, minute, second);
    });
}

int DeviceSettingViewController::channelOf(int section) const {
    // A section with no pick yet gives channel 0; a stored value is clamped into 0 to kMaxChannels
    // - 1 so it can index the per-channel arrays.
    auto it = m_settingsStorage.find(section);
    return it == m_settingsStorage.end() ? 0 : std::clamp(it->second, 0, kMaxChannels - 1);
}

void DeviceSettingViewController::pickChannel(int section, int index) {
    if (section != kEncoding && section != kAlarm) return;
    // E.g. with 4 channels a picked index of 9 is stored as 3.
    m_settingsStorage[section] = std::clamp(index, 0, std::max(0, m_channelCount - 1));
    // Only the rows showing per-channel values reload; the picker row itself is left as it is.
    if (section == kEncoding) reloadEncodingRows();
    else reloadAlarmRows();
}

void DeviceSettingViewController::reloadEncodingRows() {
    // Row 1 of encoding is the audio switch.
    if (m_tableView) m_tableView->reloadRows({{kEncoding, 1}});
}

void DeviceSettingViewController::reloadAlarmRows() {
    if (m_tableView) m_tableView->reloadRows({{kAlarm, 1}, {kAlarm, 2}, {kAlarm, 3}, {kAlarm, 4}});
}

void DeviceSettingViewController::setAudio(bool on) {
    const int c = channelOf(kEncoding);
    // A channel at or above the audio-in capacity has no audio: with a capacity of 2, channel 2 is
    // ignored. Nothing changes before a successful fetch.
    if (!m_loaded || c >= m_audioInCaps) return;
    // Main and sub streams are set together, matching the cell, which shows on only when both are
    // on.
    m_config.mainAudio[c] = on ? 1 : 0;
    m_config.subAudio[c] = on ? 1 : 0;
}

void DeviceSettingViewController::setMobilePush(bool on) {
    if (!m_loaded) return;
    m_mobilePushEnable = on;
    reloadAlarmRows();
}

void DeviceSettingViewController::setAlarm(int row, bool on) {
    int8_t* array = alarmArray(m_cloudStorageConfig, row);
    if (!m_loaded || !array) return;
    // The first alarm row needs the external-alarm ability.
    if (row == 1 && !m_externAlarmAbility) return;
    // Written at the channel currently picked in the alarm section.
    array[channelOf(kAlarm)] = on ? 1 : 0;
}

// ---- The table ----

int DeviceSettingViewController::numberOfRows(TableView&, int section) {
    switch (section) {
    // Encoding: picker and audio row; alarm: picker and four alarm rows.
    case kEncoding: return 2;
    case kNetwork: return 1;
    case kAlarm: return 5;
    case kSystem: return 1;
    default: return 0;
    }
}

std::optional<std::string> DeviceSettingViewController::titleForHeader(TableView&, int section) {
    // Section numbers 0 to 3 take these keys in this order; any other section gets no header.
    static const char* keys[] = {"encoding_scheme", "network_scheme", "alarm_scheme", "system_scheme"};
    if (section < 0 || section > 3) return std::nullopt;
    return rt::localizedString(keys[section]);
}

std::shared_ptr<TableViewCell> DeviceSettingViewController::cellForRow(TableView& table, IndexPath ip) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Cell closures go through this weak lookup, so cells never keep the screen alive.
    auto self = [weak] { return std::static_pointer_cast<DeviceSettingViewController>(weak.lock()); };
    // Row 0 of both the encoding and alarm sections is a channel picker.
    if ((ip.section == kEncoding || ip.section == kAlarm) && ip.row == 0) {
        auto cell = std::dynamic_pointer_cast<HorizontalPickerCell>(table.dequeueReusableCell("HorizontalPickerCell"));
        if (!cell) cell = ui::make<HorizontalPickerCell>("HorizontalPickerCell");
        cell->setSelectionStyle(CellSelectionStyle::None);
        cell->label().setText(rt::localizedString("encode_channel"));
        cell->setShowsSelectionGlass(true);
        cell->setPeekInsets(35, 35);
        cell->setAccessibilityLabel(ip.section == kEncoding ? "encodingChannel" : "alarmChannel");
        const int section = ip.section;
        // The section is captured, so each picker writes only its own section's channel.
        cell->on_select_item = [self, section](HorizontalPickerCell&, int index, std::optional<IndexPath>) {
            if (auto s = self()) s->pickChannel(section, index);
        };
        cell->setDataSource(std::static_pointer_cast<HorizontalPickerDataSource>(self()));
        cell->reloadData();
        // Selects the stored channel, so a reused picker cell shows its own section's pick.
        cell->selectItem(channelOf(ip.section), true);
        return cell;
    }
    if (ip.section == kEncoding || ip.section == kNetwork) {
        auto cell = std::dynamic_pointer_cast<SettingSwitchCell>(table.dequeueReusableCell("SettingSwitchCell"));
        if (!cell) cell = ui::make<SettingSwitchCell>();
        if (ip.section == kEncoding) {
            const int c = channelOf(kEncoding);
            cell->label->setText(rt::localizedString("deviceSetting_audio"));
            cell->setAccessibilityLabel("audioRow");
            cell->switch1->setAccessibilityLabel("swAudio");
            // Channels beyond the audio capacity show a disabled switch that is off.
            if (c >= m_audioInCaps) {
                cell->switch1->setEnabled(false);
                cell->switch1->setOn(false);
            } else {
                cell->switch1->setEnabled(m_loaded);
                cell->switch1->setOn(m_config.mainAudio[c] != 0 && m_config.subAudio[c] != 0);
            }
            cell->on_switch = [self](SettingSwitchCell&, bool on) {
                if (auto s = self()) s->setAudio(on);
            };
        } else {
            cell->label->setText(rt::localizedString("mobile_push"));
            cell->setAccessibilityLabel("pushRow");
            cell->switch1->setAccessibilityLabel("swPush");
            cell->switch1->setOn(m_mobilePushEnable);
            // Usable only after a successful fetch and when the device reported push ability.
            cell->switch1->setEnabled(m_loaded && m_mobilePushAbility);
            cell->on_switch = [self](SettingSwitchCell&, bool on) {
                if (auto s = self()) s->setMobilePush(on);
            };
        }
        return cell;
    }
    if (ip.section == kAlarm) {
        auto cell = std::dynamic_pointer_cast<Setting_AlarmCell>(table.dequeueReusableCell("Setting_AlarmCell"));
        if (!cell) cell = ui::make<Setting_AlarmCell>();
        const int row = ip.row;
        const int8_t* array = alarmArray(m_cloudStorageConfig, row);
        cell->label1->setText(rt::localizedString("alarm_label1"));
        cell->alarmTitle->setText(rt::localizedString(alarmTitleKey(row)));
        cell->setAccessibilityLabel(std::string("alarmRow") + std::to_string(row));
        cell->switch1->setAccessibilityLabel(std::string("swAlarm") + std::to_string(row));
        // The value at the picked alarm channel; only exactly 1 shows as on.
        const int8_t byte = array ? array[channelOf(kAlarm)] : 0;
        cell->switch1->setOn(byte == 1);
        // Without external-alarm ability the first alarm row is forced off and disabled, whatever
        // the stored value.
        if (row == 1 && !m_externAlarmAbility) {
            cell->switch1->setOn(false);
            cell->switch1->setEnabled(false);
        } else {
            cell->switch1->setEnabled(m_loaded);
        }
        cell->on_switch = [self, row](Setting_AlarmCell&, bool on) {
            if (auto s = self()) s->setAlarm(row, on);
        };
        return cell;
    }
    // Every other row is the system section's time row; a tap on it is handled by on_select_row.
    auto cell = table.dequeueReusableCell("SettingCell");
    if (!cell) cell = ui::make<TableViewCell>(CellStyle::Default, "SettingCell");
    cell->setSelectionStyle(CellSelectionStyle::Default);
    cell->textLabel().setText(rt::localizedString("time_update"));
    cell->textLabel().setTextAlignment(TextAlignment::Center);
    cell->textLabel().setTextColor(Color::fromRGB255(67, 110, 238));
    cell->setAccessibilityLabel("timeUpdate");
    return cell;
}

int DeviceSettingViewController::numberOfItems(HorizontalPickerCell& cell) {
    auto* table = cell.tableView();
    // A cell that has not yet been placed in the table has no index path.
    auto ip = table ? table->indexPathForCell(&cell) : std::nullopt;
    if (!ip || (ip->section != kEncoding && ip->section != kAlarm)) {
        // Not yet in the table: the cell of either picker section.
        const std::string& label = cell.accessibilityLabel();
        // The accessibility label cellForRow sets before reloadData tells the picker sections
        // apart; any other cell gets 0 items.
        if (label != "encodingChannel" && label != "alarmChannel") return 0;
    }
    // One item per channel, clamped into 0 to kMaxChannels.
    return std::clamp(m_channelCount, 0, kMaxChannels);
}

std::string DeviceSettingViewController::titleForItem(HorizontalPickerCell&, int index) {
    // Titles count from 1: item 0 shows "1".
    return std::to_string(index + 1);
}
