/*
 * Tests for path resolution, file helpers and bundle lookup. They check how the data home is
 * chosen from an explicit argument, a home variable, XDG_DATA_HOME and the user's home, and how
 * the derived folders for documents, preferences, thumbnails, recordings and snapshots move
 * depending on whether the home was given explicitly. They also cover XDG user-folder lookup,
 * atomic writes with a commit hook, listing, copying, recursive removal, path splitting, and
 * resource lookup kept inside its folder. Paths holds process-wide state set through setHome and
 * setResourcesDir, so each test that sets a value clears it before ending.
 */
#include "TempDir.h"
#include "support/TempHome.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

TEST(Paths, HomeFollowsTheOrderOfTheRules) {
    // Fields hold the explicit home, the home variable, XDG_DATA_HOME and the user's home; nullptr
    // stands for an unset variable and an empty string for one set to nothing.
    struct Case {
        std::string explicitHome;
        const char* krymobile;
        const char* xdg;
        const char* user;
        std::string want;
    };
    // Order shown by the cases: a non-empty explicit home wins, then a non-empty home variable,
    // then an absolute XDG value plus the program folder (the slash in '/x/' is not doubled), and
    // last the user's home plus .local/share and the program folder.
    const Case cases[] = {
        {"/h/arg", "/h/env", "/x", "/u", "/h/arg"},
        {"", "/h/env", "/x", "/u", "/h/env"},
        {"", "", "/x", "/u", "/x/krymobile"},
        {"", nullptr, "/x/", "/u", "/x/krymobile"},
        {"", nullptr, nullptr, "/u", "/u/.local/share/krymobile"},
        {"", nullptr, "", "/u", "/u/.local/share/krymobile"},
        // The XDG rules: a relative path in the variable is ignored.
        {"", nullptr, "x/rel", "/u", "/u/.local/share/krymobile"},
        {"", nullptr, "./x", "/u", "/u/.local/share/krymobile"},
        {"", "", "data", "/u", "/u/.local/share/krymobile"},
    };
    for (auto& c : cases)
        EXPECT_EQ(rt::Paths::resolveHome(c.explicitHome, c.krymobile, c.xdg, c.user), c.want) << c.want;
}

TEST(Paths, HomeArgumentInBothSpellings) {
    EXPECT_EQ(rt::Paths::homeFromArguments({"krymobile", "--home", "/d"}), "/d");
    EXPECT_EQ(rt::Paths::homeFromArguments({"krymobile", "--home=/e"}), "/e");
    // A trailing '--home' with no value gives no result, not an empty path.
    EXPECT_FALSE(rt::Paths::homeFromArguments({"krymobile", "--home"}));
    EXPECT_FALSE(rt::Paths::homeFromArguments({"krymobile"}));
    // The argc/argv overload skips unrelated options and their values to reach '--home'.
    const char* argv[] = {"krymobile", "--screenshot", "x.png", "--home", "/f"};
    EXPECT_EQ(rt::Paths::homeFromArguments(5, argv), "/f");
}

TEST(Paths, LayoutUnderAnExplicitHomeWithAPrivateKeychainFolder) {
    TempDir tmp;
    // The layout is built under an explicit home set through setHome.
    rt::Paths::setHome(tmp / "home");
    EXPECT_TRUE(rt::Paths::ensureHomeLayout());
    EXPECT_TRUE(rt::Files::isDirectory(tmp / "home/Documents"));
    EXPECT_TRUE(rt::Files::isDirectory(tmp / "home/Library/Preferences"));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "home/Library/Keychain").c_str(), &st), 0);
    // Only the keychain folder is checked for 0700, because it holds secrets; the other folders
    // are only checked to exist.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(rt::Paths::documents(), tmp / "home/Documents");
    // Clears the process-wide home so later tests see the default again.
    rt::Paths::setHome("");
}

namespace {

// Writes a file, making its folders first.
bool writeIn(const std::string& path, const std::string& text) {
    // Short-circuit: the write is tried only after the parent folders could be made, and failure
    // of either step returns false.
    return rt::Files::createDirectories(rt::Files::parent(path)) && rt::Files::writeAtomic(path, text);
}

// A default home (no --home, no KRYMOBILE_HOME) whose XDG folders lie under `tmp`.
struct DefaultHome {
    explicit DefaultHome(const TempDir& tmp) {
        // Clears any explicit home first, because an explicit home would override the XDG folders
        // that defaultHomeUnder sets up.
        rt::Paths::setHome("");
        env.defaultHomeUnder(tmp.path());
    }
    // Public so tests can change more variables through it.
    testsupport::ScopedEnv env;
};

} // namespace

