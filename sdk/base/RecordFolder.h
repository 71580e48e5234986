// Where the local recordings of one SDK runtime go. The application chooses the folder (the
// facade's settings at its making, or qxkry::setRecordFolder later); until it does, they go to
// "Record" under the application's Documents folder, the folder of earlier versions. The runtime
// owns one and hands it to its devices (DeviceSettings::recordFolder), whose recorders read it each
// time they open a file; two runtimes keep two. The SDK finds no folder of its own: it knows
// nothing of the desktop's folders. Any thread.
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

class RecordFolder {
public:
    RecordFolder() = default;
    RecordFolder(std::string documents, std::string chosen)
        : m_documents(std::move(documents)), m_chosen(std::move(chosen)) {}
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    // The application's Documents folder, whose "Record" is the fallback; empty: none (folder
    // operations fail and recordings cannot start while nothing is chosen either).
    void setDocuments(const std::string& documents) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_documents = documents;
    }
    std::string documents() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_documents;
    }
    // The folder the application chose; empty returns to "Record" under Documents.
    void setChosen(const std::string& folder) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_chosen = folder;
    }
    std::string chosen() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_chosen;
    }
    // The folder new recordings go to: the chosen one, else "Record" under Documents ("" when
    // neither is known).
    std::string path() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_chosen.empty() ? recordFolderIn(m_documents) : m_chosen;
    }

private:
    mutable std::mutex m_lock;
    std::string m_documents;
    std::string m_chosen;
};

} // namespace kry
