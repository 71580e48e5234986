// The passcode lock's keychain items: generic passwords of the service "service" whose account is
// "<display name> - <key>", holding UTF-8 text. Items: "passcode_on" ("YES"/"NO"), "passcode"
// (four digits, "" once the lock is off) and "erase_data_on" (read only).
#pragma once

#include <optional>
#include <string>

class VqKeychain {
public:
    // Replaces the item's value, or adds the item when there is none. Answers whether the value
    // is now stored: a failed lookup or write answers NO, so a caller never goes on as if a
    // passcode had been kept when it was not.
    static bool setString(const std::string& value, const std::string& key);
    // The item's value; nothing when there is no item or it cannot be read.
    static std::optional<std::string> getStringForKey(const std::string& key);
    // The display name used in the account text.
    static std::string appName();

    static constexpr const char* kService = "service";
    static std::string accountForKey(const std::string& key);
};
