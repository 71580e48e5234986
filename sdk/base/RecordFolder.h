// Where the local recordings live: the folder "Record" under the application's Documents folder.
// The recorder writes its files there, and the media library, the playback's file list and the
// benchmarks read them from it; this is the one place that names it.
#pragma once

#include <filesystem>
#include <string>

namespace kry {

// The recordings folder under `documents`; "" when `documents` is empty.
inline std::string recordFolderIn(const std::string& documents) {
    if (documents.empty()) return {};
    return (std::filesystem::path(documents) / "Record").string();
}

} // namespace kry
