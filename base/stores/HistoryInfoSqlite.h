// Recently viewed channels (table history of "Kavo_history1.0.sqlite"), at most the 20 most recent,
// one row per device channel (key "dev_id.chn_num").
#pragma once

#include "base/stores/StoreLocks.h"

#include <string>
#include <vector>

struct HistoryInfo {
    int djLsh = 0;
    int dev_id = 0;
    int chn_num = 0;
    std::string time; // local "yyyy-MM-dd HH:mm:ss", so text order is time order
};

class HistoryInfoSqlite {
public:
    // The device stores' lock (DeviceListStore::lock()), which callers take around these calls.
    static stores::StoreLock& lock();

    static constexpr int kMaxRows = 20;

    // Replaces the row of the same channel and trims the table to the 20 most recent rows;
    // answers whether the insert succeeded.
    static bool addHistoryInfo(const HistoryInfo& info);
    static std::vector<HistoryInfo> getHistoryListByTimeDesc();
    static bool deleteItem(const HistoryInfo& info);
    // The replace of addHistoryInfo without the trim.
    static bool addItem(const HistoryInfo& info);
    // Keeps the n most recent rows when there are more than n.
    static bool deleteItemsByRecentNum(int n);

    static std::string key(int devID, int chn);
};
