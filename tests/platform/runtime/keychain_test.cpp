#include "TempDir.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using rt::KeychainStatus;

namespace {
const std::string kService = "service";
const std::string kAccount = "KRYMobile - passcode_on";
} // namespace

TEST(Keychain, AddUpdateCopyAndNotFound) {
    TempDir tmp;
    rt::Keychain kc(tmp / "Keychain/keychain.json");
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::ItemNotFound);
    EXPECT_EQ(kc.update(kService, kAccount, "YES"), KeychainStatus::ItemNotFound);
    EXPECT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::Success);
    EXPECT_EQ(kc.add(kService, kAccount, "NO"), KeychainStatus::DuplicateItem);
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "YES");
    EXPECT_EQ(kc.update(kService, kAccount, "NO"), KeychainStatus::Success);
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "NO");
    EXPECT_EQ(kc.copyMatching("other", kAccount, v), KeychainStatus::ItemNotFound);
    EXPECT_EQ(kc.add("", kAccount, "x"), KeychainStatus::BadParameter);
    EXPECT_EQ(kc.add(kService, std::string("\xff\xfe", 2), "x"), KeychainStatus::BadParameter);
    EXPECT_EQ(kc.remove(kService, kAccount), KeychainStatus::Success);
    EXPECT_EQ(kc.remove(kService, kAccount), KeychainStatus::ItemNotFound);
}

TEST(Keychain, ItemsSurviveAReloadInAPrivateFile) {
    TempDir tmp;
    std::string file = tmp / "Keychain/keychain.json";
    const std::string binary("\0\x01\xff passcode \"1234\"", 20);
    {
        rt::Keychain kc(file);
        ASSERT_EQ(kc.add(kService, "KRYMobile - passcode", "1234"), KeychainStatus::Success);
        ASSERT_EQ(kc.add(kService, "bytes", binary), KeychainStatus::Success);
    }
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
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
    rt::Keychain kc(tmp / "keychain.json");
    ASSERT_EQ(kc.add(kService, "KRYMobile - passcode", "1111"), KeychainStatus::Success);
    rt::Files::setCommitHookForTesting([](const std::string&) { return false; });
    EXPECT_EQ(kc.update(kService, "KRYMobile - passcode", "2222"), KeychainStatus::IOError);
    rt::Files::setCommitHookForTesting(nullptr);
    std::string v;
    EXPECT_EQ(rt::Keychain(tmp / "keychain.json").copyMatching(kService, "KRYMobile - passcode", v),
              KeychainStatus::Success);
    EXPECT_EQ(v, "1111");
}

TEST(Keychain, ACorruptFileIsNeitherReadNorOverwritten) {
    TempDir tmp;
    std::string file = tmp / "keychain.json";
    ASSERT_TRUE(rt::Files::writeAtomic(file, "[1,2,3]", 0600));
    rt::Keychain kc(file);
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::CorruptFile);
    EXPECT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::CorruptFile);
    EXPECT_EQ(rt::Files::readFile(file), "[1,2,3]");
}

TEST(Keychain, AWriteThatCannotHappenIsReportedAsFailed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir tmp;
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "ro"));
    rt::Keychain kc(tmp / "ro/keychain.json");
    ASSERT_EQ(kc.add(kService, kAccount, "YES"), KeychainStatus::Success);
    ASSERT_EQ(::chmod((tmp / "ro").c_str(), 0500), 0);
    EXPECT_EQ(kc.update(kService, kAccount, "NO"), KeychainStatus::IOError);
    EXPECT_EQ(kc.add(kService, "new", "x"), KeychainStatus::IOError);
    ::chmod((tmp / "ro").c_str(), 0700);
    std::string v;
    EXPECT_EQ(kc.copyMatching(kService, kAccount, v), KeychainStatus::Success);
    EXPECT_EQ(v, "YES");
}

TEST(Keychain, StandardKeychainLivesUnderTheHome) {
    TempDir tmp;
    rt::Paths::setHome(tmp.path());
    EXPECT_EQ(rt::Keychain::standard().add(kService, kAccount, "YES"), KeychainStatus::Success);
    EXPECT_TRUE(rt::Files::isRegularFile(tmp / "Library/Keychain/keychain.json"));
    rt::Paths::setHome("");
}
