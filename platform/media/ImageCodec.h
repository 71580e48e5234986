// PNG and JPEG pictures to and from Image (SDL2_image underneath). Only PNG and JPEG are decoded,
// whatever else the library knows; the size in the file's header is checked against the image
// limits before any pixel is decoded, so a hostile file cannot make us allocate gigabytes.
// Safe to call from any thread.
#pragma once

#include "platform/media/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rt {

class ImageCodec {
public:
    enum class Type { PNG, JPEG };
    struct Info {
        Type type;
        int width;
        int height;
    };

    // Type and size from the header, without decoding.
    static std::optional<Info> probe(const uint8_t* data, size_t size);

    // An empty image when the bytes are not a PNG or JPEG we can read.
    static Image decode(const uint8_t* data, size_t size);
    static Image decode(const std::string& bytes) {
        return decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    static Image decodeFile(const std::string& path);

    // Empty on failure (an empty image included).
    static std::vector<uint8_t> encodePNG(const Image& image);
    // A PNG written for speed (the fastest compression): several times quicker than encodePNG and
    // somewhat larger, for files rewritten again and again (the players' channel thumbnails).
    static std::vector<uint8_t> encodePNGFast(const Image& image);
    static std::vector<uint8_t> encodeJPEG(const Image& image, int quality = 90);
    // Encodes and writes atomically; false when either step failed.
    static bool writePNG(const Image& image, const std::string& path);
};

} // namespace rt
