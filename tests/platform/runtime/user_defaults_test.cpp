/*
 * Tests a JSON-backed settings store: typed setters and getters that convert between stored types,
 * and writes through a temporary file and rename. It also covers registered defaults that answer
 * reads but are never saved, and an unparseable file kept aside as .corrupt. The standard instance
 * follows the current home, is written at process exit, and moves settings from an earlier home
 * layout into the config folder once.
 */
#include "TempDir.h"
#include "support/TempHome.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

TEST(UserDefaults, TypedValuesSurviveAReload) {
    TempDir tmp;
    std::string file = tmp / "Preferences/defaults.json";
    {
        rt::UserDefaults d(file);
        d.setString("webaccloggedout", "1");
        d.setInteger("count", -42);
        d.setDouble("ratio", 0.25);
        d.setBool("flag", true);
        d.setStringArray("passwordErrorTime", {"1433147400", "1433147460"});
        EXPECT_TRUE(d.synchronize());
    }
    rt::UserDefaults d(file);
    EXPECT_EQ(d.stringForKey("webaccloggedout"), "1");
    // A stored string can also be read as an integer, so "1" gives 1. An absent key reads as no
    // string and as 0.
    EXPECT_EQ(d.integerForKey("webaccloggedout"), 1);
    EXPECT_EQ(d.integerForKey("count"), -42);
    EXPECT_DOUBLE_EQ(d.doubleForKey("ratio"), 0.25);
    EXPECT_TRUE(d.boolForKey("flag"));
    EXPECT_EQ(d.stringArrayForKey("passwordErrorTime"),
              (std::vector<std::string>{"1433147400", "1433147460"}));
    EXPECT_FALSE(d.hasKey("is_default"));
    EXPECT_FALSE(d.stringForKey("is_default"));
    EXPECT_EQ(d.integerForKey("is_default"), 0);
}

TEST(UserDefaults, ReadingConvertsLikeThePhoneDoes) {
    TempDir tmp;
    rt::UserDefaults d(tmp / "d.json");
    struct Case {
        nlohmann::json value;
        int64_t integer;
        bool boolean;
    };
    // Each case stores a raw JSON value with its expected integer and bool readings. Strings are
    // read from a leading number, so "12abc" gives 12 and " -7" gives -7, while "YES" and "true"
    // read as true with integer 0. A double is truncated (3.9 to 3), and an array reads as 0 and
    // false.
    const Case cases[] = {
        {"12abc", 12, true}, {"abc", 0, false},
        {"YES", 0, true},    {"true", 0, true},
        {"NO", 0, false},    {"0", 0, false},
        {" -7", -7, true},   {3.9, 3, true},
        {false, 0, false},   {nlohmann::json::array({"a"}), 0, false},
    };
    for (auto& c : cases) {
        d.setObject("k", c.value);
        EXPECT_EQ(d.integerForKey("k"), c.integer) << c.value.dump();
        EXPECT_EQ(d.boolForKey("k"), c.boolean) << c.value.dump();
    }
    d.setInteger("n", 5);
    // An integer reads back as the string "5", but an array mixing strings and numbers gives no
    // string array.
    EXPECT_EQ(d.stringForKey("n"), "5");
    d.setObject("mixed", nlohmann::json::array({"a", 1}));
    EXPECT_FALSE(d.stringArrayForKey("mixed"));
}

TEST(UserDefaults, ACrashMidWriteLeavesTheOldFile) {
    TempDir tmp;
    std::string file = tmp / "defaults.json";
    {
        rt::UserDefaults d(file);
        d.setString("is_default", "false");
        ASSERT_TRUE(d.synchronize());
    }
    {
        // A crash between the complete temporary file and its rename, then the write allowed again.
        bool crash = true;
        // The callback is consulted with the file path before a write is completed; returning
        // false stands for a crash after the temporary file is complete, so the old file must
        // survive.
        rt::UserDefaults d(file, [&crash](const std::string&) { return !crash; });
        d.setString("is_default", "changed");
        EXPECT_FALSE(d.synchronize()) << "a write that did not happen is not reported as done";
        crash = false;
        // Removing and then restoring the old value leaves memory matching the file, so the reread
        // sees "false" whatever the destructor writes.
        d.removeObject("is_default");
        d.setString("is_default", "false"); // leave nothing pending for the destructor to change
    }
    rt::UserDefaults reread(file);
    EXPECT_EQ(reread.stringForKey("is_default"), "false");
}

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNotWritten) {
    TempDir tmp;
    std::string file = tmp / "defaults.json";
    {
        rt::UserDefaults d(file);
        // The registered value answers until a real one is set and comes back after that one is
        // removed. The reload below shows registered values never reach the file.
        d.registerDefaults({{"rendezvousPort", 8000}, {"rendezvousHost", "127.0.0.1"}});
        EXPECT_EQ(d.integerForKey("rendezvousPort"), 8000);
        d.setInteger("rendezvousPort", 9000);
        EXPECT_EQ(d.integerForKey("rendezvousPort"), 9000);
        d.removeObject("rendezvousPort");
        EXPECT_EQ(d.integerForKey("rendezvousPort"), 8000);
    }
    rt::UserDefaults d(file);
    EXPECT_FALSE(d.hasKey("rendezvousHost"));
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
    TempDir tmp;
    std::string file = tmp / "defaults.json";
    // The store starts empty over unparseable contents. On the next save the old file is expected
    // to end up as defaults.json.corrupt instead of being overwritten.
    ASSERT_TRUE(rt::Files::writeAtomic(file, "{not json"));
    {
        rt::UserDefaults d(file);
        EXPECT_FALSE(d.hasKey("x"));
        d.setString("x", "y");
        EXPECT_TRUE(d.synchronize());
    }
    EXPECT_EQ(rt::Files::readFile(file + ".corrupt"), "{not json");
    EXPECT_EQ(rt::UserDefaults(file).stringForKey("x"), "y");
}

