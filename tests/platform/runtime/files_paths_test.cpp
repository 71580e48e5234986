#include "TempDir.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

TEST(Paths, HomeFollowsTheOrderOfTheRules) {
    struct Case {
        std::string explicitHome;
        const char* krymobile;
        const char* xdg;
        const char* user;
        std::string want;
    };
    const Case cases[] = {
        {"/h/arg", "/h/env", "/x", "/u", "/h/arg"},
        {"", "/h/env", "/x", "/u", "/h/env"},
        {"", "", "/x", "/u", "/x/krymobile"},
        {"", nullptr, "/x/", "/u", "/x/krymobile"},
        {"", nullptr, nullptr, "/u", "/u/.local/share/krymobile"},
        {"", nullptr, "", "/u", "/u/.local/share/krymobile"},
    };
    for (auto& c : cases)
        EXPECT_EQ(rt::Paths::resolveHome(c.explicitHome, c.krymobile, c.xdg, c.user), c.want) << c.want;
}

TEST(Paths, HomeArgumentInBothSpellings) {
    EXPECT_EQ(rt::Paths::homeFromArguments({"krymobile", "--home", "/d"}), "/d");
    EXPECT_EQ(rt::Paths::homeFromArguments({"krymobile", "--home=/e"}), "/e");
    EXPECT_FALSE(rt::Paths::homeFromArguments({"krymobile", "--home"}));
    EXPECT_FALSE(rt::Paths::homeFromArguments({"krymobile"}));
    const char* argv[] = {"krymobile", "--screenshot", "x.png", "--home", "/f"};
    EXPECT_EQ(rt::Paths::homeFromArguments(5, argv), "/f");
}

TEST(Paths, LayoutUnderAnExplicitHomeWithAPrivateKeychainFolder) {
    TempDir tmp;
    rt::Paths::setHome(tmp / "home");
    EXPECT_TRUE(rt::Paths::ensureHomeLayout());
    EXPECT_TRUE(rt::Files::isDirectory(tmp / "home/Documents"));
    EXPECT_TRUE(rt::Files::isDirectory(tmp / "home/Library/Preferences"));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "home/Library/Keychain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(rt::Paths::documents(), tmp / "home/Documents");
    rt::Paths::setHome("");
}

TEST(Paths, ResourcesAreFoundInTheSourceTreeForTests) {
    EXPECT_TRUE(rt::Files::isDirectory(rt::Files::join(rt::Paths::resources(), "strings")));
}

TEST(Files, AtomicWriteReplacesAndACrashBeforeCommitLeavesTheOldFile) {
    TempDir tmp;
    std::string p = tmp / "a.png";
    ASSERT_TRUE(rt::Files::writeAtomic(p, "old"));
    ASSERT_TRUE(rt::Files::writeAtomic(p, "new"));
    EXPECT_EQ(rt::Files::readFile(p), "new");

    rt::Files::setCommitHookForTesting([](const std::string&) { return false; });
    EXPECT_FALSE(rt::Files::writeAtomic(p, "half-written"));
    rt::Files::setCommitHookForTesting(nullptr);
    EXPECT_EQ(rt::Files::readFile(p), "new");

    // A folder at the target path is refused and left alone.
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "dir.png"));
    EXPECT_FALSE(rt::Files::writeAtomic(tmp / "dir.png", "x"));
    EXPECT_TRUE(rt::Files::isDirectory(tmp / "dir.png"));
}

TEST(Files, ListCopyAndRemoveRecursive) {
    TempDir tmp;
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "x/y/z"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "x/a.png", "1"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "x/y/b.PNG", "2"));
    auto names = rt::Files::list(tmp / "x");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "y"}));
    EXPECT_TRUE(rt::Files::list(tmp / "missing").empty());

    EXPECT_TRUE(rt::Files::copyFile(tmp / "x/a.png", tmp / "c.png"));
    EXPECT_EQ(rt::Files::readFile(tmp / "c.png"), "1");
    EXPECT_FALSE(rt::Files::copyFile(tmp / "x/y/b.PNG", tmp / "c.png")); // exists
    EXPECT_TRUE(rt::Files::copyFile(tmp / "x/y/b.PNG", tmp / "c.png", true));
    EXPECT_EQ(rt::Files::readFile(tmp / "c.png"), "2");
    EXPECT_FALSE(rt::Files::copyFile(tmp / "none", tmp / "d.png"));

    // A symbolic link inside the tree is removed, not followed.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "x/y/link").c_str()), 0);
    EXPECT_TRUE(rt::Files::removeRecursive(tmp / "x"));
    EXPECT_FALSE(rt::Files::exists(tmp / "x"));
    EXPECT_TRUE(rt::Files::exists(tmp / "c.png"));
    EXPECT_TRUE(rt::Files::removeRecursive(tmp / "x")); // nothing there: fine
}

TEST(Files, PathPieces) {
    EXPECT_EQ(rt::Files::extension("/a/b.png"), "png");
    EXPECT_EQ(rt::Files::extension("/a.d/b"), "");
    EXPECT_EQ(rt::Files::extension(".hidden"), "");
    EXPECT_EQ(rt::Files::lastComponent("/a/b/"), "b");
    EXPECT_EQ(rt::Files::parent("/a/b"), "/a");
    EXPECT_EQ(rt::Files::parent("/a"), "/");
    EXPECT_EQ(rt::Files::join("/a/", "b"), "/a/b");
}

TEST(Bundle, FindsResourcesByNameAndRefusesNamesThatLeaveTheFolder) {
    TempDir tmp;
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "sounds"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "sounds/alarm.wav", "RIFF"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "secret.txt", "x"));
    rt::Paths::setResourcesDir(tmp / "");
    auto& b = rt::Bundle::main();
    EXPECT_EQ(b.pathForResource("alarm", "wav"), tmp / "sounds/alarm.wav");
    EXPECT_EQ(b.pathForResource("alarm.wav", ""), tmp / "sounds/alarm.wav");
    EXPECT_FALSE(b.pathForResource("missing", "wav"));
    EXPECT_FALSE(b.pathForResource("../secret", "txt"));
    EXPECT_FALSE(b.pathForResource("sounds/../../etc/passwd", ""));
    EXPECT_FALSE(b.pathForResource("/etc/passwd", ""));
    rt::Paths::setResourcesDir("");
    EXPECT_FALSE(b.displayName().empty());
}
