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
    std::string p2p_apitoken;
    std::string p2p_logindate;
    std::string p2p_currentstate = "0";
    std::string isOnlineDevices = "0";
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
    // The record; its defaults when the file, the statement or the row is missing.
    static AppInfo getItem();
    static bool updateItem(const AppInfo& info);
    // Read-change-write of the record under lock() for its whole length, so that two such
    // sequences (start-up, push token, screens, cloud sync, online-state refresh) never undo
    // each other's change. Answers whether the write succeeded. Don't call it holding the lock.
    static bool modify(const std::function<void(AppInfo&)>& change);
    // The record's lock, which callers take around their reads and writes of it where calls may
    // overlap (the record's calls themselves don't lock, except modify()).
    static stores::StoreLock& lock();
};

class SetInfoSqlite {
public:
    static SetInfo getItem();
    static bool updateItem(const SetInfo& info);
    // Read-change-write under a lock of the settings store's own (the settings are otherwise
    // never locked by their callers).
    static bool modify(const std::function<void(SetInfo&)>& change);
};
