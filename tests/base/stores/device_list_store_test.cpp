#include "kry/BuildPaths.h"
#include "StoreFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "base/stores/StoreLocks.h"

#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {
DeviceInfo device(const std::string& name, const std::string& uuid = "", const std::string& p2p = "0") {
    DeviceInfo d;
    d.setDevname(name);
    d.setUuid(uuid);
    d.setIsP2P(p2p);
    d.setIpaddr("192.0.2.1");
    d.setNPort("5000");
    d.setNChnNum("8");
    d.setUserName("admin");
    d.setPasswd("pw");
    return d;
}
} // namespace

class DeviceListStoreTest : public StoreFixture {};

TEST_F(DeviceListStoreTest, AddReadUpdateDelete) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("one")));
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("two", "ABCD1234", "1")));
    auto list = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].djLsh(), "1");
    EXPECT_EQ(list[1].djLsh(), "2");
    EXPECT_EQ(list[1].uuid(), "ABCD1234");
    EXPECT_EQ(list[0].nPort(), "5000");
    EXPECT_EQ(list[0].pushType(), "0");
    EXPECT_EQ(list[0].remark(), "");

    DeviceInfo d = DeviceInfoSqlite::getItem(2);
    d.setDevname("renamed");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(d));
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).devname(), "renamed");
    EXPECT_EQ(DeviceInfoSqlite::getItemByName("renamed").djLsh(), "2");
    EXPECT_EQ(DeviceInfoSqlite::getItemByUuid("ABCD1234").djLsh(), "2");
    EXPECT_EQ(DeviceInfoSqlite::getRecentItem().djLsh(), "2");
    EXPECT_EQ(DeviceInfoSqlite::getP2PDeviceList(), std::vector<std::string>{"ABCD1234"});

    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(2));
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).djLsh(), "0");
    // A deleted device's row id is never given to a new device.
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("three")));
    EXPECT_EQ(DeviceInfoSqlite::getRecentItem().djLsh(), "3");
}

TEST_F(DeviceListStoreTest, ReadsAndWritesWaitForAnotherConnectionsWrite) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("one")));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((docs() / stores::LocalDeviceList::kFile).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other connection holds the file for a moment, as a refresh pass writing the list does.
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 1u);
    EXPECT_TRUE(DeviceInfoSqlite::addItem(device("two")));
    holder.join();
    sqlite3_close(other);
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 2u);
}

TEST_F(DeviceListStoreTest, MissingRowAnswersDefaults) {
    DeviceInfo d = DeviceInfoSqlite::getItem(42);
    EXPECT_EQ(d.djLsh(), "0");
    EXPECT_EQ(d.isP2P(), "0");
    EXPECT_EQ(d.nChnNum(), "0");
    EXPECT_EQ(d.devname(), "");
    EXPECT_EQ(DeviceInfoSqlite::getRecentItem().djLsh(), "0");
    // A record that was never stored updates nothing and still succeeds.
    EXPECT_TRUE(DeviceInfoSqlite::updateItem(device("x")));
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
}

TEST_F(DeviceListStoreTest, UpdateDevState) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("a")));
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("b")));
    EXPECT_TRUE(DeviceInfoSqlite::updateDevState(true, -1));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "1");
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).online(), "1");
    EXPECT_TRUE(DeviceInfoSqlite::updateDevState(false, 2));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "1");
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).online(), "0");
    EXPECT_FALSE(DeviceInfoSqlite::updateDevState(false, 0));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "1");
}

TEST_F(DeviceListStoreTest, SameNameLastRowWins) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("dup", "U1")));
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("dup", "U2")));
    EXPECT_EQ(DeviceInfoSqlite::getItemByName("dup").uuid(), "U2");
}

TEST_F(DeviceListStoreTest, TextsWithQuotesAndOtherCharactersRoundTrip) {
    const std::vector<std::string> names = {"O'Brien's DVR", "100% ok", "a\"b;--", "'); drop table DeviceInfo;--",
                                            "Caméra 北门", ""};
    for (const auto& n : names) ASSERT_TRUE(DeviceInfoSqlite::addItem(device(n, n))) << n;
    for (const auto& n : names) {
        EXPECT_EQ(DeviceInfoSqlite::getItemByName(n).devname(), n);
        EXPECT_EQ(DeviceInfoSqlite::getItemByUuid(n).uuid(), n);
    }
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), names.size());
    // A row id that is not a number selects nothing.
    DeviceInfo bad = device("bad");
    bad.setDjLsh("1 or 1=1");
    EXPECT_TRUE(DeviceInfoSqlite::updateItem(bad));
    EXPECT_NE(DeviceInfoSqlite::getItem(2).devname(), "bad");
}

