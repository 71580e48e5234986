/*
 * Keeps passwords by service and account in one of two stores: the desktop keyring reached through
 * SecretService, or an encrypted JSON file whose key lives in another file. Keychain checks the
 * names, then hands each call to a Backend that backend() picks lazily. A keychain built with
 * paths always gets one FileBackend. The standard keychain gets the keyring when one answers and
 * the file otherwise, and picks again whenever the home folder's generation changes. Picking the
 * standard store also moves the items of older files into it. A shared CommitStep carries the
 * current commit callback into every file write.
 */
#include "platform/runtime/Keychain.h"

#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/SecretFile.h"
#include "platform/runtime/SecretService.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace rt {

namespace {

// With its default error handling, nlohmann's dump() throws on invalid UTF-8. A throw therefore
// marks the string as invalid text.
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
        // flock waits until every other holder has let go, and the lock ends when the descriptor
        // is closed in the destructor. When the lock file cannot be opened, no lock is held.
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

// Empty service or account names are rejected along with invalid UTF-8.
bool validNames(const std::string& service, const std::string& account) {
    return !service.empty() && !account.empty() && validUtf8(service) && validUtf8(account);
}

nlohmann::json* findItem(nlohmann::json& doc, const std::string& service, const std::string& account) {
    // Returns the first item whose service and account both match.
    for (auto& item : doc["items"])
        if (item["service"] == service && item["account"] == account) return &item;
    return nullptr;
}

// Overwrites a file's bytes before it goes (a file in the clear), then removes it.
bool removeWiped(const std::string& path) {
    // O_NOFOLLOW keeps a link at the path from being written through, and only a regular file is
    // zeroed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string zeros(4096, '\0');
            for (off_t left = st.st_size; left > 0;) {
                // Writes zeros in chunks of at most 4096 bytes until st_size is covered; 10000
                // bytes go as 4096, 4096 and 1808. A failed write stops the wiping, but the unlink
                // still follows.
                const ssize_t w = ::write(fd, zeros.data(), size_t(std::min<off_t>(left, off_t(zeros.size()))));
                if (w <= 0) break;
                left -= w;
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    // The file also counts as removed when it is already gone.
    return ::unlink(path.c_str()) == 0 || !Files::exists(path);
}

std::string defaultLabel(const std::string& service, const std::string& account) { return service + " " + account; }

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
    case KeychainStatus::KeyringFailed:
        return "the keyring failed";
    }
    return "?";
}

// ---- The stores ----

struct Keychain::CommitStep {
    // Copied under the mutex, so a setCommit() on another thread cannot change the callback while
    // it is read. The caller holds its own copy.
    Files::Commit get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return commit;
    }
    mutable std::mutex mutex;
    Files::Commit commit;
};

class Keychain::Backend {
public:
    // Add fails when the item is present, Update fails when it is absent, and Set writes in both
    // cases.
    enum class Mode { Add, Update, Set };
    virtual ~Backend() = default;
    virtual Store store() const = 0;
    virtual KeychainStatus read(const std::string& service, const std::string& account, std::string& value) = 0;
    virtual KeychainStatus write(const std::string& service, const std::string& account, const std::string& value,
                                 const std::string& label, Mode mode) = 0;
    virtual KeychainStatus erase(const std::string& service, const std::string& account) = 0;
    virtual void prepare() {}
};

namespace {

using Backend = Keychain::Backend;

// The answer to a write's mode where the item is (or is not) there already; Success to go on.
KeychainStatus modeAllows(Backend::Mode mode, bool present) {
    if (mode == Backend::Mode::Add && present) return KeychainStatus::DuplicateItem;
    if (mode == Backend::Mode::Update && !present) return KeychainStatus::ItemNotFound;
    return KeychainStatus::Success;
}

// The encrypted file. Every call reads it afresh under a lock on a file beside it, so that two
// objects or two processes on one file don't interleave their read-change-write sequences.
class FileBackend final : public Backend {
public:
    FileBackend(std::string path, std::string keyPath, std::shared_ptr<const Keychain::CommitStep> commit = nullptr)
        : m_path(std::move(path)), m_keyPath(std::move(keyPath)), m_commit(std::move(commit)) {}

