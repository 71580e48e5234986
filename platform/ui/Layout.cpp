/*
 * Builds view trees from JSON layout text. ViewFactory maps class names to view constructors under
 * a mutex. load() finds "name.json" in the bundle, loadFile() reads it, and loadString() parses it
 * and runs one Builder over each top-level object. For each object the Builder applies the screen
 * variant's overrides, creates the view, applies frame, tag and properties, and builds the
 * subviews recursively. It then binds outlets and wires control actions to the owners' functions,
 * recording a warning for each problem. Names the owners lack make the result not ok and are
 * joined into its error.
 */
#include "platform/ui/Layout.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Files.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace ui {

// False when no outlet has that name or its binder rejects the view.
bool LayoutOwner::bindOutlet(const std::string& name, const std::shared_ptr<View>& view) {
    auto it = m_outlets.find(name);
    return it != m_outlets.end() && it->second(view);
}

// An empty function for an unknown name; callers test it before use.
LayoutOwner::ActionFn LayoutOwner::actionNamed(const std::string& name) {
    auto it = m_actions.find(name);
    return it == m_actions.end() ? ActionFn() : it->second;
}

// ---- Factory ----

namespace {
std::mutex g_factoryMutex;
std::map<std::string, ViewFactory::Make>& makers() {
    // The built-in classes are in place from the first call.
    static std::map<std::string, ViewFactory::Make> m = {
        {"View", [] { return ui::make<View>(); }},
        {"Label", [] { return ui::make<Label>(); }},
        {"ImageView", [] { return ui::make<ImageView>(); }},
        {"Button", [] { return ui::make<Button>(); }},
        {"Control", [] { return ui::make<Control>(); }},
        {"ActivityIndicator", [] { return ui::make<ActivityIndicator>(); }},
    };
    return m;
}
}  // namespace

void ViewFactory::registerClass(const std::string& name, Make make) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // Registering an existing name replaces its maker, built-ins included.
    makers()[name] = std::move(make);
}

bool ViewFactory::isRegistered(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return makers().count(name) > 0;
}

std::shared_ptr<View> ViewFactory::make(const std::string& name) {
    Make m;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        auto it = makers().find(name);
        if (it == makers().end()) return nullptr;
        // The maker is copied out and called after unlocking, so a maker may use the factory
        // itself; std::mutex is not recursive.
        m = it->second;
    }
    return m();
}

// ---- Loader ----

namespace {

// A string member of an object, or `def` when it is absent or not a string.
std::string stringField(const nlohmann::json& o, const char* key, const std::string& def) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : def;
}

struct Builder {
    // Null when the loader has no owner.
    LayoutOwner* owner;
    LayoutResult& result;
    // Counts every build call of the whole load, failed ones included, against kMaxViews.
    size_t views = 0;

    std::string variant = Layout::variant();
    std::vector<std::string> unmatched;  // names the owner lacks

    void warn(const std::string& where, const std::string& what) { result.warnings.push_back(where + ": " + what); }
    void unmatchedName(const std::string& where, const std::string& what) {
        warn(where, what);
        unmatched.push_back(what);
    }

