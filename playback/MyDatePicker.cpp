/*
 * Builds and drives a bottom sheet that picks a date, a time of day, a device and channel, or a
 * clip offset. The constructor lays out a header, a title, cancel and OK buttons, and two pickers
 * sharing one rect. setTitle sets the pick type, shows one of the two pickers and fills the row
 * arrays. The Wheels adapter serves those arrays to the wheel picker through arrayFor. Device rows
 * arrive later from loadDevices, guarded by a generation counter. btnSureClick formats the chosen
 * rows for the callbacks and hides the sheet; cancel reports that nothing was chosen.
 */
#include "playback/MyDatePicker.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

using namespace ui;

// The wheel picker's questions, handed back to the sheet.
class MyDatePicker::Wheels : public PickerViewDataSource, public PickerViewDelegate {
public:
    // Forwards every wheel question to the owning sheet, so rows always follow the sheet's current
    // pick type and arrays.
    explicit Wheels(MyDatePicker* owner) : m_owner(owner) {}
    int numberOfComponents(PickerView&) override { return m_owner->numberOfComponents(); }
    int numberOfRows(PickerView&, int component) override { return m_owner->numberOfRows(component); }
    std::optional<std::string> titleForRow(PickerView&, int row, int component) override {
        return m_owner->titleForRow(row, component);
    }
    std::shared_ptr<View> viewForRow(PickerView& picker, int row, int component, std::shared_ptr<View>) override {
        const int type = m_owner->pickType();
        // Type 3 has no view beyond its two wheels.
        if (type == MyDatePickerTypeDevice && component > 1) return nullptr;
        const Size size = picker.rowSizeForComponent(component);
        // Labels are inset 12 points and shrink by the same amount, never below zero width; the
        // text is the same title the data source reports, or empty past the array's end.
        auto label = ui::make<Label>(Rect{12, 0, std::max(0.0, size.width - 12), size.height});
        label->setBackgroundColor(Color::clear());
        label->setTextAlignment(TextAlignment::Center);
        label->setText(m_owner->titleForRow(row, component).value_or(""));
        return label;
    }

private:
    MyDatePicker* m_owner;
};

namespace {

// Zero-padded row texts from "00" up to count - 1, used for the hour wheel (24) and the minute and
// second wheels (60).
std::vector<std::string> numberTexts(int count) {
    std::vector<std::string> out;
    out.reserve(size_t(count));
    char buf[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02i", i);
        out.emplace_back(buf);
    }
    return out;
}

}  // namespace

// Formats now as a day, appends the last second and parses it back, giving 23:59:59 of the current
// day; the result is empty when parsing yields nothing.
std::optional<rt::Date> MyDatePicker::endOfToday() {
    const std::string today = rt::DateFormatter("yyyy-MM-dd").format(rt::Clock::current()->wallNow());
    return rt::DateFormatter("yyyy-MM-dd HH:mm:ss").parse(today + " 23:59:59");
}

