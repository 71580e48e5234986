// The application's texts by key. resources/strings/ holds JSON files, each one object of
// key -> text; every *.json file there is read, in name order (a later file's text wins, and the
// clash is reported). A key the table lacks answers the key itself.
#pragma once

#include "platform/runtime/TextFormat.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rt {

class StringTable {
public:
    StringTable() = default;

    // The table of the application's resources, loaded on first use.
    static StringTable& main();

    // Adds the texts of every *.json file of the folder; false when a file could not be used.
    bool loadDirectory(const std::string& dir);
    // Adds the texts of one JSON object; false when it is not an object of texts.
    bool loadJson(const std::string& jsonText, const std::string& origin = "");

    std::string text(const std::string& key) const;
    bool contains(const std::string& key) const;
    // The key's text used as a printf format (the format always comes from our table).
    std::string format(const std::string& key, const std::vector<FormatArg>& args) const;
    std::string format(const std::string& key, std::initializer_list<FormatArg> args) const {
        return format(key, std::vector<FormatArg>(args));
    }

    size_t size() const;
    std::vector<std::string> keys() const;
    // Keys that two files gave different texts ("key (file a, file b)").
    std::vector<std::string> conflicts() const;

private:
    mutable std::mutex m_mutex;
    struct Text {
        std::string text;
        size_t origin = 0; // the file it came from, in m_origins
    };
    std::map<std::string, Text> m_texts;
    std::vector<std::string> m_origins;
    std::vector<std::string> m_conflicts;
};

// Shorthand for StringTable::main().text(key).
std::string localizedString(const std::string& key);

} // namespace rt
