/*
 * Turns image files into ui::Image values that hold either decoded pixels or a shared record for
 * decoding later, and caches bundle images by name. named() turns the name into a key and checks
 * the cache under the mutex. On a miss it tries the bundle's "@2x" resource and then the plain one
 * through later(), and stores the result, even an empty one. later() keeps a PNG whose header
 * sizes are within limits as bytes plus header size, and decodes it once on the first pixels()
 * call; it decodes any other file at once. A stem ending in "@2x" gives scale 2.
 */
#include "platform/ui/Image.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Files.h"

#include <map>
#include <mutex>

namespace ui {

namespace {
// Guards cache() only; it is never held while a file is read or decoded.
std::mutex g_mutex;
std::map<std::string, Image>& cache() {
    static std::map<std::string, Image> c;
    return c;
}
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

struct Image::Later {
    std::string bytes;
    int width = 0, height = 0;
    std::once_flag once;
    rt::Image pixels;

    const rt::Image& get() {
        // call_once makes concurrent first readers decode exactly once; the others wait, then read
        // pixels.
        std::call_once(once, [this] {
            pixels = rt::ImageCodec::decode(bytes);
            // Swapping with an empty string releases the encoded bytes' memory once they are
            // decoded.
            std::string().swap(bytes);
        });
        return pixels;
    }
};

const rt::Image& Image::pixels() const { return m_later ? m_later->get() : m_pixels; }

Size Image::size() const {
    // Uses the header's size, so no decoding is needed: 96x60 pixels at scale 2 gives 48x30
    // points.
    if (m_later) return {m_later->width / m_scale, m_later->height / m_scale};
    return {m_pixels.width() / m_scale, m_pixels.height() / m_scale};
}

bool Image::operator==(const Image& o) const {
    if (m_scale != o.m_scale) return false;
    // Two decodings never share pixels: images of one later decoding are the same image.
    if (m_later && o.m_later) return m_later == o.m_later;
    return pixels().identity() == o.pixels().identity();
}

Image Image::later(const std::string& path) {
    // Reads at most 64 << 20 bytes (64 MiB); a failed read yields an empty image.
    auto bytes = rt::Files::readFile(path, 64u << 20);
    if (!bytes) return {};
    std::string stem = path;
    auto dot = stem.rfind('.');
    if (dot != std::string::npos) stem = stem.substr(0, dot);
    const double scale = endsWith(stem, "@2x") ? 2 : 1;
    const auto info = rt::ImageCodec::probe(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    // The pixel count is multiplied in size_t, so large header sizes cannot overflow int before
    // the limit test.
    if (!info || info->type != rt::ImageCodec::Type::PNG || info->width > rt::Image::kMaxDimension ||
        info->height > rt::Image::kMaxDimension || size_t(info->width) * size_t(info->height) > rt::Image::kMaxPixels) {
        rt::Image px = rt::ImageCodec::decode(*bytes);
        // An empty result lets named() go on to its next candidate.
        return px.empty() ? Image() : Image(std::move(px), scale);
    }
    // Copies of the image share this record, so they decode once together and compare equal by
    // pointer.
    auto later = std::make_shared<Later>();
    later->bytes = std::move(*bytes);
    later->width = info->width, later->height = info->height;
    return Image(std::move(later), scale);
}

Image Image::fromFile(const std::string& path) {
    rt::Image px = rt::ImageCodec::decodeFile(path);
    if (px.empty()) return {};
    std::string stem = path;
    auto dot = stem.rfind('.');
    if (dot != std::string::npos) stem = stem.substr(0, dot);
    return Image(std::move(px), endsWith(stem, "@2x") ? 2 : 1);
}

Image Image::named(const std::string& name) {
    if (name.empty()) return {};
    std::string stem = name, ext = "png";
    auto dot = name.rfind('.');
    // A dot counts as the extension only when no '/' follows it: "dir.v/icon" keeps stem
    // "dir.v/icon" and extension "png".
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    // "x" and "x.png" are one image.
    const std::string key = stem + "." + ext;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = cache().find(key);
        if (it != cache().end()) return it->second;
    }
    Image img;
    auto& bundle = rt::Bundle::main();
    for (const std::string& candidate : {stem + "@2x", stem}) {
        if (auto p = bundle.pathForResource(candidate, ext)) {
            img = later(*p);
            if (!img.empty()) break;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Missing names are cached as empty too, so the bundle is not searched again until
    // clearCache().
    cache()[key] = img;
    return img;
}

void Image::clearCache() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Images already handed out keep their shared decoding record alive.
    cache().clear();
}

}  // namespace ui
