// A short message over a view: white text in a dark rounded box that fades in, stays for a
// duration and fades out, at a position ("bottom", "center" or "top"), without a title. At the
// bottom it sits above the buttons along the view's lower edge, so that they stay visible.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>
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
protected:
    Toast(const std::string& text, double maxWidth);
public:
    ~Toast() override;
    std::string className() const override { return "Toast"; }

    const std::string& text() const { return m_text; }
    const std::string& position() const { return m_position; }

    // The top of the fixed controls in the lower half of `view` under a centred column `width`
    // points wide (the view's bottom edge when there are none), in the view's coordinates.
    static double aboveBottomControls(View& view, double width);

    static constexpr double kFade = 0.2;
    static constexpr double kMargin = 10;

private:
    std::string m_text;
    std::string m_position;
    std::shared_ptr<Label> m_label;
    std::shared_ptr<rt::Timer> m_timer;
};

}  // namespace ui
