#include "TempHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testsupport {

namespace {

struct PrivateUserFolders {
    std::string root;
    pid_t owner = 0;
};

PrivateUserFolders& privateFolders() {
    static PrivateUserFolders* folders = new PrivateUserFolders;
    return *folders;
}

void removePrivateUserFolders() {
    auto& f = privateFolders();
    // A forked child that exits runs this too: only the process that made the folders removes them.
    if (f.root.empty() || f.owner != ::getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(f.root, ec);
}

// Runs before main: every variable that names one of the user's own folders points into a folder
// of this test program's (XDG_RUNTIME_DIR among them) and no session bus is known, so that no test
// writes to the user's settings, cache, pictures, videos or keyring. A test that wants a keyring
// starts one of its own and names its bus.
int usePrivateUserFolders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kry-user-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return 0;
    auto& f = privateFolders();
    f.root = buf.data();
    f.owner = ::getpid();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},         {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},   {"XDG_PICTURES_DIR", "Pictures"}, {"XDG_VIDEOS_DIR", "Videos"},
    };
    for (const auto& v : folders) ::setenv(v.variable, (f.root + "/" + v.folder).c_str(), 1);
    ::unsetenv("KRYMOBILE_HOME");
    // No session bus: no keyring (and none is started on the way), no sound server of the user's.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string runtime = f.root + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::atexit(removePrivateUserFolders);
    return 1;
}

} // namespace

std::string privateUserFolders() { return privateFolders().root; }

TempHome::TempHome(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = dir + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) m_path = buf.data();
}

TempHome::~TempHome() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace testsupport

// Referenced by the test programs' link (tests/CMakeLists.txt), so that every one of them sets its
// private user folders up before main.
extern "C" {
int kry_tests_private_user_folders = testsupport::usePrivateUserFolders();
}
