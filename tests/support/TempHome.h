// A fresh temporary folder (mkdtemp under $TMPDIR or /tmp), removed with everything in it when
// the object goes. Used as the app's home folder in screen and integration tests.
//
// Every test program also runs with private user folders, set up before main and removed at its
// end: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_PICTURES_DIR and
// XDG_VIDEOS_DIR and XDG_RUNTIME_DIR name folders under privateUserFolders(), KRYMOBILE_HOME and
// DBUS_SESSION_BUS_ADDRESS are unset (no session bus: no keyring). So the program's default home, its settings,
// the keychain's key, thumbnails, snapshots and recordings of a test never land in the user's
// own folders, nor its passwords in the user's keyring.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// The folder that holds this test program's private user folders.
std::string privateUserFolders();

// Environment variables set for one test and given back their earlier values (or unset) when the
// object goes. Set them while no other thread of the test reads the environment.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // nullptr unsets the variable.
    ScopedEnv& set(const std::string& name, const char* value) {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
        return *this;
    }
    ScopedEnv& set(const std::string& name, const std::string& value) { return set(name, value.c_str()); }
    // The program's default home (no KRYMOBILE_HOME) with its XDG folders under `root`: data,
    // config, cache, Videos and Pictures. The caller also clears an explicit home (setHome("")).
    ScopedEnv& defaultHomeUnder(const std::string& root) {
        return set("KRYMOBILE_HOME", nullptr)
            .set("XDG_DATA_HOME", root + "/data")
            .set("XDG_CONFIG_HOME", root + "/config")
            .set("XDG_CACHE_HOME", root + "/cache")
            .set("XDG_VIDEOS_DIR", root + "/Videos")
            .set("XDG_PICTURES_DIR", root + "/Pictures");
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

class TempHome {
public:
    explicit TempHome(const std::string& prefix = "kry-home");
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace testsupport
