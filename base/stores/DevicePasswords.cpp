/*
 * Keeps each device list's passwords in the keychain as one item: a JSON object mapping each
 * reference to its base64 password, with one DevicePasswords object per list path held in a
 * process-wide registry. The item is loaded lazily, at most once per object, and then served from
 * memory under m_mutex. Every change takes m_writeMutex, edits a copy of the map and writes that
 * copy with save(). Only after the keychain accepts it does the copy replace the map in memory, so
 * readers meanwhile still see the old map. keepInKeychain() drives the migration in order:
 * keepAll(), a conditional update of the rows, settle(), VACUUM, then keepOnly().
 */
#include "base/stores/DevicePasswords.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreDb.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"

#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

namespace stores {

namespace {

// A reference is this prefix followed by exactly kRefDigits lowercase hex digits, which is the
// only form isReference() accepts.
constexpr const char* kPrefix = "keychain:";
constexpr size_t kRefDigits = 32;

// Fills kRefDigits / 2 = 16 bytes from getrandom, retrying interrupted calls and continuing after
// partial reads. Each byte is written as two hex digits, high nibble first: 0x3c gives "3c". The
// result is 9 + 32 = 41 characters long. Callers loop until the reference is not already in their
// map.
std::string newReference() {
    unsigned char bytes[kRefDigits / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out = kPrefix;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}


// Parsing is done without exceptions, so a malformed document, or one that is not an object,
// answers nullopt. Inside an object, entries whose value is not a string, whose key is not a
// reference, or whose base64 fails to decode are dropped one by one and do not fail the whole
// document.
std::optional<DevicePasswords::Passwords> parse(const std::string& document) {
    auto j = nlohmann::json::parse(document, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    DevicePasswords::Passwords out;
    for (auto& [ref, value] : j.items()) {
        if (!value.is_string() || !DevicePasswords::isReference(ref)) continue;
        if (auto password = rt::base64Decode(value.get<std::string>())) out[ref] = std::move(*password);
    }
    return out;
}

std::string serialise(const DevicePasswords::Passwords& passwords) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [ref, password] : passwords) j[ref] = rt::base64Encode(password);
    return j.dump();
}

// The passwords of each list, by the list file's path.
struct Registry {
    // Guards only the map below; each DevicePasswords object does its own locking after of() hands
    // it out.
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<DevicePasswords>> lists;
};

Registry& registry() {
    // Allocated once and never deleted, so references returned by of() stay valid until the
    // process ends, even during static destruction.
    static Registry* r = new Registry;
    return *r;
}

} // namespace

// The registry key joins the current documents folder with the file name, so each data folder gets
// its own object. The object keeps the bare file name, which it uses as the keychain account. The
// object is built with new here because its constructor is private.
DevicePasswords& DevicePasswords::of(const std::string& fileName) {
    const std::string key = rt::Files::join(rt::Paths::documents(), fileName);
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& slot = r.lists[key];
    if (!slot) slot.reset(new DevicePasswords(fileName));
    return *slot;
}

// Example: "keychain:" followed by 32 of [0-9a-f] passes. One more or one fewer digit, any
// uppercase digit, or a missing prefix fails, and such a column is treated as a password in the
// clear.
bool DevicePasswords::isReference(const std::string& column) {
    if (column.size() != std::char_traits<char>::length(kPrefix) + kRefDigits || column.rfind(kPrefix, 0) != 0)
        return false;
    for (size_t i = std::char_traits<char>::length(kPrefix); i < column.size(); ++i) {
        const char c = column[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Callers hold m_writeMutex, so no two loads overlap; the keychain is read without m_mutex so that
// readers are not held up. A missing item counts as an empty map. On failure m_loaded stays false,
// and the next call tries the keychain again.
bool DevicePasswords::load() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded) return true;
    }
    std::string document;
    const auto status = rt::Keychain::standard().copyMatching(kService, m_file, document);
    if (status == rt::KeychainStatus::ItemNotFound) {
        document = "{}";
    } else if (status != rt::KeychainStatus::Success) {
        std::fprintf(stderr, "stores: the passwords of %s can't be read from the keychain (%s)\n", m_file.c_str(),
                     rt::keychainStatusName(status));
        return false;
    }
    auto passwords = parse(document);
    if (!passwords) {
        std::fprintf(stderr, "stores: the keychain's passwords of %s are not readable\n", m_file.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords = std::move(*passwords);
    m_loaded = true;
    return true;
}

bool DevicePasswords::save(Passwords changed) {
    // The keychain may take a while (the keyring, a large list): readers go on meanwhile with the
    // passwords as they were, which is all any row refers to until the writer's caller writes it.
    const auto status = rt::Keychain::standard().set(kService, m_file, serialise(changed),
                                                     "passwords of the devices in " + m_file);
    // On failure the map in memory is left as it was, so memory still matches what the keychain
    // last accepted.
    if (status != rt::KeychainStatus::Success) {
        std::fprintf(stderr, "stores: the keychain did not keep the passwords of %s (%s)\n", m_file.c_str(),
                     rt::keychainStatusName(status));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords = std::move(changed);
    return true;
}

// A snapshot taken under m_mutex, so that a change can be built without blocking readers.
DevicePasswords::Passwords DevicePasswords::copy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passwords;
}

// A column that is not a reference, whether empty or a password in the clear, comes back
// unchanged. A reference that has no entry, or one that could not be loaded, answers "".
std::string DevicePasswords::resolve(const std::string& column) {
    if (!isReference(column)) return column;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded) {
            auto it = m_passwords.find(column);
            return it == m_passwords.end() ? std::string() : it->second;
        }
    }
    // The first read: it waits for a writer, so that it reads what the writer wrote.
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (!load()) return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_passwords.find(column);
    return it == m_passwords.end() ? std::string() : it->second;
}

// An empty password answers "" without touching the keychain. When `current` already refers to the
// same password, it is reused and nothing is written. The old reference is not forgotten here; the
// caller does that.
std::optional<std::string> DevicePasswords::keep(const std::string& password, const std::string& current) {
    if (password.empty()) return std::string();
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (!load()) return std::nullopt;
    if (isReference(current)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_passwords.find(current);
        if (it != m_passwords.end() && it->second == password) return current;
    }
    Passwords changed = copy();
    std::string ref = newReference();
    while (changed.count(ref)) ref = newReference();
    changed[ref] = password;
    if (!save(std::move(changed))) return std::nullopt;
    return ref;
}

// The answer runs parallel to `passwords`: entry i is the reference for password i, or "" for an
// empty one. When every password is empty, the keychain is not written at all.
std::optional<std::vector<std::string>> DevicePasswords::keepAll(const std::vector<std::string>& passwords) {
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (!load()) return std::nullopt;
    Passwords changed = copy();
    std::vector<std::string> refs;
    refs.reserve(passwords.size());
    bool any = false;
    for (const auto& password : passwords) {
        if (password.empty()) {
            refs.emplace_back();
            continue;
        }
        std::string ref = newReference();
        while (changed.count(ref)) ref = newReference();
        changed[ref] = password;
        refs.push_back(std::move(ref));
        any = true;
    }
    // If the save fails, no reference becomes pending and the caller gets nothing.
    if (any && !save(std::move(changed))) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& ref : refs)
        if (!ref.empty()) m_pending.insert(ref);
    return refs;
}

