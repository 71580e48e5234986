/*
 * Tests for Keychain, a store of secrets keyed by service and account whose calls return a
 * KeychainStatus. A Keychain given only a file path reads and writes that file; given a key path
 * too, the file is encrypted with a key held in a separate 32-byte file. The tests cover add,
 * update, copy and remove, file and folder modes, a commit hook that simulates a crash, refusal to
 * read or overwrite corrupt or altered files, moving clear files into encrypted form, keeping a
 * file of another key aside, and several keychains creating one shared key at once. standard()
 * takes its file from the process-wide home, so tests that set the home clear it afterwards.
 */
#include "TempDir.h"
#include "support/TempHome.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using rt::KeychainStatus;

namespace {
const std::string kService = "service";
const std::string kAccount = "KRYMobile - passcode_on";
} // namespace

TEST(Keychain, AddUpdateCopyAndNotFound) {
    TempDir tmp;
    rt::Keychain kc(tmp / "Keychain/keychain.json");
    std::string v;
    // On an empty keychain both lookup and update report ItemNotFound, so update never creates an
    // item.
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::ItemNotFound);
    EXPECT_EQ(kc.update(kService, kAccount, "YES"), KeychainStatus::ItemNotFound);
    EXPECT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::Success);
    // add refuses an existing service and account pair and keeps its value, as the YES read next
    // shows.
    EXPECT_EQ(kc.add(kService, kAccount, "NO"), KeychainStatus::DuplicateItem);
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "YES");
    EXPECT_EQ(kc.update(kService, kAccount, "NO"), KeychainStatus::Success);
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "NO");
    EXPECT_EQ(kc.copyMatching("other", kAccount, v), KeychainStatus::ItemNotFound);
    // An empty service and an account of bytes that are not valid UTF-8 are both BadParameter.
    EXPECT_EQ(kc.add("", kAccount, "x"), KeychainStatus::BadParameter);
    EXPECT_EQ(kc.add(kService, std::string("\xff\xfe", 2), "x"), KeychainStatus::BadParameter);
    EXPECT_EQ(kc.remove(kService, kAccount), KeychainStatus::Success);
    EXPECT_EQ(kc.remove(kService, kAccount), KeychainStatus::ItemNotFound);
}

TEST(Keychain, ItemsSurviveAReloadInAPrivateFile) {
    TempDir tmp;
    std::string file = tmp / "Keychain/keychain.json";
    // Twenty bytes with an embedded NUL, a 0xFF byte and quotes, so the value must round-trip byte
    // for byte.
    const std::string binary("\0\x01\xff passcode \"1234\"", 20);
    {
        rt::Keychain kc(file);
        ASSERT_EQ(kc.add(kService, "KRYMobile - passcode", "1234"), KeychainStatus::Success);
        ASSERT_EQ(kc.add(kService, "bytes", binary), KeychainStatus::Success);
    }
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file must be 0600 and its folder 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((tmp / "Keychain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    rt::Keychain again(file);
    std::string v;
    EXPECT_EQ(again.copyMatching(kService, "KRYMobile - passcode", v), KeychainStatus::Success);
    EXPECT_EQ(v, "1234");
    EXPECT_EQ(again.copyMatching(kService, "bytes", v), KeychainStatus::Success);
    EXPECT_EQ(v, binary);
}

TEST(Keychain, ACrashMidWriteLeavesTheOldItemsAndReportsFailure) {
    TempDir tmp;
    bool crash = false;
    // The third argument is a commit hook; returning false simulates a crash before the new file
    // takes effect.
    rt::Keychain kc(tmp / "keychain.json", {}, [&crash](const std::string&) { return !crash; });
    ASSERT_EQ(kc.add(kService, "KRYMobile - passcode", "1111"), KeychainStatus::Success);
    crash = true;
    // The refused commit is reported as IOError.
    EXPECT_EQ(kc.update(kService, "KRYMobile - passcode", "2222"), KeychainStatus::IOError);
    crash = false;
    std::string v;
    // A fresh Keychain reads from the disk, so '1111' shows the old file stayed in place.
    EXPECT_EQ(rt::Keychain(tmp / "keychain.json").copyMatching(kService, "KRYMobile - passcode", v),
              KeychainStatus::Success);
    EXPECT_EQ(v, "1111");
}

TEST(Keychain, ACorruptFileIsNeitherReadNorOverwritten) {
    TempDir tmp;
    std::string file = tmp / "keychain.json";
    // Valid JSON of the wrong shape counts as corrupt.
    ASSERT_TRUE(rt::Files::writeAtomic(file, "[1,2,3]", 0600));
    rt::Keychain kc(file);
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::CorruptFile);
    // add refuses as well, so a write cannot replace the file and drop whatever it held.
    EXPECT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::CorruptFile);
    EXPECT_EQ(rt::Files::readFile(file), "[1,2,3]");
}

