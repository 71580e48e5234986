// base::DeviceCatalogue: what the screens know of the devices and of the app's own records, in one
// object the composition root makes and hands down. It owns the two device lists (the local one and
// the cloud account's), the favourite channels, the recently viewed channels, the app-state record
// and the settings record, each over its store file; every call takes the stores' lock itself, so a caller never
// holds a lock. After a change to a device list (an add, a change of a row, a delete, a merge, the
// list replaced) its subscribers are told on the main thread which list changed.
//
// Calls read and write files (and the keychain, for the cloud token): off the main thread, as the
// stores' calls always were. Reads of one row answer the store's default record (djLsh "0") when
// nothing matches.
#pragma once

#include "base/SessionState.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace base {

class DeviceCatalogue : public std::enable_shared_from_this<DeviceCatalogue> {
public:
    // A catalogue over the program's store files (the home's Documents folder).
    static std::shared_ptr<DeviceCatalogue> make();
    DeviceCatalogue(const DeviceCatalogue&) = delete;
    DeviceCatalogue& operator=(const DeviceCatalogue&) = delete;

    // ---- The device lists ----
    std::vector<DeviceInfo> devices(DeviceListKind list) const;
    DeviceInfo device(DeviceListKind list, int devID) const;
    DeviceInfo deviceByUuid(DeviceListKind list, const std::string& uuid) const;
    // The serial numbers of the list's P2P devices.
    std::vector<std::string> p2pSerials(DeviceListKind list) const;
    // The names of the devices of the list, in list order.
    std::vector<std::string> deviceNames(DeviceListKind list) const;
    // Stores a new row; its row id, or nothing when the write failed.
    std::optional<int> add(DeviceListKind list, const DeviceInfo& info);
    // Rewrites the row named by info.djLsh(); true also when no row matched (as the store).
    bool update(DeviceListKind list, const DeviceInfo& info);
    // Read-change-write of one row under the lock; whether the row was written.
    bool modify(DeviceListKind list, int devID, const std::function<void(DeviceInfo&)>& change);
    bool remove(DeviceListKind list, int devID);
    // The store's merge by serial number (DeviceListStore::mergeByUuid), told as one change.
    bool merge(DeviceListKind list, const std::vector<DeviceInfo>& fetched,
               const std::function<void(DeviceInfo& stored, const DeviceInfo& fetched)>& update,
               const std::function<void(DeviceInfo& added)>& prepareNew, const std::function<bool()>& proceed = {});
    // Runs `replace` (which puts another file in the list's place) under the lock, then tells the
    // change.
    void replace(DeviceListKind list, const std::function<void()>& replace);

    // ---- The change event ----
    using ChangeHandler = std::function<void(DeviceListKind list)>;
    class Subscription {
    public:
        ~Subscription() { cancel(); }
        // No call starts after this returns on the main thread (calls run there).
        void cancel() { m_active = false; }

    private:
        friend class DeviceCatalogue;
        explicit Subscription(ChangeHandler h) : m_handler(std::move(h)) {}
        std::atomic<bool> m_active{true};
        ChangeHandler m_handler;
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;
    // The handler runs on the main thread after each change, while the answer is held.
    SubscriptionPtr subscribe(ChangeHandler handler);

    // ---- Favourite channels (group 1) ----
    std::vector<ChnListInfo> favoriteChannels() const;
    std::vector<ChnListInfo> favoriteChannelsOf(int devID) const;
    // The devices that have favourite channels.
    std::vector<int> favoriteDevices() const;
    // Adds the channel unless it is a favourite already (true then too); false when the list could
    // not be read (adding might make a second row) or the write failed.
    bool addFavoriteChannel(int devID, int chnNum);
    bool removeFavorite(int rowID);
    bool removeFavoriteChannel(int devID, int chnNum);

    // ---- Recently viewed channels ----
    std::vector<HistoryInfo> history() const;
    bool addHistory(const HistoryInfo& info);
    bool removeHistory(const HistoryInfo& info);

    // ---- The app-state record ----
    AppInfo appInfo() const;
    bool updateAppInfo(const AppInfo& info);
    bool modifyAppInfo(const std::function<void(AppInfo&)>& change);
    // Read-change-write of the record in one lock: `change` answers whether to write.
    bool modifyAppInfoIf(const std::function<bool(AppInfo&)>& change);
    // The cloud session token (keychain: blocks; off the main thread).
    std::string apiToken() const;
    std::string apiToken(const AppInfo& record) const;
    AppInfoSqlite::TokenWrite modifyWithApiToken(const std::string& token, const std::function<bool(AppInfo&)>& change);
    bool forgetUnusedApiTokens();

    // ---- The settings record ----
    SetInfo settings() const;
    bool modifySettings(const std::function<void(SetInfo&)>& change);

    // Start-up: the passwords of both lists and the cloud token that an earlier version kept in
    // the store files move into the keychain (blocks on it: off the main thread).
    void keepSecretsInKeychain();

private:
    DeviceCatalogue() = default;
    void changed(DeviceListKind list);

    mutable std::mutex m_subscribersMutex;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
};

} // namespace base
