/*
 * Turns a date into wheels of a picker view and turns the wheels back into a date. The nested
 * Wheels object is both data source and delegate, and it picks the columns from the mode. showDate
 * writes the fields of m_date into the selected rows. When the user turns a wheel, wheelChanged
 * reads the rows back through dateFromWheels, clamps the result to the minimum and maximum, turns
 * the wheels to the kept date and sends valueChanged. The setters for mode, minute interval and
 * bounds reload the picker before they show the date again, because the row counts and the year
 * offsets can change. All fields are in local time, through localtime_r and mktime.
 */
#include "platform/ui/kit/DatePicker.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/runtime/Clock.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ui {

namespace {
struct Parts {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};

// Splits a date into local-time fields, converting tm's years since 1900 and 0-based month to a
// plain year and a 1-based month.
Parts partsOf(rt::Date d) {
    time_t t = time_t(rt::DateFormatter::unixSeconds(d));
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// Gregorian leap rule: 2024 and 2000 give 29 for February, 1900 gives 28. A month outside 1..12 is
// clamped before the table is read.
int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[std::clamp(month, 1, 12) - 1];
}

// The day is capped to the month's length, so 31 April becomes 30 April. tm_isdst = -1 lets mktime
// decide whether daylight saving applies.
rt::Date dateOf(Parts p) {
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = std::min(p.day, daysIn(p.year, p.month));
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_isdst = -1;
    return rt::DateFormatter::fromUnixSeconds(int64_t(mktime(&tm)));
}

enum Wheel { kYear, kMonth, kDay, kHour, kMinute };
}  // namespace

class DatePicker::Wheels : public PickerViewDataSource, public PickerViewDelegate {
public:
    explicit Wheels(DatePicker* p) : picker(p) {}
    DatePicker* picker;

    // Column c of the picker is w[c], so every lookup by component index goes through this order.
    std::vector<Wheel> wheels() const {
        if (!picker) return {};
        switch (picker->m_mode) {
            case Mode::Time: return {kHour, kMinute};
            case Mode::Date: return {kYear, kMonth, kDay};
            case Mode::DateAndTime: return {kYear, kMonth, kDay, kHour, kMinute};
        }
        return {};
    }
    int numberOfComponents(PickerView&) override { return int(wheels().size()); }
    int numberOfRows(PickerView&, int c) override {
        auto w = wheels();
        if (c < 0 || size_t(c) >= w.size()) return 0;
        switch (w[size_t(c)]) {
            case kYear: return picker->lastYear() - picker->firstYear() + 1;
            case kMonth: return 12;
            // There are always 31 day rows whatever the month; dateFromWheels caps a day the month
            // lacks.
            case kDay: return 31;
            case kHour: return 24;
            // An interval of 15 gives 4 rows (0, 15, 30, 45).
            case kMinute: return 60 / picker->m_minuteInterval;
        }
        return 0;
    }
    // Row 0 of the year wheel is firstYear(). Minute row 3 with an interval of 15 is titled "45".
    std::optional<std::string> titleForRow(PickerView&, int row, int c) override {
        auto w = wheels();
        if (c < 0 || size_t(c) >= w.size()) return std::nullopt;
        char buf[16];
        switch (w[size_t(c)]) {
            case kYear: std::snprintf(buf, sizeof buf, "%d", picker->firstYear() + row); break;
            case kMonth: std::snprintf(buf, sizeof buf, "%02d", row + 1); break;
            case kDay: std::snprintf(buf, sizeof buf, "%02d", row + 1); break;
            case kHour: std::snprintf(buf, sizeof buf, "%02d", row); break;
            case kMinute: std::snprintf(buf, sizeof buf, "%02d", row * picker->m_minuteInterval); break;
        }
        return std::string(buf);
    }
};

DatePicker::DatePicker() : DatePicker(Rect{0, 0, 320, 216}) {}

DatePicker::DatePicker(const Rect& frame) : Control(frame) {
    m_date = rt::DateFormatter::fromUnixSeconds(rt::Clock::current()->unixSeconds());
    // Round-tripping through Parts drops the seconds, because Parts keeps minutes only: 10:42:37
    // becomes 10:42:00.
    m_date = dateOf(partsOf(m_date));
    m_picker = ui::make<PickerView>(bounds());
    m_picker->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    m_picker->setShowsSelectionIndicator(true);
    addSubview(m_picker);
    // Wheels keeps a raw pointer back to this picker; the picker view holds Wheels through the
    // shared pointer set below.
    m_wheels = std::make_shared<Wheels>(this);
    m_picker->setDataSource(m_wheels);
    m_picker->setDelegate(m_wheels);
    m_picker->on_select = [this](int, int) { wheelChanged(); };
    // Puts the wheels on the starting date.
    showDate(false);
}

