/*
 * Stores favourite groups and their members in one SQLite file. The two group tables,
 * dev_favorites and chn_favorites, hold a name and a parent_id. Two membership tables link them to
 * devices: chn_list holds device channels and dev_list holds whole devices, each row tied to a
 * group through fav_id. Every call opens the file through StoreDb, runs one statement with bound
 * arguments, and closes it. A failed write answers false and a failed read answers an empty list.
 * Reads for a group below 1 answer nothing at all, which tells a bad argument apart from an empty
 * group. None of these calls takes lock() itself.
 */
#include "base/stores/FavoritesSqlite.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreDb.h"

namespace {
const char* kFavoritesFile = "Kavo_favorites1.0.sqlite";
using stores::StoreDb;

// Answers false whether the file failed to open or the statement failed; callers cannot tell the
// two apart.
bool run(const std::string& sql, const std::vector<stores::SqlValue>& args) {
    StoreDb db(kFavoritesFile);
    return db.ok() && db.exec(sql, args);
}

// A file that won't open and a query that fails both give an empty list, just as a query with no
// matching rows does.
std::vector<StoreDb::Row> rows(const std::string& sql, const std::vector<stores::SqlValue>& args = {}) {
    StoreDb db(kFavoritesFile);
    if (!db.ok()) return {};
    auto r = db.query(sql, args);
    return r ? std::move(*r) : std::vector<StoreDb::Row>{};
}

// The columns are always named in the select, so a file whose table lacks one fails the query
// (an empty list) instead of giving short rows; a short row is skipped all the same.
constexpr const char* kChnColumns = "select djLsh,dev_id,selectChnNum,fav_id from chn_list";

// The four numbers fill the fields in select order: djLsh, dev_id, selectChnNum, fav_id. Each is
// narrowed from 64 bits to int.
std::vector<ChnListInfo> chnList(const std::string& sql, const std::vector<stores::SqlValue>& args) {
    std::vector<ChnListInfo> list;
    for (const auto& r : rows(sql, args))
        if (r.num.size() >= 4) list.push_back({int(r.num[0]), int(r.num[1]), int(r.num[2]), int(r.num[3])});
    return list;
}

// The group tables differ only in their name, which never comes from outside.
bool addGroup(const char* table, const FavoritesInfo& info) {
    // The djlsh field of `info` is not used when adding; only name and parent_id are written.
    return run(std::string("insert into ") + table + " (name,parent_id) VALUES (?,?)",
               {info.name, std::int64_t(info.parent_id)});
}
bool updateGroup(const char* table, const FavoritesInfo& info) {
    return run(std::string("update ") + table + " set name = ?,parent_id = ? where djLsh = ?",
               {info.name, std::int64_t(info.parent_id), std::int64_t(info.djlsh)});
}
bool deleteRow(const char* table, int rowID) {
    return run(std::string("delete from ") + table + " where djLsh = ?", {std::int64_t(rowID)});
}
// The name is read as text[1] and the other two columns as numbers. No order is imposed, so rows
// come back in whatever order the query yields.
std::vector<FavoritesInfo> groups(const char* table) {
    std::vector<FavoritesInfo> list;
    for (const auto& r : rows(std::string("select djLsh,name,parent_id from ") + table))
        if (r.num.size() >= 3) list.push_back({int(r.num[0]), r.text[1], int(r.num[2])});
    return list;
}
} // namespace

// The group and the channel number must both be at least 1; devID is not checked here. Adding the
// same channel twice inserts two rows.
bool FavoritesSqlite::addChnToFavoriteGroup(int group, int devID, int selChnNum) {
    if (group < 1 || selChnNum < 1) return false;
    return run("insert into chn_list (dev_id,selectChnNum,fav_id) VALUES (?,?,?)",
               {std::int64_t(devID), std::int64_t(selChnNum), std::int64_t(group)});
}

std::optional<std::vector<ChnListInfo>> FavoritesSqlite::getChnListFromFavoriteGroup(int group) {
    if (group < 1) return std::nullopt;
    return chnList(std::string(kChnColumns) + " where fav_id = ?", {std::int64_t(group)});
}

// Example: rows with dev_id 5, 3 and 5 answer [3, 5].
std::optional<std::vector<int>> FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(int group) {
    if (group < 1) return std::nullopt;
    std::vector<int> ids;
    for (const auto& r : rows("select distinct dev_id from chn_list where fav_id = ? order by dev_id asc",
                              {std::int64_t(group)}))
        if (!r.num.empty()) ids.push_back(int(r.num[0]));
    return ids;
}

// The channels come back sorted by channel number.
std::optional<std::vector<ChnListInfo>> FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(int group, int devID) {
    if (group < 1) return std::nullopt;
    return chnList(std::string(kChnColumns) + " where fav_id = ? and dev_id = ? order by selectChnNum asc",
                   {std::int64_t(group), std::int64_t(devID)});
}

bool FavoritesSqlite::deleteChnToFavoriteGroup(int rowID) { return deleteRow("chn_list", rowID); }

// Removes the channel from every group that holds it, not from one group only.
bool FavoritesSqlite::deleteChnToFavoriteGroupWithDev_id(int devID, int chnNum) {
    return run("delete from chn_list where dev_id = ? and selectChnNum = ?", {std::int64_t(devID), std::int64_t(chnNum)});
}

bool FavoritesSqlite::addDevFavoriteGroup(const FavoritesInfo& info) { return addGroup("dev_favorites", info); }
bool FavoritesSqlite::updateDevFavoriteGroup(const FavoritesInfo& info) { return updateGroup("dev_favorites", info); }
bool FavoritesSqlite::deleteDevFavoriteGroup(int rowID) { return deleteRow("dev_favorites", rowID); }
std::vector<FavoritesInfo> FavoritesSqlite::getDevFavoriteList() { return groups("dev_favorites"); }
bool FavoritesSqlite::addChnFavoriteGroup(const FavoritesInfo& info) { return addGroup("chn_favorites", info); }
bool FavoritesSqlite::updateChnFavoriteGroup(const FavoritesInfo& info) { return updateGroup("chn_favorites", info); }
bool FavoritesSqlite::deleteChnFavoriteGroup(int rowID) { return deleteRow("chn_favorites", rowID); }
std::vector<FavoritesInfo> FavoritesSqlite::getChnFavoriteList() { return groups("chn_favorites"); }

// Unlike the channel insert, this also refuses a device id below 1.
bool FavoritesSqlite::addDevToFavoriteGroup(int group, int devID) {
    if (group < 1 || devID < 1) return false;
    return run("insert into dev_list (dev_id,fav_id) VALUES (?,?)", {std::int64_t(devID), std::int64_t(group)});
}

bool FavoritesSqlite::deleteDevFromFavoriteGroup(int rowID) { return deleteRow("dev_list", rowID); }

std::optional<std::vector<DevListInfo>> FavoritesSqlite::getDevListFromFavoriteGroup(int group) {
    if (group < 1) return std::nullopt;
    std::vector<DevListInfo> list;
    for (const auto& r : rows("select djLsh,dev_id,fav_id from dev_list where fav_id = ?", {std::int64_t(group)}))
        if (r.num.size() >= 3) list.push_back({int(r.num[0]), int(r.num[1]), int(r.num[2])});
    return list;
}

// Shared with the device lists, so callers can make a sequence that reads a favourite's device and
// writes one of the lists atomic.
stores::StoreLock& FavoritesSqlite::lock() { return stores::DeviceListStore::lock(); }
