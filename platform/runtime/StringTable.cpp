#include "platform/runtime/StringTable.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace rt {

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
    auto j = nlohmann::json::parse(jsonText, nullptr, false);
    if (!j.is_object()) return false;
    bool ok = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [k, v] : j.items()) {
        if (!v.is_string()) {
            ok = false;
            continue;
        }
        std::string t = v.get<std::string>();
        auto it = m_texts.find(k);
        if (it != m_texts.end() && it->second != t)
            m_conflicts.push_back(k + " (" + m_origin[k] + ", " + origin + ")");
        m_texts[k] = std::move(t);
        m_origin[k] = origin;
    }
    return ok;
}

std::string StringTable::text(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(key);
    return it == m_texts.end() ? key : it->second;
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
