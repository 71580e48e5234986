// A view that tracks a finger and sends actions: touch down, touch up inside or outside, value
// changed, editing events. Keeps enabled, selected and highlighted states. Buttons, switches,
// segmented controls and text fields build on it.
//
// A control may answer a key (its key equivalent): Return for a screen's default action (a login
// or Save button, an alert's OK), Escape for its way back or out (a back or Cancel button). The
// window presses it when that key reaches no focused view (Window::pressKey); layout resources set
// it with "keyEquivalent": "return" or "escape" (or a list of both).
#pragma once

#include "platform/ui/Keys.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

enum ControlEvent : unsigned {
    kTouchDown = 1u << 0,
    kTouchDownRepeat = 1u << 1,
    kTouchDragInside = 1u << 2,
    kTouchDragOutside = 1u << 3,
    kTouchUpInside = 1u << 6,
    kTouchUpOutside = 1u << 7,
    kTouchCancel = 1u << 8,
    kValueChanged = 1u << 12,
    kEditingDidBegin = 1u << 16,
    kEditingChanged = 1u << 17,
    kEditingDidEnd = 1u << 18,
    kEditingDidEndOnExit = 1u << 19,
};

// The event named in a layout resource ("touchUpInside", "valueChanged"..., or several joined by
// "|"); 0 when unknown.
unsigned controlEventNamed(const std::string& name);

enum ControlState : unsigned {
    kStateNormal = 0,
    kStateHighlighted = 1u << 0,
    kStateDisabled = 1u << 1,
    kStateSelected = 1u << 2,
};

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;
    using View::View;

    std::string className() const override { return "Control"; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isSelected() const { return m_selected; }
    void setSelected(bool on);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on);
    unsigned state() const;
    bool isTracking() const { return m_tracking; }

    // Runs `action` for each of `events`; `name` (optional) identifies it for removal.
    void addTarget(Action action, unsigned events, const std::string& name = {});
    void removeTargets(const std::string& name);
    void removeAllTargets() { m_targets.clear(); }
    size_t targetCount(unsigned events) const;
    // Runs the actions of any of `events`, in the order they were added.
    void sendActions(unsigned events);

    // Whether the control answers `k`; a control may answer both (an alert's only button).
    bool answersKey(KeyEquivalent k) const { return k != KeyEquivalent::None && (m_keys & (1u << unsigned(k))); }
    void setKeyEquivalent(KeyEquivalent k, bool on = true) {
        if (k == KeyEquivalent::None) m_keys = 0;
        else if (on) m_keys |= 1u << unsigned(k);
        else m_keys &= ~(1u << unsigned(k));
    }
    // What its key equivalent does: a tap (touch up inside) by default.
    virtual void pressFromKeyboard() { sendActions(kTouchUpInside); }

    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesMoved(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;
    bool blocksAncestorTaps() const override { return m_enabled; }
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

    // How far outside its bounds a finger may drift and still count as inside.
    static constexpr double kTouchSlop = 70;

protected:
    virtual void stateChanged() { setNeedsDisplay(); }
    // Subclasses may track touches themselves; the default tracks a press.
    virtual bool beginTracking(const Touch& t);
    virtual bool continueTracking(const Touch& t);
    virtual void endTracking(const Touch& t);
    virtual void cancelTracking();

private:
    struct Target {
        Action action;
        unsigned events;
        std::string name;
    };
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_tracking = false;
    bool m_inside = false;
    int m_touchId = -1;
    unsigned m_keys = 0;  // bits of KeyEquivalent
    std::vector<Target> m_targets;
};

}  // namespace ui
