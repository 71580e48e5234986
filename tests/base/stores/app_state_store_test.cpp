/*
 * Tests the app-state and settings stores on fresh template copies that StoreFixture puts in
 * Documents. The sql helper edits a database file directly to set up states the store API cannot
 * make itself: empty tables, NULL columns and extra rows. The tests cover defaults from the
 * template row, round trips of quoted text, missing files, a two-row settings table, and
 * concurrent modify calls that must keep every field. The last test checks that modify writes the
 * file only when the record really changes.
 */
#include "StoreFixture.h"

#include "base/stores/AppInfoSqlite.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

class AppStateStoreTest : public StoreFixture {
protected:
    // If an ASSERT here fails, it returns from this helper only, and the calling test keeps
    // running.
    void sql(const char* file, const char* statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((docs() / file).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }
};

TEST_F(AppStateStoreTest, AppInfoTemplateRowAndRoundTrip) {
    AppInfo a = AppInfoSqlite::getItem();
    EXPECT_EQ(a.p2p_loginState, "0");
    EXPECT_EQ(a.isOnlineDevices, "0");
    EXPECT_EQ(a.device_token, "");
    // Single quotes in these values check that the update survives text that would end a quoted
    // SQL literal.
    a.device_token = "tok'en";
    a.p2p_username = "user@example.org";
    a.p2p_password = "it's secret";
    a.isOnlineDevices = "1";
    ASSERT_TRUE(AppInfoSqlite::updateItem(a));
    AppInfo b = AppInfoSqlite::getItem();
    EXPECT_EQ(b.device_token, "tok'en");
    EXPECT_EQ(b.p2p_password, "it's secret");
    EXPECT_EQ(b.isOnlineDevices, "1");
}

TEST_F(AppStateStoreTest, MissingFilesGiveDefaults) {
    fs::remove(docs() / "AppInfo1.1.sqlite");
    fs::remove(docs() / "Kavo_setting1.0.sqlite");
    AppInfo a = AppInfoSqlite::getItem();
    EXPECT_EQ(a.p2p_loginState, "0");
    EXPECT_EQ(a.p2p_currentstate, "0");
    EXPECT_EQ(a.isOnlineDevices, "0");
    EXPECT_EQ(a.p2p_username, "");
    SetInfo s = SetInfoSqlite::getItem();
    EXPECT_EQ(s.monitorAudio + s.alarmAudio + s.alarmContent + s.remote + s.stream + s.alarmPush + s.saveAlbum, 0);
    // Without their files, both updates report failure instead of creating a new database.
    EXPECT_FALSE(AppInfoSqlite::updateItem(a));
    EXPECT_FALSE(SetInfoSqlite::updateItem(s));
    EXPECT_FALSE(fs::exists(docs() / "AppInfo1.1.sqlite"));
}

TEST_F(AppStateStoreTest, EmptyTableUpdateSucceedsAndStoresNothing) {
    // Once the row is deleted, the update matches nothing yet still succeeds, so the later read
    // gets the defaults back.
    sql("AppInfo1.1.sqlite", "delete from AppInfo");
    AppInfo a;
    a.p2p_username = "x";
    EXPECT_TRUE(AppInfoSqlite::updateItem(a));
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_username, "");
}

TEST_F(AppStateStoreTest, NullColumnReadsAsEmptyText) {
    sql("AppInfo1.1.sqlite", "update AppInfo set isonlinedevices = NULL");
    EXPECT_EQ(AppInfoSqlite::getItem().isOnlineDevices, "");
}

TEST_F(AppStateStoreTest, SettingsTwoRowsLastWinsAndUpdateSetsBoth) {
    // This adds a second row with stream 2 and saveAlbum 1, and getItem returns those values, so
    // the last row wins over the template's row.
    sql("Kavo_setting1.0.sqlite", "insert into Setting values (0,0,0,0,2,0,1)");
    SetInfo s = SetInfoSqlite::getItem();
    EXPECT_EQ(s.stream, 2);
    EXPECT_EQ(s.saveAlbum, 1);
    s.monitorAudio = 1;
    s.alarmPush = 7;
    ASSERT_TRUE(SetInfoSqlite::updateItem(s));
    // Once row 2 is deleted, only the template row is left. Reading monitorAudio 1, alarmPush 7
    // and stream 2 from it proves that updateItem wrote every row, not only the last one.
    sql("Kavo_setting1.0.sqlite", "delete from Setting where rowid = 2");
    SetInfo first = SetInfoSqlite::getItem();
    EXPECT_EQ(first.monitorAudio, 1);
    EXPECT_EQ(first.alarmPush, 7);
    EXPECT_EQ(first.stream, 2);
}

TEST_F(AppStateStoreTest, ModifyLosesNoConcurrentChange) {
    // Four threads each apply 25 modifies to one field of their own. If a read-change-write could
    // interleave with another, one thread would write back an older value of another thread's
    // field, and that field would end below 25.
    std::thread t1([] {
        for (int i = 1; i <= 25; ++i) AppInfoSqlite::modify([i](AppInfo& a) { a.device_token = std::to_string(i); });
    });
    std::thread t2([] {
        for (int i = 1; i <= 25; ++i) AppInfoSqlite::modify([i](AppInfo& a) { a.p2p_apitoken = std::to_string(i); });
    });
    std::thread t3([] {
        for (int i = 1; i <= 25; ++i) SetInfoSqlite::modify([i](SetInfo& s) { s.stream = i; });
    });
    std::thread t4([] {
        for (int i = 1; i <= 25; ++i) SetInfoSqlite::modify([i](SetInfo& s) { s.remote = i; });
    });
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    AppInfo a = AppInfoSqlite::getItem();
    EXPECT_EQ(a.device_token, "25");
    EXPECT_EQ(a.p2p_apitoken, "25");
    SetInfo s = SetInfoSqlite::getItem();
    EXPECT_EQ(s.stream, 25);
    EXPECT_EQ(s.remote, 25);
}

// A modify whose change leaves the record as it was writes nothing (the file is byte for byte what
// it was) and succeeds; one that changes it writes; without a file or a row it is the update's
// answer, as before.
TEST_F(AppStateStoreTest, ModifyWritesOnlyWhatChanges) {
    const fs::path file = docs() / "AppInfo1.1.sqlite";
    auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The known username lets the final reads tell a kept row apart from defaults.
    ASSERT_TRUE(AppInfoSqlite::modify([](AppInfo& a) { a.p2p_username = "kept"; }));
    const std::string before = bytes();
    // The write time is a second check next to the bytes: a rewrite with identical bytes would
    // still change it.
    const auto mtime = fs::last_write_time(file);

    // As the launch's reset does at every start: the state and the token are already so.
    EXPECT_TRUE(AppInfoSqlite::modify([](AppInfo& a) {
        a.p2p_currentstate = "0";
        a.p2p_apitoken.clear();
    }));
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(fs::last_write_time(file), mtime);

    EXPECT_TRUE(AppInfoSqlite::modify([](AppInfo& a) { a.p2p_currentstate = "1"; }));
    EXPECT_NE(bytes(), before);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_currentstate, "1");
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_username, "kept");

    // With no row, modify succeeds as updateItem does on an empty table. With no file, it fails
    // and does not create one.
    sql("AppInfo1.1.sqlite", "delete from AppInfo");
    EXPECT_TRUE(AppInfoSqlite::modify([](AppInfo&) {}));
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_username, "");
    fs::remove(file);
    EXPECT_FALSE(AppInfoSqlite::modify([](AppInfo&) {}));
    EXPECT_FALSE(fs::exists(file));
}
