/*
 * Writes and lists the PNG pictures of two folders. Snapshots get a new name from the local time
 * and a label, and a new one never overwrites an existing one. Each device channel's thumbnail has
 * one fixed name that each write replaces. Snapshot bytes go to a temporary file and are
 * hard-linked under the first free name. The thumbnail writer creates its folder when missing,
 * first trying to move an earlier folder into place.
 */
#include "base/stores/MediaFileStores.h"

#include "base/stores/MediaFolders.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

using rt::Files;

namespace {

std::vector<std::string> pngEntries(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& name : Files::list(folder))
        if (Files::extension(name) == "png") paths.push_back(Files::join(folder, name));
    return paths;
}

// Writes the bytes to a temporary file in the folder, then links it under the first free name of
// the candidates: link() never replaces an existing file, so two writers can't take one name.
// The path it took; nothing when it could not be written.
std::optional<std::string> writeUnderFreeName(const std::string& folder, const std::string& stem,
                                              const std::vector<uint8_t>& data) {
    // The random number keeps the temporary name apart from another writer's, and the .tmp
    // extension keeps pngEntries from listing it.
    std::random_device rd;
    std::string tmp = Files::join(folder, ".snapshot-" + std::to_string(rd()) + ".tmp");
    if (!Files::writeAtomic(tmp, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        return std::nullopt;
    std::optional<std::string> written;
    // Candidates are <stem>.png, then <stem>_1.png up to <stem>_999.png. A taken name (EEXIST)
    // moves on to the next, any other failure stops the search, and when all are taken nothing is
    // written.
    for (int n = 0; n < 1000 && !written; ++n) {
        std::string name = n == 0 ? stem + ".png" : stem + "_" + std::to_string(n) + ".png";
        std::string path = Files::join(folder, name);
        // After the loop the temporary name is unlinked in every case, so on success the bytes
        // stay only under the chosen name.
        if (::link(tmp.c_str(), path.c_str()) == 0) {
            written = path;
        } else if (errno != EEXIST) {
            break;
        }
    }
    ::unlink(tmp.c_str());
    return written;
}

} // namespace

void PhotoManager::createPhotoFolder() {
    if (!Files::isDirectory(getFilePathName())) Files::createDirectories(getFilePathName());
}

std::string PhotoManager::getFilePathName() { return MediaFolders::snapshots(); }

std::vector<std::string> PhotoManager::getArrayByPhotoPath() {
    std::vector<std::string> paths = pngEntries(getFilePathName());
    const std::string earlier = MediaFolders::earlierSnapshots();
    // The comparison keeps a snapshots setting that points at the earlier folder from listing its
    // files twice.
    if (earlier != getFilePathName())
        for (auto& path : pngEntries(earlier)) paths.push_back(std::move(path));
    return paths;
}

std::optional<std::string> PhotoManager::writeImage(const rt::Image& image, const std::string& label) {
    if (image.empty()) return std::nullopt;
    std::string stem = rt::DateFormatter("yyyy-MM-dd-HH-mm-ss").format(rt::Clock::current()->wallNow());
    if (!label.empty()) stem += " " + label;
    std::string folder = getFilePathName();
    // A directory standing under the first candidate name makes the write give up before any
    // encoding.
    if (Files::isDirectory(Files::join(folder, stem + ".png"))) return std::nullopt;
    // The folder is not created here, so a missing folder answers nothing.
    if (!Files::isDirectory(folder)) return std::nullopt;
    std::vector<uint8_t> png = rt::ImageCodec::encodePNG(image);
    if (png.empty()) return std::nullopt;
    return writeUnderFreeName(folder, stem, png);
}

void ThumbnailManager::createThumbnailFolder() {
    const std::string folder = getFilePathName();
    if (Files::isDirectory(folder)) return;
    // The thumbnails an earlier version kept in the data folder move to the cache once (they are
    // only pictures to show until the channel plays again: one that can't move is left).
    const std::string earlier = Files::join(rt::Paths::documents(), "Thumbnails");
    // rename() creates no missing directories, so the parent is created first. The comparison
    // keeps a folder from being renamed onto itself, and a failed move falls through to a new
    // empty folder.
    if (earlier != folder && Files::isDirectory(earlier) && Files::createDirectories(Files::parent(folder)) &&
        ::rename(earlier.c_str(), folder.c_str()) == 0)
        return;
    Files::createDirectories(folder);
}

void ThumbnailManager::deleteThumbnailFolder() { Files::removeRecursive(getFilePathName()); }

std::string ThumbnailManager::getFilePathName() { return rt::Paths::thumbnails(); }

std::vector<std::string> ThumbnailManager::getArrayByThumbnailPath() { return pngEntries(getFilePathName()); }

std::string ThumbnailManager::fileName(int deviceID, int channel, bool cloudList) {
    char buf[48];
    // Device 7, channel 3 gives "7-03.png", or "p2p-7-03.png" for the cloud list; channel 12 gives
    // "7-12.png".
    std::snprintf(buf, sizeof buf, cloudList ? "p2p-%i-%02i.png" : "%i-%02i.png", deviceID, channel);
    return buf;
}

std::optional<std::string> ThumbnailManager::getPathWithDeviceID(int deviceID, int channel, bool cloudList) {
    std::string want = fileName(deviceID, channel, cloudList);
    std::string folder = getFilePathName();
    for (const auto& name : Files::list(folder))
        if (name == want) return Files::join(folder, name);
    return std::nullopt;
}

std::optional<std::string> ThumbnailManager::writeImage(const rt::Image& image, int deviceID, int channel,
                                                        bool cloudList) {
    if (image.empty()) return std::nullopt;
    std::string path = Files::join(getFilePathName(), fileName(deviceID, channel, cloudList));
    if (Files::isDirectory(path)) return std::nullopt;
    // Thumbnails are rewritten every few seconds for every playing channel: written for speed.
    std::vector<uint8_t> png = rt::ImageCodec::encodePNGFast(image);
    if (png.empty()) return std::nullopt;
    // The folder is created only after encoding succeeded, so a failed encode leaves no folder
    // behind.
    createThumbnailFolder();
    if (!Files::writeAtomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
        return std::nullopt;
    return path;
}
