// The device lists' passwords: in the keychain, never in the lists' files.
#include "kry/BuildPaths.h"
#include "StoreFixture.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/DevicePasswords.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;
using stores::DevicePasswords;

namespace {

// Builds a device record whose address, port, channel count and user are fixed, so only the name,
// password and uuid vary between devices. A non-empty uuid sets the P2P flag to "1". That lets the
// same helper feed the local list and the P2P list used by the merge test.
DeviceInfo recorder(const std::string& name, const std::string& password, const std::string& uuid = "") {
    DeviceInfo d;
    d.setDevname(name);
    d.setUuid(uuid);
    d.setIsP2P(uuid.empty() ? "0" : "1");
    d.setIpaddr("192.0.2.1");
    d.setNPort("5000");
    d.setNChnNum("4");
    d.setUserName("admin");
    d.setPasswd(password);
    return d;
}

// The passwd column of every row, in row id order.
std::vector<std::string> passwdColumns(const fs::path& file) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return and so can only be used in
    // void functions. If open or prepare fails, st stays null, the loop below is skipped and an
    // empty vector comes back.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "select passwd from DeviceInfo order by djLsh", -1, &st, nullptr), SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        // A NULL column and an empty one both come back as "", so the tests cannot tell them
        // apart.
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Writes raw text into one row's passwd column, bypassing the store, to plant values the store
// would never write itself. The row is matched on djLsh. SQLITE_TRANSIENT makes SQLite take its
// own copy of the bound text.
void setPasswdColumn(const fs::path& file, int row, const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "update DeviceInfo set passwd = ? where djLsh = ?", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, row);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Whether the file's bytes hold `text` anywhere (as `strings` would find it).
bool fileHolds(const fs::path& file, const std::string& text) {
    // A file that cannot be read counts as not holding the text. The search runs over raw bytes,
    // so it also finds plaintext left behind in SQLite's unused pages.
    auto bytes = rt::Files::readFile(file.string());
    return bytes && bytes->find(text) != std::string::npos;
}

// The references the keychain's item of a list holds.
std::set<std::string> keptReferences(const std::string& list) {
    // The list's item sits under DevicePasswords::kService, with the list file name as the
    // account. Its value is a JSON object whose keys are the references. Any status other than
    // Success gives an empty set.
    std::string value;
    std::set<std::string> refs;
    if (rt::Keychain::standard().copyMatching(DevicePasswords::kService, list, value) != rt::KeychainStatus::Success)
        return refs;
    const auto doc = nlohmann::json::parse(value);
    for (auto it = doc.begin(); it != doc.end(); ++it) refs.insert(it.key());
    return refs;
}

// The assertions below expect this file to have four rows. Rows 1 and 3 hold plaintext passwords,
// row 3's user is "guest", and rows 2 and 4 are empty.
fs::path previousReleaseStore() {
    return fs::path(KRY_SOURCE_DIR) / "tests/base/stores/fixtures/previous_release_Kavo1.2.sqlite";
}

} // namespace

class DevicePasswordsTest : public StoreFixture {
protected:
    // The local device list in the fixture's documents folder. Its file name is also the keychain
    // account that keptReferences looks up.
    fs::path list() const { return docs() / "Kavo1.2.sqlite"; }
};