    // The view's keys with the current variant's overrides applied: `j` itself when it has none,
    // else a copy in `storage` (without its subviews, which a variant cannot change: they are
    // read from `j`).
    const nlohmann::json& withVariant(const nlohmann::json& j, const std::string& where, nlohmann::json& storage) {
        auto vs = j.find("variants");
        if (vs == j.end()) return j;
        storage = nlohmann::json::object();
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it.key() != "variants" && it.key() != "subviews") storage[it.key()] = it.value();
        nlohmann::json& out = storage;
        // A malformed "variants" member is warned about and the base keys are used.
        if (!vs->is_object()) {
            warn(where, "variants is not an object");
            return out;
        }
        auto v = vs->find(variant);
        // A layout with no entry for the current variant uses its base keys.
        if (v == vs->end()) return out;
        if (!v->is_object()) {
            warn(where, "variant " + variant + " is not an object");
            return out;
        }
        for (auto it = v->begin(); it != v->end(); ++it) {
            // A variant may not change the tree's structure or the class.
            if (it.key() == "subviews" || it.key() == "variants" || it.key() == "class") {
                warn(where, "variant " + variant + " cannot change " + it.key());
            } else if (it.key() == "properties" && it->is_object() && out.contains("properties") &&
                       out["properties"].is_object()) {
                // Properties are merged key by key: base {text:"A", font:F} with variant
                // {text:"B"} gives {text:"B", font:F}. Any other member is replaced whole.
                for (auto p = it->begin(); p != it->end(); ++p) out["properties"][p.key()] = p.value();
            } else {
                out[it.key()] = it.value();
            }
        }
        return out;
    }

    std::shared_ptr<View> build(const nlohmann::json& raw, const std::string& where, int depth, LayoutOwner* innerOwner) {
        if (depth > Layout::kMaxDepth) {
            warn(where, "nested too deeply");
            return nullptr;
        }
        // The counter goes up before the object is checked, so objects rejected below still count.
        if (++views > Layout::kMaxViews) {
            warn(where, "too many views");
            return nullptr;
        }
        if (!raw.is_object()) {
            warn(where, "not an object");
            return nullptr;
        }
        nlohmann::json storage;
        const nlohmann::json& j = withVariant(raw, where, storage);
        std::string cls = "View";
        if (auto it = j.find("class"); it != j.end()) {
            if (!it->is_string()) {
                warn(where, "class is not a string");
                return nullptr;
            }
            cls = it->get<std::string>();
        }
        auto view = ViewFactory::make(cls);
        if (!view) {
            // An unknown class still gives the tree its place: a plain view stands in.
            warn(where, "unknown class " + cls);
            view = ui::make<View>();
        }
        // Frame and tag are applied before the properties object, so property setters already see
        // the view's frame.
        if (auto it = j.find("frame"); it != j.end())
            if (!view->applyLayoutProperty("frame", *it)) warn(where, "bad frame");
        if (auto it = j.find("tag"); it != j.end())
            if (!view->applyLayoutProperty("tag", *it)) warn(where, "bad tag");
        if (auto it = j.find("properties"); it != j.end()) {
            if (!it->is_object()) {
                warn(where, "properties is not an object");
            } else {
                for (auto p = it->begin(); p != it->end(); ++p)
                    if (!view->applyLayoutProperty(p.key(), p.value())) warn(where, "property " + p.key() + " not applied");
            }
        }
        // A view that is itself an owner takes the outlets of its subtree marked "viewOutlet".
        LayoutOwner* childOwner = dynamic_cast<LayoutOwner*>(view.get());
        if (!childOwner) childOwner = innerOwner;
        // Subviews are read from the raw object because the variant copy leaves them out.
        if (auto it = raw.find("subviews"); it != raw.end()) {
            if (!it->is_array()) {
                warn(where, "subviews is not an array");
            } else {
                size_t i = 0;
                for (auto& s : *it) {
                    // Paths such as "object 0/2/1" place warnings in the tree; a failed subview is
                    // skipped and its siblings are still added.
                    auto sub = build(s, where + "/" + std::to_string(i++), depth + 1, childOwner);
                    if (sub) view->addSubview(sub);
                }
            }
        }
        // Outlets bind to the loader's owner after the subviews are built, so the bound view
        // already has its subtree.
        if (auto it = j.find("outlet"); it != j.end()) {
            if (!it->is_string()) warn(where, "outlet is not a string");
            else if (!owner) warn(where, "outlet " + it->get<std::string>() + " not bound (no owner)");
            else if (!owner->bindOutlet(it->get<std::string>(), view))
                unmatchedName(where, "outlet " + it->get<std::string>() + " not bound");
        }
        if (auto it = j.find("viewOutlet"); it != j.end()) {
            if (!it->is_string()) warn(where, "viewOutlet is not a string");
            else if (!innerOwner && !owner) warn(where, "view outlet " + it->get<std::string>() + " not bound (no owner)");
            else if (!innerOwner || !innerOwner->bindOutlet(it->get<std::string>(), view))
                unmatchedName(where, "view outlet " + it->get<std::string>() + " not bound");
        }
        // Actions use the enclosing owner view as their "view" target.
        if (auto it = j.find("actions"); it != j.end()) wireActions(*it, view, where, innerOwner);
        return view;
    }

    void wireActions(const nlohmann::json& list, const std::shared_ptr<View>& view, const std::string& where,
                     LayoutOwner* viewOwner) {
        auto* control = dynamic_cast<Control*>(view.get());
        if (!list.is_array()) {
            warn(where, "actions is not an array");
            return;
        }
        for (auto& a : list) {
            if (!a.is_object() || !a.contains("action") || !a["action"].is_string()) {
                warn(where, "bad action entry");
                continue;
            }
            std::string name = a["action"].get<std::string>();
            std::string eventName = stringField(a, "event", "touchUpInside");
            // The event defaults to touchUpInside; an unknown event name gives 0.
            unsigned event = controlEventNamed(eventName);
            if (!control || !event) {
                warn(where, "action " + name + " needs a control and a known event");
                continue;
            }
            // "target": "owner" (the loader's owner) or "view" (the enclosing owner view); by
            // default the loader's owner when there is one.
            std::string target = stringField(a, "target", owner ? "owner" : "view");
            // Any target other than "view" or "owner" has no owner and only warns.
            LayoutOwner* to = target == "view" ? viewOwner : target == "owner" ? owner : nullptr;
            auto fn = to ? to->actionNamed(name) : LayoutOwner::ActionFn();
            if (!fn) {
                // An action missing from an existing target counts as unmatched; a missing target
                // only warns.
                if (to) unmatchedName(where, "action " + name + " not found on the " + target);
                else warn(where, "action " + name + " has no target");
                continue;
            }
            // The action function is captured by value and registered under the action's name.
            control->addTarget([fn](Control& sender) { fn(sender); }, event, name);
        }
    }
};

}  // namespace