    Keychain::Store store() const override { return Keychain::Store::File; }
    const std::string& path() const { return m_path; }
    const std::string& keyPath() const { return m_keyPath; }

    // Existence is checked before the lock, so a read never creates the lock file. A missing file
    // means ItemNotFound.
    KeychainStatus read(const std::string& service, const std::string& account, std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Files::exists(m_path)) return KeychainStatus::ItemNotFound;
        // m_mutex orders threads on this object. The folder lock orders other objects and
        // processes working on the same file.
        FolderLock flock(Files::parent(m_path));
        Loaded l = load();
        if (l.status != KeychainStatus::Success) return l.status;
        auto* item = findItem(l.doc, service, account);
        if (!item) return KeychainStatus::ItemNotFound;
        // Values are stored base64-encoded, so a value that cannot be decoded makes the file count
        // as corrupt.
        auto decoded = rt::base64Decode((*item)["data"].get<std::string>());
        if (!decoded) return KeychainStatus::CorruptFile;
        value = std::move(*decoded);
        return KeychainStatus::Success;
    }

    KeychainStatus write(const std::string& service, const std::string& account, const std::string& value,
                         const std::string&, Mode mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The folder is made with mode 0700 before locking, because the lock file lives in it.
        if (!Files::createDirectories(Files::parent(m_path), 0700)) return KeychainStatus::IOError;
        FolderLock flock(Files::parent(m_path));
        Loaded l = load();
        if (l.status != KeychainStatus::Success) return l.status;
        auto* item = findItem(l.doc, service, account);
        if (auto allowed = modeAllows(mode, item != nullptr); allowed != KeychainStatus::Success) return allowed;
        const std::string data = rt::base64Encode(value);
        // An unchanged value is not written again. The exception is a file unreadable with our
        // key: that case must go through save() so the file is set aside.
        if (item && (*item)["data"] == data && !l.otherKey) return KeychainStatus::Success;
        if (item)
            (*item)["data"] = data;
        else
            l.doc["items"].push_back({{"service", service}, {"account", account}, {"data", data}});
        return save(l);
    }

    KeychainStatus erase(const std::string& service, const std::string& account) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Files::exists(m_path)) return KeychainStatus::ItemNotFound;
        FolderLock flock(Files::parent(m_path));
        Loaded l = load();
        if (l.status != KeychainStatus::Success) return l.status;
        auto& items = l.doc["items"];
        for (auto it = items.begin(); it != items.end(); ++it) {
            if ((*it)["service"] == service && (*it)["account"] == account) {
                // The item is erased and saved at once, and the loop returns, so the iterator is
                // never used after erase().
                items.erase(it);
                return save(l);
            }
        }
        return KeychainStatus::ItemNotFound;
    }

