// Favourites ("Kavo_favorites1.0.sqlite"): channels in groups (chn_list; the system uses group 1),
// plus groups of devices and channels and devices in groups, which nothing uses yet.
// Reads that take a group answer nullopt (no list at all) for a group below 1.
#pragma once

#include "base/stores/StoreLocks.h"

#include <optional>
#include <string>
#include <vector>

struct ChnListInfo {
    int djlsh = 0;
    int dev_id = 0;
    int selectChnNum = 0;
    int fav_id = 0;
};

struct FavoritesInfo {
    int djlsh = 0;
    std::string name;
    int parent_id = 0;
};

struct DevListInfo {
    int djlsh = 0;
    int dev_id = 0;
    int fav_id = 0;
};

class FavoritesSqlite {
public:
    // The device stores' lock (DeviceListStore::lock()), which callers take around these calls.
    static stores::StoreLock& lock();

    // Favourite channels. The store keeps duplicates; callers test before adding.
    static bool addChnToFavoriteGroup(int group, int devID, int selChnNum);
    static std::optional<std::vector<ChnListInfo>> getChnListFromFavoriteGroup(int group);
    static std::optional<std::vector<int>> getDevArrayInChnListFromFavoriteGroup(int group);
    static std::optional<std::vector<ChnListInfo>> getChnListFromFavoriteGroup_dev_id(int group, int devID);
    static bool deleteChnToFavoriteGroup(int rowID);
    static bool deleteChnToFavoriteGroupWithDev_id(int devID, int chnNum);

    // Groups of devices and groups of channels.
    static bool addDevFavoriteGroup(const FavoritesInfo& info);
    static bool updateDevFavoriteGroup(const FavoritesInfo& info);
    static bool deleteDevFavoriteGroup(int rowID);
    static std::vector<FavoritesInfo> getDevFavoriteList();
    static bool addChnFavoriteGroup(const FavoritesInfo& info);
    static bool updateChnFavoriteGroup(const FavoritesInfo& info);
    static bool deleteChnFavoriteGroup(int rowID);
    static std::vector<FavoritesInfo> getChnFavoriteList();

    // Devices in groups.
    static bool addDevToFavoriteGroup(int group, int devID);
    static bool deleteDevFromFavoriteGroup(int rowID);
    static std::optional<std::vector<DevListInfo>> getDevListFromFavoriteGroup(int group);
};
