// The desktop's file manager: a folder opened in it through `xdg-open`, the desktop's own way of
// opening a file or folder with the program the user chose for it. The folder goes to xdg-open as
// one argument (svc::spawnDetached: no shell). Any thread.
#pragma once

#include <functional>
#include <string>

namespace svc {

class FileManager {
public:
    // Opens `folder` (an absolute path of a folder that exists). `done` (optional) is told whether
    // it opened: false at once when the folder is not one or xdg-open could not be started (`why`,
    // when given, then says so), else once xdg-open has ended, from a thread of its own.
    static bool showFolder(const std::string& folder, std::function<void(bool opened)> done = {},
                           std::string* why = nullptr);

    static constexpr const char* kOpener = "xdg-open";
};

} // namespace svc