MyDatePicker::MyDatePicker(std::shared_ptr<base::DeviceCatalogue> catalogue)
    : View(Rect{0, 0, kWidth, kHeight}),
      m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()) {
    // Made before the wheel picker, which receives it below as both data source and delegate.
    m_wheels = std::make_shared<Wheels>(this);

    m_header = ui::make<ImageView>(Rect{0, 0, 320, 44});
    m_header->setImage(Image::named("bg_023.png"));
    addSubview(m_header);

    m_titLabel = ui::make<Label>(Rect{0, 10, 320, 21});
    m_titLabel->setTextAlignment(TextAlignment::Center);
    m_titLabel->setBackgroundColor(Color::clear());
    m_titLabel->setTextColor(Color::white());
    addSubview(m_titLabel);

    m_btnCancel = ui::make<Button>(Rect{10, 0, 42, 42});
    m_btnCancel->setImage(Image::named("btn_021.png"), kStateNormal);
    m_btnCancel->setImage(Image::named("btn_021.press.png"), kStateHighlighted);
    m_btnCancel->setAccessibilityLabel("pickerCancel");
    m_btnCancel->addTarget([this](Control&) { btnCancelClick(); }, kTouchUpInside);
    m_btnCancel->setKeyEquivalent(KeyEquivalent::Escape);
    addSubview(m_btnCancel);

    m_btnSure = ui::make<Button>(Rect{268, 0, 42, 42});
    m_btnSure->setImage(Image::named("btn_020.png"), kStateNormal);
    m_btnSure->setImage(Image::named("btn_020.press.png"), kStateHighlighted);
    m_btnSure->setAccessibilityLabel("pickerOK");
    m_btnSure->setKeyEquivalent(KeyEquivalent::Return);
    m_btnSure->addTarget([this](Control&) { btnSureClick(); }, kTouchUpInside);
    addSubview(m_btnSure);

    m_datePicker = ui::make<DatePicker>(Rect{0, 43, 320, 216});
    m_datePicker->setMode(DatePicker::Mode::Date);
    m_datePicker->setBackgroundColor(Color::white());
    rt::DateFormatter bounds("yyyy-MM-dd HH:mm:ss");
    // The date wheel spans 2000-01-01 to the end of today.
    m_datePicker->setMinimumDate(bounds.parse("2000-01-01 00:00:00"));
    m_datePicker->setMaximumDate(endOfToday());
    m_datePicker->setDate(rt::Clock::current()->wallNow());
    m_datePicker->setAccessibilityLabel("pickerDate");
    addSubview(m_datePicker);

    // Shares the date picker's rect; setTitle hides one of the two according to the pick type.
    m_pickerView = ui::make<PickerView>(Rect{0, 43, 320, 216});
    m_pickerView->setBackgroundColor(Color::white());
    m_pickerView->setShowsSelectionIndicator(true);
    m_pickerView->setAccessibilityLabel("pickerWheels");
    m_pickerView->setDataSource(m_wheels);
    m_pickerView->setDelegate(m_wheels);
    m_pickerView->on_select = [this](int row, int component) { didSelectRow(row, component); };
    addSubview(m_pickerView);

    // Starts hidden; only setTitle makes it visible.
    setHidden(true);
}

MyDatePicker::~MyDatePicker() = default;

// The sheet is 216 high and kReach is 259, so the 43 points below the frame still count as inside.
bool MyDatePicker::pointInside(Point p) const {
    // The wheels hang below the sheet's frame and take touches there too.
    return p.x >= 0 && p.x < bounds().size.width && p.y >= 0 && p.y < kReach;
}

void MyDatePicker::showTransition() {
    Transition t;
    t.type = TransitionType::Push;
    t.subtype = TransitionSubtype::FromTop;
    t.duration = kTransitionDuration;
    t.curve = AnimationCurve::EaseInOut;
    Animation::addTransition(*this, t, kShowKey);
    setAlpha(1);
}

// Differs from showTransition only in direction, animation key and final alpha.
void MyDatePicker::hideTransition() {
    Transition t;
    t.type = TransitionType::Push;
    t.subtype = TransitionSubtype::FromBottom;
    t.duration = kTransitionDuration;
    t.curve = AnimationCurve::EaseInOut;
    Animation::addTransition(*this, t, kHideKey);
    setAlpha(0);
}

void MyDatePicker::showInView(View& host) {
    showTransition();
    const Size own = bounds().size;
    // A 216-high sheet in a 600-point host lands at y = 600 - 216 - 90 = 294.
    setFrame(Rect{0, host.bounds().size.height - own.height - kBottomGap, own.width, own.height});
    // shared_from_this needs the picker to be owned by a shared_ptr.
    host.addSubview(std::static_pointer_cast<View>(shared_from_this()));
}