TEST(Paths, TheDefaultHomeKeepsSettingsAndThumbnailsWhereTheDesktopPutsThem) {
    TempDir tmp;
    DefaultHome defaults(tmp);
    EXPECT_FALSE(rt::Paths::homeIsExplicit());
    // In the default home, data goes under the XDG data folder, settings under the config folder,
    // thumbnails under the cache folder, and recordings and snapshots under the Videos and
    // Pictures user folders.
    EXPECT_EQ(rt::Paths::home(), tmp / "data/krymobile");
    EXPECT_EQ(rt::Paths::documents(), tmp / "data/krymobile/Documents");
    EXPECT_EQ(rt::Paths::preferences(), tmp / "config/krymobile");
    EXPECT_EQ(rt::Paths::userConfig(), tmp / "config/krymobile");
    EXPECT_EQ(rt::Paths::thumbnails(), tmp / "cache/krymobile/Thumbnails");
    EXPECT_EQ(rt::Paths::defaultRecordings(), tmp / "Videos/krymobile");
    EXPECT_EQ(rt::Paths::defaultSnapshots(), tmp / "Pictures/krymobile");
    // The earlier* paths lie inside Documents under the home, apart from the default recording and
    // snapshot folders.
    EXPECT_EQ(rt::Paths::earlierRecordings(), tmp / "data/krymobile/Documents/Record");
    EXPECT_EQ(rt::Paths::earlierSnapshots(), tmp / "data/krymobile/Documents/Photo");

    // Relative values are ignored: the user's home decides.
    defaults.env.set("HOME", (tmp / "user").c_str())
        .set("XDG_DATA_HOME", "rel/data")
        .set("XDG_CONFIG_HOME", "rel/config")
        .set("XDG_CACHE_HOME", "")
        .set("XDG_VIDEOS_DIR", "Videos");
    // Each relative or empty XDG value falls back to its HOME-based default: .local/share,
    // .config, .cache, and HOME/Videos for the bare 'Videos'.
    EXPECT_EQ(rt::Paths::home(), tmp / "user/.local/share/krymobile");
    EXPECT_EQ(rt::Paths::preferences(), tmp / "user/.config/krymobile");
    EXPECT_EQ(rt::Paths::thumbnails(), tmp / "user/.cache/krymobile/Thumbnails");
    EXPECT_EQ(rt::Paths::defaultRecordings(), tmp / "user/Videos/krymobile");
}

TEST(Paths, AHomeGivenExplicitlyHoldsItsSettingsThumbnailsAndFiles) {
    TempDir tmp;
    DefaultHome defaults(tmp);
    // Runs once through setHome and once through the home variable, and both must give the same
    // layout.
    for (bool byVariable : {false, true}) {
        testsupport::ScopedEnv env;
        if (byVariable)
            env.set("KRYMOBILE_HOME", (tmp / "mine").c_str());
        else
            rt::Paths::setHome(tmp / "mine");
        // With an explicit home, settings, thumbnails, recordings and snapshots all move inside
        // it.
        EXPECT_TRUE(rt::Paths::homeIsExplicit());
        EXPECT_EQ(rt::Paths::preferences(), tmp / "mine/Library/Preferences");
        EXPECT_EQ(rt::Paths::thumbnails(), tmp / "mine/Documents/Thumbnails");
        EXPECT_EQ(rt::Paths::defaultRecordings(), tmp / "mine/Documents/Record");
        EXPECT_EQ(rt::Paths::defaultSnapshots(), tmp / "mine/Documents/Photo");
        // The keychain's key stays apart from the data folder all the same.
        EXPECT_EQ(rt::Paths::userConfig(), tmp / "config/krymobile");
        // Cleared on each pass so the variable pass is not masked by the first pass's setHome.
        rt::Paths::setHome("");
    }
}

TEST(Paths, UserFoldersAsXdgUserDirAnswersThem) {
    TempDir tmp;
    // The entries cover $HOME expansion, leading spaces, an absolute path, a relative path and a
    // value that is just $HOME.
    ASSERT_TRUE(writeIn(tmp / "cfg/user-dirs.dirs",
                                       "# written by xdg-user-dirs-update\n"
                                       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                       "  XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
                                       "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
                                       "XDG_MUSIC_DIR=\"relative/music\"\n"
                                       "XDG_TEMPLATES_DIR=\"$HOME\"\n"));
    const std::string cfg = tmp / "cfg";
    struct Case {
        const char* name;
        const char* variable;
        std::string config;
        std::string want;
    } cases[] = {
        {"VIDEOS", nullptr, cfg, "/home/u/Filme"},
        {"VIDEOS", "/data/videos", cfg, "/data/videos"},
        {"VIDEOS", "relative", cfg, "/home/u/Filme"},
        {"PICTURES", nullptr, cfg, "/srv/pictures"},
        {"MUSIC", nullptr, cfg, "/home/u/Fallback"},     // a relative entry is no entry
        {"TEMPLATES", nullptr, cfg, "/home/u"},          // a folder turned off is the home
        {"VIDEOS", nullptr, tmp / "none", "/home/u/Fallback"},
    };
    // Arguments are the folder name, the XDG_<name>_DIR value, the config folder, the user's home
    // and a fallback; an absolute variable wins, a relative one is ignored, then the file's entry
    // is used, and otherwise home plus fallback. For example, VIDEOS with "relative" still gives
    // /home/u/Filme.
    for (const auto& c : cases)
        EXPECT_EQ(rt::Paths::resolveUserDir(c.name, c.variable, c.config, "/home/u", "Fallback"), c.want)
            << c.name << " " << (c.variable ? c.variable : "-");
    // With an empty user's home there is nothing to expand $HOME against, so the result is empty
    // even though the file has an entry.
    EXPECT_EQ(rt::Paths::resolveUserDir("VIDEOS", nullptr, cfg, "", "Videos"), "");
}

