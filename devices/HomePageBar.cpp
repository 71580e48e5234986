/*
 * Adds the dark bottom bar and its buttons to a home page, placing both from the page's current
 * height less kButtonsHeight, so the page needs its final bounds before either call. For example,
 * a page 455 high gets the bar at y 397 and buttons at y 406, nine points lower.
 */
#include "devices/HomePageBar.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"

using namespace ui;

namespace homepage {

namespace {
const Color kDisabledTitle{0.8, 0.8, 0.8, 1};
}

double addButtonBar(View& page) {
    const Rect b = page.bounds();
    const double top = b.size.height - kButtonsHeight;
    auto bar = ui::make<View>(Rect{0, top, b.size.width, kButtonsHeight});
    bar->setBackgroundColor(Color{0.16, 0.18, 0.21, 1});
    page.addSubview(bar);
    return top;
}

std::shared_ptr<Button> addBarButton(View& page, double x, const std::string& titleKey, const std::string& label) {
    const double top = page.bounds().size.height - kButtonsHeight;
    auto btn = ui::make<Button>(Rect{x, top + 9, 96, 40});
    btn->setTitle(rt::localizedString(titleKey));
    btn->setTitleFont(boldSystemFont(14));
    btn->setTitleColor(Color::white());
    btn->setTitleColor(kDisabledTitle, kStateDisabled);
    btn->setBackgroundImage(Image::named("home_bottom_btn"));
    btn->setAccessibilityLabel(label);
    page.addSubview(btn);
    return btn;
}

} // namespace homepage