void MyDatePicker::setTitle(const std::string& title, int type) {
    showTransition();
    setHidden(false);
    m_titLabel->setText(title);
    m_pickType = type;
    // Reloading before the switch drops the previous type's rows at once; the types that refill
    // their arrays reload again.
    m_pickerView->reloadAllComponents();

    switch (type) {
    case MyDatePickerTypeDate:
        m_pickerView->setHidden(true);
        m_datePicker->setHidden(false);
        // Recordings lie in the past: no day after today is offered.
        m_datePicker->setMaximumDate(endOfToday());
        break;
    case MyDatePickerTypeTime: {
        m_pickerView->setHidden(false);
        m_datePicker->setHidden(true);
        // Hour, minute and second texts are rebuilt each time, and the wheels then start at the
        // current local time.
        m_array1 = numberTexts(24);
        m_array2 = numberTexts(60);
        m_array3 = numberTexts(60);
        m_pickerView->reloadAllComponents();
        const std::time_t now = std::chrono::system_clock::to_time_t(rt::Clock::current()->wallNow());
        std::tm local{};
        localtime_r(&now, &local);
        m_pickerView->selectRow(local.tm_hour, 0, true);
        m_pickerView->selectRow(local.tm_min, 1, true);
        // tm_sec can be 60 in a leap second, so it is capped to the last of the 60 rows.
        m_pickerView->selectRow(std::min(local.tm_sec, 59), 2, true);
        break;
    }
    case MyDatePickerTypeDevice:
        m_pickerView->setHidden(false);
        m_datePicker->setHidden(true);
        // Old rows are cleared and shown empty at once, so a previous device list is never offered
        // while the new one loads.
        m_array1.clear();
        m_array2.clear();
        m_deviceArray.clear();
        m_pickerView->reloadAllComponents();
        loadDevices();
        break;
    case MyDatePickerTypeClipStart:
    case MyDatePickerTypeClipEnd:
        m_pickerView->setHidden(false);
        m_datePicker->setHidden(true);
        m_array1 = type == MyDatePickerTypeClipStart ? std::vector<std::string>{"-5s", "-10s", "-15s", "-20s"}
                                                     : std::vector<std::string>{"5s", "10s", "15s", "20s"};
        m_pickerView->reloadAllComponents();
        // Row 1, the 10-second offset, is preselected for both clip types.
        m_pickerView->selectRow(1, 0, true);
        break;
    default:
        break;
    }
}

void MyDatePicker::loadDevices() {
    // The list is read afresh at every showing, off the main thread; a later showing makes an
    // earlier read's answer stale.
    const unsigned generation = ++m_loadGeneration;
    // The online flag and the catalogue are captured now, so the background read uses this
    // showing's values.
    const bool online = m_isOnline;
    m_loading = true;
    // A weak reference lets the sheet go away while the read is out; the reply then finds nothing
    // and does nothing.
    std::weak_ptr<View> weak = weak_from_this();
    rt::dispatch_async(rt::globalQueue(), [weak, generation, online, catalogue = m_catalogue] {
        std::vector<DeviceInfo> list =
            catalogue->devices(online ? base::DeviceListKind::Cloud : base::DeviceListKind::Local);
        rt::dispatch_async(rt::mainQueue(), [weak, generation, list = std::move(list)]() mutable {
            auto self = std::static_pointer_cast<MyDatePicker>(weak.lock());
            if (!self || generation != self->m_loadGeneration) return;
            self->m_loading = false;
            // Only the latest read clears m_loading, and its rows are applied only while the sheet
            // still shows type 3; switching type meanwhile discards the list.
            if (self->m_pickType != MyDatePickerTypeDevice) return;
            self->m_deviceArray = std::move(list);
            self->m_array1.clear();
            self->m_array2.clear();
            if (!self->m_deviceArray.empty()) {
                for (const auto& d : self->m_deviceArray) self->m_array1.push_back(d.devname());
                // The channel wheel first shows the first device's channels, matching the
                // preselected device row 0.
                self->fillChannelRows(self->m_deviceArray.front());
            }
            self->m_pickerView->reloadAllComponents();
            if (!self->m_array1.empty()) self->m_pickerView->selectRow(0, 0, true);
            if (!self->m_array2.empty()) self->m_pickerView->selectRow(0, 1, true);
        });
    });
}

void MyDatePicker::fillChannelRows(const DeviceInfo& device) {
    m_array2.clear();
    // A stored count of 4 gives four rows from the table's "chn%i" entry for 1 to 4; zero or a
    // negative count gives none.
    const int n = std::min(kry::intValue(device.nChnNum()), kMaxChannels);
    for (int i = 1; i <= n; ++i) m_array2.push_back(rt::StringTable::main().format("chn%i", {i}));
}

