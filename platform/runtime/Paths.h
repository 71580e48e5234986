// Where the application keeps its data and finds its resources.
//
// Home (data) folder: setHome() (from --home DIR), else $KRYMOBILE_HOME, else
// $XDG_DATA_HOME/krymobile, else ~/.local/share/krymobile. An XDG variable counts only when it holds
// an absolute path (the XDG rules say to ignore a relative one). Inside: Documents/ (the databases)
// and Library/Keychain/ (mode 0700: the keychain's encrypted file when no keyring answers).
//
// Settings and thumbnails depend on how the home was chosen:
// - the default home keeps them where the desktop puts them: the settings (user defaults) in
//   $XDG_CONFIG_HOME/krymobile (else ~/.config/krymobile), the thumbnails in
//   $XDG_CACHE_HOME/krymobile/Thumbnails (else ~/.cache/krymobile/Thumbnails); a default home of an
//   earlier version has its settings moved once (moveEarlierSettings());
// - a home given explicitly (--home or $KRYMOBILE_HOME) is a folder of its own that holds all of
//   its data: its settings in Library/Preferences/, its thumbnails in Documents/Thumbnails/, and
//   its recordings and snapshots by default in Documents/Record/ and Documents/Photo/. Many such
//   folders can be used side by side (a demo, tests, a second set of devices) and none of them
//   writes to the user's own folders, except the keychain's key (below).
// The keychain's key lives apart from every home, in $XDG_CONFIG_HOME/krymobile (userConfig()).
//
// Recordings and snapshots of the default home go to the XDG videos and pictures folders
// (userDir(): `xdg-user-dir` semantics), "krymobile" in each.
//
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
    // True when the home was given (setHome() or $KRYMOBILE_HOME), not the default.
    static bool homeIsExplicit();
    // The value of "--home DIR" or "--home=DIR" among the arguments, if any.
    static std::optional<std::string> homeFromArguments(const std::vector<std::string>& args);
    static std::optional<std::string> homeFromArguments(int argc, const char* const* argv);
    // Increases whenever the home folder changes (the shared defaults re-read their file then).
    static uint64_t homeGeneration();

    static std::string documents();
    static std::string library();
    // The folder of the settings (user defaults), as described above.
    static std::string preferences();
    static std::string keychain();
    // The folder of the thumbnails, as described above.
    static std::string thumbnails();
    // The user's own folder of the program's settings, whatever the home: $XDG_CONFIG_HOME/krymobile.
    static std::string userConfig();
    // The default folders of recordings and snapshots, as described above.
    static std::string defaultRecordings();
    static std::string defaultSnapshots();
    // The folders where an earlier version kept them, inside the home.
    static std::string earlierRecordings();
    static std::string earlierSnapshots();
    // Creates Documents, the settings folder and Keychain (mode 0700); true when all exist
    // afterwards.
    static bool ensureHomeLayout();
    // The default home's settings file as an earlier version kept it (Library/Preferences in the
    // home) moves to the settings folder when that holds none yet; a file already there is left
    // alone, and so is the earlier one. Nothing to do for an explicit home. True when the
    // settings folder holds the settings afterwards, or there were none to move.
    static bool moveEarlierSettings();

    static std::string resources();
    static void setResourcesDir(const std::string& dir);
    static std::string executableDir();

    // The home rule itself, for tests: the values of the three variables and the user's home.
    static std::string resolveHome(const std::string& explicitHome, const char* krymobileHome,
                                   const char* xdgDataHome, const char* userHome);
    // An XDG base folder: the variable's value when it is an absolute path, else `fallback` (a
    // path under the user's home, such as ".config").
    static std::string xdgBase(const char* value, const std::string& userHome, const char* fallback);
    // A user folder as `xdg-user-dir NAME` answers it (NAME: "VIDEOS", "PICTURES"...): the
    // variable XDG_<NAME>_DIR when absolute, else its entry in <config>/user-dirs.dirs ("$HOME/..."
    // or an absolute path), else <home>/<fallback> ("Videos", "Pictures"). Empty without a user
    // home.
    static std::string resolveUserDir(const std::string& name, const char* variable, const std::string& configHome,
                                      const std::string& userHome, const std::string& fallback);
    // The same for this process's environment.
    static std::string userDir(const std::string& name, const std::string& fallback);
    // The user's home folder ($HOME, else the password database's entry).
    static std::string userHome();
};

} // namespace rt
