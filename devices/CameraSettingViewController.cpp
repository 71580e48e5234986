/*
 * Shows a camera's self-description, its stream profiles and its clock offset, and can set its
 * clock. Each viewWillAppear calls fetch, which reads CameraDetails through m_sdk on a global
 * queue (the devID is resolved from m_devInfo, so setDevInfo must come first) and applies the
 * result on the main queue. setCameraClock writes the local time the same way and reads again on
 * success. m_generation is shared by all of this: fetch and viewWillDisappear raise it, and any
 * reply whose captured generation differs is dropped. m_busy and m_loaded decide whether the clock
 * row acts.
 */
#include "devices/CameraSettingViewController.h"

#include "base/BackButton.h"
#include "cloud/AccountUi.h"
#include "devices/DeviceSettingViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ProgressOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace ui;

namespace {

// A clock this close to the computer's counts as in step (the camera shows whole seconds).
constexpr int64_t kCameraClockInStepMs = 2000;

// "2 h 5 min", "40 s": the larger units of a span, for the clock row.
std::string cameraSpanText(int64_t ms) {
    // The absolute value makes ahead and behind read alike; the caller picks the word. Worked
    // numbers: 7,500,000 ms is 7500 s, giving "2 h 5 min"; 90,061,000 ms is 90061 s, giving "1 d 1
    // h"; 1999 ms truncates to "1 s".
    const int64_t s = std::llabs(ms) / 1000;
    const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
    char buf[64];
    // Only the two largest nonzero units are shown; the rest are dropped.
    if (d > 0) std::snprintf(buf, sizeof buf, "%lld d %lld h", static_cast<long long>(d), static_cast<long long>(h));
    else if (h > 0) std::snprintf(buf, sizeof buf, "%lld h %lld min", static_cast<long long>(h), static_cast<long long>(m));
    else if (m > 0) std::snprintf(buf, sizeof buf, "%lld min %lld s", static_cast<long long>(m), static_cast<long long>(sec));
    else std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(sec));
    return buf;
}

// These keys are in the same order as the fields that cellForRow indexes, and they also form the
// rows' accessibility labels.
const char* const kCameraRowKeys[] = {"cameraSetting_name", "cameraSetting_maker", "cameraSetting_model",
                                      "cameraSetting_firmware"};

} // namespace

CameraSettingViewController::CameraSettingViewController(qxkry* sdk)
    : ViewController("CameraSettingViewController"), m_sdk(sdk) {
    outlet("tableView", &m_tableView);
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

std::string CameraSettingViewController::clockText(int64_t offsetMs) {
    // Offsets under 2000 ms either way count as in step, so 1500 and -1999 both show the in-step
    // text. Otherwise a positive offset picks the ahead text: -5000 gives the behind text with "5
    // s".
    if (std::llabs(offsetMs) < kCameraClockInStepMs) return rt::localizedString("cameraSetting_inStep");
    return rt::StringTable::main().format(offsetMs > 0 ? "cameraSetting_ahead" : "cameraSetting_behind",
                                          {cameraSpanText(offsetMs)});
}

// Only the parts the camera gave are joined with ", ". A non-positive width or height, a zero
// frame rate and an empty codec are each left out, and with none given the result is "".
std::string CameraSettingViewController::streamText(const CameraProfileDetails& p) {
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (p.width > 0 && p.height > 0) add(std::to_string(p.width) + " x " + std::to_string(p.height));
    if (p.framerate > 0) {
        char buf[32];
        const double whole = std::round(p.framerate);
        // A rate within 0.01 of a whole number prints whole, so 25.004 gives "25 fps" while 29.97
        // gives "29.97 fps".
        if (std::fabs(p.framerate - whole) < 0.01) std::snprintf(buf, sizeof buf, "%.0f fps", whole);
        else std::snprintf(buf, sizeof buf, "%.2f fps", p.framerate);
        add(buf);
    }
    if (!p.codec.empty()) add(p.codec);
    return out;
}

void CameraSettingViewController::viewDidLoad() {
    // A title set by the opener is kept.
    if (title().empty()) setTitle(rt::localizedString("deviceSetting_title"));
    setLeftBarButtonItem(shell::backButtonItem(*this));
    // When no table was bound to the outlet, a grouped one is built over the whole view.
    if (!m_tableView) {
        m_tableView = ui::make<TableView>(view()->bounds(), TableStyle::Grouped);
        view()->addSubview(m_tableView);
    }
    m_tableView->setAccessibilityLabel("cameraSettingTable");
    // shared_from_this needs this screen to be owned by a shared_ptr already.
    auto self = std::static_pointer_cast<CameraSettingViewController>(shared_from_this());
    m_tableView->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    m_tableView->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    std::weak_ptr<ViewController> weak = weak_from_this();
    m_tableView->on_select_row = [weak](TableView& t, IndexPath ip) {
        t.deselectRow(ip, true);
        auto s = std::static_pointer_cast<CameraSettingViewController>(weak.lock());
        // Only the second clock row acts; every row is deselected right away.
        if (s && ip.section == kClock && ip.row == 1) s->setCameraClock();
    };
}

void CameraSettingViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Reading again on each appearance keeps the values current after returning from another
    // screen.
    fetch();
}

void CameraSettingViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // An answer still on its way is dropped once the screen has left.
    ++m_generation;
    // The overlay is hidden and m_busy cleared here, because the replies that would do it are
    // dropped once the generation moves on.
    hideOverlay();
    m_busy = false;
}

void CameraSettingViewController::showOverlay(const std::string& key) {
    // Hiding the previous overlay first keeps at most one on screen.
    hideOverlay();
    // Over the table only, so that Back stays usable while the camera is asked.
    auto overlay = ProgressOverlay::showOn(*view(), false);
    overlay->setLabelText(rt::localizedString(key));
    overlay->setRemoveFromSuperviewOnHide(true);
    m_overlay = overlay;
}

void CameraSettingViewController::hideOverlay() {
    // m_overlay is held as a View, so it is cast back to reach hide.
    if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(m_overlay)) o->hide(false);
    m_overlay.reset();
}

void CameraSettingViewController::fetch() {
    m_busy = true;
    showOverlay("settingHUD_download");
    // Each fetch takes a new generation, so only the latest fetch's reply is applied. For example,
    // if fetch 3 is in flight when the screen leaves (generation 4), its reply is dropped.
    const int generation = ++m_generation;
    qxkry* sdk = m_sdk;
    // The sdk pointer and a copy of m_devInfo are captured, so the background work reads no
    // members of the screen.
    const DeviceInfo record = m_devInfo;
    std::weak_ptr<ViewController> weak = weak_from_this();
    rt::dispatch_async(rt::globalQueue(), [weak, sdk, record, generation] {
        auto details = std::make_shared<CameraDetails>();
        // r starts at -100, so a null sdk counts as a failed read; only r >= 1 counts as success.
        int r = -100;
        if (sdk) {
            const int devID = sdk->devmanager_get_devID_fromDeviceInfo(record);
            r = sdk->deviceSetting_cameraDetails_devID(devID, *details);
        }
        rt::dispatch_async(rt::mainQueue(), [weak, details, r, generation] {
            auto s = std::static_pointer_cast<CameraSettingViewController>(weak.lock());
            if (!s || generation != s->m_generation) return;
            s->m_busy = false;
            ++s->m_fetchesDone;
            s->hideOverlay();
            // A failed read keeps the previous m_details and m_loaded, so values already shown
            // stay on screen.
            if (r >= 1) {
                s->m_details = *details;
                s->m_loaded = true;
            } else {
                account::showAlert("cameraSetting_readFail");
            }
            // The table is reloaded either way, so the clock and stream rows follow m_loaded.
            if (s->m_tableView) s->m_tableView->reloadData();
        });
    });
}

