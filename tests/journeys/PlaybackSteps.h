// The PlayBack tab as a user works it: the search form's wheels and fields, the timeline screen
// pushed over the search, and a finger dragging the timeline's strip.
#pragma once

#include "JourneyRig.h"

#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/TextField.h"
#include "playback/BackLineViewController.h"
#include "playback/PlayBackViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace journey {

// Turns a wheel of the bottom sheet to `row` with the finger: drags of at most four rows up or
// down across the wheel's middle.
inline bool spinWheel(JourneyRig& rig, ui::PickerView& wheel, int component, int row) {
    for (int tries = 0; tries < 40 && wheel.selectedRow(component) != row; ++tries) {
        const int step = std::clamp(row - wheel.selectedRow(component), -4, 4);
        const ui::Rect c = wheel.componentRect(component);
        const double h = wheel.rowHeightFor(component);
        const ui::Point middle =
            wheel.convertToWindow(ui::Point{c.origin.x + c.size.width / 2, wheel.bounds().height() / 2});
        // Up moves the wheel on to later rows.
        const double reach = step * h;
        rig.driver().drag(ui::Point{middle.x, middle.y + reach / 2}, ui::Point{middle.x, middle.y - reach / 2}, 12);
    }
    return wheel.selectedRow(component) == row;
}

// Drags the strip to the left with one finger, a point a frame, until it has moved `points`; the
// finger rests a moment before it lifts, so the strip stays where it was left. Answers how far
// the strip moved.
inline double dragStrip(JourneyRig& rig, ui::ScrollView& strip, double points) {
    auto& d = rig.driver();
    auto& w = d.window();
    constexpr int kFinger = 7001;
    ui::Point p = ui::TestDriver::centerOf(strip);
    const double before = strip.contentOffset().x;
    w.sendTouch(kFinger, ui::TouchPhase::Began, p);
    for (int i = 0; i < 80 && strip.contentOffset().x - before < points; ++i) {
        d.advance(ui::TestDriver::kFrame);
        p.x -= 1;
        w.sendTouch(kFinger, ui::TouchPhase::Moved, p);
    }
    d.advance(ui::TestDriver::kFrame);
    w.sendTouch(kFinger, ui::TouchPhase::Moved, p);
    d.advance(ui::TestDriver::kFrame);
    w.sendTouch(kFinger, ui::TouchPhase::Ended, p);
    d.runUntilIdle();
    return strip.contentOffset().x - before;
}

// Taps the control of that name once it shows (and takes touches: no transition runs over it).
inline void tapNamed(JourneyRig& rig, const std::string& name) {
    ASSERT_TRUE(rig.waitForText(name, 5)) << name;
    ui::View* v = rig.find(name);
    ui::View* hit = rig.driver().window().hitTest(ui::TestDriver::centerOf(*v));
    ASSERT_TRUE(hit == v || (hit && hit->isDescendantOf(v)))
        << name << " is covered by " << (hit ? hit->className() : "nothing");
    rig.tap(*v);
    rig.driver().runUntilIdle(); // what the tap started (a sheet, a panel) has come in
}

// What the text field of that name holds.
inline std::string fieldText(JourneyRig& rig, const std::string& name) {
    auto* field = dynamic_cast<ui::TextField*>(rig.find(name));
    return field ? field->text() : "(no " + name + ")";
}

// The PlayBack tab's search screen.
inline std::shared_ptr<PlayBackViewController> searchScreen(JourneyRig& rig) {
    return std::dynamic_pointer_cast<PlayBackViewController>(rig.app().appDelegate().playBackViewController());
}

// The timeline screen while it is on top of the search, or null.
inline std::shared_ptr<BackLineViewController> timelineScreen(JourneyRig& rig) {
    auto search = searchScreen(rig);
    auto* nav = search ? search->navigationController() : nullptr;
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<BackLineViewController>(nav->topViewController()->shared_from_this());
}

} // namespace journey
