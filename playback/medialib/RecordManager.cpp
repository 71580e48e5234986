#include "playback/medialib/RecordManager.h"

#include "base/stores/MediaFolders.h"
#include "base/stores/RecordingFiles.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>

using rt::Files;

// The folder the facade records into (the settings' recordings folder).
std::string RecordManager::getFilePathName() { return MediaFolders::recordings(); }

std::vector<std::string> RecordManager::getArray() {
    // The recordings folder's files, and those an earlier version kept in Documents.
    std::vector<std::string> folders = {getFilePathName()};
    if (MediaFolders::earlierRecordings() != folders.front()) folders.push_back(MediaFolders::earlierRecordings());
    std::vector<std::pair<std::string, std::string>> found; // name, folder
    for (const auto& folder : folders)
        for (const auto& name : Files::list(folder))
            // A recording that holds no picture (stopped before its first key frame) is not offered.
            if (Files::extension(name) == "mp4" && !RecordingFiles::isEmptyRecording(Files::join(folder, name)))
                found.emplace_back(name, folder);
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const auto& [name, folder] : found) paths.push_back(Files::join(folder, name));
    return paths;
}

bool RecordManager::deleteFilePath(const std::string& path) {
    if (path.empty() || !Files::exists(path)) return false;
    return Files::removeRecursive(path) && !Files::exists(path);
}

void RecordManager::createRecordFolder() {
    const std::string folder = getFilePathName();
    if (!Files::isDirectory(folder)) Files::createDirectories(folder);
}