void DatePicker::setMode(Mode m) {
    m_mode = m;
    m_picker->reloadAllComponents();
    showDate(false);
}

void DatePicker::setMinuteInterval(int minutes) {
    // Only values in 1..30 that divide 60 are taken: 20 is accepted, 7 and 45 are ignored without
    // notice.
    if (minutes < 1 || minutes > 30 || 60 % minutes != 0) return;
    m_minuteInterval = minutes;
    // The minute wheel's row count changes, so reload before the rows are selected again.
    m_picker->reloadAllComponents();
    showDate(false);
}

rt::Date DatePicker::clamp(rt::Date d) const {
    if (m_min && d < *m_min) d = *m_min;
    if (m_max && d > *m_max) d = *m_max;
    return d;
}

void DatePicker::setDate(rt::Date d, bool animated) {
    m_date = clamp(d);
    showDate(animated);
}

void DatePicker::setMinimumDate(std::optional<rt::Date> d) {
    m_min = d;
    // A minimum later than the maximum pulls the maximum up to it, so the two bounds never cross.
    if (m_min && m_max && *m_max < *m_min) m_max = m_min;
    m_picker->reloadAllComponents(); // the year wheel offers the years between the bounds
    // Re-clamps the current date to the new bounds and re-selects the rows, because year rows are
    // counted from firstYear().
    setDate(m_date);
}

void DatePicker::setMaximumDate(std::optional<rt::Date> d) {
    m_max = d;
    if (m_min && m_max && *m_max < *m_min) m_min = m_max;
    m_picker->reloadAllComponents();
    setDate(m_date);
}

int DatePicker::firstYear() const {
    // The minimum's year, kept within 1970..2099; with no minimum it is 1970.
    return m_min ? std::clamp(partsOf(*m_min).year, kFirstYear, kLastYear) : kFirstYear;
}

int DatePicker::lastYear() const {
    // Never less than firstYear(), so the year wheel has at least one row.
    return std::max(firstYear(), m_max ? std::clamp(partsOf(*m_max).year, kFirstYear, kLastYear) : kLastYear);
}

void DatePicker::showDate(bool animated) {
    Parts p = partsOf(m_date);
    auto w = m_wheels->wheels();
    for (size_t c = 0; c < w.size(); ++c) {
        int row = 0;
        switch (w[c]) {
            // Relative to the first offered year: a first year of 2020 and a date in 2024 give row
            // 4.
            case kYear: row = p.year - firstYear(); break;
            case kMonth: row = p.month - 1; break;
            case kDay: row = p.day - 1; break;
            case kHour: row = p.hour; break;
            // Rounds down to the interval: 10:47 with an interval of 15 selects row 3 (45), but
            // m_date itself is not changed.
            case kMinute: row = p.minute / m_minuteInterval; break;
        }
        m_picker->selectRow(row, int(c), animated);
    }
}

rt::Date DatePicker::dateFromWheels() const {
    // Starts from m_date, so fields without a wheel keep their values (the day in Time mode, for
    // example).
    Parts p = partsOf(m_date);
    auto w = m_wheels->wheels();
    for (size_t c = 0; c < w.size(); ++c) {
        int row = m_picker->selectedRow(int(c));
        switch (w[c]) {
            case kYear: p.year = firstYear() + row; break;
            case kMonth: p.month = row + 1; break;
            case kDay: p.day = row + 1; break;
            case kHour: p.hour = row; break;
            case kMinute: p.minute = row * m_minuteInterval; break;
        }
    }
    // Day 31 with February 2023 on the wheels becomes 28.
    p.day = std::min(p.day, daysIn(p.year, p.month));
    return dateOf(p);
}

void DatePicker::wheelChanged() {
    rt::Date d = dateFromWheels();
    m_date = clamp(d);
    // Out of range (or a day the month lacks): the wheels turn back to what is allowed.
    showDate(true);
    sendActions(kValueChanged);
}

// The picker view fills the control.
void DatePicker::layoutSubviews() { m_picker->setFrame(bounds()); }

}  // namespace ui
