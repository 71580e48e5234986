// An item of a navigation bar or toolbar: a custom view, or a title or image with an action, or a
// flexible or fixed space. A plain value; the bar makes its view. Also the navigation item: what a
// controller shows in a navigation bar.
#pragma once

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {

// An item of a bar: a custom view (such as a 48x30 button), or a title or image with an action.
struct BarButtonItem {
    enum class Kind { Plain, FlexibleSpace, FixedSpace };
    Kind kind = Kind::Plain;
    std::string title;
    Image image;
    std::shared_ptr<View> customView;
    std::function<void()> action;
    bool enabled = true;
    double width = 0;  // fixed spaces, or a fixed item width
    // The key that presses the item (Control.h): Return for a screen's default action (Save),
    // Escape for its way back. The bar gives it to the item's view (a custom view that is a control).
    KeyEquivalent keyEquivalent = KeyEquivalent::None;

    static BarButtonItem withCustomView(std::shared_ptr<View> v) {
        BarButtonItem i;
        i.customView = std::move(v);
        return i;
    }
    static BarButtonItem withTitle(std::string t, std::function<void()> action) {
        BarButtonItem i;
        i.title = std::move(t);
        i.action = std::move(action);
        return i;
    }
    // The system's Cancel item (Escape presses it).
    static BarButtonItem cancel(std::function<void()> action) {
        BarButtonItem i = withTitle("Cancel", std::move(action));
        i.keyEquivalent = KeyEquivalent::Escape;
        return i;
    }
    // The same item, pressed by `key` too.
    BarButtonItem withKey(KeyEquivalent key) && {
        keyEquivalent = key;
        return std::move(*this);
    }
    static BarButtonItem flexibleSpace() {
        BarButtonItem i;
        i.kind = Kind::FlexibleSpace;
        return i;
    }
    static BarButtonItem fixedSpace(double w) {
        BarButtonItem i;
        i.kind = Kind::FixedSpace;
        i.width = w;
        return i;
    }
};

// What a controller shows in a navigation bar while it is on top.
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> titleView;
    std::optional<BarButtonItem> leftBarButtonItem;
    std::optional<BarButtonItem> rightBarButtonItem;
    bool hidesBackButton = false;
};

}  // namespace ui
