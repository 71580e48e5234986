/*
 * Reads and writes alarm pictures as PNG files in the EventImage folder under Documents, one file
 * per key; both paths create the folder first and turn away any key isSafeKey refuses.
 */
#include "cloud/EventImageArchive.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

std::string EventImageArchive::getFilePathName() { return rt::Files::join(rt::Paths::documents(), "EventImage"); }

bool EventImageArchive::createThumbnailFolder() {
    const std::string dir = getFilePathName();
    // True when the folder already exists or was created now.
    return rt::Files::isDirectory(dir) || rt::Files::createDirectories(dir);
}

bool EventImageArchive::isSafeKey(const std::string& key) {
    // Rejects ".." anywhere, even inside a name like "a..b", as well as separators and control
    // bytes (below 0x20 or DEL).
    if (key.empty() || key.size() > 255 || key == ".") return false;
    if (key.find('/') != std::string::npos || key.find('\\') != std::string::npos ||
        key.find("..") != std::string::npos)
        return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

rt::Image EventImageArchive::getImageWithKey(const std::string& key) {
    createThumbnailFolder();
    if (!isSafeKey(key)) return {};
    const std::string path = rt::Files::join(getFilePathName(), key);
    if (!rt::Files::isRegularFile(path)) return {};
    return rt::ImageCodec::decodeFile(path);
}

bool EventImageArchive::saveImage(const rt::Image& image, const std::string& key) {
    createThumbnailFolder();
    if (image.empty() || !isSafeKey(key)) return false;
    const std::string path = rt::Files::join(getFilePathName(), key);
    // A directory under that name cannot be replaced by a file, so the save gives up.
    if (rt::Files::isDirectory(path)) return false;
    std::vector<uint8_t> png = rt::ImageCodec::encodePNG(image);
    if (png.empty()) return false;
    return rt::Files::writeAtomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}
