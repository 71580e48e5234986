// One finger on the screen, from began to ended or cancelled. The window owns touches; views and
// recognisers see them by pointer during one delivery.
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/ui/Types.h"

#include <memory>
#include <vector>

namespace ui {

class View;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

struct Touch {
    int id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point location;          // window coordinates
    Point previousLocation;  // window coordinates
    int tapCount = 1;
    rt::Clock::TimePoint timestamp{};
    std::weak_ptr<View> view;  // the view hit when the touch began
    // The recognisers this touch is offered to (those of the hit view and its ancestors).
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
    bool viewCancelled = false;  // the view got touchesCancelled; nothing more goes to it

    Point locationIn(const View* v) const;
    Point previousLocationIn(const View* v) const;
};

}  // namespace ui
