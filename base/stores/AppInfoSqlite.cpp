/*
 * Reads and rewrites the single-row app-state and settings tables, opening a new StoreDb
 * connection on each call. The app-state's read-change-write (modify, modifyWithApiToken) runs
 * under AppInfoSqlite::lock(), and the settings' modify runs under a mutex of this file. The
 * session token column goes through stores::CloudToken: modifyWithApiToken puts the token in the
 * keychain before taking the lock, and settles the reference only after releasing it.
 */
#include "base/stores/AppInfoSqlite.h"

#include "base/stores/CloudToken.h"
#include "base/stores/StoreDb.h"
#include "base/stores/StoreLocks.h"

#include <mutex>

namespace {
const char* kAppInfoFile = AppInfoSqlite::kFile;
const char* kSettingFile = "Kavo_setting1.0.sqlite";

// A function-local static, created at first use; only SetInfoSqlite::modify takes it.
std::mutex& settingsLock() {
    static std::mutex m;
    return m;
}
} // namespace

namespace {
// The record, and whether the file held exactly one row of it (`single`).
AppInfo readItem(bool* single) {
    AppInfo info;
    *single = false;
    stores::StoreDb db(kAppInfoFile);
    if (!db.ok()) return info;
    auto rows = db.query("select devicename,deviceversion,devicetype,devicetoken,apsaddress,apsimageurl,"
                         "p2ploginstate,p2pusername,p2ppassword,p2papitoken,p2plogindate,p2pcurrentstate,"
                         "isonlinedevices from AppInfo");
    if (!rows) return info;
    // With several rows the last one read wins; with none the record keeps its defaults.
    for (const auto& row : *rows) {
        const auto& t = row.text;
        info = AppInfo{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12]};
    }
    *single = rows->size() == 1;
    return info;
}
} // namespace

AppInfo AppInfoSqlite::getItem() {
    bool single = false;
    return readItem(&single);
}

bool AppInfoSqlite::updateItem(const AppInfo& i) {
    stores::StoreDb db(kAppInfoFile);
    return db.ok() &&
           db.exec("update AppInfo set devicename = ?,deviceversion = ?,devicetype = ?,devicetoken = ?,"
                   "apsaddress = ?,apsimageurl = ?,p2ploginstate = ?,p2pusername = ?,p2ppassword = ?,"
                   "p2papitoken = ?,p2plogindate = ?,p2pcurrentstate = ?,isonlinedevices = ?",
                   {i.device_name, i.device_version, i.device_type, i.device_token, i.aps_address,
                    i.aps_imageURL, i.p2p_loginState, i.p2p_username, i.p2p_password, i.p2p_apitoken,
                    i.p2p_logindate, i.p2p_currentstate, i.isOnlineDevices});
}

stores::StoreLock& AppInfoSqlite::lock() {
    static stores::StoreLock record;
    return record;
}

bool AppInfoSqlite::modify(const std::function<void(AppInfo&)>& change) {
    // Held across the read, the change and the write, so that another modify() cannot write in
    // between and have its change undone.
    std::lock_guard lock(AppInfoSqlite::lock());
    bool single = false;
    AppInfo info = readItem(&single);
    const AppInfo read = info;
    change(info);
    // A change that leaves the one row as it was writes nothing: the launch's reset of the cloud
    // state finds it reset already at most starts, and a write is a journal and a sync.
    if (single && info == read) return true;
    return updateItem(info);
}

std::string AppInfoSqlite::apiToken() {
    std::string column;
    {
        // The lock covers only the read; resolve() may block on the keychain and runs after the
        // lock is released.
        std::lock_guard held(lock());
        column = getItem().p2p_apitoken;
    }
    return stores::CloudToken::resolve(column);
}

std::string AppInfoSqlite::apiToken(const AppInfo& record) {
    return stores::CloudToken::resolve(record.p2p_apitoken);
}

AppInfoSqlite::TokenWrite AppInfoSqlite::modifyWithApiToken(const std::string& token,
                                                            const std::function<bool(AppInfo&)>& change) {
    // Runs before the lock because the keychain may be slow. An empty token gives an "" column. A
    // refusal returns before the record is touched.
    const auto ref = stores::CloudToken::keep(token);
    if (!ref) return TokenWrite::KeychainRefused;
    TokenWrite result = TokenWrite::Declined;
    {
        std::lock_guard held(lock());
        AppInfo info = getItem();
        // Set before change() runs, so change() sees the new reference and can decide on it.
        info.p2p_apitoken = *ref;
        if (change(info)) result = updateItem(info) ? TokenWrite::Written : TokenWrite::StoreFailed;
    }
    // Called after the lock is released because settle() takes that lock itself. On Written the
    // replaced token leaves the keychain. On Declined or StoreFailed the new reference is
    // unreferenced, so its token goes.
    stores::CloudToken::settle(*ref);
    return result;
}

bool AppInfoSqlite::forgetUnusedApiTokens() { return stores::CloudToken::settle(); }

SetInfo SetInfoSqlite::getItem() {
    SetInfo info;
    stores::StoreDb db(kSettingFile);
    if (!db.ok()) return info;
    auto rows = db.query("select monitorAudio,alarmAudio,alarmContent,remote,stream,push,saveAlbum from Setting");
    if (!rows) return info;
    for (const auto& row : *rows) {
        const auto& n = row.num;
        // The numeric columns are narrowed to int. As above, the last row wins.
        info = SetInfo{int(n[0]), int(n[1]), int(n[2]), int(n[3]), int(n[4]), int(n[5]), int(n[6])};
    }
    return info;
}

bool SetInfoSqlite::updateItem(const SetInfo& i) {
    stores::StoreDb db(kSettingFile);
    return db.ok() &&
           db.exec("update Setting set monitorAudio = ?,alarmAudio = ?,alarmContent = ?,remote = ?,stream = ?,"
                   "push = ?,saveAlbum = ?",
                   {std::int64_t(i.monitorAudio), std::int64_t(i.alarmAudio), std::int64_t(i.alarmContent),
                    std::int64_t(i.remote), std::int64_t(i.stream), std::int64_t(i.alarmPush),
                    std::int64_t(i.saveAlbum)});
}

bool SetInfoSqlite::modify(const std::function<void(SetInfo&)>& change) {
    std::lock_guard<std::mutex> lock(settingsLock());
    SetInfo info = getItem();
    // Unlike AppInfoSqlite::modify, this writes even when change() left the settings as they were.
    change(info);
    return updateItem(info);
}