private:
    struct Loaded {
        KeychainStatus status = KeychainStatus::Success;
        nlohmann::json doc;
        bool otherKey = false; // the file can't be read with our key: set aside at the next write
    };

    // Turns the file's state into a document and a status. Items and Missing give their document.
    // OtherKey gives an empty document marked otherKey. Corrupt and IOError give only a failing
    // status.
    Loaded load() {
        Loaded l;
        auto contents = secretfile::read(m_path, m_keyPath);
        switch (contents.state) {
        case secretfile::State::Items:
        case secretfile::State::Missing:
            l.doc = std::move(contents.doc);
            break;
        case secretfile::State::Earlier:
            // An earlier version's file in the clear: written again encrypted at once (when that
            // fails, it is read as it is and tried again at the next call).
            l.doc = std::move(contents.doc);
            if (secretfile::write(m_path, m_keyPath, l.doc, m_commit ? m_commit->get() : Files::Commit()))
                std::fprintf(stderr, "keychain: %s is now encrypted\n", m_path.c_str());
            break;
        case secretfile::State::OtherKey:
            l.doc = secretfile::emptyDocument();
            l.otherKey = true;
            // Reported once per backend object, however many calls meet the file.
            if (!m_toldOtherKey) {
                m_toldOtherKey = true;
                std::fprintf(stderr,
                             "keychain: %s was encrypted with another key than %s: its items can't be read; the next "
                             "change keeps it as %s.unreadable and starts anew\n",
                             m_path.c_str(), m_keyPath.c_str(), m_path.c_str());
            }
            break;
        case secretfile::State::Corrupt:
            l.status = KeychainStatus::CorruptFile;
            break;
        case secretfile::State::IOError:
            l.status = KeychainStatus::IOError;
            break;
        }
        return l;
    }

    KeychainStatus save(const Loaded& l) {
        if (l.otherKey) {
            // Kept, never overwritten: the right key may turn up again.
            const std::string aside = m_path + ".unreadable";
            // The unreadable file is renamed before the new one is written. If the rename fails,
            // nothing is written.
            if (::rename(m_path.c_str(), aside.c_str()) != 0) return KeychainStatus::IOError;
        }
        // The commit is fetched at each write, so the callback from the latest setCommit()
        // applies.
        return secretfile::write(m_path, m_keyPath, l.doc, m_commit ? m_commit->get() : Files::Commit())
                   ? KeychainStatus::Success
                   : KeychainStatus::IOError;
    }

    std::string m_path, m_keyPath;
    const std::shared_ptr<const Keychain::CommitStep> m_commit;
    std::mutex m_mutex;
    bool m_toldOtherKey = false;
};

// The keyring, with the folder's items kept in memory once read.
class KeyringBackend final : public Backend {
public:
    explicit KeyringBackend(std::string folder) : m_service(std::move(folder)) {}

    Keychain::Store store() const override { return Keychain::Store::Keyring; }

    void prepare() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        loaded();
    }

    KeychainStatus read(const std::string& service, const std::string& account, std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!loaded()) return KeychainStatus::KeyringFailed;
        // Items are cached in a map keyed by (service, account), filled once by loaded().
        auto it = m_items.find({service, account});
        if (it == m_items.end()) return KeychainStatus::ItemNotFound;
        value = it->second;
        return KeychainStatus::Success;
    }

    KeychainStatus write(const std::string& service, const std::string& account, const std::string& value,
                         const std::string& label, Mode mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!loaded()) return KeychainStatus::KeyringFailed;
        auto it = m_items.find({service, account});
        if (auto allowed = modeAllows(mode, it != m_items.end()); allowed != KeychainStatus::Success) return allowed;
        // An unchanged value skips the keyring call.
        if (it != m_items.end() && it->second == value) return KeychainStatus::Success;
        std::string why;
        // An empty label becomes "service account", for example "mail alice".
        if (m_service.store(service, account, label.empty() ? defaultLabel(service, account) : label, value, &why) !=
            SecretService::Status::Success) {
            std::fprintf(stderr, "keychain: the keyring did not keep an item: %s\n", why.c_str());
            return KeychainStatus::KeyringFailed;
        }
        // The cache changes only after the keyring has kept the item, so the cache never holds a
        // value the keyring refused.
        m_items[{service, account}] = value;
        return KeychainStatus::Success;
    }

    KeychainStatus erase(const std::string& service, const std::string& account) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!loaded()) return KeychainStatus::KeyringFailed;
        auto it = m_items.find({service, account});
        if (it == m_items.end()) return KeychainStatus::ItemNotFound;
        std::string why;
        // Only Failed keeps the item; any other status lets it go from the cache.
        if (m_service.remove(service, account, &why) == SecretService::Status::Failed) {
            std::fprintf(stderr, "keychain: the keyring did not remove an item: %s\n", why.c_str());
            return KeychainStatus::KeyringFailed;
        }
        m_items.erase(it);
        return KeychainStatus::Success;
    }

