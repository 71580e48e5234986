// Where the local recordings go. The application chooses the folder (the facade's settings at its
// making, or qxkry::setRecordFolder later) and passes it down; until it does, they go to "Record"
// under the application's Documents folder, the folder of earlier versions. The recorder writes
// its files there; this is the one place that names it. The SDK finds no folder of its own: it
// knows nothing of the desktop's folders.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace kry {

// The recordings folder of earlier versions under `documents`; "" when `documents` is empty.
inline std::string recordFolderIn(const std::string& documents) {
    if (documents.empty()) return {};
    return (std::filesystem::path(documents) / "Record").string();
}

namespace detail {
struct ChosenRecordFolder {
    std::mutex mutex;
    std::string folder;
};
inline ChosenRecordFolder& chosenRecordFolder() {
    static ChosenRecordFolder* chosen = new ChosenRecordFolder;
    return *chosen;
}
} // namespace detail

// The folder the application chose (any thread); empty returns to "Record" under Documents.
inline void setChosenRecordFolder(const std::string& folder) {
    auto& c = detail::chosenRecordFolder();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.folder = folder;
}
inline std::string chosenRecordFolder() {
    auto& c = detail::chosenRecordFolder();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.folder;
}

// The folder new recordings go to: the chosen one, else "Record" under `documents`.
inline std::string recordFolderFor(const std::string& documents) {
    std::string chosen = chosenRecordFolder();
    return chosen.empty() ? recordFolderIn(documents) : chosen;
}

} // namespace kry
