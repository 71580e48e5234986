// User defaults: typed values under text keys, kept in memory and in one JSON file (an object of
// key -> value) written atomically by synchronize() and at exit. Registered defaults answer for
// keys that hold no value and are never written to the file.
//
// Reading follows what callers of the phone's defaults expect: stringForKey answers a number as
// its text; integerForKey reads a text's leading decimal digits (anything else is 0); boolForKey
// reads "YES"/"true"/"y"/"t" and non-zero numbers as true.
#pragma once

#include "platform/runtime/Files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rt {

class UserDefaults {
public:
    // Values are loaded from `filePath` at once; a missing file is an empty store. A file that is
    // not a JSON object is left untouched (renamed aside with ".corrupt" when the store writes).
    // `commit`: the file's commit step (Files::Commit; none: every write commits).
    explicit UserDefaults(std::string filePath, Files::Commit commit = {});
    // Writes pending changes.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's defaults in the settings folder (Paths::preferences(): $XDG_CONFIG_HOME/
    // krymobile for the default home, Library/Preferences in a home given explicitly), file
    // defaults.json; follows a change of the home folder (writing pending changes to the old file
    // first). A default home's settings file of an earlier version is moved there first
    // (Paths::moveEarlierSettings()). Written at process exit.
    static UserDefaults& standard();

    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    // Nothing when the value is not an array of texts.
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;

    void setObject(const std::string& key, const nlohmann::json& value);
    void setString(const std::string& key, const std::string& value);
    void setInteger(const std::string& key, int64_t value);
    void setDouble(const std::string& key, double value);
    void setBool(const std::string& key, bool value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    void removeObject(const std::string& key);

    // Fallback values for keys without a value (an object of key -> value); merged with earlier ones.
    void registerDefaults(const nlohmann::json& defaults);

    // Writes the values when they changed since the last write; true when the file holds them.
    bool synchronize();
    const std::string& filePath() const { return m_path; }

private:
    std::optional<nlohmann::json> lookup(const std::string& key) const;
    void load();

    std::string m_path;
    const Files::Commit m_commit;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
    nlohmann::json m_registered = nlohmann::json::object();
    bool m_dirty = false;
    bool m_corruptFile = false;
};

} // namespace rt