// The clip types use m_array1 for any component; the other types return null past their last
// wheel, which numberOfRows turns into zero rows.
const std::vector<std::string>* MyDatePicker::arrayFor(int component) const {
    switch (m_pickType) {
    case MyDatePickerTypeDate:
    case MyDatePickerTypeTime:
        if (component == 0) return &m_array1;
        if (component == 1) return &m_array2;
        if (component == 2) return &m_array3;
        return nullptr;
    case MyDatePickerTypeDevice:
        if (component == 0) return &m_array1;
        if (component == 1) return &m_array2;
        return nullptr;
    case MyDatePickerTypeClipStart:
    case MyDatePickerTypeClipEnd:
        return &m_array1;
    default:
        return nullptr;
    }
}

int MyDatePicker::numberOfComponents() const {
    switch (m_pickType) {
    case MyDatePickerTypeDate:
    case MyDatePickerTypeTime:
        // The date type reports three components like the time type, though its wheel picker is
        // hidden then.
        return 3;
    case MyDatePickerTypeDevice:
        return 2;
    case MyDatePickerTypeClipStart:
    case MyDatePickerTypeClipEnd:
        return 1;
    default:
        return 0;
    }
}

int MyDatePicker::numberOfRows(int component) const {
    const auto* a = arrayFor(component);
    return a ? int(a->size()) : 0;
}

std::optional<std::string> MyDatePicker::titleForRow(int row, int component) const {
    const auto* a = arrayFor(component);
    // Out-of-range rows, such as -1 from a wheel with nothing selected, give nothing rather than a
    // read past the array.
    if (!a || row < 0 || size_t(row) >= a->size()) return std::nullopt;
    return (*a)[size_t(row)];
}

void MyDatePicker::didSelectRow(int row, int component) {
    // Only a change on the device wheel of type 3 refills the channel wheel; the channel wheel is
    // then reset to row 0 and reloaded.
    if (m_pickType != MyDatePickerTypeDevice || component != 0 || m_deviceArray.empty()) return;
    if (row < 0 || size_t(row) >= m_deviceArray.size()) return;
    fillChannelRows(m_deviceArray[size_t(row)]);
    m_pickerView->selectRow(0, 1, false);
    m_pickerView->reloadComponent(1);
}

void MyDatePicker::btnSureClick() {
    // An unselected or empty wheel contributes an empty text.
    auto selectedText = [this](int component) {
        return titleForRow(m_pickerView->selectedRow(component), component).value_or("");
    };
    switch (m_pickType) {
    case MyDatePickerTypeDate: {
        m_cal = rt::DateFormatter("yyyy-MM-dd").format(m_datePicker->date());
        if (on_receiveString) on_receiveString(m_cal, 1, 0);
        break;
    }
    case MyDatePickerTypeTime:
        // Rows 9, 5 and 30 give "09:05:30".
        m_time = selectedText(0) + ":" + selectedText(1) + ":" + selectedText(2);
        if (on_receiveString) on_receiveString(m_time, 2, 0);
        break;
    case MyDatePickerTypeDevice: {
        // With no device rows, OK only hides the sheet.
        if (m_array1.empty()) break;
        const int devRow = m_pickerView->selectedRow(0);
        const int chnRow = m_pickerView->selectedRow(1);  // -1 without channel rows: channel 0
        // A device named "A" with channel row 1 selected gives "A::2", since the channel is the
        // row plus one.
        m_devInfo = selectedText(0) + "::" + std::to_string(chnRow + 1);
        int rowId = 0;
        // The row id comes from the device at the selected row, not from a name match, so equal
        // names stay apart; it stays 0 for an out-of-range row.
        if (devRow >= 0 && size_t(devRow) < m_deviceArray.size())
            rowId = kry::intValue(m_deviceArray[size_t(devRow)].djLsh());
        if (on_receiveString) on_receiveString(m_devInfo, 3, rowId);
        break;
    }
    case MyDatePickerTypeClipStart:
    case MyDatePickerTypeClipEnd:
        // The clip types pass the raw row text, such as "-10s", through the second event.
        if (on_didReceivedData) on_didReceivedData(*this, selectedText(0), m_pickType);
        break;
    default:
        break;
    }
    // Every type ends by hiding the sheet, whether or not a handler was set.
    hideTransition();
    setHidden(true);
}

void MyDatePicker::btnCancelClick() {
    hideTransition();
    setHidden(true);
    // Cancel hides the sheet first, then reports an empty choice with type 0.
    if (on_receiveString) on_receiveString(std::nullopt, 0, 0);
}
