// Generic-password items by service and account. Values are bytes and are never logged, shown or
// written anywhere in the clear.
//
// Two stores hold them:
// - the desktop's keyring, through the Secret Service (SecretService.h), where one answers: the
//   application's keychain (standard()) keeps its items there, for its home folder;
// - else one file, encrypted (SecretFile.h), mode 0600 in a folder of mode 0700, its key kept
//   apart in the user's config folder. Every change rewrites it atomically; every call reads it
//   afresh, so two Keychain objects on one file see each other's writes.
// The application's keychain chooses once per home folder, the first time it is used (prepare()
// does it ahead of the first use, off the main thread), and says on stderr once when there is no
// keyring and the file holds the items. Items of that file and of an earlier version's file in the
// clear (Library/Keychain/keychain.json) move to the store chosen, the keyring's value of an item
// staying over the clear file's; a file whose items have all moved is removed, one that could not
// move stays where it was, so nothing is lost.
//
// With the keyring, the home's items are read in one search at the first use and kept in memory:
// later reads need no call to the keyring, and a write that changes nothing makes none. Keyring
// calls block (D-Bus, a prompt to unlock it) for at most SecretService's limit: call the keychain
// off the main thread, except where a read is answered from memory.
//
// A status other than Success means nothing was written.
#pragma once

#include "platform/runtime/Files.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rt {

enum class KeychainStatus {
    Success,
    ItemNotFound,
    DuplicateItem,
    BadParameter,  // empty service or account, or text that is not valid UTF-8
    IOError,       // the file could not be read or written
    CorruptFile,   // the file exists but is not a keychain; it is left as it is
    KeyringFailed, // the keyring refused, stayed locked or did not answer in time
};

const char* keychainStatusName(KeychainStatus status);

class Keychain {
public:
    enum class Store { Keyring, File };

    // A keychain in the encrypted file `filePath`, its key in `keyPath` (empty: the user's key,
    // keychain.key in Paths::userConfig()). A file of an earlier version in the clear at that path
    // is read and, at once, written again encrypted. `commit`: the file's commit step
    // (setCommit).
    explicit Keychain(std::string filePath, std::string keyPath = {}, Files::Commit commit = {});
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // The application's keychain for the home folder (follows it), as described above.
    static Keychain& standard();

    KeychainStatus add(const std::string& service, const std::string& account, const std::string& value);
    KeychainStatus update(const std::string& service, const std::string& account, const std::string& value);
    // Adds the item or replaces its value; the label is what the keyring's manager shows of it.
    KeychainStatus set(const std::string& service, const std::string& account, const std::string& value,
                       const std::string& label = {});
    KeychainStatus copyMatching(const std::string& service, const std::string& account,
                                std::string& value) const;
    KeychainStatus remove(const std::string& service, const std::string& account);

    // Chooses the store and reads the keyring's items ahead of the first use (blocking).
    void prepare();
    // Where the items are kept (chooses the store if it isn't chosen yet, blocking).
    Store store() const;
    // The encrypted file this object uses (or would use without a keyring), and its key.
    std::string filePath() const;
    std::string keyPath() const;

    // The key of the application's keychain files: keychain.key in the user's config folder.
    static std::string userKeyPath();

    // The commit step of the writes of its encrypted file (Files::Commit; none, as made: every
    // write commits), from the next write on. A write it abandons answers IOError and leaves the
    // file as it was. The keyring is not a file: it has none.
    void setCommit(Files::Commit commit);

    class Backend;
    // The commit step, shared with the file store the keychain reads and writes through.
    struct CommitStep;

private:
    Keychain();
    std::shared_ptr<Backend> backend() const;

    bool m_followsHome = false;
    std::string m_path, m_keyPath;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Backend> m_backend;
    mutable uint64_t m_generation = 0;
    const std::shared_ptr<CommitStep> m_commit;
};

} // namespace rt
