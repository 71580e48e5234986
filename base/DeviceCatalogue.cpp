/*
 * Gives one entry point to the device lists, favourite channels, viewing history, the app-state
 * record and the settings, all kept in SQLite-backed stores. The device-list, favourite and
 * history calls hold the device-list store's lock around each store access, and the app-state
 * record has its own lock. Each device-list change that succeeds calls changed once the lock is
 * released. changed copies the live subscriptions and posts their handler calls to the main queue,
 * so a handler can call back into the catalogue.
 */
#include "base/DeviceCatalogue.h"

#include "base/DeviceSessions.h"
#include "base/stores/CloudToken.h"
#include "base/stores/DevicePasswords.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"

#include <algorithm>

namespace base {

namespace {

// Device lists, favourites and history all share this one lock, so their reads and writes never
// interleave.
stores::StoreLock& deviceLock() { return stores::DeviceListStore::lock(); }

} // namespace

std::shared_ptr<DeviceCatalogue> DeviceCatalogue::make() {
    return std::shared_ptr<DeviceCatalogue>(new DeviceCatalogue());
}

// ---- The device lists ----

std::vector<DeviceInfo> DeviceCatalogue::devices(DeviceListKind list) const {
    std::lock_guard g(deviceLock());
    return deviceListStore(list).getDeviceInfoList();
}

DeviceInfo DeviceCatalogue::device(DeviceListKind list, int devID) const {
    std::lock_guard g(deviceLock());
    return deviceListStore(list).getItem(devID);
}

DeviceInfo DeviceCatalogue::deviceByUuid(DeviceListKind list, const std::string& uuid) const {
    std::lock_guard g(deviceLock());
    return deviceListStore(list).getItemByUuid(uuid);
}

std::vector<std::string> DeviceCatalogue::p2pSerials(DeviceListKind list) const {
    std::lock_guard g(deviceLock());
    return deviceListStore(list).getP2PDeviceList();
}

std::vector<std::string> DeviceCatalogue::deviceNames(DeviceListKind list) const {
    std::vector<std::string> names;
    // The names come from a single locked snapshot taken by devices.
    for (const auto& d : devices(list)) names.push_back(d.devname());
    return names;
}

std::optional<int> DeviceCatalogue::add(DeviceListKind list, const DeviceInfo& info) {
    std::optional<int> row;
    {
        std::lock_guard g(deviceLock());
        const auto& store = deviceListStore(list);
        // The new row's id is read from the most recent item under the same lock, so another add
        // cannot slip in between; a failed add yields nothing and notifies no one.
        if (store.addItem(info)) row = kry::intValue(store.getRecentItem().djLsh());
    }
    // Subscribers are told only after the lock is released.
    if (row) changed(list);
    return row;
}

bool DeviceCatalogue::update(DeviceListKind list, const DeviceInfo& info) {
    bool written;
    {
        std::lock_guard g(deviceLock());
        written = deviceListStore(list).updateItem(info);
    }
    if (written) changed(list);
    return written;
}

bool DeviceCatalogue::modify(DeviceListKind list, int devID, const std::function<void(DeviceInfo&)>& change) {
    // The store takes the lock for the whole read-change-write.
    const bool written = deviceListStore(list).modifyItem(devID, change);
    if (written) changed(list);
    return written;
}

bool DeviceCatalogue::remove(DeviceListKind list, int devID) {
    bool done;
    {
        std::lock_guard g(deviceLock());
        done = deviceListStore(list).deleteItem(devID);
    }
    if (done) changed(list);
    return done;
}

bool DeviceCatalogue::merge(DeviceListKind list, const std::vector<DeviceInfo>& fetched,
                            const std::function<void(DeviceInfo&, const DeviceInfo&)>& update,
                            const std::function<void(DeviceInfo&)>& prepareNew, const std::function<bool()>& proceed) {
    // The store takes the lock slice by slice; a merge that stopped part way changed the list too.
    const bool merged = deviceListStore(list).mergeByUuid(fetched, update, prepareNew, proceed);
    changed(list);
    return merged;
}

void DeviceCatalogue::replace(DeviceListKind list, const std::function<void()>& replace) {
    {
        std::lock_guard g(deviceLock());
        // replace runs while the device lock is held; subscribers are told even when replace is
        // empty.
        if (replace) replace();
    }
    changed(list);
}

// ---- The change event ----

DeviceCatalogue::SubscriptionPtr DeviceCatalogue::subscribe(ChangeHandler handler) {
    SubscriptionPtr subscription(new Subscription(std::move(handler)));
    std::lock_guard g(m_subscribersMutex);
    // Each subscribe prunes subscriptions whose owners have dropped them, so the list does not
    // grow without bound; dropping the returned pointer ends delivery.
    m_subscribers.erase(std::remove_if(m_subscribers.begin(), m_subscribers.end(),
                                       [](const std::weak_ptr<Subscription>& w) { return w.expired(); }),
                        m_subscribers.end());
    m_subscribers.push_back(subscription);
    return subscription;
}

void DeviceCatalogue::changed(DeviceListKind list) {
    std::vector<std::weak_ptr<Subscription>> subscribers;
    {
        std::lock_guard g(m_subscribersMutex);
        subscribers = m_subscribers;
    }
    if (subscribers.empty()) return;
    // The handlers run later on the main queue, and only for subscriptions that are still alive,
    // active and have a handler at that moment.
    rt::dispatch_async(rt::mainQueue(), [subscribers = std::move(subscribers), list] {
        for (const auto& weak : subscribers) {
            auto s = weak.lock();
            if (s && s->m_active && s->m_handler) s->m_handler(list);
        }
    });
}

// ---- Favourite channels ----

namespace {
constexpr int kFavoriteGroup = 1; // the group the system uses
}

std::vector<ChnListInfo> DeviceCatalogue::favoriteChannels() const {
    std::lock_guard g(deviceLock());
    // A failed read reads as an empty list.
    return FavoritesSqlite::getChnListFromFavoriteGroup(kFavoriteGroup).value_or(std::vector<ChnListInfo>{});
}

std::vector<ChnListInfo> DeviceCatalogue::favoriteChannelsOf(int devID) const {
    std::lock_guard g(deviceLock());
    return FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(kFavoriteGroup, devID)
        .value_or(std::vector<ChnListInfo>{});
}

std::vector<int> DeviceCatalogue::favoriteDevices() const {
    std::lock_guard g(deviceLock());
    return FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(kFavoriteGroup).value_or(std::vector<int>{});
}

bool DeviceCatalogue::addFavoriteChannel(int devID, int chnNum) {
    // One lock for the test and the add, so that two adds of one channel make one row.
    std::lock_guard g(deviceLock());
    const auto group = FavoritesSqlite::getChnListFromFavoriteGroup(kFavoriteGroup);
    // When the group cannot be read, nothing is added; a channel already present answers true
    // without writing a second row.
    if (!group) return false;
    for (const auto& r : *group)
        if (r.dev_id == devID && r.selectChnNum == chnNum) return true;
    return FavoritesSqlite::addChnToFavoriteGroup(kFavoriteGroup, devID, chnNum);
}

bool DeviceCatalogue::removeFavorite(int rowID) {
    std::lock_guard g(deviceLock());
    // Removes one favourite row by its row id, not by device and channel.
    return FavoritesSqlite::deleteChnToFavoriteGroup(rowID);
}

bool DeviceCatalogue::removeFavoriteChannel(int devID, int chnNum) {
    std::lock_guard g(deviceLock());
    return FavoritesSqlite::deleteChnToFavoriteGroupWithDev_id(devID, chnNum);
}

// ---- Recently viewed channels ----

std::vector<HistoryInfo> DeviceCatalogue::history() const {
    std::lock_guard g(deviceLock());
    return HistoryInfoSqlite::getHistoryListByTimeDesc();
}

bool DeviceCatalogue::addHistory(const HistoryInfo& info) {
    std::lock_guard g(deviceLock());
    return HistoryInfoSqlite::addHistoryInfo(info);
}

bool DeviceCatalogue::removeHistory(const HistoryInfo& info) {
    std::lock_guard g(deviceLock());
    return HistoryInfoSqlite::deleteItem(info);
}

// ---- The app-state record ----

AppInfo DeviceCatalogue::appInfo() const {
    // The app-state record uses its own lock, not the device lock.
    std::lock_guard g(AppInfoSqlite::lock());
    return AppInfoSqlite::getItem();
}

bool DeviceCatalogue::updateAppInfo(const AppInfo& info) {
    std::lock_guard g(AppInfoSqlite::lock());
    return AppInfoSqlite::updateItem(info);
}

bool DeviceCatalogue::modifyAppInfo(const std::function<void(AppInfo&)>& change) {
    return AppInfoSqlite::modify(change);
}

bool DeviceCatalogue::modifyAppInfoIf(const std::function<bool(AppInfo&)>& change) {
    // The read, change and write happen under one lock; when change returns false nothing is
    // written and the call answers false.
    std::lock_guard g(AppInfoSqlite::lock());
    AppInfo info = AppInfoSqlite::getItem();
    if (!change(info)) return false;
    return AppInfoSqlite::updateItem(info);
}

std::string DeviceCatalogue::apiToken() const { return AppInfoSqlite::apiToken(); }

std::string DeviceCatalogue::apiToken(const AppInfo& record) const { return AppInfoSqlite::apiToken(record); }

AppInfoSqlite::TokenWrite DeviceCatalogue::modifyWithApiToken(const std::string& token,
                                                              const std::function<bool(AppInfo&)>& change) {
    return AppInfoSqlite::modifyWithApiToken(token, change);
}

bool DeviceCatalogue::forgetUnusedApiTokens() { return AppInfoSqlite::forgetUnusedApiTokens(); }

SetInfo DeviceCatalogue::settings() const { return SetInfoSqlite::getItem(); }

bool DeviceCatalogue::modifySettings(const std::function<void(SetInfo&)>& change) {
    return SetInfoSqlite::modify(change);
}

void DeviceCatalogue::keepSecretsInKeychain() {
    // Moves the passwords of both the local and the cloud device-list files, and the cloud token,
    // into the keychain.
    stores::DevicePasswords::keepInKeychain(stores::LocalDeviceList::kFile);
    stores::DevicePasswords::keepInKeychain(stores::CloudDeviceList::kFile);
    stores::CloudToken::keepInKeychain();
}

} // namespace base
