// The cloud account's session token: in the keychain (here its encrypted file: the test program
// reaches no keyring), never in the app-state record's file.
#include "StoreFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/CloudToken.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using stores::CloudToken;
using TokenWrite = AppInfoSqlite::TokenWrite;

namespace {

// Whether the file's bytes hold `text` anywhere (as `strings` would find it).
bool holds(const fs::path& file, const std::string& text) {
    auto bytes = rt::Files::readFile(file.string());
    return bytes && bytes->find(text) != std::string::npos;
}

// The record's token column as the file holds it.
std::string tokenColumn(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select p2papitoken from AppInfo", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The references the keychain's token item holds (none when there is no item).
std::set<std::string> keptReferences() {
    std::string value;
    std::set<std::string> refs;
    if (rt::Keychain::standard().copyMatching(CloudToken::kService, CloudToken::kAccount, value) !=
        rt::KeychainStatus::Success)
        return refs;
    const auto doc = nlohmann::json::parse(value);
    for (auto it = doc.begin(); it != doc.end(); ++it)
        refs.insert(it.key());
    return refs;
}

bool keychainHasItem() {
    std::string value;
    return rt::Keychain::standard().copyMatching(CloudToken::kService, CloudToken::kAccount, value) ==
           rt::KeychainStatus::Success;
}

TokenWrite login(const std::string& token) {
    return AppInfoSqlite::modifyWithApiToken(token, [](AppInfo& i) {
        i.p2p_loginState = "1";
        i.p2p_username = "alice";
        return true;
    });
}

} // namespace

class CloudTokenTest : public StoreFixture {
protected:
    fs::path appInfo() const { return docs() / AppInfoSqlite::kFile; }

    // The record as an earlier version left it: its token in the clear, and tokens it held before
    // in the file's free space (written without secure deletion).
    void writeEarlierRecord(const std::vector<std::string>& tokens) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(appInfo().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
        for (const auto& token : tokens) {
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db,
                                         "update AppInfo set p2papitoken = ?, p2ploginstate = '1', "
                                         "p2pusername = 'alice'",
                                         -1, &st, nullptr),
                      SQLITE_OK);
            sqlite3_bind_text(st, 1, token.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
};

TEST_F(CloudTokenTest, TheRecordsFileHoldsAReferenceAndTheKeychainTheToken) {
    const std::string first = "tok-8d1f0c4a7be2", second = "tok-second-" + std::string(200, 'z');
    ASSERT_EQ(login(first), TokenWrite::Written);
    const std::string column = tokenColumn(appInfo());
    EXPECT_TRUE(CloudToken::isReference(column)) << column;
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_apitoken, column);
    EXPECT_EQ(AppInfoSqlite::apiToken(), first);
    EXPECT_EQ(AppInfoSqlite::apiToken(AppInfoSqlite::getItem()), first);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "1") << "the change is written with the token";
    EXPECT_EQ(keptReferences(), std::set<std::string>{column});
    EXPECT_FALSE(holds(appInfo(), first));
    // The keychain's file is encrypted: not even the item's encoding of the token shows.
    ASSERT_TRUE(rt::Files::isRegularFile(rt::Keychain::standard().filePath()));
    EXPECT_FALSE(holds(rt::Keychain::standard().filePath(), first));
    EXPECT_FALSE(holds(rt::Keychain::standard().filePath(), rt::base64Encode(first)));

    // A new token: a new reference, and the old token goes.
    ASSERT_EQ(login(second), TokenWrite::Written);
    const std::string replaced = tokenColumn(appInfo());
    EXPECT_NE(replaced, column);
    EXPECT_EQ(AppInfoSqlite::apiToken(), second);
    EXPECT_EQ(keptReferences(), std::set<std::string>{replaced});
    EXPECT_FALSE(holds(appInfo(), first));
    EXPECT_FALSE(holds(appInfo(), second));

    // A change that declines (a logout won meanwhile) writes nothing, and its token goes again.
    EXPECT_EQ(AppInfoSqlite::modifyWithApiToken("tok-late",
                                                [](AppInfo& i) {
                                                    i.p2p_loginState = "0";
                                                    return false;
                                                }),
              TokenWrite::Declined);
    EXPECT_EQ(AppInfoSqlite::apiToken(), second);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "1");
    EXPECT_EQ(keptReferences(), std::set<std::string>{replaced});

    // No token (a login answered without one): the column is empty and nothing stays kept.
    ASSERT_EQ(login(""), TokenWrite::Written);
    EXPECT_EQ(tokenColumn(appInfo()), "");
    EXPECT_EQ(AppInfoSqlite::apiToken(), "");
    EXPECT_FALSE(keychainHasItem());
}