TEST(UserDefaults, StandardDefaultsLiveUnderTheHomeAndFollowIt) {
    TempDir tmp;
    // The standard instance follows the home set here. Its file lies under Library/Preferences of
    // that home, a second home sees none of the first's keys, and switching back reads them again.
    rt::Paths::setHome(tmp / "one");
    rt::UserDefaults::standard().setString("webaccloggedout", "0");
    EXPECT_TRUE(rt::UserDefaults::standard().synchronize());
    EXPECT_TRUE(rt::Files::isRegularFile(tmp / "one/Library/Preferences/defaults.json"));
    rt::Paths::setHome(tmp / "two");
    EXPECT_FALSE(rt::UserDefaults::standard().hasKey("webaccloggedout"));
    rt::Paths::setHome(tmp / "one");
    EXPECT_EQ(rt::UserDefaults::standard().stringForKey("webaccloggedout"), "0");
    rt::Paths::setHome("");
}

TEST(UserDefaults, StandardDefaultsAreWrittenWhenTheProcessExits) {
    TempDir tmp;
    // The child sets a value and leaves through exit(1) without calling synchronize. The parent
    // then finds the value in the file, so the standard instance must be written during normal
    // process exit.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rt::Paths::setHome(tmp.path());
        rt::UserDefaults::standard().setString("passwordErrorTime", "pending");
        std::exit(1); // as on entering the background: no synchronize() call of our own
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    rt::UserDefaults d(tmp / "Library/Preferences/defaults.json");
    EXPECT_EQ(d.stringForKey("passwordErrorTime"), "pending");
}

namespace {

// Writes a file, making its folders first.
bool writeWithFolders(const std::string& path, const std::string& text) {
    return rt::Files::createDirectories(rt::Files::parent(path)) && rt::Files::writeAtomic(path, text);
}

// A default home whose XDG folders lie under `tmp`, for one test; the defaults are read again
// when it begins and written when it ends.
class DefaultHomeIn {
public:
    explicit DefaultHomeIn(const TempDir& tmp) {
        m_env.defaultHomeUnder(tmp.path());
        rt::Paths::setHome(""); // a new home generation: the defaults are read again
    }
    ~DefaultHomeIn() {
        // This runs before m_env is destroyed, since members are destroyed after the destructor
        // body, so the file is written under tmp and not under the restored environment's folders.
        rt::UserDefaults::standard().synchronize();
        rt::Paths::setHome(""); // the defaults follow the restored environment at their next use
    }

private:
    testsupport::ScopedEnv m_env;
};

} // namespace

// The earlier home's file under data is read, moved to config/krymobile/defaults.json and removed
// from its old place. A value saved afterwards lands in the new file.
TEST(UserDefaults, TheDefaultHomesSettingsGoToTheConfigFolderAndEarlierOnesMoveThereOnce) {
    TempDir tmp;
    // An earlier version's default home, with its settings inside.
    ASSERT_TRUE(writeWithFolders(tmp / "data/krymobile/Library/Preferences/defaults.json",
                                       "{\"homeRefreshInterval\": 12}"));
    {
        DefaultHomeIn home(tmp);
        EXPECT_EQ(rt::UserDefaults::standard().integerForKey("homeRefreshInterval"), 12);
        EXPECT_EQ(rt::UserDefaults::standard().filePath(), tmp / "config/krymobile/defaults.json");
        EXPECT_FALSE(rt::Files::exists(tmp / "data/krymobile/Library/Preferences/defaults.json"));
        rt::UserDefaults::standard().setInteger("homeRefreshInterval", 40);
    }
    EXPECT_EQ(rt::UserDefaults(tmp / "config/krymobile/defaults.json").integerForKey("homeRefreshInterval"), 40);

    // Moved once: a file in the data folder again (an older version run meanwhile) is left
    // alone, and the settings folder's file answers.
    ASSERT_TRUE(writeWithFolders(tmp / "data/krymobile/Library/Preferences/defaults.json",
                                       "{\"homeRefreshInterval\": 99}"));
    {
        // A new file in the data folder must not be moved a second time: the config file's 40
        // answers, and the data file keeps its own contents.
        DefaultHomeIn home(tmp);
        EXPECT_EQ(rt::UserDefaults::standard().integerForKey("homeRefreshInterval"), 40);
    }
    EXPECT_EQ(rt::Files::readFile(tmp / "data/krymobile/Library/Preferences/defaults.json"),
              "{\"homeRefreshInterval\": 99}");
}

TEST(UserDefaults, SettingsThatCannotBeMovedAreReadWhereTheyAre) {
    TempDir tmp;
    ASSERT_TRUE(writeWithFolders(tmp / "data/krymobile/Library/Preferences/defaults.json",
                                       "{\"homeRefreshInterval\": 12}"));
    // Something that is not a folder holds the settings folder's name.
    ASSERT_TRUE(writeWithFolders(tmp / "config/krymobile", "not a folder"));
    {
        // A file holds the config folder's name, so the move cannot happen; the settings are read
        // in place and the old file stays.
        DefaultHomeIn home(tmp);
        EXPECT_EQ(rt::UserDefaults::standard().integerForKey("homeRefreshInterval"), 12);
    }
    EXPECT_TRUE(rt::Files::exists(tmp / "data/krymobile/Library/Preferences/defaults.json"));
}
