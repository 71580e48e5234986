// The keychain against a real Secret Service: gnome-keyring's daemon on a session bus of the
// test's own (tests/support/KeyringPeer.h), checked from outside with secret-tool.
#include "TempDir.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/SecretService.h"
#include "support/KeyringPeer.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using rt::KeychainStatus;

namespace {

// Fixture that points the session bus at the shared test keyring and the XDG config folder into
// the scratch folder, so any key file lands there; TearDown clears the process-wide home the tests
// set.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& keyring = testsupport::KeyringPeer::shared();
        // An ASSERT in SetUp ends the test with the peer's error when the keyring could not start.
        ASSERT_TRUE(keyring.ok()) << keyring.error();
        m_env.set("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress());
        m_env.set("XDG_CONFIG_HOME", (m_tmp / "config").c_str());
    }
    void TearDown() override { rt::Paths::setHome(""); }

    testsupport::KeyringPeer& keyring() { return testsupport::KeyringPeer::shared(); }
    TempDir m_tmp;
    testsupport::ScopedEnv m_env;
};

} // namespace

TEST_F(KeyringTest, ItemsOfOneFolderAreStoredReadAndRemovedAsAnOutsideClientSeesThem) {
    std::string why;
    // available fills in why when it fails, and why is shown in the failure message.
    ASSERT_TRUE(rt::SecretService::available(&why)) << why;
    // Two instances for different folders; items are kept apart by the folder attribute, as the
    // lookups below show.
    rt::SecretService mine(m_tmp / "one"), other(m_tmp / "two");
    ASSERT_EQ(mine.store("krymobile.test", "front door", "Front door", "pass word 1", &why),
              rt::SecretService::Status::Success)
        << why;
    const std::string binary("\0\x01\xff bytes", 9);
    ASSERT_EQ(mine.store("krymobile.test", "bytes", "bytes", binary), rt::SecretService::Status::Success);

    // An outside lookup by folder, service and account finds the stored secret, showing the
    // attributes that store writes.
    EXPECT_EQ(keyring().lookup({"folder", m_tmp / "one", "service", "krymobile.test", "account", "front door"}),
              "pass word 1");
    const std::string listed = keyring().search({"folder", m_tmp / "one"});
    // The label given to store shows up with a prefix, and the items carry the schema name.
    EXPECT_NE(listed.find("krymobile: Front door"), std::string::npos) << listed;
    EXPECT_NE(listed.find(rt::SecretService::kSchemaName), std::string::npos) << listed;

    std::string v;
    EXPECT_EQ(mine.lookup("krymobile.test", "front door", v), rt::SecretService::Status::Success);
    EXPECT_EQ(v, "pass word 1");
    EXPECT_EQ(mine.lookup("krymobile.test", "bytes", v), rt::SecretService::Status::Success);
    EXPECT_EQ(v, binary);
    // The other folder's instance finds nothing for the same service and account.
    EXPECT_EQ(other.lookup("krymobile.test", "front door", v), rt::SecretService::Status::NotFound);
    std::vector<rt::SecretService::Item> items;
    ASSERT_EQ(mine.items(items), rt::SecretService::Status::Success);
    EXPECT_EQ(items.size(), 2u);
    ASSERT_EQ(other.items(items), rt::SecretService::Status::Success);
    EXPECT_TRUE(items.empty());

    // Stored again: replaced, not doubled.
    ASSERT_EQ(mine.store("krymobile.test", "front door", "Front door", "pass word 2"), rt::SecretService::Status::Success);
    ASSERT_EQ(mine.items(items), rt::SecretService::Status::Success);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(mine.remove("krymobile.test", "front door"), rt::SecretService::Status::Success);
    EXPECT_EQ(mine.remove("krymobile.test", "front door"), rt::SecretService::Status::NotFound);
    // After remove, the outside lookup finds nothing either.
    EXPECT_EQ(keyring().lookup({"folder", m_tmp / "one", "service", "krymobile.test", "account", "front door"}),
              std::nullopt);
}