TEST_F(DevicePasswordsTest, TheListsFileHoldsReferencesAndTheKeychainThePasswords) {
    // The passwords carry a quote, a space, non-ASCII bytes, a newline and a 305-character value,
    // to show each one survives the round trip through the keychain.
    const std::vector<std::string> passwords = {"plain-pw", "pa'ss word", "über:pw@x", "two\nlines",
                                                std::string(300, 'p') + "-long"};
    for (size_t i = 0; i < passwords.size(); ++i)
        ASSERT_TRUE(DeviceInfoSqlite::addItem(recorder("dev" + std::to_string(i), passwords[i])));
    // A device with no password keeps an empty column and gets no reference, which is why only
    // five references are expected at the end.
    ASSERT_TRUE(DeviceInfoSqlite::addItem(recorder("none", "")));
    const auto columns = passwdColumns(list());
    ASSERT_EQ(columns.size(), passwords.size() + 1);
    for (size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_TRUE(DevicePasswords::isReference(columns[i])) << columns[i];
        // Rows are numbered from 1 in insertion order, so password i reads back from row i + 1.
        EXPECT_EQ(DeviceInfoSqlite::getItem(int(i + 1)).passwd(), passwords[i]);
        EXPECT_FALSE(fileHolds(list(), passwords[i])) << i;
        // The keychain's own backing file must not show the passwords as plain text either.
        EXPECT_FALSE(fileHolds(rt::Keychain::standard().filePath(), passwords[i])) << i;
    }
    EXPECT_EQ(columns.back(), "");
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList()[2].passwd(), "über:pw@x");
    // One reference per non-empty password: 5.
    EXPECT_EQ(keptReferences("Kavo1.2.sqlite").size(), passwords.size());

    // The same password keeps its reference; a new one gets a new reference and the old goes.
    DeviceInfo d = DeviceInfoSqlite::getItem(1);
    // Changing only the name must leave the stored reference untouched.
    d.setDevname("renamed");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(d));
    EXPECT_EQ(passwdColumns(list())[0], columns[0]);
    d.setPasswd("changed-pw");
    ASSERT_TRUE(DeviceInfoSqlite::updateItem(d));
    const std::string changed = passwdColumns(list())[0];
    EXPECT_NE(changed, columns[0]);
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "changed-pw");
    EXPECT_FALSE(keptReferences("Kavo1.2.sqlite").count(columns[0]));
    // Clearing the password empties the column and removes its reference from the keychain.
    EXPECT_TRUE(DeviceInfoSqlite::modifyItem(1, [](DeviceInfo& r) { r.setPasswd(""); }));
    EXPECT_EQ(passwdColumns(list())[0], "");
    EXPECT_FALSE(keptReferences("Kavo1.2.sqlite").count(changed));
    // A device that goes takes its password with it.
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(2));
    EXPECT_FALSE(keptReferences("Kavo1.2.sqlite").count(columns[1]));
    // 5 references minus row 1's (now cleared) minus row 2's (deleted) leaves 3.
    EXPECT_EQ(keptReferences("Kavo1.2.sqlite").size(), passwords.size() - 2);
    for (const auto& p : passwords) EXPECT_FALSE(fileHolds(list(), p)) << "no copy left in the file's free space";
}

TEST_F(DevicePasswordsTest, AnEarlierStoresPasswordsMoveToTheKeychainAndLeaveNoCopyInTheFile) {
    fs::copy_file(previousReleaseStore(), list(), fs::copy_options::overwrite_existing);
    // Precondition: the copied file really holds a plaintext password before the move.
    ASSERT_TRUE(fileHolds(list(), "pa'ss word"));
    // Read as they are until they move.
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "pa'ss word");

    // The move rewrites each non-empty column as a reference and leaves empty columns empty.
    EXPECT_TRUE(DevicePasswords::keepInKeychain("Kavo1.2.sqlite"));
    const auto columns = passwdColumns(list());
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_TRUE(DevicePasswords::isReference(columns[0]));
    EXPECT_EQ(columns[1], "");
    EXPECT_TRUE(DevicePasswords::isReference(columns[2]));
    EXPECT_EQ(columns[3], "");
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "pa'ss word");
    EXPECT_EQ(DeviceInfoSqlite::getItem(3).passwd(), "über:pw@x");
    EXPECT_EQ(DeviceInfoSqlite::getItem(3).userName(), "guest");
    EXPECT_FALSE(fileHolds(list(), "pa'ss word"));
    EXPECT_FALSE(fileHolds(list(), "über:pw@x"));

    // The next start finds nothing to move.
    EXPECT_TRUE(DevicePasswords::keepInKeychain("Kavo1.2.sqlite"));
    // A second run leaves the columns byte for byte as they were, so existing references are not
    // reissued.
    EXPECT_EQ(passwdColumns(list()), columns);
}

TEST_F(DevicePasswordsTest, PasswordsStayWhereTheyAreWhileTheKeychainRefusesThem) {
    fs::copy_file(previousReleaseStore(), list(), fs::copy_options::overwrite_existing);
    const auto before = passwdColumns(list());
    // Something that is no file holds the keychain file's name: no write can happen.
    const std::string keychainFile = rt::Keychain::standard().filePath();
    // A directory now sits where the keychain file would be written, so every keychain commit
    // fails.
    fs::create_directories(keychainFile);

    EXPECT_FALSE(DevicePasswords::keepInKeychain("Kavo1.2.sqlite"));
    // A failed move changes no row, and the old passwords still read back as they were.
    EXPECT_EQ(passwdColumns(list()), before);
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "pa'ss word");
    // A new device with a password is refused as a whole; one without is added.
    EXPECT_FALSE(DeviceInfoSqlite::addItem(recorder("new", "new-pw")));
    // The refused add left the row count at the fixture's four.
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 4u);
    // No password means no keychain write, so this add does not depend on the keychain.
    EXPECT_TRUE(DeviceInfoSqlite::addItem(recorder("open", "")));

    fs::remove_all(keychainFile);
    // Once the path is free again, the same call completes the move.
    EXPECT_TRUE(DevicePasswords::keepInKeychain("Kavo1.2.sqlite"));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "pa'ss word");
    EXPECT_FALSE(fileHolds(list(), "pa'ss word"));
}

