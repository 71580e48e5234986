// Where the program keeps the passwords a user gives it: a recorder added through Home's form, and
// the devices of a data folder written by an earlier version. No file of the data folder (nor of
// the settings, nor the keychain's own file) holds a password, as `strings` would show: they are
// in the desktop's keyring where one answers (gnome-keyring's daemon on a bus of the test's own),
// else in the keychain's encrypted file. The devices still log in with them after a restart.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/DevicePasswords.h"
#include "devices/AddDeviceViewController.h"
#include "devices/DevListView.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "support/KeyringPeer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using journey::JourneyRig;

constexpr const char* kYardPassword = "Yard-pw-7781";

// Every regular file under `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto bytes = rt::Files::readFile(it->path().string());
        if (bytes && bytes->find(text) != std::string::npos) found.push_back(it->path().string());
    }
    return found;
}

std::string passwdColumn(const std::string& list, const std::string& name) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(list.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select passwd from DeviceInfo where devname = ?", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Home's Add device, the IP form typed in, Save; true once the form has gone (saved).
bool addByAddress(JourneyRig& rig, const std::string& name, uint16_t port, const std::string& password) {
    if (!rig.tapTextAndSettle("btnAddDev")) return false;
    if (!rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5)) return false;
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    auto* kinds = add->segmentConnect();
    if (!kinds) return false;
    rig.tapSegment(*kinds, 1); // the IP form
    journey::clearAndType(rig, "tfIPDevName", name);
    journey::clearAndType(rig, "tfIPAddr", "127.0.0.1");
    journey::clearAndType(rig, "tfIPPort", std::to_string(port));
    journey::clearAndType(rig, "tfIPUserName", "admin");
    journey::clearAndType(rig, "tfIPPwd", password);
    rig.shot("form-" + name);
    if (!rig.tapTextAndSettle("save")) return false;
    if (!rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 20)) return false;
    rig.dismissAlert();
    return true;
}

bool online(JourneyRig& rig, const std::string& name) {
    auto list = rig.deviceTree() ? rig.deviceTree()->deviceArray() : nullptr;
    if (!list) return false;
    for (auto& d : *list)
        if (d->devname() == name) return d->online() == "1";
    return false;
}

std::string settingsFolder() { return rt::Paths::preferences(); }

TEST(PasswordsJourney, WithoutAKeyringAnAddedRecordersPasswordIsInNoFileAndStillLogsInAfterARestart) {
    JourneyRig rig("passwords-file");
    rig.addRecorder("Recorder", 2);
    const size_t yard = rig.addRecorder("Yard", 2, [](devsim::Settings& s) { s.users = {{"admin", kYardPassword}}; },
                                        /*listed=*/false);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_EQ(rt::Keychain::standard().store(), rt::Keychain::Store::File) << "the test program reaches no keyring";

    ASSERT_TRUE(addByAddress(rig, "Yard", rig.recorder(yard).port(), kYardPassword))
        << rig.alertMessage().value_or("no alert");
    ASSERT_TRUE(rig.waitFor([&] { return online(rig, "Yard"); }, 30)) << "logged in with the password typed";
    rig.shot("added");

    const std::string list = rig.documents() + "/Kavo1.2.sqlite";
    EXPECT_TRUE(stores::DevicePasswords::isReference(passwdColumn(list, "Yard"))) << passwdColumn(list, "Yard");
    EXPECT_EQ(filesHolding(rig.home(), kYardPassword), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(settingsFolder(), kYardPassword), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(rt::Paths::userConfig(), kYardPassword), std::vector<std::string>{});
    // Not even encoded as the keychain's item holds it.
    EXPECT_EQ(filesHolding(rig.home(), rt::base64Encode(kYardPassword)), std::vector<std::string>{});
    EXPECT_TRUE(rt::Files::isRegularFile(rt::Keychain::standard().filePath()));
    EXPECT_EQ(filesHolding(rig.home(), "123456"), std::vector<std::string>{}) << "nor the listed recorder's";

    // The next start reads it back from the keychain: the recorder logs in again.
    rig.stop();
    ASSERT_TRUE(rig.waitFor([&] { return rig.recorder(yard).sessions() == 0; }, 10)) << "logged out at the end";
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_TRUE(rig.waitFor([&] { return rig.recorder(yard).sessions() >= 1; }, 30)) << "logged in again";
    EXPECT_TRUE(rig.waitFor([&] { return online(rig, "Yard"); }, 30));
}

TEST(PasswordsJourney, WithAKeyringAnEarlierDataFoldersPasswordsMoveIntoItAndNewOnesGoThere) {
    auto& keyring = testsupport::KeyringPeer::shared();
    ASSERT_TRUE(keyring.ok()) << keyring.error();
    testsupport::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress());

    JourneyRig rig("passwords-keyring");
    rig.addRecorder("Recorder", 2); // listed in the local list with the password 123456
    const size_t yard = rig.addRecorder("Yard", 2, [](devsim::Settings& s) { s.users = {{"admin", kYardPassword}}; },
                                        /*listed=*/false);
    // As an earlier version left the list: the password in its column, in the clear.
    const std::string list = rig.documents() + "/Kavo1.2.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(list.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "update DeviceInfo set passwd = '123456' where devname = 'Recorder'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_FALSE(filesHolding(rig.home(), "123456").empty());

    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_EQ(rt::Keychain::standard().store(), rt::Keychain::Store::Keyring);
    // Moved at start-up, off the main thread.
    ASSERT_TRUE(rig.waitFor([&] { return stores::DevicePasswords::isReference(passwdColumn(list, "Recorder")); }, 20));
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_TRUE(rig.waitFor([&] { return online(rig, "Recorder"); }, 30)) << "it logs in with the password moved";

    ASSERT_TRUE(addByAddress(rig, "Yard", rig.recorder(yard).port(), kYardPassword))
        << rig.alertMessage().value_or("no alert");
    ASSERT_TRUE(rig.waitFor([&] { return online(rig, "Yard"); }, 30));

    for (const std::string& password : {std::string("123456"), std::string(kYardPassword)}) {
        EXPECT_EQ(filesHolding(rig.home(), password), std::vector<std::string>{}) << password;
        EXPECT_EQ(filesHolding(settingsFolder(), password), std::vector<std::string>{}) << password;
    }
    EXPECT_FALSE(rt::Files::exists(rt::Keychain::standard().filePath())) << "no encrypted file beside the keyring";
    // The keyring holds them, as its own client reads it: the list's item of this data folder.
    char* real = ::realpath(rig.home().c_str(), nullptr);
    const std::string folder = real ? real : rig.home();
    std::free(real);
    const auto item = keyring.lookup({"folder", folder, "service", stores::DevicePasswords::kService, "account",
                                      "Kavo1.2.sqlite"});
    ASSERT_TRUE(item) << keyring.search({"folder", folder});
    EXPECT_NE(item->find(rt::base64Encode(kYardPassword)), std::string::npos);
    EXPECT_NE(item->find(rt::base64Encode("123456")), std::string::npos);
    rig.shot("keyring");
}

} // namespace
