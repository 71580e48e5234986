// The desktop's keyring through the Secret Service API (libsecret). libsecret is opened at the
// first use instead of when the program starts: with GLib and GIO it would be a noticeable part of
// every start, and a machine without a keyring never needs it.
//
// Items belong to one data folder: each carries the attributes "folder" (the folder's path),
// "service" and "account" of the schema kSchemaName, so that two data folders of one user keep
// their items apart and the user's keyring manager shows whose they are.
//
// Every call blocks on D-Bus (and on the keyring's prompt to unlock itself, where it asks one) for
// at most the time limit, after which it is cancelled and fails: call it off the main thread. Calls
// are serialised. Values are never logged.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace rt {

class SecretService {
public:
    static constexpr const char* kSchemaName = "io.github.krymobile.Krymobile.Secret";
    static constexpr std::chrono::milliseconds kDefaultLimit{30000};

    enum class Status {
        Success,
        NotFound, // no such item
        Failed,   // the keyring refused, could not be reached or did not answer in time
    };
    struct Item {
        std::string service, account, value;
    };

    // Whether a Secret Service answers on this process's session bus with a default keyring to put
    // items in. It is asked only when the bus's address is known ($DBUS_SESSION_BUS_ADDRESS, else a
    // socket $XDG_RUNTIME_DIR/bus), so that no bus is started for the question. The first bus
    // reached stays the program's: a later address answers no. `why` says why not.
    static bool available(std::string* why = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The items of the data folder `folder`.
    explicit SecretService(std::string folder, std::chrono::milliseconds limit = kDefaultLimit);

    // Stores or replaces the item; the label is what the keyring manager shows ("krymobile: " is put
    // in front).
    Status store(const std::string& service, const std::string& account, const std::string& label,
                 const std::string& value, std::string* why = nullptr);
    Status lookup(const std::string& service, const std::string& account, std::string& value,
                  std::string* why = nullptr);
    Status remove(const std::string& service, const std::string& account, std::string* why = nullptr);
    // Every item of the folder, with its value, in one search.
    Status items(std::vector<Item>& out, std::string* why = nullptr);

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::chrono::milliseconds m_limit;
};

} // namespace rt
