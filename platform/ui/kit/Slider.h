// A slider (0..1 by default): touch down, value changed while dragging, touch up. Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

#include <string>
#include <vector>

namespace ui {

class Slider : public Control {
protected:
    Slider();
    explicit Slider(const Rect& frame);
public:
    std::string className() const override { return "Slider"; }

    double value() const { return m_value; }
    // Clamped to the range; sends no action.
    void setValue(double v, bool animated = false);
    double minimumValue() const { return m_min; }
    double maximumValue() const { return m_max; }
    void setMinimumValue(double v);
    void setMaximumValue(double v);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool on) { m_continuous = on; }
    void setThumbImage(const Image& image) { m_thumb = image; setNeedsDisplay(); }
    void setMinimumTrackTintColor(Color c) { m_minTint = c; setNeedsDisplay(); }
    void setMaximumTrackTintColor(Color c) { m_maxTint = c; setNeedsDisplay(); }
    // The value a touch at x (own coordinates) stands for.
    double valueAt(double x) const;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;

private:
    void track(const Touch& t);
    double m_value = 0, m_min = 0, m_max = 1;
    bool m_continuous = true;
    bool m_changedWhileTracking = false;
    Image m_thumb;
    Color m_minTint = Color::fromRGB255(0, 122, 255);
    Color m_maxTint = Color::fromRGB255(183, 183, 183);
};

}  // namespace ui
