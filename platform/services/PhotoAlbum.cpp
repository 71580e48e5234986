/*
 * Saves pictures as PNG files in the album folder. `folder()` returns the override set by
 * `setFolder`, or else derives a path from XDG_PICTURES_DIR, XDG_CONFIG_HOME and the home folder
 * through `resolveFolder`. `saveImage` creates that folder, picks a free name from the current
 * time under a process-wide lock, and writes the PNG. `saveImageAsync` runs `saveImage` on a
 * global queue and passes the Result to the main queue.
 */
#include "platform/services/PhotoAlbum.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace svc {

namespace fs = std::filesystem;

namespace {

// Local time, to the second. Two saves within the same second get the same stem, and `saveImage`
// tells them apart with a numeric suffix.
std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &tm);
    return buf;
}

// HOME wins when it is set and not empty; otherwise the password database entry of the real user
// is used. Empty when neither gives a folder.
std::string userHome() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace

PhotoAlbum& PhotoAlbum::shared() {
    static PhotoAlbum album;
    return album;
}

std::string PhotoAlbum::resolveFolder(const char* xdgPicturesDir, const char* xdgConfigHome, const char* home) {
    const std::string h = home ? home : "";
    const std::string base = rt::Paths::resolveUserDir("PICTURES", xdgPicturesDir,
                                                       rt::Paths::xdgBase(xdgConfigHome, h, ".config"), h, "Pictures");
    if (base.empty()) return {};
    return (fs::path(base) / "krymobile").string();
}

// An override wins. Otherwise the path is worked out again on each call from the current
// environment, so a changed variable takes effect at the next save.
std::string PhotoAlbum::folder() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_folder.empty())
            return m_folder;
    }
    std::string home = userHome();
    return resolveFolder(std::getenv("XDG_PICTURES_DIR"), std::getenv("XDG_CONFIG_HOME"), home.empty() ? nullptr : home.c_str());
}

void PhotoAlbum::setFolder(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_folder = folder;
}

PhotoAlbum::Result PhotoAlbum::saveImage(const rt::Image& image) {
    Result r;
    if (image.empty()) {
        r.error = "no picture to save";
        return r;
    }
    const std::string dir = folder();
    if (dir.empty()) {
        r.error = "no photo album folder (no home folder)";
        return r;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        r.error = "cannot create the photo album " + dir;
        std::fprintf(stderr, "PhotoAlbum: %s\n", r.error.c_str());
        return r;
    }
    // One saver at a time, so two pictures of the same second get two names.
    static std::mutex saving;
    std::lock_guard lock(saving);
    const std::string stem = timeStamp();
    fs::path path = fs::path(dir) / (stem + ".png");
    // When stem.png exists, stem-2.png, stem-3.png and so on are tried in turn, up to a suffix of
    // 9999.
    for (int n = 2; fs::exists(path, ec) && n < 10000; ++n)
        path = fs::path(dir) / (stem + "-" + std::to_string(n) + ".png");
    if (!rt::ImageCodec::writePNG(image, path.string())) {
        r.error = "cannot write " + path.string();
        std::fprintf(stderr, "PhotoAlbum: %s\n", r.error.c_str());
        return r;
    }
    r.ok = true;
    r.path = path.string();
    return r;
}

void PhotoAlbum::saveImageAsync(const rt::Image& image, std::function<void(const Result&)> completion) {
    // The image and the completion are copied into the task. `this` must outlive it, which holds
    // for the `shared()` instance.
    rt::dispatch_async(rt::globalQueue(), [this, image, completion = std::move(completion)] {
        Result r = saveImage(image);
        if (completion)
            rt::dispatch_async(rt::mainQueue(), [r, completion] { completion(r); });
    });
}

} // namespace svc
