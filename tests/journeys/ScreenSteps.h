// Screens as a user sees them, whatever classes draw them. Buttons and fields are found by the
// texts and names a user sees, inside the screen on top. The live view is what Home's navigation
// shows over Home; its pictures are the image views on it that show a picture of tile size, in
// reading order (rows from the top, each from the left); a playing channel's picture moves.
#pragma once

#include "JourneyRig.h"

#include "devices/AddDeviceViewController.h"
#include "devices/HomeViewController.h"
#include "liveview/GridView.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/TextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace journey {

struct Picture {
    ui::ImageView* view = nullptr;
    ui::Rect frame; // window coordinates
};

// The screen Home's navigation shows over Home (the live view), or null while Home is on top.
inline std::shared_ptr<ui::ViewController> liveScreen(JourneyRig& rig) {
    auto home = rig.homeScreen();
    auto* nav = home ? home->navigationController() : nullptr;
    if (!nav || !nav->topViewController() || nav->topViewController() == home.get()) return nullptr;
    return nav->topViewController()->shared_from_this();
}

// Waits until the live screen is on top and has slid in (taps during the slide are ignored, as
// on a phone).
inline bool waitForLiveScreen(JourneyRig& rig, double seconds = 5) {
    if (!rig.waitFor([&] { return liveScreen(rig) != nullptr; }, seconds)) return false;
    rig.driver().runUntilIdle();
    return true;
}

// Every visible view of `root` (itself included) of type T, in drawing order.
template <class T>
std::vector<T*> visibleViewsOf(ui::View& root) {
    std::vector<T*> out;
    std::function<void(ui::View&)> walk = [&](ui::View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        if (auto* t = dynamic_cast<T*>(&v)) out.push_back(t);
        for (auto& s : v.subviews()) walk(*s);
    };
    walk(root);
    return out;
}

// The pictures the live screen shows now: image views of at least 60 x 40 points, inside the
// window, holding a picture (pixels at scale 1: a video frame or a stored one; the screen's own
// artwork comes at scale 2).
inline std::vector<Picture> livePictures(JourneyRig& rig) {
    std::vector<Picture> out;
    auto screen = liveScreen(rig);
    if (!screen || !screen->view()) return out;
    const ui::Rect window = rig.driver().window().bounds();
    for (ui::ImageView* v : visibleViewsOf<ui::ImageView>(*screen->view())) {
        if (v->image().empty() || v->image().scale() != 1) continue;
        const ui::Rect f = v->convertRectTo(v->bounds(), nullptr);
        if (f.size.width < 60 || f.size.height < 40) continue;
        if (f.maxX() <= window.minX() || f.minX() >= window.maxX() || f.maxY() <= window.minY() ||
            f.minY() >= window.maxY())
            continue;
        out.push_back({v, f});
    }
    std::sort(out.begin(), out.end(), [](const Picture& a, const Picture& b) {
        const double ya = std::round(a.frame.minY()), yb = std::round(b.frame.minY());
        return ya != yb ? ya < yb : a.frame.minX() < b.frame.minX();
    });
    return out;
}

// Waits until at least `count` of the live screen's pictures have changed since they were first
// seen (a playing channel's picture moves); answers how many did.
inline size_t waitForMovingPictures(JourneyRig& rig, size_t count, double seconds = 40) {
    std::map<const ui::ImageView*, rt::Image> first;
    std::set<const ui::ImageView*> moved;
    rig.waitFor(
        [&] {
            for (const Picture& p : livePictures(rig)) {
                auto it = first.find(p.view);
                if (it == first.end())
                    first.emplace(p.view, p.view->image().pixels());
                else if (!moved.count(p.view) && ui::imageDifference(it->second, p.view->image().pixels()) > 0)
                    moved.insert(p.view);
            }
            return moved.size() >= count;
        },
        seconds);
    return moved.size();
}

// The first visible button with that title or name, or null.
inline ui::Button* button(JourneyRig& rig, const std::string& titleOrName) {
    for (ui::View* v : rig.driver().findViews(titleOrName))
        if (auto* b = dynamic_cast<ui::Button*>(v); b && rig.driver().isVisible(*b)) return b;
    return nullptr;
}

// The first visible view of type T named `name` (its accessibility name) on the screen on top,
// or null.
template <class T = ui::View>
T* named(JourneyRig& rig, const std::string& name) {
    auto top = rig.topScreen();
    if (!top || !top->view()) return nullptr;
    for (ui::View* v : visibleViewsOf<ui::View>(*top->view()))
        if (v->accessibilityLabel() == name)
            if (auto* t = dynamic_cast<T*>(v)) return t;
    return nullptr;
}

// Waits until no progress overlay covers the window (a worker's overlay goes once its work and
// what it posted to the main thread have run; taps on it are lost).
inline bool waitForNoProgress(JourneyRig& rig, double seconds = 10) {
    return rig.waitFor([&] { return visibleViewsOf<ui::ProgressOverlay>(rig.driver().window()).empty(); }, seconds);
}

// Taps a picture where the user's finger would: its middle; then lets a pending double tap lapse.
inline void tapPicture(JourneyRig& rig, const Picture& p) {
    rig.driver().tapAt(ui::Point{p.frame.midX(), p.frame.midY()});
    rig.driver().settle();
}

// Home's Add Device screen while it is on top of Home's navigation, or null.
inline std::shared_ptr<AddDeviceViewController> addDeviceScreen(JourneyRig& rig) {
    auto home = rig.homeScreen();
    auto* nav = home ? home->navigationController() : nullptr;
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<AddDeviceViewController>(nav->topViewController()->shared_from_this());
}

// Taps a field, clears what it holds with the delete key, as a user would, and types the text.
inline void clearAndType(JourneyRig& rig, ui::TextField* field, const std::string& text) {
    ASSERT_TRUE(field);
    rig.tapAndSettle(*field);
    for (size_t n = field->text().size(); n > 0 && !field->text().empty(); --n)
        rig.driver().window().deleteBackward();
    if (!text.empty()) rig.driver().typeText(text);
    EXPECT_EQ(field->text(), text);
}

// The same for the field with that name or text.
inline void clearAndType(JourneyRig& rig, const std::string& field, const std::string& text) {
    SCOPED_TRACE(field);
    clearAndType(rig, dynamic_cast<ui::TextField*>(rig.find(field)), text);
}

// The live view's grid while it shows `tiles` tiles, or null.
inline std::shared_ptr<live::GridView> liveGrid(JourneyRig& rig, int tiles) {
    auto home = rig.homeScreen();
    auto live = home ? std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController()) : nullptr;
    if (!live) return nullptr;
    auto held = std::dynamic_pointer_cast<GridPlayer>(live->currentView());
    return held && held->kind() == tiles ? held->grid() : nullptr;
}

// True once tiles 1 to `tiles` of the grid play and each shows a picture.
inline bool allPictures(live::GridView& grid, int tiles) {
    for (int n = 1; n <= tiles; ++n)
        if (grid.tileState(n).playStatus() != 1 || grid.tile(n).playImage->image().empty()) return false;
    return true;
}

} // namespace journey