void CameraSettingViewController::setCameraClock() {
    // Ignored while a request is in flight, or before the camera has been read once.
    if (m_busy || !m_loaded) return;
    m_busy = true;
    showOverlay("cameraSetting_settingClock");
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The year goes through DeviceSettingViewController::yearByte before it is sent. tm_mon (0 to
    // 11) becomes 1 to 12; the other fields are sent as localtime_r gives them.
    const int year = DeviceSettingViewController::yearByte(t.tm_year + 1900);
    const int month = t.tm_mon + 1, day = t.tm_mday, hour = t.tm_hour, minute = t.tm_min, second = t.tm_sec;
    // The clock set does not take a new generation, so it cancels no read; its reply is still
    // dropped if the screen leaves first.
    const int generation = m_generation;
    qxkry* sdk = m_sdk;
    const DeviceInfo record = m_devInfo;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // [=] copies the locals, weak pointer included, into the background closure.
    rt::dispatch_async(rt::globalQueue(), [=] {
        int r = -100;
        if (sdk) {
            const int devID = sdk->devmanager_get_devID_fromDeviceInfo(record);
            r = sdk->deviceSetting_updateDeviceDate_devID(devID, year, month, day, hour, minute, second);
        }
        rt::dispatch_async(rt::mainQueue(), [weak, r, generation] {
            auto s = std::static_pointer_cast<CameraSettingViewController>(weak.lock());
            if (!s || generation != s->m_generation) return;
            s->m_busy = false;
            ++s->m_clockSetsDone;
            s->hideOverlay();
            if (r >= 1) account::showNotice("cameraSetting_clockSet");
            else account::showAlert("cameraSetting_clockFail");
            // What the camera's clock says now.
            if (r >= 1) s->fetch();
        });
    });
}

// ---- The table ----

int CameraSettingViewController::numberOfRows(TableView&, int section) {
    switch (section) {
    case kCamera: return 4;
    // At least one row, so an empty profile list still leaves a row for the placeholder.
    case kStreams: return std::max<int>(1, int(m_details.profiles.size()));
    case kClock: return 2;
    default: return 0;
    }
}

std::optional<std::string> CameraSettingViewController::titleForHeader(TableView&, int section) {
    static const char* keys[] = {"cameraSetting_camera", "cameraSetting_streams", "cameraSetting_clock"};
    // Sections outside 0 to 2 get no header.
    if (section < 0 || section > 2) return std::nullopt;
    return rt::localizedString(keys[section]);
}

std::shared_ptr<TableViewCell> CameraSettingViewController::cellForRow(TableView& table, IndexPath ip) {
    if (ip.section == kClock && ip.row == 1) {
        auto cell = table.dequeueReusableCell("CameraClockCell");
        if (!cell) cell = ui::make<TableViewCell>(CellStyle::Default, "CameraClockCell");
        cell->setSelectionStyle(CellSelectionStyle::Default);
        cell->textLabel().setText(rt::localizedString("cameraSetting_setClock"));
        cell->textLabel().setTextAlignment(TextAlignment::Center);
        // The action's text stays grey until the camera has been read, matching setCameraClock,
        // which ignores taps until then.
        cell->textLabel().setTextColor(m_loaded ? Color::fromRGB255(67, 110, 238) : Color{0.6, 0.6, 0.6, 1});
        cell->setAccessibilityLabel("setCameraClock");
        return cell;
    }
    // A stream's name above its resolution, frame rate and codec; the other rows a title and its value.
    const bool stream = ip.section == kStreams;
    const char* kind = stream ? "CameraStreamCell" : "CameraValueCell";
    auto cell = table.dequeueReusableCell(kind);
    if (!cell) cell = ui::make<TableViewCell>(stream ? CellStyle::Subtitle : CellStyle::Value1, kind);
    cell->setSelectionStyle(CellSelectionStyle::None);
    std::string title, value, label;
    // The row bounds keep the indexes into kCameraRowKeys and fields inside their four entries.
    if (ip.section == kCamera && ip.row >= 0 && ip.row < 4) {
        title = rt::localizedString(kCameraRowKeys[ip.row]);
        const std::string* fields[] = {&m_details.name, &m_details.maker, &m_details.model, &m_details.firmware};
        value = *fields[ip.row];
        label = std::string("camera ") + kCameraRowKeys[ip.row];
    } else if (ip.section == kStreams) {
        // Past the profiles, the placeholder row says "no streams" only after a read; before that
        // it stays blank.
        if (ip.row < int(m_details.profiles.size())) {
            const auto& p = m_details.profiles[size_t(ip.row)];
            title = p.name;
            value = streamText(p);
        } else if (m_loaded) {
            title = rt::localizedString("cameraSetting_noStreams");
        }
        // The accessibility label counts streams from 1.
        label = "stream " + std::to_string(ip.row + 1);
    } else if (ip.section == kClock) {
        title = rt::localizedString("cameraSetting_cameraClock");
        // The clock value is shown only after a read, since the offset before then is not the
        // camera's.
        if (m_loaded) value = clockText(m_details.clockOffsetMs);
        label = "cameraClock";
    }
    cell->textLabel().setText(title);
    if (auto* detail = cell->detailTextLabel()) detail->setText(value);
    cell->setAccessibilityLabel(label);
    return cell;
}