TEST_F(DeviceListStoreTest, NullColumnsReadAsEmptyText) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((docs() / "Kavo1.2.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "insert into DeviceInfo (devname) values ('n')", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    DeviceInfo d = DeviceInfoSqlite::getItem(1);
    EXPECT_EQ(d.devname(), "n");
    EXPECT_EQ(d.remark(), "");
    EXPECT_EQ(d.nPort(), "");
    EXPECT_TRUE(DeviceInfoSqlite::getP2PDeviceList().empty());
}

TEST_F(DeviceListStoreTest, MissingFileGivesEmptyResultsAndCreatesNothing) {
    fs::remove(docs() / "Kavo1.2.sqlite");
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_FALSE(DeviceInfoSqlite::addItem(device("x")));
    EXPECT_FALSE(DeviceInfoSqlite::updateDevState(true, -1));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).djLsh(), "0");
    EXPECT_FALSE(fs::exists(docs() / "Kavo1.2.sqlite"));
}

TEST_F(DeviceListStoreTest, BusyDatabaseFailsTheWrite) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("a")));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((docs() / "Kavo1.2.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(DeviceInfoSqlite::addItem(device("b")));
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 1u);
}

TEST_F(DeviceListStoreTest, CloudListIsItsOwnFile) {
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("cloud", "CLOUD001", "1")));
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_EQ(P2PDeviceInfoSqlite::getP2PDeviceList(), std::vector<std::string>{"CLOUD001"});
}

TEST_F(DeviceListStoreTest, ModifyItemLosesNoConcurrentChange) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("a")));
    // Two writers each change their own field many times; with read-change-write under the
    // lock neither undoes the other.
    std::thread t1([] {
        for (int i = 1; i <= 30; ++i)
            DeviceInfoSqlite::modifyItem(1, [i](DeviceInfo& d) { d.setNChnNum(std::to_string(i)); });
    });
    std::thread t2([] {
        for (int i = 1; i <= 30; ++i)
            DeviceInfoSqlite::modifyItem(1, [i](DeviceInfo& d) { d.setRemark("r" + std::to_string(i)); });
    });
    t1.join();
    t2.join();
    DeviceInfo d = DeviceInfoSqlite::getItem(1);
    EXPECT_EQ(d.nChnNum(), "30");
    EXPECT_EQ(d.remark(), "r30");
    EXPECT_FALSE(DeviceInfoSqlite::modifyItem(99, [](DeviceInfo&) {}));
}

TEST_F(DeviceListStoreTest, MergeByUuidUpdatesKnownSerialsAndAddsTheOthersInOneGo) {
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("old copy", "SAME0001", "1")));
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("stored", "SAME0001", "1")));
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("untouched", "KEEP0001", "1")));
    std::vector<DeviceInfo> fetched;
    for (const char* uuid : {"SAME0001", "NEW00001", "NEW00001"}) {
        DeviceInfo d = device(std::string("fetched ") + uuid, uuid, "0");
        d.setPushType("1");
        fetched.push_back(d);
    }
    int updates = 0, added = 0;
    ASSERT_TRUE(P2PDeviceInfoSqlite::mergeByUuid(
        fetched,
        [&](DeviceInfo& stored, const DeviceInfo& f) {
            ++updates;
            stored.setPushType(f.pushType());
        },
        [&](DeviceInfo& d) {
            ++added;
            d.setIsP2P("1");
        }));
    // The last row of a serial is the one updated; a serial listed twice is added once.
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(added, 1);
    const auto rows = P2PDeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].pushType(), "0");
    EXPECT_EQ(rows[1].devname(), "stored");
    EXPECT_EQ(rows[1].pushType(), "1");
    EXPECT_EQ(rows[2].pushType(), "0");
    EXPECT_EQ(rows[3].uuid(), "NEW00001");
    EXPECT_EQ(rows[3].djLsh(), "4");
    EXPECT_EQ(rows[3].isP2P(), "1");
    EXPECT_EQ(rows[3].pushType(), "1");

    fs::remove(docs() / "Kavo_P2PDeviceInfo.sqlite");
    EXPECT_FALSE(P2PDeviceInfoSqlite::mergeByUuid(fetched, [](DeviceInfo&, const DeviceInfo&) {}, [](DeviceInfo&) {}));
}

