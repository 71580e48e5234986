// The app-state record (table AppInfo of "AppInfo1.1.sqlite") and the settings record (table
// Setting of "Kavo_setting1.0.sqlite"). Each table holds one row: reads take it, writes rewrite
// it (every row, no where clause); there is no insert and no delete.
#pragma once

#include "base/stores/StoreLocks.h"

#include <functional>
#include <string>

struct AppInfo {
    std::string device_name;
    std::string device_version;
    std::string device_type;
    std::string device_token;
    std::string aps_address;
    std::string aps_imageURL;
    std::string p2p_loginState = "0";
    std::string p2p_username;
    std::string p2p_password;
    // The cloud session token's column: "" or a reference to the token in the keychain (an earlier
    // version's token in the clear until it moves); the token itself is AppInfoSqlite::apiToken().
    std::string p2p_apitoken;
    std::string p2p_logindate;
    std::string p2p_currentstate = "0";
    std::string isOnlineDevices = "0";

    bool operator==(const AppInfo&) const = default;
};

struct SetInfo {
    int monitorAudio = 0;
    int alarmAudio = 0;
    int alarmContent = 0;
    int remote = 0;
    int stream = 0;
    int alarmPush = 0;
    int saveAlbum = 0;
};

class AppInfoSqlite {
public:
    static constexpr const char* kFile = "AppInfo1.1.sqlite";

    // The record; its defaults when the file, the statement or the row is missing.
    static AppInfo getItem();
    static bool updateItem(const AppInfo& info);
    // Read-change-write of the record under lock() for its whole length, so that two such
    // sequences (start-up, push token, screens, cloud sync, online-state refresh) never undo
    // each other's change. Answers whether the write succeeded; a change that leaves the record
    // as it was writes nothing and succeeds. Don't call it holding the lock.
    static bool modify(const std::function<void(AppInfo&)>& change);
    // The record's lock, which callers take around their reads and writes of it where calls may
    // overlap (the record's calls themselves don't lock, except modify()).
    static stores::StoreLock& lock();

    // ---- The cloud session token (kept in the keychain: stores::CloudToken) ----
    // The token of the record now, or of a record read ("" when there is none). May block on the
    // keychain: off the main thread. Takes lock() for a moment (the first form only).
    static std::string apiToken();
    static std::string apiToken(const AppInfo& record);
    // A read-change-write of the record, as modify(), that also sets its token: the token goes to
    // the keychain first (outside lock()), then `change` runs on the record with p2p_apitoken
    // already referring to it and answers whether the record is to be written at all; the token the
    // record no longer refers to goes from the keychain afterwards. Blocks on the keychain: off the
    // main thread.
    enum class TokenWrite { Written, Declined, KeychainRefused, StoreFailed };
    static TokenWrite modifyWithApiToken(const std::string& token, const std::function<bool(AppInfo&)>& change);
    // After a write that emptied or replaced the token's column without modifyWithApiToken (the
    // logout, the launch's reset): the tokens the record no longer refers to go from the keychain.
    // Blocks on the keychain: off the main thread.
    static bool forgetUnusedApiTokens();
};

class SetInfoSqlite {
public:
    static SetInfo getItem();
    static bool updateItem(const SetInfo& info);
    // Read-change-write under a lock of the settings store's own (the settings are otherwise
    // never locked by their callers).
    static bool modify(const std::function<void(SetInfo&)>& change);
};
