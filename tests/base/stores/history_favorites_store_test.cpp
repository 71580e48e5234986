/*
 * Tests the history and favorites SQLite stores on files prepared by StoreFixture. History entries
 * are keyed by device and channel: viewing a pair again replaces its entry, the list comes back
 * newest first, and adding trims it to the twenty most recent. Favorites keep device groups,
 * channel groups and their members, with queries that return no value for a group id below 1 and
 * an empty list when nothing matches. Channel rows are read by column name, so a table with
 * reordered or missing columns still reads safely. When a store's file is missing, writes fail,
 * reads are empty, and the file is not recreated.
 */
#include "StoreFixture.h"

#include "base/stores/FavoritesSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

class HistoryStoreTest : public StoreFixture {};

namespace {
// Builds a history entry; djLsh keeps its default, and the store assigns the real one.
HistoryInfo view(int dev, int chn, const std::string& time) {
    HistoryInfo h;
    h.dev_id = dev;
    h.chn_num = chn;
    h.time = time;
    return h;
}
// Minute i, written with two digits, so for i below 60 a later i gives a later time.
std::string minuteTime(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-03-01 10:%02d:00", i);
    return buf;
}
} // namespace

TEST_F(HistoryStoreTest, ViewingAgainMovesTheChannelToTheTop) {
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(3, 2, "2026-01-01 10:00:00")));
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(4, 1, "2026-01-01 11:00:00")));
    // Viewing pair (3,2) again replaces its earlier entry rather than adding a third.
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(3, 2, "2026-01-01 12:00:00")));
    auto list = HistoryInfoSqlite::getHistoryListByTimeDesc();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dev_id, 3);
    EXPECT_EQ(list[0].chn_num, 2);
    EXPECT_EQ(list[0].time, "2026-01-01 12:00:00");
    EXPECT_GT(list[0].djLsh, 0);
    // The key joins device and channel with a dot: (3,2) gives "3.2".
    EXPECT_EQ(HistoryInfoSqlite::key(3, 2), "3.2");
}

TEST_F(HistoryStoreTest, KeepsTheTwentyMostRecent) {
    // 21 views of channels 1 to 21 at successive minutes. The trim on add keeps 20, dropping
    // channel 1, the oldest.
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(1, i + 1, minuteTime(i))));
    auto list = HistoryInfoSqlite::getHistoryListByTimeDesc();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().chn_num, 21);
    EXPECT_EQ(list.back().chn_num, 2); // the first one viewed is gone
    // Exactly 20 rows: the trim with 20 keeps them all.
    EXPECT_TRUE(HistoryInfoSqlite::deleteItemsByRecentNum(20));
    EXPECT_EQ(HistoryInfoSqlite::getHistoryListByTimeDesc().size(), 20u);
    EXPECT_TRUE(HistoryInfoSqlite::deleteItemsByRecentNum(5));
    EXPECT_EQ(HistoryInfoSqlite::getHistoryListByTimeDesc().size(), 5u);
}

TEST_F(HistoryStoreTest, OrderIsTimeOrderAcrossMonths) {
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(1, 1, "2028-03-01 00:00:00")));
    // Added second but earlier in time, so it lists second: the order follows the time, not the
    // insertion.
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(view(1, 2, "2028-02-29 23:59:59")));
    auto list = HistoryInfoSqlite::getHistoryListByTimeDesc();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].chn_num, 1);
}

TEST_F(HistoryStoreTest, DeleteAndAddWithoutTrim) {
    // The quote in the time would break the statement if values were pasted into the SQL text.
    ASSERT_TRUE(HistoryInfoSqlite::addItem(view(2, 5, "t'1")));
    EXPECT_EQ(HistoryInfoSqlite::getHistoryListByTimeDesc()[0].time, "t'1");
    // Deletion matches device and channel only; an empty time still removes the entry.
    EXPECT_TRUE(HistoryInfoSqlite::deleteItem(view(2, 5, "")));
    EXPECT_TRUE(HistoryInfoSqlite::getHistoryListByTimeDesc().empty());
}

TEST_F(HistoryStoreTest, MissingFile) {
    fs::remove(docs() / "Kavo_history1.0.sqlite");
    EXPECT_FALSE(HistoryInfoSqlite::addHistoryInfo(view(1, 1, "x")));
    EXPECT_TRUE(HistoryInfoSqlite::getHistoryListByTimeDesc().empty());
    // The failed write did not create a new file.
    EXPECT_FALSE(fs::exists(docs() / "Kavo_history1.0.sqlite"));
}

class FavoritesStoreTest : public StoreFixture {};

TEST_F(FavoritesStoreTest, ChannelsByGroupAndDevice) {
    // Arguments are group, device, channel, as the checks on (*all)[0] show.
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, 7, 3));
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, 2, 1));
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, 7, 1));
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(2, 9, 1));
    // The duplicate is stored, so group 1 ends up with four rows.
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, 7, 1)); // duplicates are the callers' business

    auto all = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].dev_id, 7);
    EXPECT_EQ((*all)[0].selectChnNum, 3);
    EXPECT_EQ((*all)[0].fav_id, 1);

    auto devs = FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(1);
    ASSERT_TRUE(devs.has_value());
    // Distinct devices of group 1, in ascending order.
    EXPECT_EQ(*devs, (std::vector<int>{2, 7}));

    auto of7 = FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(1, 7);
    ASSERT_TRUE(of7.has_value());
    ASSERT_EQ(of7->size(), 3u);
    // Device 7's rows come back sorted by channel: 1, 1, 3.
    EXPECT_EQ((*of7)[0].selectChnNum, 1);
    EXPECT_EQ((*of7)[2].selectChnNum, 3);

    // This removes both channel-1 rows of device 7, leaving only its channel-3 row.
    EXPECT_TRUE(FavoritesSqlite::deleteChnToFavoriteGroupWithDev_id(7, 1));
    EXPECT_EQ(FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(1, 7)->size(), 1u);
    // (*all)[1] is device 2's row, the second one inserted; removing it leaves one row in group 1.
    EXPECT_TRUE(FavoritesSqlite::deleteChnToFavoriteGroup((*all)[1].djlsh));
    EXPECT_EQ(FavoritesSqlite::getChnListFromFavoriteGroup(1)->size(), 1u);
}

