// What a window asks of the controller in its root slot: its view, and the rotation questions and
// callbacks. Controllers of the toolkit's upper layer implement it.
#pragma once

#include "platform/ui/Types.h"

#include <memory>

namespace ui {

class View;

class RootController {
public:
    virtual ~RootController() = default;

    virtual std::shared_ptr<View> rootView() = 0;

    virtual bool shouldAutorotate() { return true; }
    virtual unsigned supportedOrientations() { return kOrientationPortrait; }
    virtual void willRotateToOrientation(Orientation to, double duration) { (void)to, (void)duration; }
    virtual void willAnimateRotationToOrientation(Orientation to, double duration) { (void)to, (void)duration; }
    virtual void didRotateFromOrientation(Orientation from) { (void)from; }
};

}  // namespace ui
