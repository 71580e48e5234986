// Layout resources: our own JSON format under resources/layouts/NAME.json.
//
//   { "objects": [ <view>, <view>, ... ] }          (or just the array)
//   <view> = { "class": "Button", "frame": [x, y, w, h], "tag": 3, "outlet": "btnClose",
//              "properties": { "title": {"normal": "OK"}, "font": {...}, ... },
//              "actions": [ { "event": "touchUpInside", "action": "btnCloseClick:" } ],
//              "subviews": [ <view>, ... ],
//              "variants": { "tall": { "frame": [...], "properties": { ... } }, "short": { ... } } }
//
// A screen is one tree. Where the short (320x480) and tall (320x568) screens differ, the view
// names only the keys that differ under "variants": the variant of the main screen (Layout::variant)
// replaces those keys ("frame", "tag", "hidden"...) and, for "properties", the properties it names.
//
// Loading a resource with an owner builds every top-level object (returned by index), binds the
// owner's outlets by name ("outlet") and wires control actions to the owner's actions by name.
// "viewOutlet" binds to the nearest enclosing object that is itself a LayoutOwner (a custom view
// with outlets of its own, such as a player whose tiles are its outlets); an action's "target" is
// "owner" (the loader's owner, the default when there is one) or "view" (that enclosing view). Custom view classes register a factory by class name.
//
// Outlets and actions are checked against the owner: with an owner, an "outlet", "viewOutlet" or
// action that names nothing the owner has fails the load (ok is false, error names each one; the
// objects are still built so a screen can go on). That way a screen's load test catches a typo.
// Bad input never crashes: an unreadable or malformed file is an error; an unknown class or
// property is recorded in the result's warnings and skipped. Depth and object counts are bounded.
#pragma once

#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Control;

// What a resource binds to: outlets and actions by name. Owners override bindOutlet and
// actionNamed, or register slots with outlet() and action() at construction.
class LayoutOwner {
public:
    using ActionFn = std::function<void(View& sender)>;
    virtual ~LayoutOwner() = default;

    // Binds an outlet; false when the owner has no outlet of that name or type.
    virtual bool bindOutlet(const std::string& name, const std::shared_ptr<View>& view);
    // The action of that name, or an empty function.
    virtual ActionFn actionNamed(const std::string& name);

protected:
    // A strong or weak outlet of a given view class.
    template <class T>
    void outlet(const std::string& name, std::shared_ptr<T>* slot) {
        m_outlets[name] = [slot](const std::shared_ptr<View>& v) {
            auto t = std::dynamic_pointer_cast<T>(v);
            if (!t) return false;
            *slot = t;
            return true;
        };
    }
    template <class T>
    void outlet(const std::string& name, std::weak_ptr<T>* slot) {
        m_outlets[name] = [slot](const std::shared_ptr<View>& v) {
            auto t = std::dynamic_pointer_cast<T>(v);
            if (!t) return false;
            *slot = t;
            return true;
        };
    }
    void action(const std::string& name, ActionFn fn) { m_actions[name] = std::move(fn); }

private:
    std::map<std::string, std::function<bool(const std::shared_ptr<View>&)>> m_outlets;
    std::map<std::string, ActionFn> m_actions;
};

class ViewFactory {
public:
    using Make = std::function<std::shared_ptr<View>()>;
    // Registers (or replaces) the maker of a class name. The built-in classes are View, Label,
    // ImageView, Button, Control and ActivityIndicator.
    static void registerClass(const std::string& name, Make make);
    static bool isRegistered(const std::string& name);
    static std::shared_ptr<View> make(const std::string& name);
};

struct LayoutResult {
    bool ok = false;
    std::string error;                      // why the load failed (malformed, or names the owner lacks)
    std::vector<std::shared_ptr<View>> objects;
    std::vector<std::string> warnings;      // skipped classes, properties, outlets, actions

    std::shared_ptr<View> object(size_t index) const { return index < objects.size() ? objects[index] : nullptr; }
    size_t size() const { return objects.size(); }
};

class Layout {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxViews = 20000;
    static constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;

    // Loads resources/layouts/NAME.json through the bundle.
    static LayoutResult load(const std::string& name, LayoutOwner* owner);
    static LayoutResult loadFile(const std::string& path, LayoutOwner* owner);
    static LayoutResult loadString(const std::string& json, LayoutOwner* owner);
    // Object `index` of a resource (a screen's tree is object 0); null when it is missing.
    static std::shared_ptr<View> loadObject(const std::string& name, LayoutOwner* owner, int index = 0);
    // The variant whose overrides apply: "short" on a 640x960 main screen, else "tall".
    static std::string variant();
};

}  // namespace ui
