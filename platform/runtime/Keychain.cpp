#include "platform/runtime/Keychain.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace rt {

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::string& in) {
    std::string out;
    size_t i = 0;
    auto b = [&](size_t k) { return uint32_t(uint8_t(in[k])); };
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = b(i) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& in) {
    if (in.size() % 4 != 0) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[k] = val(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += char(w >> 16);
        if (pad < 2) out += char((w >> 8) & 0xFF);
        if (pad < 1) out += char(w & 0xFF);
    }
    return out;
}

bool validUtf8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (...) {
        return false;
    }
}

// An exclusive lock on a file beside the keychain, so that two processes on one home folder do
// not interleave read-change-write sequences.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        m_fd = ::open(Files::join(dir, ".keychain.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

struct Loaded {
    KeychainStatus status = KeychainStatus::Success;
    nlohmann::json doc;
};

Loaded loadFile(const std::string& path) {
    Loaded l;
    if (!Files::exists(path)) {
        l.doc = {{"version", 1}, {"items", nlohmann::json::array()}};
        return l;
    }
    // Tighten a file whose permissions were loosened behind our back.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(path.c_str(), 0600);
    auto text = Files::readFile(path, 16u << 20);
    if (!text) {
        l.status = KeychainStatus::IOError;
        return l;
    }
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("items") || !j["items"].is_array()) {
        l.status = KeychainStatus::CorruptFile;
        return l;
    }
    for (auto& item : j["items"]) {
        if (!item.is_object() || !item.value("service", nlohmann::json()).is_string() ||
            !item.value("account", nlohmann::json()).is_string() ||
            !item.value("data", nlohmann::json()).is_string()) {
            l.status = KeychainStatus::CorruptFile;
            return l;
        }
    }
    l.doc = std::move(j);
    return l;
}

nlohmann::json* findItem(nlohmann::json& doc, const std::string& service, const std::string& account) {
    for (auto& item : doc["items"])
        if (item["service"] == service && item["account"] == account) return &item;
    return nullptr;
}

KeychainStatus store(const std::string& path, const nlohmann::json& doc) {
    std::string dir = Files::parent(path);
    if (!dir.empty() && !Files::createDirectories(dir, 0700)) return KeychainStatus::IOError;
    return Files::writeAtomic(path, doc.dump(1) + "\n", 0600) ? KeychainStatus::Success
                                                              : KeychainStatus::IOError;
}

} // namespace

const char* keychainStatusName(KeychainStatus status) {
    switch (status) {
    case KeychainStatus::Success:
        return "success";
    case KeychainStatus::ItemNotFound:
        return "item not found";
    case KeychainStatus::DuplicateItem:
        return "duplicate item";
    case KeychainStatus::BadParameter:
        return "bad parameter";
    case KeychainStatus::IOError:
        return "I/O error";
    case KeychainStatus::CorruptFile:
        return "corrupt keychain file";
    }
    return "?";
}

Keychain::Keychain(std::string filePath) : m_path(std::move(filePath)) {}

Keychain& Keychain::standard() {
    static Keychain* k = [] {
        auto* kc = new Keychain;
        kc->m_followsHome = true;
        return kc;
    }();
    return *k;
}

std::string Keychain::filePath() const {
    if (m_followsHome) return Files::join(Paths::keychain(), "keychain.json");
    return m_path;
}

KeychainStatus Keychain::add(const std::string& service, const std::string& account,
                             const std::string& value) {
    if (service.empty() || account.empty() || !validUtf8(service) || !validUtf8(account))
        return KeychainStatus::BadParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = filePath();
    Files::createDirectories(Files::parent(path), 0700);
    FolderLock flock(Files::parent(path));
    Loaded l = loadFile(path);
    if (l.status != KeychainStatus::Success) return l.status;
    if (findItem(l.doc, service, account)) return KeychainStatus::DuplicateItem;
    l.doc["items"].push_back({{"service", service}, {"account", account}, {"data", base64Encode(value)}});
    return store(path, l.doc);
}

KeychainStatus Keychain::update(const std::string& service, const std::string& account,
                                const std::string& value) {
    if (service.empty() || account.empty() || !validUtf8(service) || !validUtf8(account))
        return KeychainStatus::BadParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = filePath();
    Files::createDirectories(Files::parent(path), 0700);
    FolderLock flock(Files::parent(path));
    Loaded l = loadFile(path);
    if (l.status != KeychainStatus::Success) return l.status;
    auto* item = findItem(l.doc, service, account);
    if (!item) return KeychainStatus::ItemNotFound;
    (*item)["data"] = base64Encode(value);
    return store(path, l.doc);
}

KeychainStatus Keychain::copyMatching(const std::string& service, const std::string& account,
                                      std::string& value) const {
    if (service.empty() || account.empty() || !validUtf8(service) || !validUtf8(account))
        return KeychainStatus::BadParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = filePath();
    if (!Files::exists(path)) return KeychainStatus::ItemNotFound;
    FolderLock flock(Files::parent(path));
    Loaded l = loadFile(path);
    if (l.status != KeychainStatus::Success) return l.status;
    auto* item = findItem(l.doc, service, account);
    if (!item) return KeychainStatus::ItemNotFound;
    auto decoded = base64Decode((*item)["data"].get<std::string>());
    if (!decoded) return KeychainStatus::CorruptFile;
    value = std::move(*decoded);
    return KeychainStatus::Success;
}

KeychainStatus Keychain::remove(const std::string& service, const std::string& account) {
    if (service.empty() || account.empty() || !validUtf8(service) || !validUtf8(account))
        return KeychainStatus::BadParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = filePath();
    if (!Files::exists(path)) return KeychainStatus::ItemNotFound;
    FolderLock flock(Files::parent(path));
    Loaded l = loadFile(path);
    if (l.status != KeychainStatus::Success) return l.status;
    auto& items = l.doc["items"];
    for (auto it = items.begin(); it != items.end(); ++it) {
        if ((*it)["service"] == service && (*it)["account"] == account) {
            items.erase(it);
            return store(path, l.doc);
        }
    }
    return KeychainStatus::ItemNotFound;
}

} // namespace rt
