// A short message over a view: white text in a dark rounded box that fades in, stays for a
// duration and fades out, at a position ("bottom", "center" or "top"), without a title. At the
// bottom it sits above the buttons along the view's lower edge, so that they stay visible.
//
// A notice is a toast over the whole window: what a desktop program says of something done that
// needs no answer ("The device was added."), in place of an alert that would wait for OK. It sits
// at the bottom of the key window, above whatever screen shows (so a screen that goes back at
// once leaves it on screen), and fades by itself. It may offer one action, a button under the
// text ("Show in folder"): clicking it runs the action and closes the notice. A new notice
// replaces the one on screen. It sits above the controls on screen in the window's lower half
// (those of a list too, where they are now), no higher than the window's middle; clicks reach the
// screen under it everywhere but on its button.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rt {
class Timer;
}

namespace ui {

class Toast : public View {
public:
    // Shows `text` over `view` for `duration` seconds; answers the toast (already added to `view`).
    static std::shared_ptr<Toast> show(View& view, const std::string& text, double duration,
                                       const std::string& position = "bottom");

    // A button of a notice: its title and what it does.
    struct Action {
        std::string title;
        std::function<void()> run;
    };
    // Shows a notice (see above) on the key window: kNoticeDuration seconds, kActionNoticeDuration
    // with an action. Any thread: off the main thread it is shown through the main queue. Nothing
    // shows without a key window.
    static void notice(const std::string& text, std::optional<Action> action = std::nullopt);
    // The same on the main thread, answering the notice (null without a key window).
    static std::shared_ptr<Toast> showNotice(const std::string& text, std::optional<Action> action = std::nullopt);
    // The notice on screen now, if any.
    static std::shared_ptr<Toast> currentNotice();

protected:
    Toast(const std::string& text, double maxWidth, std::optional<Action> action = std::nullopt);
public:
    ~Toast() override;
    std::string className() const override { return "Toast"; }

    const std::string& text() const { return m_text; }
    const std::string& position() const { return m_position; }
    // The action's button, when the toast offers one.
    Button* actionButton() const { return m_button.get(); }
    // Fades out now and leaves its view.
    void hide();

    // The top of the fixed controls in the lower half of `view` under a centred column `width`
    // points wide (the view's bottom edge when there are none), in the view's coordinates.
    static double aboveBottomControls(View& view, double width);
    // The same for a notice: every control and bar on screen counts, those inside lists and
    // scrolled content where they are shown now; never above the middle of `view`.
    static double aboveControlsOnScreen(View& view, double width);

    View* hitTest(Point p) override;

    static constexpr double kFade = 0.2;
    static constexpr double kMargin = 10;
    static constexpr double kNoticeDuration = 3;
    static constexpr double kActionNoticeDuration = 6;
    static constexpr double kButtonHeight = 30;

private:
    static std::shared_ptr<Toast> place(View& view, std::shared_ptr<Toast> toast, double duration,
                                        const std::string& position);

    std::string m_text;
    std::string m_position;
    std::shared_ptr<Label> m_label;
    std::shared_ptr<Button> m_button;
    std::shared_ptr<rt::Timer> m_timer;
    bool m_hiding = false;
};

}  // namespace ui
