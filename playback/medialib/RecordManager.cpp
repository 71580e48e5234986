#include "playback/medialib/RecordManager.h"

#include "base/stores/MediaFolders.h"
#include "base/stores/RecordingFiles.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <mutex>

using rt::Files;

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::function<bool(const std::string&)>& deleteHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

} // namespace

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
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = deleteHook();
    }
    if (hook) return hook(path);
    return Files::removeRecursive(path) && !Files::exists(path);
}

void RecordManager::createRecordFolder() {
    const std::string folder = getFilePathName();
    if (!Files::isDirectory(folder)) Files::createDirectories(folder);
}

void RecordManager::setDeleteHookForTesting(std::function<bool(const std::string& path)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    deleteHook() = std::move(hook);
}
