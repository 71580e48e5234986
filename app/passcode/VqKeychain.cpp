/*
 * Stores and reads text items in the platform keychain under one fixed service, with the account
 * built from the bundle's display name and the caller's key. Writing first looks the item up, so
 * an existing item is updated and a missing one is added.
 */
#include "app/passcode/VqKeychain.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Keychain.h"

std::string VqKeychain::appName() {
    return rt::Bundle::main().displayName();
}

std::string VqKeychain::accountForKey(const std::string& key) {
    // With display name "App" and key "passcode", the account is "App - passcode".
    return appName() + " - " + key;
}

bool VqKeychain::setString(const std::string& value, const std::string& key) {
    // An empty key is refused before any keychain call, so no item with an account ending in " - "
    // is ever made.
    if (key.empty()) return false;
    auto& keychain = rt::Keychain::standard();
    const std::string account = accountForKey(key);
    std::string current;
    rt::KeychainStatus status = keychain.copyMatching(kService, account, current);
    if (status == rt::KeychainStatus::Success)
        return keychain.update(kService, account, value) == rt::KeychainStatus::Success;
    if (status == rt::KeychainStatus::ItemNotFound)
        return keychain.add(kService, account, value) == rt::KeychainStatus::Success;
    // Any other lookup status writes nothing and answers false, neither updating nor adding.
    return false;
}

std::optional<std::string> VqKeychain::getStringForKey(const std::string& key) {
    if (key.empty()) return std::nullopt;
    std::string value;
    if (rt::Keychain::standard().copyMatching(kService, accountForKey(key), value) != rt::KeychainStatus::Success)
        return std::nullopt;
    return value;
}
