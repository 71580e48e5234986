#include "base/stores/RecordingFiles.h"

#include "base/stores/MediaFolders.h"
#include "base/stores/MediaNames.h"
#include "platform/media/MovieProbe.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace RecordingFiles {

namespace {

// An empty recording is a few hundred bytes (the file's header and an index of no samples); one
// with a picture is larger than this, so bigger files need not be opened.
constexpr uintmax_t kEmptyAtMost = 16 * 1024;

} // namespace

std::set<std::string> list() {
    std::set<std::string> out;
    const std::string folder = MediaFolders::recordings();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mp4") out.insert(it->path().string());
    return out;
}

bool isEmptyRecording(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size == 0 || size > kEmptyAtMost) return false;
    // Opens as a movie with a video track, and reads no frame from it.
    return media::videoFrameCount(path) == 0;
}

int removeEmptySince(const std::set<std::string>& before) {
    int removed = 0;
    for (const auto& path : list()) {
        if (before.count(path) || !isEmptyRecording(path)) continue;
        std::error_code ec;
        if (fs::remove(path, ec)) ++removed;
    }
    return removed;
}

std::string named(const std::string& path, const std::string& label) {
    if (label.empty()) return path;
    const fs::path p(path);
    const std::string wanted = MediaNames::withLabel(p.filename().string(), label);
    const fs::path dot = fs::path(wanted).extension();
    const std::string stem = fs::path(wanted).stem().string();
    for (int n = 0; n < 1000; ++n) {
        const fs::path target = p.parent_path() / (n == 0 ? wanted : stem + "_" + std::to_string(n) + dot.string());
        // A link never replaces a file that is there: two recordings of one second keep both.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target.string();
        }
        if (errno != EEXIST) break;
    }
    return path;
}

Finished finish(const std::set<std::string>& before, const std::string& label) {
    Finished out;
    out.removedEmpty = removeEmptySince(before);
    for (const auto& path : list())
        if (!before.count(path)) out.kept.push_back(named(path, label));
    return out;
}

} // namespace RecordingFiles
