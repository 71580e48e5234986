// The two device-list stores: the local list ("Kavo1.2.sqlite") and the cloud account's list
// ("Kavo_P2PDeviceInfo.sqlite"). Same table, same operations; each call opens the file, runs one
// statement and closes it. Callers take the device stores' lock (lock()) around them where calls may
// overlap.
#pragma once

#include "base/stores/StoreLocks.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <string>
#include <vector>

namespace stores {

class DeviceListStore {
public:
    explicit DeviceListStore(std::string fileName) : m_file(std::move(fileName)) {}

    bool addItem(const DeviceInfo& info) const;
    // Rewrites all thirteen columns of the row named by info.djLsh(); true also when no row matched.
    bool updateItem(const DeviceInfo& info) const;
    // Sets the online flag of one row; row id -1 sets every row, row id 0 is refused.
    bool updateDevState(bool online, int devID) const;
    bool deleteItem(int devID) const;
    // Single reads answer the default record (djLsh "0") when nothing matches; of several
    // matching rows the last one wins.
    DeviceInfo getItem(int devID) const;
    DeviceInfo getRecentItem() const;
    DeviceInfo getItemByName(const std::string& name) const;
    DeviceInfo getItemByUuid(const std::string& uuid) const;
    std::vector<DeviceInfo> getDeviceInfoList() const;
    std::vector<std::string> getP2PDeviceList() const;

    // The device stores' lock: the two device lists, the favourites and the history share it, since
    // callers' sequences read one and write another (a favourite's device, a history row's device).
    // The store calls themselves don't lock, except modifyItem() and mergeByUuid().
    static StoreLock& lock();

    // Read-change-write of one row under lock() for its whole length, so that two such sequences
    // never undo each other's change. The change function runs only when the row exists;
    // answers whether the row was written. Don't call it while holding the lock.
    bool modifyItem(int devID, const std::function<void(DeviceInfo&)>& change) const;

    // Merges a fetched list into the store by serial number: for each record in list order, a
    // stored row with its uuid (the last such row) goes through `update` and is rewritten;
    // otherwise the record goes through `prepareNew` and is added. A write that fails leaves the
    // others.
    //
    // A list of many thousands takes a while, so the merge works in slices: it reads the stored
    // rows outside lock(), then takes the lock for one slice of the list at a time (a
    // transaction each, a few milliseconds long) and lets callers waiting for the lock go first
    // between slices. Another writer's change between slices is read again before the next slice,
    // so nothing it stored is lost and each slice merges into the store as it then is. Readers
    // may see the list partly merged meanwhile. `proceed`, when given, runs under the lock before
    // each slice: false ends the merge there (a logout that replaces the file).
    //
    // Answers false when the file could not be opened, a slice could not be committed or
    // `proceed` ended the merge. The caller does not hold the lock.
    bool mergeByUuid(const std::vector<DeviceInfo>& fetched,
                     const std::function<void(DeviceInfo& stored, const DeviceInfo& fetched)>& update,
                     const std::function<void(DeviceInfo& added)>& prepareNew,
                     const std::function<bool()>& proceed = {}) const;

private:
    DeviceInfo readOne(const std::string& where, const std::vector<std::string>& args) const;

    std::string m_file;
};

} // namespace stores

namespace stores {

// The class operations of one device-list store, over the file its Tag names.
template <typename Tag>
class DeviceListSqlite {
public:
    static StoreLock& lock() { return DeviceListStore::lock(); }
    static const DeviceListStore& store() {
        static const DeviceListStore s(Tag::kFile);
        return s;
    }
    static bool addItem(const DeviceInfo& info) { return store().addItem(info); }
    static bool updateItem(const DeviceInfo& info) { return store().updateItem(info); }
    static bool updateDevState(bool online, int devID) { return store().updateDevState(online, devID); }
    static bool deleteItem(int devID) { return store().deleteItem(devID); }
    static DeviceInfo getItem(int devID) { return store().getItem(devID); }
    static DeviceInfo getRecentItem() { return store().getRecentItem(); }
    static DeviceInfo getItemByName(const std::string& name) { return store().getItemByName(name); }
    static DeviceInfo getItemByUuid(const std::string& uuid) { return store().getItemByUuid(uuid); }
    static std::vector<DeviceInfo> getDeviceInfoList() { return store().getDeviceInfoList(); }
    static std::vector<std::string> getP2PDeviceList() { return store().getP2PDeviceList(); }
    static bool modifyItem(int devID, const std::function<void(DeviceInfo&)>& change) {
        return store().modifyItem(devID, change);
    }
    static bool mergeByUuid(const std::vector<DeviceInfo>& fetched,
                            const std::function<void(DeviceInfo&, const DeviceInfo&)>& update,
                            const std::function<void(DeviceInfo&)>& prepareNew,
                            const std::function<bool()>& proceed = {}) {
        return store().mergeByUuid(fetched, update, prepareNew, proceed);
    }
};

struct LocalDeviceList {
    static constexpr const char* kFile = "Kavo1.2.sqlite";
};
struct CloudDeviceList {
    static constexpr const char* kFile = "Kavo_P2PDeviceInfo.sqlite";
};

} // namespace stores

// The local device list and the cloud account's device list.
using DeviceInfoSqlite = stores::DeviceListSqlite<stores::LocalDeviceList>;
using P2PDeviceInfoSqlite = stores::DeviceListSqlite<stores::CloudDeviceList>;

namespace stores {

// The store of the cloud account's device list when `cloud`, else the local one's.
inline const DeviceListStore& deviceListStore(bool cloud) {
    return cloud ? P2PDeviceInfoSqlite::store() : DeviceInfoSqlite::store();
}

} // namespace stores
