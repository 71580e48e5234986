// An on/off switch: a tap flips it and sends valueChanged. Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

#include <string>
#include <vector>

namespace ui {

class Switch : public Control {
protected:
    Switch();
    explicit Switch(const Rect& frame);
public:
    std::string className() const override { return "Switch"; }

    bool isOn() const { return m_on; }
    // Sends no action (only a user's tap does).
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return m_onTint; }
    void setOnTintColor(Color c);

    Size sizeThatFits(Size size) const override { (void)size; return {51, 31}; }
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    void endTracking(const Touch& t) override;

private:
    bool m_on = false;
    Color m_onTint = Color::fromRGB255(76, 217, 100);
};

}  // namespace ui
