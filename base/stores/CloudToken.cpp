#include "base/stores/CloudToken.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DevicePasswords.h"
#include "base/stores/StoreDb.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Keychain.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace stores {

namespace {

using Tokens = std::map<std::string, std::string>; // reference -> token

// Held by every read-change-write of the keychain's item, and over the pending references.
std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

// References of keep() whose callers have not settled yet (random, so one of another data folder
// never matches).
std::set<std::string>& pending() {
    static std::set<std::string> refs;
    return refs;
}

// The keychain's tokens; nothing when the keychain did not answer. An item that is not readable
// holds no token anyone can use: it reads as none, and the next write replaces it.
std::optional<Tokens> load() {
    std::string document;
    const auto status =
        rt::Keychain::standard().copyMatching(CloudToken::kService, CloudToken::kAccount, document);
    if (status == rt::KeychainStatus::ItemNotFound) return Tokens{};
    if (status != rt::KeychainStatus::Success) {
        std::fprintf(stderr, "stores: the cloud token can't be read from the keychain (%s)\n",
                     rt::keychainStatusName(status));
        return std::nullopt;
    }
    Tokens tokens;
    auto j = nlohmann::json::parse(document, nullptr, false);
    if (!j.is_object()) return tokens;
    for (auto& [ref, value] : j.items()) {
        if (!value.is_string() || !CloudToken::isReference(ref)) continue;
        if (auto token = rt::base64Decode(value.get<std::string>())) tokens[ref] = std::move(*token);
    }
    return tokens;
}

bool save(const Tokens& tokens) {
    auto& keychain = rt::Keychain::standard();
    rt::KeychainStatus status;
    if (tokens.empty()) {
        status = keychain.remove(CloudToken::kService, CloudToken::kAccount);
        if (status == rt::KeychainStatus::ItemNotFound) status = rt::KeychainStatus::Success;
    } else {
        nlohmann::json j = nlohmann::json::object();
        for (const auto& [ref, token] : tokens)
            j[ref] = rt::base64Encode(token);
        status = keychain.set(CloudToken::kService, CloudToken::kAccount, j.dump(),
                              "cloud account's session token");
    }
    if (status != rt::KeychainStatus::Success) {
        std::fprintf(stderr, "stores: the keychain did not keep the cloud token (%s)\n",
                     rt::keychainStatusName(status));
        return false;
    }
    return true;
}

// The record's token column now, nothing when the record could not be read ("" without a file).
std::optional<std::string> columnNow() {
    std::lock_guard held(AppInfoSqlite::lock());
    StoreDb db(AppInfoSqlite::kFile);
    if (!db.ok()) return std::string();
    auto rows = db.query("select p2papitoken from AppInfo");
    if (!rows) return std::nullopt;
    std::string column;
    for (const auto& row : *rows)
        if (!row.text.empty()) column = row.text[0];
    return column;
}

} // namespace

bool CloudToken::isReference(const std::string& column) {
    return DevicePasswords::isReference(column);
}

std::string CloudToken::resolve(const std::string& column) {
    if (!isReference(column)) return column;
    auto tokens = load();
    if (!tokens) return {};
    auto it = tokens->find(column);
    return it == tokens->end() ? std::string() : it->second;
}

std::optional<std::string> CloudToken::keep(const std::string& token) {
    if (token.empty()) return std::string();
    std::lock_guard<std::mutex> writing(writeMutex());
    auto tokens = load();
    if (!tokens) return std::nullopt;
    std::string ref = DevicePasswords::newReference();
    while (tokens->count(ref) || pending().count(ref))
        ref = DevicePasswords::newReference();
    (*tokens)[ref] = token;
    if (!save(*tokens)) return std::nullopt;
    pending().insert(ref);
    return ref;
}

bool CloudToken::settle(const std::string& made) {
    std::lock_guard<std::mutex> writing(writeMutex());
    if (!made.empty()) pending().erase(made);
    // Read after the pending references: a reference that is not pending now is never written to
    // the record any more, so one the column does not hold now can go.
    const auto column = columnNow();
    if (!column) return false;
    auto tokens = load();
    if (!tokens) return false;
    size_t removed = 0;
    for (auto it = tokens->begin(); it != tokens->end();) {
        if (it->first == *column || pending().count(it->first)) {
            ++it;
        } else {
            it = tokens->erase(it);
            ++removed;
        }
    }
    return removed == 0 || save(*tokens);
}

bool CloudToken::keepInKeychain() {
    const auto column = columnNow();
    if (!column) return false;
    std::string ref;
    if (!column->empty() && !isReference(*column)) {
        const auto made = keep(*column);
        if (!made) {
            std::fprintf(stderr, "stores: the cloud token stays in %s until the keychain takes it\n",
                         AppInfoSqlite::kFile);
            return false;
        }
        ref = *made;
    }
    bool written = true;
    {
        std::lock_guard held(AppInfoSqlite::lock());
        StoreDb db(AppInfoSqlite::kFile);
        if (db.ok()) {
            // Only while the column still holds the token read above: a login or the launch's reset
            // since then wins (the connection overwrites what it replaces: StoreDb).
            if (!ref.empty())
                written = db.exec("update AppInfo set p2papitoken = ? where p2papitoken = ?", {ref, *column});
            // The whole file is written anew, so that no token an earlier version replaced (it wrote
            // over nothing it replaced) stays in its free space. The file holds one row: this is quick.
            written = db.exec("VACUUM") && written;
        }
    }
    if (written && !ref.empty()) std::fprintf(stderr, "stores: the cloud token moved to the keychain\n");
    return settle(ref) && written;
}

} // namespace stores