TEST(Keychain, AWriteThatCannotHappenIsReportedAsFailed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir tmp;
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "ro"));
    rt::Keychain kc(tmp / "ro/keychain.json");
    ASSERT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::Success);
    // A read-only folder blocks replacing the file, so both update and add must fail.
    ASSERT_EQ(::chmod((tmp / "ro").c_str(), 0500), 0);
    EXPECT_EQ(kc.update(kService, kAccount, "NO"), KeychainStatus::IOError);
    EXPECT_EQ(kc.add(kService, "new", "x"), KeychainStatus::IOError);
    ::chmod((tmp / "ro").c_str(), 0700);
    std::string v;
    // copyMatching still returns YES, so neither failed write took effect.
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "YES");
}

namespace {

// True only if the file can be read and contains text somewhere in its bytes; the tests use it to
// show that plain values never appear.
bool holds(const std::string& file, const std::string& text) {
    auto bytes = rt::Files::readFile(file);
    return bytes && bytes->find(text) != std::string::npos;
}

// Returns the permission bits, or 0 when stat fails, so a missing path fails any mode check.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

TEST(Keychain, StandardKeychainWithoutAKeyringIsAnEncryptedFileInTheHomeWithItsKeyApart) {
    TempDir tmp;
    testsupport::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (tmp / "config").c_str());
    rt::Paths::setHome(tmp / "home");
    // standard() takes its paths from the home set above and from the XDG config folder.
    auto& kc = rt::Keychain::standard();
    EXPECT_EQ(kc.store(), rt::Keychain::Store::File) << "the test programs reach no keyring";
    EXPECT_EQ(kc.add(kService, kAccount, "secret-passcode-4711"), KeychainStatus::Success);
    const std::string file = tmp / "home/Library/Keychain/keychain.enc";
    const std::string key = tmp / "config/krymobile/keychain.key";
    EXPECT_EQ(kc.filePath(), file);
    EXPECT_EQ(kc.keyPath(), key);
    ASSERT_TRUE(rt::Files::isRegularFile(file));
    // Neither the value nor the account name may appear in the clear in the file.
    EXPECT_FALSE(holds(file, "secret-passcode-4711"));
    EXPECT_FALSE(holds(file, kAccount)) << "names are encrypted too";
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(tmp / "config/krymobile"), 0700u);
    // The key file holds exactly 32 bytes.
    EXPECT_EQ(rt::Files::readFile(key)->size(), 32u);
    // No clear JSON file is written beside the encrypted one.
    EXPECT_FALSE(rt::Files::exists(tmp / "home/Library/Keychain/keychain.json"));
    std::string v;
    // A keychain built on the same file and key reads the value back, so that pair is enough to
    // open the items.
    EXPECT_EQ(rt::Keychain(file, key).copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "secret-passcode-4711");
    rt::Paths::setHome("");
}

TEST(Keychain, AnEarlierVersionsFileInTheClearMovesIntoTheEncryptedFileAndIsWiped) {
    TempDir tmp;
    testsupport::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (tmp / "config").c_str());
    // The earlier layout: base64 values in a JSON file readable by the user.
    const std::string earlier = tmp / "home/Library/Keychain/keychain.json";
    ASSERT_TRUE(rt::Files::createDirectories(rt::Files::parent(earlier), 0700));
    ASSERT_TRUE(rt::Files::writeAtomic(earlier,
                                       R"({"version":1,"items":[)"
                                       R"({"service":"service","account":"KRYMobile - passcode","data":"NDcxMQ=="},)"
                                       R"({"service":"krymobile.cloud","account":"p2p_password","data":"Y2xvdWQtcHc="}]})",
                                       0600));
    rt::Paths::setHome(tmp / "home");
    std::string v;
    // The first use of standard() on this home imports the items from the clear file.
    EXPECT_EQ(rt::Keychain::standard().copyMatching(kService, "KRYMobile - passcode", v), KeychainStatus::Success);
    EXPECT_EQ(v, "4711");
    EXPECT_EQ(rt::Keychain::standard().copyMatching("krymobile.cloud", "p2p_password", v), KeychainStatus::Success);
    EXPECT_EQ(v, "cloud-pw");
    // The clear file is removed after the import, and the encrypted file does not hold the value
    // in the clear.
    EXPECT_FALSE(rt::Files::exists(earlier));
    EXPECT_FALSE(holds(tmp / "home/Library/Keychain/keychain.enc", "cloud-pw"));
    rt::Paths::setHome("");
}

TEST(Keychain, AFileInTheClearAtTheKeychainsOwnPathIsEncryptedAtOnce) {
    TempDir tmp;
    const std::string file = tmp / "keychain.json";
    ASSERT_TRUE(rt::Files::writeAtomic(
        file, R"({"version":1,"items":[{"service":"service","account":"a","data":"b2xkLXBhc3N3b3Jk"}]})", 0600));
    // The file at the keychain's own path is clear JSON; opening it with a key reads it and
    // rewrites it encrypted.
    rt::Keychain kc(file, tmp / "key");
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, "a", v), KeychainStatus::Success);
    EXPECT_EQ(v, "old-password");
    // Neither the encoded form nor the decoded value is left in the file.
    EXPECT_FALSE(holds(file, "b2xkLXBhc3N3b3Jk"));
    EXPECT_FALSE(holds(file, "old-password"));
    // Reopening reads the now encrypted file with the same key.
    EXPECT_EQ(rt::Keychain(file, tmp / "key").copyMatching(kService, "a", v), KeychainStatus::Success);
}

