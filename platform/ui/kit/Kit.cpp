#include "platform/ui/Layout.h"
#include "platform/ui/kit/Controls.h"
#include "platform/ui/kit/HorizontalPickerCell.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TextField.h"

#include <mutex>

namespace ui {

void registerKitClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ViewFactory::registerClass("ScrollView", [] { return std::make_shared<ScrollView>(); });
        ViewFactory::registerClass("TableView", [] { return std::make_shared<TableView>(); });
        ViewFactory::registerClass("TableViewCell", [] { return std::make_shared<TableViewCell>(); });
        ViewFactory::registerClass("TextField", [] { return std::make_shared<TextField>(); });
        ViewFactory::registerClass("TextView", [] { return std::make_shared<TextView>(); });
        ViewFactory::registerClass("Switch", [] { return std::make_shared<Switch>(); });
        ViewFactory::registerClass("SegmentedControl", [] { return std::make_shared<SegmentedControl>(); });
        ViewFactory::registerClass("Slider", [] { return std::make_shared<Slider>(); });
        ViewFactory::registerClass("Toolbar", [] { return std::make_shared<Toolbar>(); });
        ViewFactory::registerClass("PickerView", [] { return std::make_shared<PickerView>(); });
        ViewFactory::registerClass("DatePicker", [] { return std::make_shared<DatePicker>(); });
        ViewFactory::registerClass("HorizontalPickerCell", [] { return std::make_shared<HorizontalPickerCell>(); });
    });
}

namespace {
// Any program that uses the toolkit (and so links this file) can load its classes from layout
// resources from the start.
[[maybe_unused]] const bool g_registered = (registerKitClasses(), true);
}  // namespace

}  // namespace ui
