// The passwords of a device list's devices, which never go into its file. They are kept in the
// application's keychain (the desktop's keyring, or its encrypted file) as one item per list:
// service kService, account the list's file name, its value a JSON object of reference ->
// password (base64). The list's `passwd` column holds the reference ("keychain:" and 32 hex
// digits) for a device with a password and stays empty for one without, so a file of the list
// reads as before to anything that looks at its columns, and gives no password away.
//
// A column that holds anything else is an earlier version's password in the clear: it still
// answers as the password, and keepInKeychain() moves it (at start-up).
//
// The item is read once and kept in memory (per data folder), so reading a list asks the keychain
// nothing after the first time; each change writes the item once. Thread-safe. A write can block
// (the keyring): call it off the main thread, as the stores' writes are.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace stores {

class DevicePasswords {
public:
    static constexpr const char* kService = "krymobile.devices";
    using Passwords = std::map<std::string, std::string>; // reference -> password

    // The passwords of the list in `fileName` of the data folder now.
    static DevicePasswords& of(const std::string& fileName);

    static bool isReference(const std::string& column);

    // The password a column stands for: a reference's ("" when the keychain has none), or the
    // column itself (an earlier version's, in the clear).
    std::string resolve(const std::string& column);

    // The column for `password` where the row holds `current`: "" for no password; `current` when
    // it is a reference to that very password; else a new reference, whose password is in the
    // keychain when this answers. Nothing when the keychain refused. The caller writes the row,
    // then forgets the reference the row held before (or the new one when the row's write failed).
    std::optional<std::string> keep(const std::string& password, const std::string& current);
    // New references for many passwords with one keychain write (an empty password gets ""); they
    // stay pending (never dropped by keepOnly) until settle().
    std::optional<std::vector<std::string>> keepAll(const std::vector<std::string>& passwords);
    // The references of a keepAll that are no longer pending: those among `unused` are forgotten.
    void settle(const std::vector<std::string>& made, const std::set<std::string>& unused);
    // Forgets the password of a reference column (nothing to do for another column). False when
    // the keychain refused.
    bool forget(const std::string& column);
    // Forgets every password that none of `columns` refers to (and no keepAll still holds).
    bool keepOnly(const std::set<std::string>& columns);

    // The passwords in the clear of the list's rows move to the keychain, their columns then hold
    // references; passwords that no row refers to any longer go. A password stays in its column
    // when the keychain refuses it, so nothing is lost. Takes the device stores' lock. False when
    // something could not be done (it is tried again at the next start).
    static bool keepInKeychain(const std::string& fileName);

private:
    explicit DevicePasswords(std::string fileName) : m_file(std::move(fileName)) {}
    // Reads the keychain's item once (with m_writeMutex held).
    bool load();
    // Writes `changed` to the keychain (with m_writeMutex held); it becomes the passwords in memory
    // once written.
    bool save(Passwords changed);
    Passwords copy();

    std::string m_file;
    // Held by every change for its whole length (read, change, keychain write), and by the first
    // read; readers otherwise take only m_mutex, for a moment.
    std::mutex m_writeMutex;
    std::mutex m_mutex; // the fields below
    bool m_loaded = false;
    Passwords m_passwords; // as the keychain holds them
    std::set<std::string> m_pending;
};

} // namespace stores
