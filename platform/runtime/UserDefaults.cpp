/*
 * Keeps settings as one JSON object in memory, read from its file at construction and written back
 * whole by synchronize after a change. Reads check stored values first, then registered defaults,
 * which are never written to the file; the typed getters convert between strings, numbers and
 * booleans. standard() hands out one shared instance per home folder. When Paths reports a new
 * home generation, it synchronizes the old instance and replaces it. Each read and change holds
 * the instance's mutex.
 */
#include "platform/runtime/UserDefaults.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace rt {

namespace {

// Skips spaces, tabs and newlines, takes one sign and reads digits up to the first non-digit: "
// -42px" gives -42, "abc" gives 0. It stops before a digit that could overflow, so twenty nines
// give the first eighteen.
int64_t leadingInteger(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > (INT64_MAX - 9) / 10) break; // saturate rather than overflow
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// The state behind standard(): the current instance, the ones it replaced, and the home generation
// the current one was made for.
struct StandardHolder {
    std::mutex mutex;
    std::unique_ptr<UserDefaults> defaults;
    // Instances of earlier home folders stay alive: callers may still hold references to them.
    std::vector<std::unique_ptr<UserDefaults>> retired;
    uint64_t generation = 0;
};

StandardHolder& holder() {
    // Allocated once and never deleted, so syncStandardAtExit and late callers never reach a
    // destroyed holder.
    static StandardHolder* h = new StandardHolder;
    return *h;
}

// Registered when standard() first creates an instance; it writes only the current one, since
// replaced ones were synchronized when they were retired.
void syncStandardAtExit() {
    auto& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.defaults) h.defaults->synchronize();
}

} // namespace

// Loads at once, so values are readable before any change; m_commit is handed to writeAtomic on
// every write.
UserDefaults::UserDefaults(std::string filePath, Files::Commit commit)
    : m_path(std::move(filePath)), m_commit(std::move(commit)) {
    load();
}

// Writes pending changes; synchronize does nothing when none are pending.
UserDefaults::~UserDefaults() {
    synchronize();
}

// A missing file leaves the settings empty without a flag. Text that is not a JSON object, invalid
// JSON included since parse is told not to throw, sets m_corruptFile so the next write moves the
// file aside.
void UserDefaults::load() {
    auto text = Files::readFile(m_path, 64u << 20);
    if (!text) return;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
        m_values = std::move(j);
    } else {
        m_corruptFile = true;
        std::fprintf(stderr, "rt: user defaults file %s is not readable; starting empty\n", m_path.c_str());
    }
}

// Compares the home generation on every call. References handed out earlier stay valid after a
// switch because the old instance moves to retired rather than being destroyed.
UserDefaults& UserDefaults::standard() {
    auto& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    uint64_t gen = Paths::homeGeneration();
    if (!h.defaults || h.generation != gen) {
        if (!h.defaults) std::atexit(syncStandardAtExit);
        if (h.defaults) {
            h.defaults->synchronize();
            h.retired.push_back(std::move(h.defaults));
        }
        // A default home of an earlier version kept its settings inside: they move once. When
        // they can't, they are used where they are, so that none is lost.
        std::string file = Files::join(Paths::preferences(), "defaults.json");
        if (!Paths::moveEarlierSettings()) {
            file = Files::join(Files::join(Paths::library(), "Preferences"), "defaults.json");
            std::fprintf(stderr, "rt: the settings could not be moved to %s; they stay in %s\n",
                         Paths::preferences().c_str(), file.c_str());
        }
        Files::createDirectories(Files::parent(file));
        h.defaults = std::make_unique<UserDefaults>(file);
        h.generation = gen;
    }
    return *h.defaults;
}

// Returns a copy made under the lock, so it stays usable while other threads change the key; a
// stored value hides a registered one.
std::optional<nlohmann::json> UserDefaults::lookup(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto it = m_values.find(key); it != m_values.end()) return *it;
    if (auto it = m_registered.find(key); it != m_registered.end()) return *it;
    return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
    return lookup(key);
}

bool UserDefaults::hasKey(const std::string& key) const {
    return lookup(key).has_value();
}

// Booleans give "1" or "0", integers their decimal form, other numbers their JSON text (2.5 gives
// "2.5"); arrays, objects and null give nullopt.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

// "12abc" gives 12, 2.9 gives 2 (truncated toward zero), and NaN or a double beyond ±9.2e18 gives
// 0, as do arrays and objects.
int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return 0;
    if (v->is_string()) return leadingInteger(v->get<std::string>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number()) {
        double d = v->get<double>();
        if (d != d || d > 9.2e18 || d < -9.2e18) return 0;
        return int64_t(d);
    }
    return 0;
}

// Strings go through strtod, so "abc" gives 0.
double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return std::strtod(v->get<std::string>().c_str(), nullptr);
    return 0;
}

// A string is true when it starts with Y, y, T or t ("yes", "true"), otherwise when its leading
// integer is non-zero ("1" true; "no", "0" and "" false).
bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        if (!s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't')) return true;
        return leadingInteger(s) != 0;
    }
    return false;
}

// One non-string element gives nullopt rather than a partial list; an empty array gives an empty
// vector.
std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) const {
    auto v = lookup(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Storing null erases the key, so a registered default shows again. The object is marked dirty
// even when the value is unchanged, so the next synchronize rewrites the file.
void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (value.is_null()) {
        m_values.erase(key);
    } else {
        m_values[key] = value;
    }
    m_dirty = true;
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    setObject(key, value);
}
void UserDefaults::setInteger(const std::string& key, int64_t value) {
    setObject(key, value);
}
void UserDefaults::setDouble(const std::string& key, double value) {
    setObject(key, value);
}
void UserDefaults::setBool(const std::string& key, bool value) {
    setObject(key, value);
}
void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    setObject(key, nlohmann::json(value));
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Marks dirty only when a stored key was erased, and never clears changes already pending.
    m_dirty = m_values.erase(key) > 0 || m_dirty;
}

// A non-object is ignored; a key registered twice keeps the later value. Nothing is marked dirty
// because registered values are never saved.
void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [k, v] : defaults.items())
        m_registered[k] = v;
}

// When dump throws or the write fails, m_dirty stays set, so a later call writes again.
bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dirty) return true;
    std::string text;
    try {
        // Invalid UTF-8 in a text is replaced rather than failing the whole write.
        text = m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return false;
    }
    std::string dir = Files::parent(m_path);
    if (!dir.empty()) Files::createDirectories(dir);
    // The rename happens once, before the write, even if the write below then fails.
    if (m_corruptFile) {
        // Keep the unreadable file for inspection instead of overwriting it.
        std::rename(m_path.c_str(), (m_path + ".corrupt").c_str());
        m_corruptFile = false;
    }
    // Mode 0600 and a durable sync.
    if (!Files::writeAtomic(m_path, text + "\n", 0600, Files::Sync::Durable, m_commit)) return false;
    m_dirty = false;
    return true;
}

} // namespace rt
