// Starting the desktop's tools: svc::spawnDetached and the file manager's folder opening, against a
// stand-in xdg-open on PATH that records what it was given. Every argument arrives whole and
// unread by any shell, no descriptor of this process leaks into the child, its exit status comes
// back, and a folder that is not one is never handed on.
#include "platform/services/FileManager.h"
#include "platform/services/Spawn.h"
#include "support/StandInOpener.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::StandInOpener;

// A value handed over once from another thread (a child's exit, an opening's answer); the
// callback keeps what it fills alive, however late it comes.
template <class T>
class Told {
public:
    std::function<void(T)> callback() {
        auto keep = m_promise;
        return [keep](T value) { keep->set_value(value); };
    }
    // The value, or nothing when it did not come within `seconds`.
    std::optional<T> wait(double seconds = 10) {
        if (m_future.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return std::nullopt;
        return m_future.get();
    }

private:
    std::shared_ptr<std::promise<T>> m_promise = std::make_shared<std::promise<T>>();
    std::future<T> m_future = m_promise->get_future();
};

} // namespace

TEST(Spawn, EveryArgumentArrivesWholeAndNoShellReadsIt) {
    testsupport::TempHome work("kry-spawn");
    const std::string pwned = work / "pwned";
    const std::vector<std::string> odd = {
        "/plain/folder",
        "/with space/and  two",
        "/quotes ' and \" both",
        "/$(touch " + pwned + ")",
        "/`touch " + pwned + "`",
        "/semi; touch " + pwned + " && echo",
        "/star * and ? and [x]",
        "/new\nline",
        "-not-an-option",
        "",
    };
    StandInOpener opener;
    for (const auto& arg : odd) {
        Told<int> exited;
        const auto r = svc::spawnDetached({"xdg-open", arg}, exited.callback());
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_GT(r.pid, 0);
        EXPECT_EQ(exited.wait(), 0) << arg;
    }
    const auto calls = opener.calls();
    ASSERT_EQ(calls.size(), odd.size());
    for (size_t i = 0; i < odd.size(); ++i) EXPECT_EQ(calls[i], std::vector<std::string>{odd[i]}) << i;
    EXPECT_FALSE(std::filesystem::exists(pwned)) << "a shell read an argument";
}

TEST(Spawn, NoDescriptorOfThisProcessIsOpenInTheChild) {
    StandInOpener opener;
    testsupport::TempHome work("kry-spawn");
    // Opened as code that forgets close-on-exec would open it.
    const int fd = ::open((work / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 3);
    testsupport::ScopedEnv env;
    env.set("KRY_OPENER_FD", std::to_string(fd));
    Told<int> exited;
    ASSERT_TRUE(svc::spawnDetached({"xdg-open", "/x"}, exited.callback()).started);
    EXPECT_EQ(exited.wait(), 0);
    EXPECT_EQ(opener.calls().size(), 1u);
    EXPECT_EQ(opener.runsWithDescriptorOpen(), 0u);
    // The stand-in does see a descriptor that is open in it (its own standard input).
    env.set("KRY_OPENER_FD", "0");
    Told<int> again;
    ASSERT_TRUE(svc::spawnDetached({"xdg-open", "/y"}, again.callback()).started);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(opener.runsWithDescriptorOpen(), 1u);
    ::close(fd);
}

TEST(Spawn, TheExitStatusComesBackAndAMissingProgramIsAnError) {
    StandInOpener failing(4);
    Told<int> exited;
    ASSERT_TRUE(svc::spawnDetached({"xdg-open", "/x"}, exited.callback()).started);
    EXPECT_EQ(exited.wait(), 4);

    const auto missing = svc::spawnDetached({"kry-no-such-program-anywhere", "/x"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(svc::spawnDetached({}).started);
}

TEST(FileManager, AFolderGoesToXdgOpenAndNothingElseDoes) {
    testsupport::TempHome work("kry-files");
    const std::string folder = work / "Pictures with space";
    std::filesystem::create_directories(folder);
    const std::string file = work / "a file.png";
    { std::ofstream(file) << "x"; }

    StandInOpener opener;
    Told<bool> opened;
    EXPECT_TRUE(svc::FileManager::showFolder(folder, opened.callback()));
    EXPECT_EQ(opened.wait(), true);
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{folder}}));

    // Refused before anything starts: answered false at once, and xdg-open is never run.
    struct Case {
        std::string folder;
        const char* why;
    };
    for (const Case& c : {Case{"relative/folder", "absolute"}, Case{"-h", "absolute"}, Case{"", "absolute"},
                          Case{work / "missing", "no such folder"}, Case{file, "no such folder"}}) {
        bool told = true;
        std::string why;
        EXPECT_FALSE(svc::FileManager::showFolder(c.folder, [&told](bool ok) { told = ok; }, &why)) << c.folder;
        EXPECT_FALSE(told) << c.folder;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(opener.calls().size(), 1u);
}

TEST(FileManager, AnOpenerThatFailsOrIsMissingIsToldAsNotOpened) {
    testsupport::TempHome work("kry-files");
    {
        StandInOpener failing(3);
        Told<bool> opened;
        EXPECT_TRUE(svc::FileManager::showFolder(work.path(), opened.callback()));
        EXPECT_EQ(opened.wait(), false);
    }
    testsupport::ScopedEnv env;
    env.set("PATH", work.path());  // no xdg-open anywhere
    std::string why;
    EXPECT_FALSE(svc::FileManager::showFolder(work.path(), {}, &why));
    EXPECT_NE(why.find("xdg-open"), std::string::npos) << why;
}
