#include "kry/BuildPaths.h"
#include "platform/runtime/Paths.h"

#include "platform/runtime/Files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#ifndef KRY_SOURCE_DIR
#define KRY_SOURCE_DIR ""
#endif

namespace rt {

namespace {

struct PathState {
    std::mutex mutex;
    std::string explicitHome;
    std::string explicitResources;
    uint64_t generation = 1;
};

PathState& state() {
    static PathState* s = new PathState;
    return *s;
}

std::string userHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

} // namespace

std::string Paths::resolveHome(const std::string& explicitHome, const char* krymobileHome,
                               const char* xdgDataHome, const char* home) {
    if (!explicitHome.empty()) return explicitHome;
    if (krymobileHome && *krymobileHome) return krymobileHome;
    if (xdgDataHome && *xdgDataHome) return Files::join(xdgDataHome, "krymobile");
    std::string h = (home && *home) ? home : "/tmp";
    return Files::join(Files::join(h, ".local/share"), "krymobile");
}

std::string Paths::home() {
    std::string explicitHome;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        explicitHome = s.explicitHome;
    }
    return resolveHome(explicitHome, std::getenv("KRYMOBILE_HOME"), std::getenv("XDG_DATA_HOME"),
                       userHome().c_str());
}

void Paths::setHome(const std::string& dir) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.explicitHome = dir;
    ++s.generation;
}

uint64_t Paths::homeGeneration() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.generation;
}

std::optional<std::string> Paths::homeFromArguments(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind("--home=", 0) == 0) return args[i].substr(7);
    }
    return std::nullopt;
}

std::optional<std::string> Paths::homeFromArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    return homeFromArguments(args);
}

std::string Paths::documents() {
    return Files::join(home(), "Documents");
}
std::string Paths::library() {
    return Files::join(home(), "Library");
}
std::string Paths::preferences() {
    return Files::join(library(), "Preferences");
}
std::string Paths::keychain() {
    return Files::join(library(), "Keychain");
}

bool Paths::ensureHomeLayout() {
    bool ok = Files::createDirectories(documents()) && Files::createDirectories(preferences());
    std::string kc = keychain();
    ok = Files::createDirectories(kc, 0700) && ok;
    ::chmod(kc.c_str(), 0700);
    return ok;
}

std::string Paths::executableDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return Files::parent(buf);
}

std::string Paths::resources() {
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.explicitResources.empty()) return s.explicitResources;
    }
    if (const char* r = std::getenv("KRYMOBILE_RESOURCES"); r && *r) return r;
    std::string exe = executableDir();
    std::string shared;
    if (!exe.empty()) {
        std::string beside = Files::join(exe, "resources");
        if (Files::isDirectory(beside)) return beside;
        shared = Files::join(Files::parent(exe), "share/krymobile/resources");
        if (Files::isDirectory(shared)) return shared;
    }
    // A build for installing knows no source tree: its place under the prefix is the answer.
    if (!*KRY_SOURCE_DIR) return shared;
    return Files::join(KRY_SOURCE_DIR, "resources");
}

void Paths::setResourcesDir(const std::string& dir) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.explicitResources = dir;
}

} // namespace rt
