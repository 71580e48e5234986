// Generic-password items by service and account, kept in one file (mode 0600, in a folder of mode
// 0700) that every change rewrites atomically. Values are stored as bytes (base64 in the file) but
// NOT encrypted: the protection is the file's permissions. Values are never logged.
//
// Every call reads the file afresh, so two Keychain objects on one file see each other's writes.
// A status other than Success means nothing was written.
#pragma once

#include <mutex>
#include <string>

namespace rt {

enum class KeychainStatus {
    Success,
    ItemNotFound,
    DuplicateItem,
    BadParameter, // empty service or account, or text that is not valid UTF-8
    IOError,      // the file could not be read or written
    CorruptFile,  // the file exists but is not a keychain; it is left as it is
};

const char* keychainStatusName(KeychainStatus status);

class Keychain {
public:
    explicit Keychain(std::string filePath);

    // The application's keychain: <home>/Library/Keychain/keychain.json (follows the home folder).
    static Keychain& standard();

    KeychainStatus add(const std::string& service, const std::string& account, const std::string& value);
    KeychainStatus update(const std::string& service, const std::string& account, const std::string& value);
    KeychainStatus copyMatching(const std::string& service, const std::string& account,
                                std::string& value) const;
    KeychainStatus remove(const std::string& service, const std::string& account);

    // The file this object uses now.
    std::string filePath() const;

private:
    bool m_followsHome = false;
    std::string m_path;
    mutable std::mutex m_mutex;
    Keychain() = default;
};

} // namespace rt