LayoutResult Layout::loadString(const std::string& text, LayoutOwner* owner) {
    LayoutResult r;
    if (text.size() > kMaxFileBytes) {
        r.error = "layout too large";
        return r;
    }
    // Parsing with exceptions off turns invalid JSON into a discarded value.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        r.error = "layout is not valid JSON";
        return r;
    }
    // Accepts either a top-level array or an object whose "objects" member is the list.
    const nlohmann::json* list = &j;
    if (j.is_object()) {
        auto it = j.find("objects");
        if (it == j.end()) {
            r.error = "layout has no objects";
            return r;
        }
        list = &*it;
    }
    if (!list->is_array()) {
        r.error = "layout objects are not a list";
        return r;
    }
    Builder b{owner, r, 0, Layout::variant(), {}};
    size_t i = 0;
    for (auto& o : *list) {
        // Objects keep their index even when one fails to build.
        r.objects.push_back(b.build(o, "object " + std::to_string(i), 0, nullptr));
        ++i;
    }
    // Only unmatched names make the result not ok; other warnings leave it ok. The unmatched names
    // are joined into the error with "; ".
    r.ok = b.unmatched.empty();
    for (auto& u : b.unmatched) r.error += (r.error.empty() ? "" : "; ") + u;
    return r;
}

LayoutResult Layout::loadFile(const std::string& path, LayoutOwner* owner) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LayoutResult r;
        r.error = "cannot open " + path;
        return r;
    }
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // tellg returns -1 when the size cannot be read.
    if (size < 0 || size_t(size) > kMaxFileBytes) {
        LayoutResult r;
        r.error = "layout too large: " + path;
        return r;
    }
    in.seekg(0);
    std::string text(size_t(size), '\0');
    in.read(text.data(), size);
    return loadString(text, owner);
}

LayoutResult Layout::load(const std::string& name, LayoutOwner* owner) {
    auto path = rt::Bundle::main().pathForResource(name, "json");
    if (!path) {
        LayoutResult r;
        r.error = "no layout resource " + name;
        return r;
    }
    return loadFile(*path, owner);
}

std::shared_ptr<View> Layout::loadObject(const std::string& name, LayoutOwner* owner, int index) {
    LayoutResult r = load(name, owner);
    // Prints to stderr only for a result that is not ok and has an error; a negative index returns
    // nullptr.
    if (!r.ok && !r.error.empty()) std::fprintf(stderr, "layout %s: %s\n", name.c_str(), r.error.c_str());
    return index >= 0 ? r.object(size_t(index)) : nullptr;
}

// Chooses which "variants" entry of a layout applies: "short" on a short main screen, else "tall".
std::string Layout::variant() { return Screen::main().isShort() ? "short" : "tall"; }

}  // namespace ui