TEST_F(KeyringTest, TheApplicationsKeychainKeepsItsItemsInTheKeyringForItsHomeAndNoFile) {
    rt::Paths::setHome(m_tmp / "home");
    auto& kc = rt::Keychain::standard();
    // With the keyring reachable, standard() uses it instead of a file.
    ASSERT_EQ(kc.store(), rt::Keychain::Store::Keyring);
    EXPECT_EQ(kc.add("service", "KRYMobile - passcode", "2580"), KeychainStatus::Success);
    EXPECT_EQ(kc.add("service", "KRYMobile - passcode", "x"), KeychainStatus::DuplicateItem);
    EXPECT_EQ(kc.set("krymobile.cloud", "p2p_password", "cloud secret", "cloud account"), KeychainStatus::Success);
    std::string v;
    EXPECT_EQ(kc.copyMatching("krymobile.cloud", "p2p_password", v), KeychainStatus::Success);
    EXPECT_EQ(v, "cloud secret");
    const std::string folder = m_tmp / "home";
    EXPECT_EQ(keyring().lookup({"folder", folder, "service", "service", "account", "KRYMobile - passcode"}), "2580");
    // The file path is still reported, but no file exists at it.
    EXPECT_FALSE(rt::Files::exists(kc.filePath()));
    EXPECT_FALSE(rt::Files::exists(kc.keyPath())) << "no key is made while the keyring answers";

    // Another home folder has items of its own.
    rt::Paths::setHome(m_tmp / "other");
    // A different home gives standard() a different folder attribute, so the item is not found.
    EXPECT_EQ(rt::Keychain::standard().copyMatching("krymobile.cloud", "p2p_password", v), KeychainStatus::ItemNotFound);
    // Back, as the next start of the program sees it.
    rt::Paths::setHome(m_tmp / "home");
    // Setting the first home again finds its items, as a later run of the program would.
    EXPECT_EQ(rt::Keychain::standard().copyMatching("service", "KRYMobile - passcode", v), KeychainStatus::Success);
    EXPECT_EQ(v, "2580");
    EXPECT_EQ(rt::Keychain::standard().remove("service", "KRYMobile - passcode"), KeychainStatus::Success);
    EXPECT_EQ(keyring().lookup({"folder", folder, "service", "service", "account", "KRYMobile - passcode"}),
              std::nullopt);
}

TEST_F(KeyringTest, ItemsOfEarlierFilesMoveIntoTheKeyringAndTheFilesGo) {
    const std::string home = m_tmp / "home";
    const std::string kcDir = home + "/Library/Keychain";
    ASSERT_TRUE(rt::Files::createDirectories(kcDir, 0700));
    // The items an earlier version kept in the clear, and those of a run without a keyring.
    ASSERT_TRUE(rt::Files::writeAtomic(kcDir + "/keychain.json",
                                       R"({"version":1,"items":[)"
                                       R"({"service":"service","account":"KRYMobile - passcode","data":"MTExMQ=="},)"
                                       R"({"service":"service","account":"KRYMobile - passcode_on","data":"WUVT"}]})",
                                       0600));
    {
        // A keychain on the encrypted file with the user key path writes items before any home is
        // set.
        rt::Keychain file(kcDir + "/keychain.enc", rt::Keychain::userKeyPath());
        ASSERT_EQ(file.add("service", "KRYMobile - passcode", "2222"), KeychainStatus::Success);
        ASSERT_EQ(file.add("krymobile.cloud", "p2p_password", "from the file"), KeychainStatus::Success);
    }
    rt::Paths::setHome(home);
    auto& kc = rt::Keychain::standard();
    // prepare is called before the store is checked; after it, the files below are gone and their
    // items are in the keyring.
    kc.prepare();
    ASSERT_EQ(kc.store(), rt::Keychain::Store::Keyring);
    std::string v;
    // The encrypted file's value is the newer one; the clear file adds what the others lack.
    EXPECT_EQ(kc.copyMatching("service", "KRYMobile - passcode", v), KeychainStatus::Success);
    EXPECT_EQ(v, "2222");
    EXPECT_EQ(kc.copyMatching("service", "KRYMobile - passcode_on", v), KeychainStatus::Success);
    EXPECT_EQ(v, "YES");
    // Checked from outside: an item that only the encrypted file held reached the keyring under
    // this home.
    EXPECT_EQ(keyring().lookup({"folder", home, "service", "krymobile.cloud", "account", "p2p_password"}),
              "from the file");
    // Both the clear file and the encrypted file are deleted after the move.
    EXPECT_FALSE(rt::Files::exists(kcDir + "/keychain.json"));
    EXPECT_FALSE(rt::Files::exists(kcDir + "/keychain.enc"));
}
