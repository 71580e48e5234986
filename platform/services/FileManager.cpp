/*
 * Checks that `folder` is absolute and is an existing directory, then starts xdg-open on it
 * detached. Each refusal fills `why`, calls `done` with false and returns false. A started opener
 * returns true at once and later tells `done` whether its exit status was 0.
 */
#include "platform/services/FileManager.h"

#include "platform/services/Spawn.h"

#include <cstring>

#include <sys/stat.h>

namespace svc {

bool FileManager::showFolder(const std::string& folder, std::function<void(bool opened)> done, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        if (done) done(false);
        return false;
    };
    // Absolute, so that it can never read as one of xdg-open's options.
    if (folder.empty() || folder.front() != '/') return refuse("not an absolute path: " + folder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse("no such folder: " + folder);
    auto told = done;
    const SpawnResult r = spawnDetached({kOpener, folder}, [told](int status) {
        if (told) told(status == 0);
    });
    if (!r.started) return refuse(std::string(kOpener) + ": " + std::strerror(r.error));
    return true;
}

} // namespace svc
