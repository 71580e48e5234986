/*
 * Builds the left bar item for a pushed screen as a custom button. The button uses the
 * "navi_back.png" background, or a translucent rounded one when that picture cannot be loaded. It
 * carries the localised "back" title and is bound to Escape. A press pops the screen from its
 * navigation controller.
 */
#include "base/BackButton.h"
#include "platform/ui/Make.h"

#include "base/Common.h"
#include "platform/ui/kit/NavigationController.h"

namespace shell {

ui::BarButtonItem backButtonItem(ui::ViewController& screen) {
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    ui::Image bg = ui::Image::named("navi_back.png");
    if (bg) {
        button->setBackgroundImage(bg);
    } else {
        // Fallback look when the picture is missing: white at 20% opacity with 5-point corners, so
        // the white title still reads against the bar.
        button->setBackgroundColor(ui::Color{1, 1, 1, 0.2});
        button->setCornerRadius(5);
    }
    button->setTitle(Common::LocalizedString("back"));
    button->setTitleFont(ui::Font{"Helvetica", 12, true});
    button->setTitleColor(ui::Color::white());
    button->setKeyEquivalent(ui::KeyEquivalent::Escape);
    // The handler holds the screen weakly, so the button does not keep its screen alive; a press
    // after the screen is gone, or while it is not in a navigation controller, does nothing.
    std::weak_ptr<ui::ViewController> weak = screen.shared_from_this();
    button->addTarget(
        [weak](ui::Control&) {
            if (auto s = weak.lock())
                if (auto* nav = s->navigationController()) nav->popViewController(true);
        },
        ui::kTouchUpInside);
    return ui::BarButtonItem::withCustomView(button);
}

} // namespace shell