// A long list is merged in slices, each under the store lock, with the lock let go between them.
// A change that another caller stores between two slices is kept: the slices that follow merge
// into the store as it then is. `proceed` can end the merge between slices.
TEST_F(DeviceListStoreTest, ALongMergeGoesInSlicesAndKeepsWhatOthersStoreMeanwhile) {
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("first", "OLD00001", "1")));
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(device("last", "OLD00002", "1")));
    // More records than one slice takes: OLD00001 first, OLD00002 last.
    constexpr int kNew = 5000;
    std::vector<DeviceInfo> fetched;
    fetched.push_back(device("fetched first", "OLD00001"));
    for (int i = 0; i < kNew; ++i) fetched.push_back(device("new " + std::to_string(i), "NEW" + std::to_string(i)));
    fetched.push_back(device("fetched last", "OLD00002"));
    for (auto& d : fetched) d.setPushType("1");

    int slices = 0;
    std::vector<size_t> rowsSeen; // rows stored when each slice was about to begin
    auto update = [](DeviceInfo& stored, const DeviceInfo& f) { stored.setPushType(f.pushType()); };
    auto prepareNew = [](DeviceInfo& d) { d.setIsP2P("1"); };
    ASSERT_TRUE(P2PDeviceInfoSqlite::mergeByUuid(fetched, update, prepareNew, [&] {
        ++slices;
        EXPECT_FALSE(std::async(std::launch::async, [] {
                         auto& lock = P2PDeviceInfoSqlite::lock();
                         const bool free = lock.try_lock();
                         if (free) lock.unlock();
                         return free;
                     }).get())
            << "the merge holds the lock for each slice";
        rowsSeen.push_back(P2PDeviceInfoSqlite::getP2PDeviceList().size());
        // Between the first two slices another caller changes the row the last slice updates.
        if (slices == 2) {
            DeviceInfo last = P2PDeviceInfoSqlite::getItem(2);
            last.setRemark("changed meanwhile");
            last.setNChnNum("16");
            EXPECT_TRUE(P2PDeviceInfoSqlite::updateItem(last));
        }
        return true;
    }));
    // Each slice starts on what the ones before committed (a slice that finds the file changed
    // since the merge read it starts again once the rows are read anew).
    EXPECT_EQ(rowsSeen.front(), 2u);
    for (size_t i = 1; i < rowsSeen.size(); ++i) EXPECT_GE(rowsSeen[i], rowsSeen[i - 1]) << "slice " << i;
    EXPECT_GE(std::set<size_t>(rowsSeen.begin(), rowsSeen.end()).size(), 3u) << "merged in three slices at least";
    ASSERT_TRUE(P2PDeviceInfoSqlite::lock().try_lock()) << "let go once merged";
    P2PDeviceInfoSqlite::lock().unlock();

    const auto rows = P2PDeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), size_t(2 + kNew));
    EXPECT_EQ(rows[0].devname(), "first");
    EXPECT_EQ(rows[0].pushType(), "1");
    EXPECT_EQ(rows[1].devname(), "last");
    EXPECT_EQ(rows[1].pushType(), "1");
    EXPECT_EQ(rows[1].remark(), "changed meanwhile") << "the change made between slices is kept";
    EXPECT_EQ(rows[1].nChnNum(), "16");
    for (int i = 0; i < kNew; ++i) {
        ASSERT_EQ(rows[size_t(2 + i)].uuid(), "NEW" + std::to_string(i));
        EXPECT_EQ(rows[size_t(2 + i)].isP2P(), "1");
    }

    // `proceed` false: the merge ends before the next slice; what earlier slices merged stays.
    for (auto& d : fetched) d.setPushType("0");
    int calls = 0;
    EXPECT_FALSE(P2PDeviceInfoSqlite::mergeByUuid(fetched, update, prepareNew, [&] { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    const auto after = P2PDeviceInfoSqlite::getDeviceInfoList();
    EXPECT_EQ(after[0].pushType(), "0");
    EXPECT_EQ(after[1].pushType(), "1") << "the last record's slice never ran";
}

TEST(StoreLocks, OneInstanceEach) {
    // The device stores share one lock, whichever store names it and from whichever thread; the
    // app-state record has its own.
    stores::StoreLock* a = nullptr;
    stores::StoreLock* b = nullptr;
    std::thread t1([&] { a = &DeviceInfoSqlite::lock(); });
    std::thread t2([&] { b = &P2PDeviceInfoSqlite::lock(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(&FavoritesSqlite::lock(), a);
    EXPECT_EQ(&HistoryInfoSqlite::lock(), a);
    EXPECT_EQ(&stores::deviceListStore(true).lock(), a);
    EXPECT_NE(&AppInfoSqlite::lock(), a);
    EXPECT_EQ(&AppInfoSqlite::lock(), &AppInfoSqlite::lock());
}

// ---- Standard cameras and stores of the previous release ----

namespace {

DeviceInfo camera(const std::string& name, const std::string& main, const std::string& sub = "") {
    DeviceInfo d;
    d.setDevname(name);
    d.setKind("1");
    d.setMainAddress(main);
    d.setSubAddress(sub);
    d.setTransport("1");
    d.setNChnNum("1");
    d.setUserName("viewer");
    d.setPasswd("s3cr3t-Pass");
    return d;
}

// Every row of the DeviceInfo table as text, column by column, in row id order.
std::vector<std::vector<std::string>> rawRows(const fs::path& file, const std::string& columns) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "select " + columns + " from DeviceInfo order by djLsh";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* t = sqlite3_column_text(st, c);
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

const char* kOldColumns = "djLsh,p2p,pushtype,devname,uuid,IP,domain,userName,passwd,port,chnNum,online,photoPath,remark";

fs::path previousReleaseStore() {
    return fs::path(KRY_SOURCE_DIR) / "tests/base/stores/fixtures/previous_release_Kavo1.2.sqlite";
}

} // namespace

TEST_F(DeviceListStoreTest, CameraRecordRoundTripsWithoutCredentialsInItsAddresses) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(camera("Porch", "rtsp://admin:typed%40pw@192.0.2.5/live/main",
                                                 "rtsp://192.0.2.5:8554/live/sub")));
    const DeviceInfo d = DeviceInfoSqlite::getItem(1);
    EXPECT_EQ(d.kind(), "1");
    EXPECT_TRUE(d.isCamera());
    EXPECT_EQ(d.mainAddress(), "rtsp://192.0.2.5/live/main");
    EXPECT_EQ(d.subAddress(), "rtsp://192.0.2.5:8554/live/sub");
    EXPECT_EQ(d.transport(), "1");
    EXPECT_EQ(d.userName(), "viewer");
    EXPECT_EQ(d.passwd(), "s3cr3t-Pass"); // kept as a recorder's password is
    // Nothing of the typed credentials reached the file's address columns.
    for (const auto& row : rawRows(docs() / "Kavo1.2.sqlite", "mainAddr,subAddr"))
        for (const auto& v : row) {
            EXPECT_EQ(v.find("typed"), std::string::npos) << v;
            EXPECT_EQ(v.find('@'), std::string::npos) << v;
        }
    // An update keeps them out too; an address that is none is not kept at all.
    DeviceInfo e = d;
    e.setSubAddress("rtsp://u:p@cam.example.net/sub");
    e.setMainAddress("not an address, user:pw@host");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(e));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).subAddress(), "rtsp://cam.example.net/sub");
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).mainAddress(), "");
    // Any kind's address loses its credentials: an HTTP camera's (its stream and its still picture).
    e.setMainAddress("http://u:p@cam.example.net:8080/video.mjpg");
    e.setSubAddress("http://cam.example.net:8080/still.jpg");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(e));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).mainAddress(), "http://cam.example.net:8080/video.mjpg");
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).subAddress(), "http://cam.example.net:8080/still.jpg");
    // A recorder reads as one.
    ASSERT_TRUE(DeviceInfoSqlite::addItem(device("recorder")));
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).kind(), "0");
    EXPECT_FALSE(DeviceInfoSqlite::getItem(2).isCamera());
    EXPECT_EQ(DeviceInfoSqlite::getItem(2).transport(), "0");
}