private:
    // Reads the folder's items once; a failed read is tried again at the next call.
    bool loaded() {
        if (m_loaded) return true;
        std::vector<SecretService::Item> items;
        std::string why;
        if (m_service.items(items, &why) != SecretService::Status::Success) {
            std::fprintf(stderr, "keychain: the keyring's items could not be read: %s\n", why.c_str());
            return false;
        }
        // If the keyring returns one (service, account) pair twice, the later value wins.
        for (auto& item : items) m_items[{item.service, item.account}] = std::move(item.value);
        m_loaded = true;
        return true;
    }

    SecretService m_service;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
};

// Moves the items of the file at `path` into `to`; the file goes once every item is there. With
// `fileWins` false, an item `to` holds already keeps its value.
void moveFileItems(const std::string& path, const std::string& keyPath, Backend& to, bool fileWins) {
    if (!Files::exists(path)) return;
    auto contents = secretfile::read(path, keyPath);
    if (contents.state == secretfile::State::Missing) return;
    // Only Items and Earlier files have items to move. OtherKey, Corrupt and IOError files are
    // left untouched.
    if (contents.state != secretfile::State::Items && contents.state != secretfile::State::Earlier) {
        std::fprintf(stderr, "keychain: %s can't be read; its items stay in it\n", path.c_str());
        return;
    }
    bool all = true;
    for (const auto& item : contents.doc["items"]) {
        const std::string service = item["service"].get<std::string>();
        const std::string account = item["account"].get<std::string>();
        auto value = rt::base64Decode(item["data"].get<std::string>());
        // A bad item keeps the file in place, but the other items still move.
        if (!value || !validNames(service, account)) {
            all = false;
            continue;
        }
        std::string held;
        // When the file does not win, an item the target already holds is skipped, and it still
        // counts as moved.
        if (!fileWins && to.read(service, account, held) == KeychainStatus::Success) continue;
        if (to.write(service, account, *value, defaultLabel(service, account), Backend::Mode::Set) !=
            KeychainStatus::Success)
            all = false;
    }
    if (!all) {
        std::fprintf(stderr, "keychain: not every item of %s could be moved; the file stays\n", path.c_str());
        return;
    }
    // An Earlier file holds values in the clear, so it is zeroed before removal; an encrypted file
    // is just unlinked.
    if (contents.state == secretfile::State::Earlier ? removeWiped(path) : ::unlink(path.c_str()) == 0)
        std::fprintf(stderr, "keychain: the items of %s moved to the %s\n", path.c_str(),
                     to.store() == Keychain::Store::Keyring ? "keyring" : "encrypted keychain file");
}

// The folder's path as the keyring's items name it.
std::string folderName(const std::string& home) {
    // realpath resolves links and relative parts, so one folder always gets one name. When it
    // fails, the path is used as given.
    char* real = ::realpath(home.c_str(), nullptr);
    if (!real) return home;
    std::string out = real;
    std::free(real);
    return out;
}

// The application's store for the home folder now, with the items of earlier files moved into it.
std::shared_ptr<Backend> standardBackend(const std::string& filePath, const std::string& keyPath,
                                         const std::shared_ptr<const Keychain::CommitStep>& commit) {
    const std::string earlier = Files::join(Paths::keychain(), "keychain.json");
    std::string why;
    if (SecretService::available(&why)) {
        auto keyring = std::make_shared<KeyringBackend>(folderName(Paths::home()));
        keyring->prepare();
        // The file was written while no keyring answered: its values are the newer ones.
        moveFileItems(filePath, keyPath, *keyring, true);
        // The earlier file goes second and only fills gaps, so it never overrides the newer file's
        // values.
        moveFileItems(earlier, keyPath, *keyring, false);
        return keyring;
    }
    // The static flag makes the message appear once per process, even when the backend is rebuilt
    // after a home change.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr,
                     "krymobile: no keyring answers (%s): passwords are kept in %s, encrypted with the key in %s\n",
                     why.c_str(), filePath.c_str(), keyPath.c_str());
    auto file = std::make_shared<FileBackend>(filePath, keyPath, commit);
    moveFileItems(earlier, keyPath, *file, false);
    return file;
}

} // namespace