TEST_F(CloudTokenTest, ClearingTheColumnAsTheLogoutDoesTakesTheTokenFromTheKeychain) {
    ASSERT_EQ(login("tok-logout"), TokenWrite::Written);
    ASSERT_TRUE(keychainHasItem());
    ASSERT_TRUE(AppInfoSqlite::modify([](AppInfo& i) {
        i.p2p_apitoken.clear();
        i.p2p_loginState = "0";
    }));
    EXPECT_EQ(AppInfoSqlite::apiToken(), "");
    EXPECT_TRUE(AppInfoSqlite::forgetUnusedApiTokens());
    EXPECT_FALSE(keychainHasItem()) << "the item goes with its last token";
    EXPECT_FALSE(holds(appInfo(), "tok-logout"));
    // Nothing to forget: still fine.
    EXPECT_TRUE(AppInfoSqlite::forgetUnusedApiTokens());
}

TEST_F(CloudTokenTest, ATokenKeptForARecordWriteStillUnderWayOutlivesATidyingUp) {
    ASSERT_EQ(login("tok-current"), TokenWrite::Written);
    const auto pending = CloudToken::keep("tok-pending");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(AppInfoSqlite::forgetUnusedApiTokens());
    EXPECT_EQ(keptReferences(), (std::set<std::string>{tokenColumn(appInfo()), *pending}));
    EXPECT_EQ(CloudToken::resolve(*pending), "tok-pending");
    // Its write never came: settled, it goes.
    EXPECT_TRUE(CloudToken::settle(*pending));
    EXPECT_EQ(keptReferences(), std::set<std::string>{tokenColumn(appInfo())});
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-current");
}

TEST_F(CloudTokenTest, AnEarlierRecordsTokenMovesToTheKeychainAndLeavesNoCopyInTheFile) {
    writeEarlierRecord({"tok-older-" + std::string(80, 'o'), "tok-old-7c2e", "tok-latest-5a9d"});
    ASSERT_TRUE(holds(appInfo(), "tok-latest-5a9d"));
    ASSERT_TRUE(holds(appInfo(), "tok-older-")) << "the fixture keeps an earlier token in its free space";
    // Read as it is until it moves.
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-latest-5a9d");

    EXPECT_TRUE(CloudToken::keepInKeychain());
    const std::string column = tokenColumn(appInfo());
    EXPECT_TRUE(CloudToken::isReference(column)) << column;
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-latest-5a9d") << "nothing lost: the user stays logged in";
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "1");
    EXPECT_EQ(info.p2p_username, "alice");
    for (const char* t : {"tok-latest-5a9d", "tok-old-7c2e", "tok-older-"})
        EXPECT_FALSE(holds(appInfo(), t)) << t;

    // The next start finds nothing to move.
    EXPECT_TRUE(CloudToken::keepInKeychain());
    EXPECT_EQ(tokenColumn(appInfo()), column);
    EXPECT_EQ(keptReferences(), std::set<std::string>{column});
}

TEST_F(CloudTokenTest, TheTokenStaysWhereItIsWhileTheKeychainRefusesIt) {
    writeEarlierRecord({"tok-stays-4411"});
    // Something that is no file holds the keychain file's name: no write can happen.
    const std::string keychainFile = rt::Keychain::standard().filePath();
    fs::create_directories(keychainFile);

    EXPECT_FALSE(CloudToken::keepInKeychain());
    EXPECT_EQ(tokenColumn(appInfo()), "tok-stays-4411");
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-stays-4411");
    // A new token is refused as a whole: the record keeps what it had.
    EXPECT_EQ(login("tok-refused"), TokenWrite::KeychainRefused);
    EXPECT_EQ(tokenColumn(appInfo()), "tok-stays-4411");

    fs::remove_all(keychainFile);
    EXPECT_TRUE(CloudToken::keepInKeychain());
    EXPECT_TRUE(CloudToken::isReference(tokenColumn(appInfo())));
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-stays-4411");
    EXPECT_FALSE(holds(appInfo(), "tok-stays-4411"));
}

TEST_F(CloudTokenTest, WhatTheColumnHoldsAndWhatItReadsAs) {
    ASSERT_EQ(login("tok-real"), TokenWrite::Written);
    const std::string kept = tokenColumn(appInfo());
    struct Case {
        std::string column, reads;
    };
    const std::vector<Case> cases = {
        {kept, "tok-real"},
        {"", ""},
        {"keychain:" + std::string(32, 'a'), ""}, // a reference without its token
        // Text that only looks like a reference is an earlier version's token.
        {"keychain:", "keychain:"},
        {"keychain:xyz", "keychain:xyz"},
        {"keychain:" + std::string(32, 'A'), "keychain:" + std::string(32, 'A')},
    };
    for (const auto& c : cases) {
        AppInfoSqlite::modify([&](AppInfo& i) { i.p2p_apitoken = c.column; });
        EXPECT_EQ(AppInfoSqlite::apiToken(), c.reads) << c.column;
    }
    // An item the keychain holds that is not a list of tokens reads as none.
    ASSERT_EQ(rt::Keychain::standard().set(CloudToken::kService, CloudToken::kAccount, "not json"),
              rt::KeychainStatus::Success);
    EXPECT_EQ(CloudToken::resolve(kept), "");
    ASSERT_EQ(login("tok-after"), TokenWrite::Written);
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-after");
}