constexpr const char* kFingerprint =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";

// An ONVIF camera: its kind, address, port, how it is reached (HTTPS, a trusted certificate) and
// what it offers round-trip; it is a camera, and its
// abilities are read word by word.
TEST_F(DeviceListStoreTest, OnvifCameraRecordRoundTripsWithItsAbilities) {
    DeviceInfo d = device("Garden");
    d.setKind("2");
    d.setIpaddr("192.0.2.30");
    d.setNPort("8080");
    d.setNChnNum("8");
    d.setMainAddress("rtsp://192.0.2.30:554/src0/main");
    d.setSubAddress("rtsp://192.0.2.30:554/src0/sub");
    d.setCaps("ptz,events");
    d.setHttps("1");
    d.setCertificate(kFingerprint);
    ASSERT_TRUE(DeviceInfoSqlite::addItem(d));
    const DeviceInfo got = DeviceInfoSqlite::getItem(1);
    EXPECT_EQ(got.https(), "1");
    EXPECT_EQ(got.certificate(), kFingerprint);
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).https(), "1");
    DeviceInfo changed = got;
    changed.setCertificate("");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(changed));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).certificate(), "");
    EXPECT_TRUE(got.isOnvif());
    EXPECT_TRUE(got.isCamera());
    EXPECT_EQ(got.ipaddr(), "192.0.2.30");
    EXPECT_EQ(got.nPort(), "8080");
    EXPECT_EQ(got.nChnNum(), "8");
    EXPECT_EQ(got.mainAddress(), "rtsp://192.0.2.30:554/src0/main");
    EXPECT_EQ(got.caps(), "ptz,events");
    EXPECT_TRUE(got.hasCap("ptz"));
    EXPECT_TRUE(got.hasCap("events"));
    EXPECT_FALSE(got.hasCap("pt"));
    EXPECT_FALSE(got.hasCap("search"));
}

