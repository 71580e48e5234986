// The cloud account's session token against a real Secret Service: gnome-keyring's daemon on a
// session bus of the test's own (tests/support/KeyringPeer.h), read from outside with secret-tool.
#include "StoreFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/CloudToken.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"
#include "support/KeyringPeer.h"
#include "support/TempHome.h"

#include <sqlite3.h>

#include <cstdlib>

namespace {

class CloudTokenKeyringTest : public StoreFixture {
protected:
    // The bus address is set before the base SetUp, so the fixture's home and keychain are made
    // with the test's keyring bus already in the environment. If the keyring failed to start, the
    // ASSERT ends SetUp and the test body is not run.
    void SetUp() override {
        auto& keyring = testsupport::KeyringPeer::shared();
        ASSERT_TRUE(keyring.ok()) << keyring.error();
        m_env.set("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress());
        StoreFixture::SetUp();
    }

    // The token item of this data folder as the keyring's own client reads it.
    std::optional<std::string> keyringItem() {
        // The lookup names the folder by its resolved path and falls back to the path as given
        // when realpath fails. This way a home reached through a symlink still matches the item's
        // folder attribute.
        char* real = ::realpath(rt::Paths::home().c_str(), nullptr);
        const std::string folder = real ? real : rt::Paths::home();
        std::free(real);
        return testsupport::KeyringPeer::shared().lookup({"folder", folder, "service",
                                                          stores::CloudToken::kService, "account",
                                                          stores::CloudToken::kAccount});
    }

    bool fileHolds(const std::string& text) {
        auto bytes = rt::Files::readFile((docs() / AppInfoSqlite::kFile).string());
        return bytes && bytes->find(text) != std::string::npos;
    }

    testsupport::ScopedEnv m_env;
};

} // namespace

TEST_F(CloudTokenKeyringTest, AnEarlierRecordsTokenMovesIntoTheKeyringAndGoesWithTheLogout) {
    {
        // This writes a plain token straight into the record's column, so keepInKeychain has a
        // token in the clear to move.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((docs() / AppInfoSqlite::kFile).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "update AppInfo set p2papitoken = 'tok-earlier-61f3', p2ploginstate = '1'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto& keychain = rt::Keychain::standard();
    // The ASSERT after prepare makes sure this test runs against the keyring and not the
    // encrypted-file store.
    keychain.prepare();
    ASSERT_EQ(keychain.store(), rt::Keychain::Store::Keyring);

    EXPECT_TRUE(stores::CloudToken::keepInKeychain());
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-earlier-61f3");
    EXPECT_FALSE(fileHolds("tok-earlier-61f3"));
    auto item = keyringItem();
    ASSERT_TRUE(item);
    // The item's value holds the token base64-encoded, so the search looks for the encoded form.
    EXPECT_NE(item->find(rt::base64Encode("tok-earlier-61f3")), std::string::npos);

    // A login's new token replaces it there.
    ASSERT_EQ(AppInfoSqlite::modifyWithApiToken("tok-login-90ab", [](AppInfo&) { return true; }),
              AppInfoSqlite::TokenWrite::Written);
    EXPECT_EQ(AppInfoSqlite::apiToken(), "tok-login-90ab");
    item = keyringItem();
    ASSERT_TRUE(item);
    EXPECT_NE(item->find(rt::base64Encode("tok-login-90ab")), std::string::npos);
    EXPECT_EQ(item->find(rt::base64Encode("tok-earlier-61f3")), std::string::npos);
    EXPECT_FALSE(fileHolds("tok-login-90ab"));
    EXPECT_FALSE(rt::Files::exists(keychain.filePath())) << "no encrypted file beside the keyring";

    // The logout: the column emptied, then the token leaves the keyring.
    ASSERT_TRUE(AppInfoSqlite::modify([](AppInfo& i) { i.p2p_apitoken.clear(); }));
    // Clearing the column alone leaves the token in the keyring. This call then removes tokens
    // that no record refers to.
    EXPECT_TRUE(AppInfoSqlite::forgetUnusedApiTokens());
    EXPECT_EQ(keyringItem(), std::nullopt);
    EXPECT_EQ(AppInfoSqlite::apiToken(), "");
}