// Pending marks are cleared before anything else, even if the load below fails. The keychain is
// written at most once, and only when one of `unused` was actually present. The result of that
// save is ignored.
void DevicePasswords::settle(const std::vector<std::string>& made, const std::set<std::string>& unused) {
    std::lock_guard<std::mutex> writing(m_writeMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& ref : made) m_pending.erase(ref);
    }
    if (unused.empty() || !load()) return;
    Passwords changed = copy();
    size_t removed = 0;
    for (const auto& ref : unused) removed += changed.erase(ref);
    if (removed > 0) save(std::move(changed));
}

// A reference the map does not hold answers true without a keychain write.
bool DevicePasswords::forget(const std::string& column) {
    if (!isReference(column)) return true;
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (!load()) return false;
    Passwords changed = copy();
    if (changed.erase(column) == 0) return true;
    return save(std::move(changed));
}

// Example: with the map {A, B, C}, columns {A} and pending {C}, only B is erased, and the keychain
// is written once. When nothing is erased, the keychain is not written.
bool DevicePasswords::keepOnly(const std::set<std::string>& columns) {
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (!load()) return false;
    Passwords changed = copy();
    std::set<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = m_pending;
    }
    size_t removed = 0;
    for (auto it = changed.begin(); it != changed.end();) {
        if (columns.count(it->first) || pending.count(it->first)) {
            ++it;
        } else {
            it = changed.erase(it);
            ++removed;
        }
    }
    if (removed == 0) return true;
    return save(std::move(changed));
}