// A device list written by the release before cameras existed (its table without the camera
// columns, made from that release's template and written as its store wrote rows): it opens, every
// device in it reads exactly as it was stored, and cameras can be added beside them.
TEST_F(DeviceListStoreTest, StoreOfThePreviousReleaseOpensAndKeepsEveryDevice) {
    const fs::path file = docs() / "Kavo1.2.sqlite";
    ASSERT_TRUE(fs::exists(previousReleaseStore())) << previousReleaseStore();
    fs::copy_file(previousReleaseStore(), file, fs::copy_options::overwrite_existing);
    const auto before = rawRows(file, kOldColumns);
    ASSERT_EQ(before.size(), 4u);

    const auto list = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].djLsh(), "1");
    EXPECT_EQ(list[0].devname(), "Shop front");
    EXPECT_EQ(list[0].ipaddr(), "192.0.2.10");
    EXPECT_EQ(list[0].passwd(), "pa'ss word");
    EXPECT_EQ(list[0].nChnNum(), "8");
    EXPECT_EQ(list[0].online(), "1");
    EXPECT_EQ(list[0].remark(), "by the door");
    EXPECT_EQ(list[1].uuid(), "P2PUID0001");
    EXPECT_EQ(list[1].isP2P(), "1");
    EXPECT_EQ(list[1].pushType(), "1");
    EXPECT_EQ(list[1].photoPath(), "/Thumbnails/2.png");
    EXPECT_EQ(list[2].domain(), "cabin.example.net");
    EXPECT_EQ(list[2].passwd(), "über:pw@x");
    EXPECT_EQ(list[3].djLsh(), "5");
    EXPECT_EQ(list[3].devname(), "Garage");
    for (const auto& d : list) {
        EXPECT_EQ(d.kind(), "0") << d.devname();
        EXPECT_FALSE(d.isCamera());
        EXPECT_EQ(d.mainAddress(), "");
        EXPECT_EQ(d.transport(), "0");
        EXPECT_EQ(d.https(), "0");
        EXPECT_EQ(d.certificate(), "");
    }

    // A camera is added beside them; the row ids go on where the old store left off.
    ASSERT_TRUE(DeviceInfoSqlite::addItem(camera("Yard", "rtsp://192.0.2.20/stream1")));
    EXPECT_EQ(DeviceInfoSqlite::getRecentItem().djLsh(), "6");
    EXPECT_EQ(DeviceInfoSqlite::getItem(6).mainAddress(), "rtsp://192.0.2.20/stream1");
    // Every old row is still exactly what it was.
    auto after = rawRows(file, kOldColumns);
    ASSERT_EQ(after.size(), 5u);
    after.pop_back();
    EXPECT_EQ(after, before);
    // And the old rows read through every other operation as before.
    EXPECT_EQ(DeviceInfoSqlite::getItemByUuid("P2PUID0001").devname(), "Warehouse");
    EXPECT_EQ(DeviceInfoSqlite::getP2PDeviceList(), std::vector<std::string>{"P2PUID0001"});
    ASSERT_TRUE(DeviceInfoSqlite::modifyItem(3, [](DeviceInfo& d) { d.setRemark("kept"); }));
    EXPECT_EQ(DeviceInfoSqlite::getItem(3).passwd(), "über:pw@x");
    EXPECT_EQ(DeviceInfoSqlite::getItem(3).remark(), "kept");

    // The cloud list of the same layout (a copy left by that release) opens as well.
    const fs::path cloud = docs() / "Kavo_P2PDeviceInfo.sqlite";
    fs::copy_file(previousReleaseStore(), cloud, fs::copy_options::overwrite_existing);
    EXPECT_EQ(P2PDeviceInfoSqlite::getDeviceInfoList().size(), 4u);
    ASSERT_TRUE(P2PDeviceInfoSqlite::mergeByUuid(
        {device("fetched", "P2PUID0001", "1")}, [](DeviceInfo& s, const DeviceInfo&) { s.setRemark("merged"); },
        [](DeviceInfo&) {}));
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("P2PUID0001").remark(), "merged");
}