TEST_F(DevicePasswordsTest, PasswordsNoRowRefersToGoAtTheNextStart) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(recorder("kept", "kept-pw")));
    // of returns a reference to the per-list object, keyed by the list file name.
    auto& passwords = DevicePasswords::of("Kavo1.2.sqlite");
    // One written before its row, whose row never came (the program ended in between).
    auto made = passwords.keepAll({"orphan-pw"});
    ASSERT_TRUE(made);
    // Settling with an empty second list leaves the orphan's reference in the keychain with no row
    // using it, next to the kept row's: 2 references.
    passwords.settle(*made, {});
    ASSERT_EQ(keptReferences("Kavo1.2.sqlite").size(), 2u);
    // While a merge still holds a reference it made, it stays.
    auto pending = passwords.keepAll({"pending-pw"});
    ASSERT_TRUE(pending);
    // Cleanup drops the orphan but keeps the row's reference and the pending one, so the count
    // stays at 2.
    EXPECT_TRUE(DevicePasswords::keepInKeychain("Kavo1.2.sqlite"));
    const auto refs = keptReferences("Kavo1.2.sqlite");
    EXPECT_EQ(refs.size(), 2u);
    EXPECT_TRUE(refs.count(passwdColumns(list())[0]));
    EXPECT_TRUE(refs.count((*pending)[0]));
    EXPECT_FALSE(refs.count((*made)[0]));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "kept-pw");
}

TEST_F(DevicePasswordsTest, AReferenceWithoutItsPasswordReadsAsNoPassword) {
    ASSERT_TRUE(DeviceInfoSqlite::addItem(recorder("dev", "pw")));
    // A well-formed reference whose keychain entry does not exist.
    setPasswdColumn(list(), 1, "keychain:" + std::string(32, 'a'));
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), "");
    // Text that only looks like a reference is an earlier version's password.
    for (const std::string& old : std::vector<std::string>{"keychain:", "keychain:xyz", "keychain:" + std::string(32, 'A')}) {
        setPasswdColumn(list(), 1, old);
        EXPECT_EQ(DeviceInfoSqlite::getItem(1).passwd(), old);
    }
}

TEST_F(DevicePasswordsTest, AMergeKeepsTheFetchedPasswordsInTheKeychainInOneWrite) {
    // An already-stored P2P device. The merge below must not replace its password.
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(recorder("known", "known-pw", "SN0000")));
    std::vector<DeviceInfo> fetched;
    // 40 new devices with serials SN1000 to SN1039.
    for (int i = 0; i < 40; ++i)
        fetched.push_back(recorder("cam" + std::to_string(i), "cloud-pw-" + std::to_string(i),
                                   "SN" + std::to_string(1000 + i)));
    fetched.push_back(recorder("again", "cloud-pw-again", "SN1000")); // a serial twice: updates its row
    fetched.push_back(recorder("known", "other-pw", "SN0000"));
    std::atomic<int> writes{0};
    const std::string keychainFile = rt::Keychain::standard().filePath();
    // The hook counts commits aimed at the keychain file, so the test can bound how many writes
    // one merge makes.
    rt::Keychain::standard().setCommit([&](const std::string& path) {
        if (path == keychainFile) ++writes;
        return true;
    });
    ASSERT_TRUE(P2PDeviceInfoSqlite::mergeByUuid(
        fetched, [](DeviceInfo& stored, const DeviceInfo& f) { stored.setPushType(f.pushType()); },
        [](DeviceInfo&) {}));
    // Clears the hook so later tests commit normally.
    rt::Keychain::standard().setCommit(nullptr);
    EXPECT_LE(writes.load(), 2) << "the added passwords in one write, the unused reference gone in another";
    const fs::path cloud = docs() / "Kavo_P2PDeviceInfo.sqlite";
    const auto columns = passwdColumns(cloud);
    // 40 new serials plus the known one: 41 rows. The repeated SN1000 updates its row rather than
    // adding one.
    ASSERT_EQ(columns.size(), 41u);
    for (const auto& c : columns) EXPECT_TRUE(DevicePasswords::isReference(c)) << c;
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("SN1005").passwd(), "cloud-pw-5");
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("SN0000").passwd(), "known-pw") << "a stored device keeps its own";
    // Passwords fetched for rows that already existed leave no reference behind: one per row, 41.
    EXPECT_EQ(keptReferences("Kavo_P2PDeviceInfo.sqlite").size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(fileHolds(cloud, "cloud-pw-" + std::to_string(i))) << i;
}
