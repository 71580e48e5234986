/*
 * Resolves the recordings and snapshots folders from user-defaults strings, falling back to the
 * platform's default paths, and writes those settings back.
 */
#include "base/stores/MediaFolders.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "sdk/device/facade/qxkry.h"

namespace MediaFolders {

namespace {

std::string folderSetting(const char* key, const std::string& fallback) {
    auto v = rt::UserDefaults::standard().stringForKey(key);
    // Only a value starting with '/' counts; a missing, empty or relative setting yields the
    // fallback.
    return v && !v->empty() && (*v)[0] == '/' ? *v : fallback;
}

bool setFolderSetting(const char* key, const std::string& folder) {
    // A relative path is refused before anything is written. An empty one removes the key, so the
    // getters answer the default again.
    if (!folder.empty() && folder[0] != '/') return false;
    auto& d = rt::UserDefaults::standard();
    if (folder.empty())
        d.removeObject(key);
    else
        d.setString(key, folder);
    d.synchronize();
    return true;
}

} // namespace

std::string recordings() { return folderSetting(kRecordingsKey, rt::Paths::defaultRecordings()); }

std::string snapshots() { return folderSetting(kSnapshotsKey, rt::Paths::defaultSnapshots()); }

bool setRecordings(const std::string& folder, qxkry* sdk) {
    if (!setFolderSetting(kRecordingsKey, folder)) return false;
    // The SDK gets the resolved folder, so clearing the setting hands it the default path, not an
    // empty string.
    if (sdk) sdk->setRecordFolder(recordings());
    return true;
}

bool setSnapshots(const std::string& folder) { return setFolderSetting(kSnapshotsKey, folder); }

std::string earlierRecordings() { return rt::Paths::earlierRecordings(); }

std::string earlierSnapshots() { return rt::Paths::earlierSnapshots(); }

} // namespace MediaFolders