TEST_F(FavoritesStoreTest, RefusedGroupsAndChannels) {
    // A group id of 0 or -1 gives no value at all, unlike an empty list.
    EXPECT_FALSE(FavoritesSqlite::getChnListFromFavoriteGroup(0).has_value());
    EXPECT_FALSE(FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(0).has_value());
    EXPECT_FALSE(FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(0, 1).has_value());
    EXPECT_FALSE(FavoritesSqlite::getDevListFromFavoriteGroup(-1).has_value());
    EXPECT_FALSE(FavoritesSqlite::addChnToFavoriteGroup(1, 5, 0));
    EXPECT_FALSE(FavoritesSqlite::addChnToFavoriteGroup(0, 5, 1));
    EXPECT_FALSE(FavoritesSqlite::addDevToFavoriteGroup(1, 0));
    // None of the refused adds wrote anything, so group 1 is present but empty.
    auto empty = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(FavoritesStoreTest, GroupsAndDevicesInGroups) {
    // The fields are djlsh, name and parent_id. djlsh 0 lets the store assign the id, and the
    // quote in the name checks text binding.
    ASSERT_TRUE(FavoritesSqlite::addDevFavoriteGroup({0, "Front 'door'", 0}));
    ASSERT_TRUE(FavoritesSqlite::addChnFavoriteGroup({0, "Yard", 0}));
    auto groups = FavoritesSqlite::getDevFavoriteList();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Front 'door'");
    ASSERT_TRUE(FavoritesSqlite::updateDevFavoriteGroup({groups[0].djlsh, "Back", 3}));
    EXPECT_EQ(FavoritesSqlite::getDevFavoriteList()[0].name, "Back");
    EXPECT_EQ(FavoritesSqlite::getDevFavoriteList()[0].parent_id, 3);
    // Device and channel groups are separate lists, so changing or deleting one kind leaves the
    // other alone.
    EXPECT_EQ(FavoritesSqlite::getChnFavoriteList()[0].name, "Yard");
    ASSERT_TRUE(FavoritesSqlite::deleteDevFavoriteGroup(groups[0].djlsh));
    EXPECT_TRUE(FavoritesSqlite::getDevFavoriteList().empty());

    ASSERT_TRUE(FavoritesSqlite::addDevToFavoriteGroup(1, 4));
    auto devs = FavoritesSqlite::getDevListFromFavoriteGroup(1);
    ASSERT_TRUE(devs.has_value());
    ASSERT_EQ(devs->size(), 1u);
    EXPECT_EQ((*devs)[0].dev_id, 4);
    EXPECT_TRUE(FavoritesSqlite::deleteDevFromFavoriteGroup((*devs)[0].djlsh));
    EXPECT_TRUE(FavoritesSqlite::getDevListFromFavoriteGroup(1)->empty());
}

// A file whose channel table differs from the template: columns are found by name, and a table
// that lacks one gives an empty list instead of reading past the end of a short row.
TEST_F(FavoritesStoreTest, ChannelTableWithOtherOrMissingColumns) {
    // ASSERT inside a lambda returns only from the lambda, so a failed setup step does not stop
    // the test. The later checks then fail instead.
    auto remake = [](const std::string& columns, const std::string& insert) {
        stores::StoreDb db("Kavo_favorites1.0.sqlite");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db.exec("drop table chn_list"));
        ASSERT_TRUE(db.exec("create table chn_list (" + columns + ")"));
        ASSERT_TRUE(db.exec(insert));
    };
    // The same columns as usual in a different order; every field must still land in its own
    // member.
    remake("fav_id INTEGER, selectChnNum INTEGER, djLsh INTEGER PRIMARY KEY, dev_id INTEGER",
           "insert into chn_list (fav_id,selectChnNum,djLsh,dev_id) values (1,5,40,7)");
    auto of7 = FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(1, 7);
    ASSERT_TRUE(of7.has_value());
    ASSERT_EQ(of7->size(), 1u);
    EXPECT_EQ((*of7)[0].djlsh, 40);
    EXPECT_EQ((*of7)[0].dev_id, 7);
    EXPECT_EQ((*of7)[0].selectChnNum, 5);
    EXPECT_EQ((*of7)[0].fav_id, 1);

    // selectChnNum is missing, so no channel row can be built in full.
    remake("djLsh INTEGER PRIMARY KEY, dev_id INTEGER, fav_id INTEGER",
           "insert into chn_list (dev_id,fav_id) values (7,1)");
    for (auto list : {FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(1, 7),
                      FavoritesSqlite::getChnListFromFavoriteGroup(1)}) {
        ASSERT_TRUE(list.has_value());
        EXPECT_TRUE(list->empty());
    }
    // The device list needs only dev_id, so it still finds device 7.
    EXPECT_EQ(*FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(1), std::vector<int>{7});
}

TEST_F(FavoritesStoreTest, MissingFile) {
    fs::remove(docs() / "Kavo_favorites1.0.sqlite");
    EXPECT_FALSE(FavoritesSqlite::addChnToFavoriteGroup(1, 1, 1));
    auto list = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(1)->empty());
    EXPECT_FALSE(fs::exists(docs() / "Kavo_favorites1.0.sqlite"));
}
