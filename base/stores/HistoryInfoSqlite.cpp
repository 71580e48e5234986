/*
 * Keeps recently viewed channels in one SQLite table with one row per device channel, keyed by
 * key(). Each call opens its own StoreDb on the history file and answers false or an empty list
 * when it can't open. Adding deletes the channel's old row before inserting, and trim() drops all
 * but the newest rows by their time text.
 */
#include "base/stores/HistoryInfoSqlite.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreDb.h"

namespace {
const char* kHistoryFile = "Kavo_history1.0.sqlite";

// Device 5, channel 2 gives the key "5.2"; deleting that key before the insert keeps at most one
// row per channel.
bool replaceRow(stores::StoreDb& db, const HistoryInfo& info) {
    std::string k = HistoryInfoSqlite::key(info.dev_id, info.chn_num);
    db.exec("delete from history where dev_chn = ?", {k}); // its outcome does not matter
    return db.exec("insert into history (dev_id,chn_num,time,dev_chn) VALUES (?,?,?,?)",
                   {std::int64_t(info.dev_id), std::int64_t(info.chn_num), info.time, k});
}

bool trim(stores::StoreDb& db, int n) {
    // Deletes the rows past the first n in time-descending order, and only while more than n
    // exist. With 22 rows and n 20, the offset skips the newest 20 and the two oldest go; with 20
    // or fewer rows nothing is deleted. An n of 0 empties a non-empty table.
    return db.exec("delete from history where (select count(dev_chn) from history) > ? and dev_chn in "
                   "(select dev_chn from history order by time desc limit "
                   "(select count(dev_chn) from history) offset ?)",
                   {std::int64_t(n), std::int64_t(n)});
}
} // namespace

std::string HistoryInfoSqlite::key(int devID, int chn) { return std::to_string(devID) + "." + std::to_string(chn); }

bool HistoryInfoSqlite::addHistoryInfo(const HistoryInfo& info) {
    stores::StoreDb db(kHistoryFile);
    if (!db.ok()) return false;
    bool inserted = replaceRow(db, info);
    // The trim's outcome is not reported; the answer is the insert's.
    trim(db, kMaxRows);
    return inserted;
}

bool HistoryInfoSqlite::addItem(const HistoryInfo& info) {
    stores::StoreDb db(kHistoryFile);
    return db.ok() && replaceRow(db, info);
}

std::vector<HistoryInfo> HistoryInfoSqlite::getHistoryListByTimeDesc() {
    std::vector<HistoryInfo> list;
    stores::StoreDb db(kHistoryFile);
    if (!db.ok()) return list;
    auto rows = db.query("select djLsh,dev_id,chn_num,time from history order by time desc");
    if (!rows) return list;
    // Columns are read by their position in the select: the numbers from num, the time from text.
    for (const auto& r : *rows) list.push_back({int(r.num[0]), int(r.num[1]), int(r.num[2]), r.text[3]});
    return list;
}

bool HistoryInfoSqlite::deleteItem(const HistoryInfo& info) {
    stores::StoreDb db(kHistoryFile);
    return db.ok() && db.exec("delete from history where dev_chn = ?", {key(info.dev_id, info.chn_num)});
}

bool HistoryInfoSqlite::deleteItemsByRecentNum(int n) {
    stores::StoreDb db(kHistoryFile);
    return db.ok() && trim(db, n);
}

stores::StoreLock& HistoryInfoSqlite::lock() { return stores::DeviceListStore::lock(); }