// ---- The keychain ----

Keychain::Keychain() : m_commit(std::make_shared<CommitStep>()) {}

// An empty keyPath falls back to the user's key file.
Keychain::Keychain(std::string filePath, std::string keyPath, Files::Commit commit)
    : m_path(std::move(filePath)), m_keyPath(keyPath.empty() ? userKeyPath() : std::move(keyPath)),
      m_commit(std::make_shared<CommitStep>()) {
    m_commit->commit = std::move(commit);
}

void Keychain::setCommit(Files::Commit commit) {
    std::lock_guard<std::mutex> lock(m_commit->mutex);
    m_commit->commit = std::move(commit);
}

Keychain::~Keychain() = default;

Keychain& Keychain::standard() {
    // m_followsHome makes filePath() and keyPath() come from Paths on each call rather than from
    // fixed members.
    static Keychain* k = [] {
        auto* kc = new Keychain;
        kc->m_followsHome = true;
        return kc;
    }();
    return *k;
}

std::string Keychain::userKeyPath() { return Files::join(Paths::userConfig(), "keychain.key"); }

std::string Keychain::filePath() const {
    if (m_followsHome) return Files::join(Paths::keychain(), "keychain.enc");
    return m_path;
}

std::string Keychain::keyPath() const {
    if (m_followsHome) return userKeyPath();
    return m_keyPath;
}

std::shared_ptr<Keychain::Backend> Keychain::backend() const {
    // m_mutex guards m_backend and m_generation. The shared_ptr returned lets a call already
    // running keep its backend even if another thread replaces it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_followsHome) {
        if (!m_backend) m_backend = std::make_shared<FileBackend>(m_path, m_keyPath, m_commit);
        return m_backend;
    }
    // A changed home generation builds a new backend, which runs the moving of older files' items
    // again for the new home.
    const uint64_t generation = Paths::homeGeneration();
    if (!m_backend || m_generation != generation) {
        m_backend = standardBackend(filePath(), keyPath(), m_commit);
        m_generation = generation;
    }
    return m_backend;
}

void Keychain::prepare() { backend()->prepare(); }

Keychain::Store Keychain::store() const { return backend()->store(); }

KeychainStatus Keychain::add(const std::string& service, const std::string& account, const std::string& value) {
    if (!validNames(service, account)) return KeychainStatus::BadParameter;
    return backend()->write(service, account, value, {}, Backend::Mode::Add);
}

KeychainStatus Keychain::update(const std::string& service, const std::string& account, const std::string& value) {
    if (!validNames(service, account)) return KeychainStatus::BadParameter;
    return backend()->write(service, account, value, {}, Backend::Mode::Update);
}

KeychainStatus Keychain::set(const std::string& service, const std::string& account, const std::string& value,
                             const std::string& label) {
    // The label must also be valid UTF-8; an empty label passes the check and is replaced by the
    // keyring store.
    if (!validNames(service, account) || !validUtf8(label)) return KeychainStatus::BadParameter;
    return backend()->write(service, account, value, label, Backend::Mode::Set);
}

KeychainStatus Keychain::copyMatching(const std::string& service, const std::string& account,
                                      std::string& value) const {
    if (!validNames(service, account)) return KeychainStatus::BadParameter;
    return backend()->read(service, account, value);
}

KeychainStatus Keychain::remove(const std::string& service, const std::string& account) {
    if (!validNames(service, account)) return KeychainStatus::BadParameter;
    return backend()->erase(service, account);
}

} // namespace rt
