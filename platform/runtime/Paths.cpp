/*
 * Answers every data, settings, cache and resource folder from the process environment and a small
 * shared state: an explicitly set home and resources folder, guarded by one mutex. Both are read
 * afresh on each call, so a change to either is seen at once. home() feeds documents(), library()
 * and keychain(). preferences(), thumbnails() and the default recordings and snapshots folders
 * choose between the home and the user's XDG folders by homeIsExplicit(). The resolve and parse
 * helpers take all their inputs as arguments, so they can be checked without touching the
 * environment.
 */
#include "kry/BuildPaths.h"
#include "platform/runtime/Paths.h"

#include "platform/runtime/Files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    // Starts at 1 and rises on every setHome(), even one that sets the same folder again, so a
    // reader comparing with its last value re-reads.
    uint64_t generation = 1;
};

PathState& state() {
    static PathState* s = new PathState;
    return *s;
}

} // namespace

std::string Paths::userHome() {
    // An empty $HOME counts as unset. Without a password entry either, the answer is /tmp.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string Paths::xdgBase(const char* value, const std::string& home, const char* fallback) {
    // Only an absolute value counts: with value "data", home /home/u and fallback ".local/share",
    // the result is /home/u/.local/share.
    if (value && value[0] == '/') return value;
    return Files::join(home.empty() ? "/tmp" : home, fallback);
}

std::string Paths::resolveHome(const std::string& explicitHome, const char* krymobileHome,
                               const char* xdgDataHome, const char* home) {
    if (!explicitHome.empty()) return explicitHome;
    if (krymobileHome && *krymobileHome) return krymobileHome;
    // With nothing set but HOME=/home/u, this gives /home/u/.local/share/krymobile. An empty or
    // missing home falls back to /tmp.
    return Files::join(xdgBase(xdgDataHome, (home && *home) ? home : "/tmp", ".local/share"), "krymobile");
}

namespace {

std::string explicitHomeSet() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.explicitHome;
}

// The value of XDG_<name>_DIR in a user-dirs.dirs file ("$HOME/..." expanded); empty if none.
// The file is shell syntax that xdg-user-dirs writes: NAME="$HOME/path" or NAME="/path".
std::string userDirsEntry(const std::string& file, const std::string& name, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_" + name + "_DIR=";
    std::string found;
    while (std::getline(in, line)) {
        // Leading blanks are skipped. Comment lines and other keys fail the compare and are passed
        // over.
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        std::string v = line.substr(at + key.size());
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // substr(5) keeps the slash: with home /home/u, "$HOME/Vids" becomes /home/u/Vids and
        // "$HOME" alone becomes /home/u. A value still relative after this is ignored.
        if (v == "$HOME" || v.rfind("$HOME/", 0) == 0) v = home + v.substr(5);
        if (!v.empty() && v[0] == '/') found = v; // the last entry wins, as when the shell reads it
    }
    return found;
}

} // namespace

std::string Paths::resolveUserDir(const std::string& name, const char* variable, const std::string& configHome,
                                  const std::string& home, const std::string& fallback) {
    if (variable && variable[0] == '/') return variable;
    // Without a user home, neither "$HOME" entries nor the fallback can be made absolute, so the
    // answer is empty.
    if (home.empty()) return {};
    std::string fromFile = userDirsEntry(Files::join(configHome, "user-dirs.dirs"), name, home);
    if (!fromFile.empty()) return fromFile;
    return Files::join(home, fallback);
}

std::string Paths::userDir(const std::string& name, const std::string& fallback) {
    const std::string h = userHome();
    const std::string var = "XDG_" + name + "_DIR";
    return resolveUserDir(name, std::getenv(var.c_str()), xdgBase(std::getenv("XDG_CONFIG_HOME"), h, ".config"), h,
                          fallback);
}

std::string Paths::home() {
    return resolveHome(explicitHomeSet(), std::getenv("KRYMOBILE_HOME"), std::getenv("XDG_DATA_HOME"),
                       userHome().c_str());
}

bool Paths::homeIsExplicit() {
    if (!explicitHomeSet().empty()) return true;
    const char* env = std::getenv("KRYMOBILE_HOME");
    return env && *env;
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
        // The first match wins. A trailing "--home" with no value is skipped and the scan goes on,
        // and "--home=" gives an empty string.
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
std::string Paths::userConfig() {
    return Files::join(xdgBase(std::getenv("XDG_CONFIG_HOME"), userHome(), ".config"), "krymobile");
}
std::string Paths::preferences() {
    if (homeIsExplicit()) return Files::join(library(), "Preferences");
    return userConfig();
}
std::string Paths::keychain() {
    return Files::join(library(), "Keychain");
}
std::string Paths::thumbnails() {
    if (homeIsExplicit()) return Files::join(documents(), "Thumbnails");
    return Files::join(Files::join(xdgBase(std::getenv("XDG_CACHE_HOME"), userHome(), ".cache"), "krymobile"),
                       "Thumbnails");
}
std::string Paths::earlierRecordings() {
    return Files::join(documents(), "Record");
}
std::string Paths::earlierSnapshots() {
    return Files::join(documents(), "Photo");
}
std::string Paths::defaultRecordings() {
    if (homeIsExplicit()) return earlierRecordings();
    return Files::join(userDir("VIDEOS", "Videos"), "krymobile");
}
std::string Paths::defaultSnapshots() {
    if (homeIsExplicit()) return earlierSnapshots();
    return Files::join(userDir("PICTURES", "Pictures"), "krymobile");
}

bool Paths::ensureHomeLayout() {
    // The && skips the settings folder when Documents fails. Keychain is attempted either way,
    // because its call comes before the && below.
    bool ok = Files::createDirectories(documents()) && Files::createDirectories(preferences());
    std::string kc = keychain();
    ok = Files::createDirectories(kc, 0700) && ok;
    ::chmod(kc.c_str(), 0700);
    return ok;
}

bool Paths::moveEarlierSettings() {
    // An explicit home already keeps its settings in Library/Preferences, the earlier place, so
    // there is nothing to move.
    if (homeIsExplicit()) return true;
    const std::string earlier = Files::join(Files::join(library(), "Preferences"), "defaults.json");
    const std::string now = Files::join(preferences(), "defaults.json");
    // A settings file already in the settings folder wins, and the earlier one is left where it
    // is.
    if (!Files::isRegularFile(earlier) || Files::exists(now)) return true;
    if (!Files::createDirectories(preferences())) return false;
    if (::rename(earlier.c_str(), now.c_str()) == 0) return true;
    // rename cannot cross file systems (EXDEV), as when the config folder is on another mount than
    // the home.
    if (errno != EXDEV) return false;
    // Another file system: a copy first, then the earlier file goes (a failed copy leaves it).
    if (!Files::copyFile(earlier, now)) return false;
    ::unlink(earlier.c_str());
    return true;
}

std::string Paths::executableDir() {
    char buf[4096];
    // readlink adds no terminating NUL, hence one byte is kept free and written below.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // Without /proc, or on error, the answer is empty and resources() skips the places next to the
    // executable.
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
        // With the executable in /usr/bin, this is /usr/share/krymobile/resources. It stays empty
        // when the executable's folder is unknown.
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
