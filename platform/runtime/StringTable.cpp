#include "platform/runtime/StringTable.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace rt {

namespace {

// The members of one JSON object of texts, in the order they come, nullopt for a value that is not
// a string, as the JSON parser's events give them: the parser checks the whole text (strings as
// UTF-8, escapes, nothing after the object) without building a tree of it, which took most of a
// start's time spent on the tables.
class TextObjectMembers : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, std::optional<std::string>>> members;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t& s) override { return value(std::move(s)); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return m_depth > 0 && open(); }
    bool end_object() override { return --m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& k) override {
        if (m_depth == 1) m_key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value at the object's own level is a member; deeper ones belong to a member's value. The
    // text's own value must be the object.
    bool value(std::optional<std::string> v) {
        if (m_depth == 0) return false;
        if (m_depth == 1) members.emplace_back(std::move(m_key), std::move(v));
        return true;
    }
    bool open() {
        if (m_depth == 1) members.emplace_back(std::move(m_key), std::nullopt);
        ++m_depth;
        return true;
    }
    int m_depth = 0;
    std::string m_key;
};

} // namespace

StringTable& StringTable::main() {
    static StringTable* t = [] {
        auto* table = new StringTable;
        table->loadDirectory(Files::join(Paths::resources(), "strings"));
        return table;
    }();
    return *t;
}

bool StringTable::loadDirectory(const std::string& dir) {
    auto names = Files::list(dir);
    std::sort(names.begin(), names.end());
    bool ok = Files::isDirectory(dir);
    for (auto& n : names) {
        if (Files::extension(n) != "json") continue;
        std::string path = Files::join(dir, n);
        auto text = Files::readFile(path, 16u << 20);
        if (!text || !loadJson(*text, n)) {
            std::fprintf(stderr, "rt: string file %s could not be used\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

bool StringTable::loadJson(const std::string& jsonText, const std::string& origin) {
    TextObjectMembers reader;
    if (!nlohmann::json::sax_parse(jsonText, &reader)) return false;
    auto& members = reader.members;
    // The keys in order, each with the last value the file gives it, as a JSON object holds them.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool ok = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t originIndex = m_origins.size();
    m_origins.push_back(origin);
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        auto& [k, v] = members[i];
        if (!v) {
            ok = false;
            continue;
        }
        auto [it, added] = m_texts.try_emplace(std::move(k));
        if (!added && it->second.text != *v)
            m_conflicts.push_back(it->first + " (" + m_origins[it->second.origin] + ", " + origin + ")");
        it->second.text = std::move(*v);
        it->second.origin = originIndex;
    }
    return ok;
}

std::string StringTable::text(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(key);
    return it == m_texts.end() ? key : it->second.text;
}

bool StringTable::contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.count(key) != 0;
}

std::string StringTable::format(const std::string& key, const std::vector<FormatArg>& args) const {
    return formatText(text(key), args);
}

size_t StringTable::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.size();
}

std::vector<std::string> StringTable::keys() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (auto& [k, v] : m_texts)
        out.push_back(k);
    return out;
}

std::vector<std::string> StringTable::conflicts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conflicts;
}

std::string localizedString(const std::string& key) {
    return StringTable::main().text(key);
}

} // namespace rt