// A device list written by the release whose ONVIF cameras were reached over plain HTTP only (the
// camera columns, not the HTTPS ones): its camera reads as it was, over HTTP, and can then be
// given HTTPS and a trusted certificate.
TEST_F(DeviceListStoreTest, StoreOfTheReleaseBeforeHttpsCamerasOpensAndKeepsItsOnvifCamera) {
    const fs::path file = docs() / "Kavo1.2.sqlite";
    fs::remove(file);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE DeviceInfo (djLsh INTEGER PRIMARY KEY AUTOINCREMENT, p2p TEXT, pushtype TEXT,"
                               " devname TEXT, uuid TEXT, IP TEXT, domain TEXT, userName TEXT, passwd TEXT, port TEXT,"
                               " chnNum TEXT, online TEXT, photoPath TEXT, remark TEXT, kind TEXT DEFAULT '0',"
                               " mainAddr TEXT DEFAULT '', subAddr TEXT DEFAULT '', transport TEXT DEFAULT '0',"
                               " caps TEXT DEFAULT '');"
                               "INSERT INTO DeviceInfo (p2p,pushtype,devname,uuid,IP,domain,userName,passwd,port,chnNum,"
                               "online,photoPath,remark,kind,mainAddr,subAddr,transport,caps) VALUES ('0','0','Garden','',"
                               "'192.0.2.30','','admin','pw','8080','2','1','','','2','rtsp://192.0.2.30/src0/main',"
                               "'rtsp://192.0.2.30/src0/sub','0','ptz,events')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto list = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(list.size(), 1u);
    const DeviceInfo& d = list[0];
    EXPECT_TRUE(d.isOnvif());
    EXPECT_EQ(d.devname(), "Garden");
    EXPECT_EQ(d.nPort(), "8080");
    EXPECT_EQ(d.nChnNum(), "2");
    EXPECT_EQ(d.mainAddress(), "rtsp://192.0.2.30/src0/main");
    EXPECT_EQ(d.caps(), "ptz,events");
    EXPECT_EQ(d.https(), "0");
    EXPECT_EQ(d.certificate(), "");

    DeviceInfo e = d;
    e.setHttps("1");
    e.setCertificate(kFingerprint);
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(e));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).https(), "1");
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).certificate(), kFingerprint);
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).caps(), "ptz,events");
}

// A file whose table can't take the camera columns (not a device list at all) is treated as no
// store: nothing is read, written or changed in it.
TEST_F(DeviceListStoreTest, FileThatIsNoDeviceListIsLeftAlone) {
    const fs::path file = docs() / "Kavo1.2.sqlite";
    fs::remove(file);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table Other (x TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_FALSE(DeviceInfoSqlite::addItem(camera("x", "rtsp://192.0.2.1/a")));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from sqlite_master where name = 'DeviceInfo'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}