TEST(Keychain, AFileOfAnotherKeyIsKeptAsideAtTheNextWriteNeverOverwritten) {
    TempDir tmp;
    const std::string file = tmp / "kc/keychain.enc";
    ASSERT_EQ(rt::Keychain(file, tmp / "key-one").add(kService, "a", "first"), KeychainStatus::Success);
    const auto sealed = rt::Files::readFile(file);
    // The key is gone (another key, or none): the items can't be read, and nothing is lost.
    ASSERT_EQ(rt::Keychain(tmp / "other.enc", tmp / "key-two").add(kService, "x", "y"), KeychainStatus::Success);
    // The write above created key-two, so the loop tries an existing wrong key and a key not yet
    // made.
    for (const std::string& key : {tmp / "key-two", tmp / "no-key-yet"}) {
        rt::Keychain kc(file, key);
        std::string v;
        // A wrong or missing key shows as ItemNotFound, and the read leaves the file's bytes
        // unchanged.
        EXPECT_EQ(kc.copyMatching(kService, "a", v), KeychainStatus::ItemNotFound) << key;
        EXPECT_EQ(rt::Files::readFile(file), sealed);
    }
    rt::Keychain kc(file, tmp / "key-two");
    // The first write under the other key moves the unreadable file to file + '.unreadable' before
    // writing its own.
    EXPECT_EQ(kc.add(kService, "b", "second"), KeychainStatus::Success);
    EXPECT_EQ(rt::Files::readFile(file + ".unreadable"), sealed);
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, "b", v), KeychainStatus::Success);
    EXPECT_EQ(v, "second");
    // The first key still opens what was kept aside.
    EXPECT_EQ(rt::Keychain(file + ".unreadable", tmp / "key-one").copyMatching(kService, "a", v),
              KeychainStatus::Success);
    EXPECT_EQ(v, "first");
}

TEST(Keychain, AnAlteredFileFailsItsCheckAndIsLeftAlone) {
    TempDir tmp;
    const std::string file = tmp / "keychain.enc";
    rt::Keychain kc(file, tmp / "key");
    ASSERT_EQ(kc.add(kService, "a", "value"), KeychainStatus::Success);
    auto bytes = *rt::Files::readFile(file);
    // Flips one bit at offsets 3, 12 and 40 and at the last byte, spread across the file.
    for (size_t at : {size_t(3), size_t(12), size_t(40), bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = char(changed[at] ^ 0x01);
        ASSERT_TRUE(rt::Files::writeAtomic(file, changed, 0600));
        std::string v;
        const auto read = kc.copyMatching(kService, "a", v);
        // Depending on the offset a flipped bit gives CorruptFile or ItemNotFound, but never the
        // old value.
        EXPECT_TRUE(read == KeychainStatus::CorruptFile || read == KeychainStatus::ItemNotFound) << at;
        EXPECT_NE(v, "value") << at;
        // When the file is judged corrupt, a write is refused and the bytes stay as altered.
        if (read == KeychainStatus::CorruptFile) {
            EXPECT_EQ(kc.add(kService, "b", "x"), KeychainStatus::CorruptFile) << at;
            EXPECT_EQ(rt::Files::readFile(file), changed) << at;
        }
    }
    // A file cut to 20 bytes must read as CorruptFile.
    ASSERT_TRUE(rt::Files::writeAtomic(file, bytes.substr(0, 20), 0600));
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, "a", v), KeychainStatus::CorruptFile) << "a cut file";
}

TEST(Keychain, KeychainsMakingTheKeyAtOnceAgreeOnOne) {
    TempDir tmp;
    const std::string key = tmp / "config/keychain.key";
    // Four keychains on files of their own (as four programs on four data folders) make the
    // user's key at the same moment: one key comes out, and every file opens with it.
    std::vector<std::thread> writers;
    // ready works as a barrier: each thread builds its keychain and then spins until all four
    // have, so the add calls that create the key start together.
    std::atomic<int> ready{0};
    // Slots start as IOError, so a thread that never stores a result fails the check.
    std::vector<KeychainStatus> results(4, KeychainStatus::IOError);
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            rt::Keychain kc(tmp / ("kc" + std::to_string(i) + ".enc"), key);
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            // Each thread writes only its own slot, so results needs no lock.
            results[size_t(i)] = kc.add(kService, "a", "v" + std::to_string(i));
        });
    for (auto& t : writers) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[size_t(i)], KeychainStatus::Success) << i;
        std::string v;
        EXPECT_EQ(rt::Keychain(tmp / ("kc" + std::to_string(i) + ".enc"), key).copyMatching(kService, "a", v),
                  KeychainStatus::Success)
            << i;
        EXPECT_EQ(v, "v" + std::to_string(i));
    }
    // The config folder holds exactly one entry, the shared key.
    EXPECT_EQ(rt::Files::list(tmp / "config"), std::vector<std::string>{"keychain.key"}) << "no key made aside";
}
