/*
 * Registers the kit's view classes with ViewFactory under their class-name strings, so that layout
 * resources can create them by name. std::call_once makes the registration run once, whether it is
 * started explicitly or by the namespace-scope initialiser when the program starts.
 */
#include "platform/ui/kit/Kit.h"

#include "platform/ui/Layout.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/HorizontalPickerCell.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Slider.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/Toolbar.h"

#include <mutex>

namespace ui {

void registerKitClasses() {
    static std::once_flag once;
    // Repeated or concurrent calls register the classes only once; later callers wait until the
    // first call has finished.
    std::call_once(once, [] {
        // Each name matches the class's className(), and each factory uses the default constructor
        // through ui::make, because the constructors are protected.
        ViewFactory::registerClass("ScrollView", [] { return ui::make<ScrollView>(); });
        ViewFactory::registerClass("TableView", [] { return ui::make<TableView>(); });
        ViewFactory::registerClass("TableViewCell", [] { return ui::make<TableViewCell>(); });
        ViewFactory::registerClass("TextField", [] { return ui::make<TextField>(); });
        ViewFactory::registerClass("TextView", [] { return ui::make<TextView>(); });
        ViewFactory::registerClass("Switch", [] { return ui::make<Switch>(); });
        ViewFactory::registerClass("SegmentedControl", [] { return ui::make<SegmentedControl>(); });
        ViewFactory::registerClass("Slider", [] { return ui::make<Slider>(); });
        ViewFactory::registerClass("Toolbar", [] { return ui::make<Toolbar>(); });
        ViewFactory::registerClass("PickerView", [] { return ui::make<PickerView>(); });
        ViewFactory::registerClass("DatePicker", [] { return ui::make<DatePicker>(); });
        ViewFactory::registerClass("HorizontalPickerCell", [] { return ui::make<HorizontalPickerCell>(); });
    });
}

namespace {
// Any program that uses the toolkit (and so links this file) can load its classes from layout
// resources from the start.
[[maybe_unused]] const bool g_registered = (registerKitClasses(), true);
}  // namespace

}  // namespace ui