bool DevicePasswords::keepInKeychain(const std::string& fileName) {
    // Held for the whole read, rewrite and clean-up, so that store calls which take the same lock
    // cannot interleave with them.
    std::lock_guard held(DeviceListStore::lock());
    StoreDb db(fileName);
    if (!db.ok()) return true; // no list yet: nothing to keep
    auto rows = db.query("select djLsh, passwd from DeviceInfo");
    if (!rows) return false;
    DevicePasswords& passwords = of(fileName);
    std::vector<std::int64_t> plainRows;
    std::vector<std::string> plain;
    std::set<std::string> referenced;
    for (const auto& row : *rows) {
        // Each row gives djLsh as num[0] and passwd as text[1]; rows that are too short are
        // skipped.
        if (row.text.size() < 2) continue;
        const std::string& column = row.text[1];
        if (isReference(column))
            referenced.insert(column);
        else if (!column.empty()) {
            plainRows.push_back(row.num[0]);
            plain.push_back(column);
        }
    }
    bool ok = true;
    if (!plain.empty()) {
        auto refs = passwords.keepAll(plain);
        if (!refs) {
            std::fprintf(stderr, "stores: the passwords in %s stay in it until the keychain takes them\n",
                         fileName.c_str());
            return false;
        }
        // Each row changes only while it still holds the password read above (the connection
        // overwrites what it replaces: StoreDb).
        bool written = db.exec("BEGIN IMMEDIATE");
        for (size_t i = 0; written && i < plain.size(); ++i)
            written = db.exec("update DeviceInfo set passwd = ? where djLsh = ? and passwd = ?",
                              {(*refs)[i], plainRows[i], plain[i]});
        written = written && db.exec("COMMIT");
        if (!written) db.exec("ROLLBACK");
        std::set<std::string> unused;
        if (written) {
            // A row changed meanwhile keeps its own column; its new reference goes.
            auto after = db.query("select passwd from DeviceInfo");
            std::set<std::string> now;
            if (after)
                for (const auto& row : *after) now.insert(row.text.empty() ? std::string() : row.text[0]);
            for (const auto& ref : *refs)
                if (!now.count(ref)) unused.insert(ref);
            referenced.insert(now.begin(), now.end());
            std::fprintf(stderr, "stores: the passwords of %s moved to the keychain\n", fileName.c_str());
        } else {
            // The rollback left every row as it was, so all of the new references go.
            unused.insert(refs->begin(), refs->end());
            ok = false;
        }
        // Must come before keepOnly(): while the references are still pending, keepOnly() would
        // keep even the unused ones.
        passwords.settle(*refs, unused);
        // The whole file is written anew, so no copy of a password stays in it anywhere.
        if (written) db.exec("VACUUM");
    }
    // Runs even when no row held a password in the clear, dropping every keychain entry that no
    // row refers to. The answer is false if the rows could not be rewritten.
    return passwords.keepOnly(referenced) && ok;
}

} // namespace stores
