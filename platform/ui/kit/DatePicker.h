// A date picker (date, time, or date and time) with minimum and maximum dates and a minute
// interval, on a picker view; a user change sends valueChanged. Main thread only.
#pragma once

#include "platform/runtime/DateFormatter.h"
#include "platform/ui/Control.h"
#include "platform/ui/kit/PickerView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class DatePicker : public Control {
public:
    enum class Mode { Time, Date, DateAndTime };

protected:
    DatePicker();
    explicit DatePicker(const Rect& frame);
public:
    std::string className() const override { return "DatePicker"; }

    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    rt::Date date() const { return m_date; }
    // Clamped to the minimum and maximum; sends no action.
    void setDate(rt::Date d, bool animated = false);
    std::optional<rt::Date> minimumDate() const { return m_min; }
    std::optional<rt::Date> maximumDate() const { return m_max; }
    void setMinimumDate(std::optional<rt::Date> d);
    void setMaximumDate(std::optional<rt::Date> d);
    // Minute steps of the minute wheel (1 by default; divisors of 60 only).
    void setMinuteInterval(int minutes);

    PickerView& pickerView() { return *m_picker; }
    void layoutSubviews() override;

    static constexpr int kFirstYear = 1970;
    static constexpr int kLastYear = 2099;
    // The years the year wheel offers: those of the minimum and maximum dates (within the two
    // above), so no year outside the bounds is offered.
    int firstYear() const;
    int lastYear() const;

private:
    class Wheels;
    friend class Wheels;
    void showDate(bool animated);
    rt::Date dateFromWheels() const;
    rt::Date clamp(rt::Date d) const;
    void wheelChanged();

    Mode m_mode = Mode::DateAndTime;
    rt::Date m_date;
    std::optional<rt::Date> m_min, m_max;
    int m_minuteInterval = 1;
    std::shared_ptr<PickerView> m_picker;
    std::shared_ptr<Wheels> m_wheels;
};

}  // namespace ui
