#include "platform/ui/Image.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Bundle.h"

#include <map>
#include <mutex>

namespace ui {

namespace {
std::mutex g_mutex;
std::map<std::string, Image>& cache() {
    static std::map<std::string, Image> c;
    return c;
}
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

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
            img = fromFile(*p);
            if (!img.empty()) break;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    cache()[key] = img;
    return img;
}

void Image::clearCache() {
    std::lock_guard<std::mutex> lock(g_mutex);
    cache().clear();
}

}  // namespace ui
