/*
 * Tracks one finger at a time through the touches* handlers, turning its moves into the
 * highlighted state and into control events that run the registered actions. Enabled, selected and
 * highlighted change only through their setters, which return early when nothing changes and
 * otherwise call stateChanged once. Subclasses adjust tracking through the
 * begin/continue/end/cancel hooks, which the handlers call at fixed points. Event names and layout
 * properties from resources are parsed here as well.
 */
#include "platform/ui/Control.h"

#include "platform/ui/Touch.h"

#include <nlohmann/json.hpp>

namespace ui {

namespace {
unsigned oneEventNamed(const std::string& n);
}

// Example: "touchUpInside|touchUpOutside" gives 64|128 = 192. An unknown or empty part, including
// the whole of "", gives 0.
unsigned controlEventNamed(const std::string& names) {
    // Several events joined by "|" ("touchUpInside|touchUpOutside"); 0 if any is unknown.
    unsigned all = 0;
    size_t pos = 0;
    while (pos <= names.size()) {
        size_t bar = names.find('|', pos);
        unsigned e = oneEventNamed(names.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (!e) return 0;
        all |= e;
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return all;
}

namespace {
unsigned oneEventNamed(const std::string& n) {
    if (n == "touchDown") return kTouchDown;
    if (n == "touchDownRepeat") return kTouchDownRepeat;
    if (n == "touchDragInside") return kTouchDragInside;
    if (n == "touchDragOutside") return kTouchDragOutside;
    if (n == "touchUpInside") return kTouchUpInside;
    if (n == "touchUpOutside") return kTouchUpOutside;
    if (n == "touchCancel") return kTouchCancel;
    if (n == "valueChanged") return kValueChanged;
    if (n == "editingDidBegin") return kEditingDidBegin;
    if (n == "editingChanged") return kEditingChanged;
    if (n == "editingDidEnd") return kEditingDidEnd;
    if (n == "editingDidEndOnExit") return kEditingDidEndOnExit;
    return 0;
}
}  // namespace

// Disabling clears highlight and tracking directly, so the finger in progress sends no further
// events, and one stateChanged covers every change.
void Control::setEnabled(bool on) {
    if (m_enabled == on) return;
    m_enabled = on;
    if (!on) {
        m_highlighted = false;
        m_tracking = false;
    }
    stateChanged();
}

void Control::setSelected(bool on) {
    if (m_selected == on) return;
    m_selected = on;
    stateChanged();
}

void Control::setHighlighted(bool on) {
    if (m_highlighted == on) return;
    m_highlighted = on;
    stateChanged();
}

// Normal is 0 and the other flags are OR-ed in: highlighted and selected gives 5.
unsigned Control::state() const {
    unsigned s = kStateNormal;
    if (m_highlighted) s |= kStateHighlighted;
    if (!m_enabled) s |= kStateDisabled;
    if (m_selected) s |= kStateSelected;
    return s;
}

// Empty actions and zero events are dropped. Duplicates are kept, and an empty name means
// removeTargets("") removes every unnamed target.
void Control::addTarget(Action action, unsigned events, const std::string& name) {
    if (!action || !events) return;
    m_targets.push_back({std::move(action), events, name});
}

void Control::removeTargets(const std::string& name) {
    std::erase_if(m_targets, [&](const Target& t) { return t.name == name; });
}

// Counts targets sharing any bit with events, not only those matching all of them.
size_t Control::targetCount(unsigned events) const {
    size_t n = 0;
    for (auto& t : m_targets)
        if (t.events & events) ++n;
    return n;
}

void Control::sendActions(unsigned events) {
    auto keep = weak_from_this().lock();  // an action may remove this control
    // Iterates a copy, so actions may add or remove targets safely: ones added now do not run this
    // time, and ones removed still do.
    auto targets = m_targets;
    for (auto& t : targets)
        if (t.events & events) t.action(*this);
}

bool Control::beginTracking(const Touch&) { return true; }
bool Control::continueTracking(const Touch&) { return true; }
void Control::endTracking(const Touch&) {}
void Control::cancelTracking() {}

void Control::touchesBegan(const std::vector<Touch*>& touches) {
    // Only the first touch is followed; touches arriving while already tracking, or while
    // disabled, are ignored.
    if (!m_enabled || touches.empty() || m_tracking) return;
    const Touch& t = *touches.front();
    m_touchId = t.id;
    m_tracking = beginTracking(t);
    if (!m_tracking) return;
    m_inside = true;
    setHighlighted(true);
    sendActions(t.tapCount > 1 ? (kTouchDown | kTouchDownRepeat) : kTouchDown);
}

void Control::touchesMoved(const std::vector<Touch*>& touches) {
    if (!m_tracking) return;
    for (Touch* t : touches) {
        if (t->id != m_touchId) continue;
        Point p = t->locationIn(this);
        // Example: bounds 100 wide with a slop of 70 count x from -70 to 170 as inside, and the
        // highlight follows.
        m_inside = bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
        setHighlighted(m_inside);
        // When a subclass refuses, tracking ends silently: no drag, up or cancel event is sent.
        if (!continueTracking(*t)) {
            m_tracking = false;
            setHighlighted(false);
            return;
        }
        sendActions(m_inside ? kTouchDragInside : kTouchDragOutside);
    }
}

void Control::touchesEnded(const std::vector<Touch*>& touches) {
    if (!m_tracking) return;
    for (Touch* t : touches) {
        if (t->id != m_touchId) continue;
        Point p = t->locationIn(this);
        m_inside = bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
        m_tracking = false;
        endTracking(*t);
        setHighlighted(false);
        // Up inside only when the finger is within the slop and the control is still enabled;
        // otherwise up outside.
        sendActions(m_inside && m_enabled ? kTouchUpInside : kTouchUpOutside);
    }
}

void Control::touchesCancelled(const std::vector<Touch*>& touches) {
    if (!m_tracking) return;
    for (Touch* t : touches) {
        if (t->id != m_touchId) continue;
        // A cancel has no position, so only kTouchCancel is sent, after cancelTracking.
        m_tracking = false;
        cancelTracking();
        setHighlighted(false);
        sendActions(kTouchCancel);
    }
}

bool Control::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    // Each of these must be a JSON boolean; any other type returns false and changes nothing.
    if (key == "enabled" || key == "selected" || key == "highlighted") {
        if (!v.is_boolean()) return false;
        bool b = v.get<bool>();
        if (key == "enabled") setEnabled(b);
        else if (key == "selected") setSelected(b);
        else setHighlighted(b);
        return true;
    }
    if (key == "keyEquivalent") {
        std::vector<KeyEquivalent> keys;
        // A single string is taken as a list of one. "none" adds nothing, and a non-string or
        // unknown name fails before any key is changed.
        for (const auto& one : v.is_array() ? v : nlohmann::json::array({v})) {
            if (!one.is_string()) return false;
            auto name = one.get<std::string>();
            if (name == "return") keys.push_back(KeyEquivalent::Return);
            else if (name == "escape") keys.push_back(KeyEquivalent::Escape);
            else if (name != "none") return false;
        }
        // Clearing first makes the list replace the old keys, so "none" or an empty list leaves
        // the control answering none.
        setKeyEquivalent(KeyEquivalent::None);
        for (KeyEquivalent k : keys) setKeyEquivalent(k);
        return true;
    }
    return View::applyLayoutProperty(key, v);
}

}  // namespace ui
