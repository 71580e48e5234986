// Where the application keeps its data and finds its resources.
//
// Home folder: setHome() (from --home DIR), else $KRYMOBILE_HOME, else $XDG_DATA_HOME/krymobile,
// else ~/.local/share/krymobile. Inside: Documents/, Library/Preferences/ (user defaults) and
// Library/Keychain/ (mode 0700, its file 0600).
// Resources: setResourcesDir(), else $KRYMOBILE_RESOURCES, else a "resources" folder next to the
// executable, else ../share/krymobile/resources beside it, else the source tree's resources/ (a
// build for installing has none: there the place under the prefix is the answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rt {

class Paths {
public:
    static std::string home();
    // An empty path returns to the environment's choice.
    static void setHome(const std::string& dir);
    // The value of "--home DIR" or "--home=DIR" among the arguments, if any.
    static std::optional<std::string> homeFromArguments(const std::vector<std::string>& args);
    static std::optional<std::string> homeFromArguments(int argc, const char* const* argv);
    // Increases whenever the home folder changes (the shared defaults re-read their file then).
    static uint64_t homeGeneration();

    static std::string documents();
    static std::string library();
    static std::string preferences();
    static std::string keychain();
    // Creates the folders above (Keychain with mode 0700); true when all exist afterwards.
    static bool ensureHomeLayout();

    static std::string resources();
    static void setResourcesDir(const std::string& dir);
    static std::string executableDir();

    // The home rule itself, for tests: the values of the three variables and the user's home.
    static std::string resolveHome(const std::string& explicitHome, const char* krymobileHome,
                                   const char* xdgDataHome, const char* userHome);
};

} // namespace rt
