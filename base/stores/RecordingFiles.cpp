#include "base/stores/RecordingFiles.h"

#include "platform/media/MovieProbe.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "sdk/device/facade/qxkry.h"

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
    const std::string folder = qxkry::recordPathFor(rt::Paths::documents());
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

} // namespace RecordingFiles