TEST(Paths, ResourcesAreFoundInTheSourceTreeForTests) {
    // Under tests the resources folder resolves into the source tree, which holds a strings
    // folder.
    EXPECT_TRUE(rt::Files::isDirectory(rt::Files::join(rt::Paths::resources(), "strings")));
}

TEST(Files, AtomicWriteReplacesAndACrashBeforeCommitLeavesTheOldFile) {
    TempDir tmp;
    std::string p = tmp / "a.png";
    ASSERT_TRUE(rt::Files::writeAtomic(p, "old"));
    ASSERT_TRUE(rt::Files::writeAtomic(p, "new"));
    EXPECT_EQ(rt::Files::readFile(p), "new");

    std::string asked;
    // The commit hook is handed the target path, and returning false makes writeAtomic fail and
    // keep the earlier content.
    const rt::Files::Commit crash = [&asked](const std::string& path) {
        asked = path;
        return false;
    };
    // Arguments: file mode 0644, durable sync, and the hook.
    EXPECT_FALSE(rt::Files::writeAtomic(p, "half-written", 0644, rt::Files::Sync::Durable, crash));
    EXPECT_EQ(asked, p) << "the commit step is asked about the target";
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
    // list gives only direct children in no set order, hence the sort; b.PNG in the subfolder is
    // not included.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "y"}));
    // A missing folder lists as empty instead of failing.
    EXPECT_TRUE(rt::Files::list(tmp / "missing").empty());

    EXPECT_TRUE(rt::Files::copyFile(tmp / "x/a.png", tmp / "c.png"));
    EXPECT_EQ(rt::Files::readFile(tmp / "c.png"), "1");
    // Without the overwrite flag an existing destination is refused and keeps '1'.
    EXPECT_FALSE(rt::Files::copyFile(tmp / "x/y/b.PNG", tmp / "c.png")); // exists
    EXPECT_TRUE(rt::Files::copyFile(tmp / "x/y/b.PNG", tmp / "c.png", true));
    EXPECT_EQ(rt::Files::readFile(tmp / "c.png"), "2");
    EXPECT_FALSE(rt::Files::copyFile(tmp / "none", tmp / "d.png"));

    // A symbolic link inside the tree is removed, not followed.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "x/y/link").c_str()), 0);
    EXPECT_TRUE(rt::Files::removeRecursive(tmp / "x"));
    EXPECT_FALSE(rt::Files::exists(tmp / "x"));
    // c.png lies outside the removed tree in the folder the link points to, so its survival shows
    // the link was not followed.
    EXPECT_TRUE(rt::Files::exists(tmp / "c.png"));
    EXPECT_TRUE(rt::Files::removeRecursive(tmp / "x")); // nothing there: fine
}

TEST(Files, PathPieces) {
    EXPECT_EQ(rt::Files::extension("/a/b.png"), "png");
    // A dot in a folder name is not an extension, and a leading dot marks a hidden name rather
    // than an extension.
    EXPECT_EQ(rt::Files::extension("/a.d/b"), "");
    EXPECT_EQ(rt::Files::extension(".hidden"), "");
    // A trailing slash is ignored.
    EXPECT_EQ(rt::Files::lastComponent("/a/b/"), "b");
    EXPECT_EQ(rt::Files::parent("/a/b"), "/a");
    // The parent of a top-level entry is the root.
    EXPECT_EQ(rt::Files::parent("/a"), "/");
    EXPECT_EQ(rt::Files::join("/a/", "b"), "/a/b");
}

TEST(Bundle, FindsResourcesByNameAndRefusesNamesThatLeaveTheFolder) {
    TempDir tmp;
    ASSERT_TRUE(rt::Files::createDirectories(tmp / "sounds"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "sounds/alarm.wav", "RIFF"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "secret.txt", "x"));
    // Points the bundle at the scratch folder; the setting is process-wide, so it is cleared
    // below.
    rt::Paths::setResourcesDir(tmp / "");
    auto& b = rt::Bundle::main();
    // Lookup reaches into subfolders: 'alarm' with type 'wav' is found in sounds/.
    EXPECT_EQ(b.pathForResource("alarm", "wav"), tmp / "sounds/alarm.wav");
    // An empty type means the name already carries its extension.
    EXPECT_EQ(b.pathForResource("alarm.wav", ""), tmp / "sounds/alarm.wav");
    EXPECT_FALSE(b.pathForResource("missing", "wav"));
    // Names using '..' or an absolute path are refused even when the target exists, as secret.txt
    // does.
    EXPECT_FALSE(b.pathForResource("../secret", "txt"));
    EXPECT_FALSE(b.pathForResource("sounds/../../etc/passwd", ""));
    EXPECT_FALSE(b.pathForResource("/etc/passwd", ""));
    rt::Paths::setResourcesDir("");
    // After the reset the display name comes from the default bundle and is not empty.
    EXPECT_FALSE(b.displayName().empty());
}
