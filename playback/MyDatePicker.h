// MyDatePicker: the bottom sheet (320 x 216 points) that slides in over the lower part of a screen
// and picks one value: a day, a time of day, a device with one of its channels, or a clip offset.
// The owner makes one, places it once with showInView and shows it with setTitle for each field
// the user taps; OK or cancel hides it again.
//
// Results go out through two events:
//   - on_receiveString (the record search screen): types 1 to 3 send (text, type, row id); the row
//     id is the store row of the chosen device for type 3 (0 otherwise), so that two devices of
//     the same name are never mixed up. Cancel sends (nothing, 0, 0).
//   - on_didReceivedData (the timeline playback view): types 4 and 5 send (picker, text, type).
//     Cancel sends nothing there.
// Main thread only. The device list of type 3 is read on a global queue and shown when it arrives.
#pragma once

#include "base/DeviceCatalogue.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/PickerView.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum MyDatePickerType {
    MyDatePickerTypeDate = 1,
    MyDatePickerTypeTime = 2,
    MyDatePickerTypeDevice = 3,
    MyDatePickerTypeClipStart = 4,
    MyDatePickerTypeClipEnd = 5,
};

class MyDatePicker : public ui::View {
protected:
    // `catalogue`: the device lists the device wheel offers (none: a catalogue of the picker's own
    // over the program's store files).
    explicit MyDatePicker(std::shared_ptr<base::DeviceCatalogue> catalogue = {});

public:
    ~MyDatePicker() override;
    std::string className() const override { return "MyDatePicker"; }

    static constexpr double kWidth = 320;
    static constexpr double kHeight = 216;
    // Distance kept between the sheet's bottom and the host's bottom when placed.
    static constexpr double kBottomGap = 90;
    // The wheels reach below the sheet's own frame, to 43 + 216 points.
    static constexpr double kReach = 43 + 216;
    // Channel rows are capped; a stored channel count beyond it is not a real device.
    static constexpr int kMaxChannels = 256;
    static constexpr double kTransitionDuration = 0.3;
    static constexpr const char* kShowKey = "myDatePickerShow";
    static constexpr const char* kHideKey = "myDatePickerHide";
    // The last second of today by the process clock: the latest day the date wheels offer.
    static std::optional<rt::Date> endOfToday();

    // Places the (hidden) picker in the host at (0, host height - 306) as its topmost subview.
    void showInView(ui::View& host);
    // Shows the picker with a title, configured for a pick type.
    void setTitle(const std::string& title, int type);

    void btnCancelClick();
    void btnSureClick();

    // Notifications (optional; a choice without a handler goes nowhere): OK with the choice of a
    // pick type (1 date, 2 time, 3 device with its row id), and the chosen row's text.
    std::function<void(const std::optional<std::string>& text, unsigned index, int devRowId)> on_receiveString;
    std::function<void(MyDatePicker&, const std::string& text, int type)> on_didReceivedData;

    // Which device list type 3 reads: the cloud account's (true) or the local one.
    bool isOnline() const { return m_isOnline; }
    void setIsOnline(bool on) { m_isOnline = on; }

    int pickType() const { return m_pickType; }
    const std::string& cal() const { return m_cal; }
    const std::string& time() const { return m_time; }
    const std::string& devInfo() const { return m_devInfo; }
    const std::vector<std::string>& array1() const { return m_array1; }
    const std::vector<std::string>& array2() const { return m_array2; }
    const std::vector<DeviceInfo>& deviceArray() const { return m_deviceArray; }
    // True while a device list read for type 3 is on its way.
    bool isLoadingDevices() const { return m_loading; }

    ui::Label& titLabel() { return *m_titLabel; }
    ui::DatePicker& datePicker() { return *m_datePicker; }
    ui::PickerView& pickerView() { return *m_pickerView; }
    ui::Button& cancelButton() { return *m_btnCancel; }
    ui::Button& sureButton() { return *m_btnSure; }

    bool pointInside(ui::Point p) const override;

    // The wheel questions, answered by pick type.
    int numberOfComponents() const;
    int numberOfRows(int component) const;
    std::optional<std::string> titleForRow(int row, int component) const;
    void didSelectRow(int row, int component);

private:
    class Wheels;
    void showTransition();
    void hideTransition();
    void fillChannelRows(const DeviceInfo& device);
    void loadDevices();
    const std::vector<std::string>* arrayFor(int component) const;

    std::shared_ptr<ui::Label> m_titLabel;
    std::shared_ptr<ui::ImageView> m_header;
    std::shared_ptr<ui::Button> m_btnCancel, m_btnSure;
    std::shared_ptr<ui::DatePicker> m_datePicker;
    std::shared_ptr<ui::PickerView> m_pickerView;
    std::shared_ptr<Wheels> m_wheels;

    std::vector<std::string> m_array1, m_array2, m_array3;
    std::vector<DeviceInfo> m_deviceArray;
    int m_pickType = 0;
    bool m_isOnline = false;
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    bool m_loading = false;
    unsigned m_loadGeneration = 0;
    std::string m_cal, m_time, m_devInfo;
};
