#include "platform/media/ImageCodec.h"

#include "platform/runtime/Files.h"

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>

namespace rt {

namespace {

// Once per process, before any picture is read or written. Also takes a lasting reference to
// every packed RGB pixel format the loaders, the conversions and the writers use: SDL shares a
// format among surfaces and frees it with its last surface, under a spin lock of its own that
// ThreadSanitizer cannot see. Formats made here are never freed again, and every thread that uses
// them passes this call first.
void initOnce() {
    static std::once_flag flag;
    std::call_once(flag, [] {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        for (Uint32 format : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24, SDL_PIXELFORMAT_RGBA32,
                              SDL_PIXELFORMAT_ARGB32, SDL_PIXELFORMAT_BGRA32, SDL_PIXELFORMAT_ABGR32,
                              SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888})
            SDL_AllocFormat(format);
    });
}

// ---- PNG pictures, read with libpng itself ----
// The pictures come out as the picture library (SDL2_image, used for JPEG and for writing) gives
// them, converted as decode() converts its surfaces: 16-bit samples cut to their high byte, grey
// and palette pictures as RGB, an alpha channel kept as RGBA, and a single transparent colour made
// alpha 0: the pixels of a palette's one fully transparent entry, or of an RGB picture's tRNS
// colour (each sample's low byte). Reading them here spares the start
// loading that library and the half dozen it pulls in for other formats.

struct PngInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (n > in->size - in->pos) png_error(png, "truncated");
    std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

[[noreturn]] void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The decoded rows: 1 (palette index, or grey), 3 (RGB) or 4 (RGBA) bytes a pixel.
struct PngRows {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;  // into pixels
    uint8_t palette[256][3];
    bool keyed = false;  // transparent: one-byte pixels of index `keyIndex`, RGB pixels of colour `key`
    int keyIndex = 0;
    uint8_t key[3] = {0, 0, 0};
};

// Fills `out`; false on any error in the data. libpng's errors jump back to the setjmp below, so
// everything that owns memory lives in `out`, none in this function's own frame.
bool readPngRows(const uint8_t* data, size_t size, PngRows* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngInput input{data, size, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, readPngBytes);
    // The chunks' CRCs still guard the data; the second checksum over the inflated rows is most of
    // the work of a plain (unfiltered) picture.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_GRAY) png_set_expand(png);
    int keyIndex = -1;
    bool colourKey = false;
    png_color_16p keyColour = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_bytep trans = nullptr;
        int count = 0;
        png_get_tRNS(png, info, &trans, &count, &keyColour);
        if (colour == PNG_COLOR_TYPE_PALETTE) {
            // One fully transparent entry and every other opaque: that colour is the key; any
            // other transparency becomes an alpha channel.
            int j = 0, t = -1;
            for (; j < count; ++j) {
                if (trans[j] == 0) {
                    if (t >= 0) break;
                    t = j;
                } else if (trans[j] != 255) {
                    break;
                }
            }
            if (j == count) keyIndex = t;
            else png_set_expand(png);
        } else {
            colourKey = true;
        }
    }
    if (colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    out->width = int(width);
    out->height = int(height);
    out->channels = channels == 3 || channels == 4 ? channels : 1;
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * size_t(out->channels)) png_error(png, "unexpected row size");
    out->pixels.resize(rowBytes * height);
    out->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = out->pixels.data() + size_t(y) * rowBytes;
    png_read_image(png, out->rows.data());
    png_read_end(png, nullptr);
    // The palette of one-byte pixels: the file's, or the grey ramp; entries it lacks are white.
    std::memset(out->palette, 255, sizeof out->palette);
    if (out->channels == 1) {
        if (colour == PNG_COLOR_TYPE_GRAY) {
            for (int i = 0; i < 256; ++i) out->palette[i][0] = out->palette[i][1] = out->palette[i][2] = uint8_t(i);
        } else {
            png_colorp plte = nullptr;
            int entries = 0;
            if (png_get_PLTE(png, info, &plte, &entries) && plte)
                for (int i = 0; i < std::min(entries, 256); ++i)
                    out->palette[i][0] = plte[i].red, out->palette[i][1] = plte[i].green, out->palette[i][2] = plte[i].blue;
        }
    }
    if (keyIndex >= 0 && out->channels == 1) {
        out->keyed = true;
        out->keyIndex = keyIndex;
    } else if (colourKey && out->channels == 3 && keyColour) {
        out->keyed = true;
        out->key[0] = uint8_t(keyColour->red), out->key[1] = uint8_t(keyColour->green), out->key[2] = uint8_t(keyColour->blue);
    } else if (colourKey && out->channels == 1) {
        out->keyed = true; // grey: the first entry of the ramp, black
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Image decodePng(const uint8_t* data, size_t size) {
    PngRows rows;
    if (!readPngRows(data, size, &rows)) return {};
    const size_t count = size_t(rows.width) * size_t(rows.height);
    if (rows.channels == 4 && !rows.keyed) return Image::fromRGBA32(rows.pixels.data(), rows.width, rows.height);
    if (rows.channels == 3 && !rows.keyed) return Image::fromRGB24(rows.pixels.data(), rows.width, rows.height);
    // One RGB(A) row at a time from the indexes, or the key made transparent.
    const int out = rows.keyed || rows.channels == 4 ? 4 : 3;
    std::vector<uint8_t> pixels(count * size_t(out));
    for (size_t i = 0; i < count; ++i) {
        const bool indexed = rows.channels == 1;
        const uint8_t* p = indexed ? rows.palette[rows.pixels[i]] : &rows.pixels[i * size_t(rows.channels)];
        uint8_t* d = &pixels[i * size_t(out)];
        d[0] = p[0], d[1] = p[1], d[2] = p[2];
        if (out == 4) {
            const bool isKey = rows.keyed && (indexed ? rows.pixels[i] == rows.keyIndex : std::memcmp(p, rows.key, 3) == 0);
            d[3] = isKey ? 0 : rows.channels == 4 ? p[3] : 255;
        }
    }
    return out == 4 ? Image::fromRGBA32(pixels.data(), rows.width, rows.height)
                    : Image::fromRGB24(pixels.data(), rows.width, rows.height);
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// An SDL stream that writes into a growing byte vector.
struct VectorSink {
    std::vector<uint8_t>* out;
    size_t pos = 0;
};

Sint64 sinkSize(SDL_RWops* rw) {
    return Sint64(static_cast<VectorSink*>(rw->hidden.unknown.data1)->out->size());
}
Sint64 sinkSeek(SDL_RWops* rw, Sint64 offset, int whence) {
    auto* s = static_cast<VectorSink*>(rw->hidden.unknown.data1);
    Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? Sint64(s->pos) : Sint64(s->out->size());
    Sint64 p = base + offset;
    if (p < 0) return -1;
    s->pos = size_t(p);
    return p;
}
size_t sinkRead(SDL_RWops*, void*, size_t, size_t) {
    return 0;
}
size_t sinkWrite(SDL_RWops* rw, const void* ptr, size_t size, size_t num) {
    auto* s = static_cast<VectorSink*>(rw->hidden.unknown.data1);
    size_t n = size * num;
    if (n == 0) return 0;
    if (s->pos + n > s->out->size()) s->out->resize(s->pos + n);
    std::memcpy(s->out->data() + s->pos, ptr, n);
    s->pos += n;
    return num;
}
int sinkClose(SDL_RWops* rw) {
    SDL_FreeRW(rw);
    return 0;
}

SDL_RWops* makeSink(VectorSink* sink) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return nullptr;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = sinkSize;
    rw->seek = sinkSeek;
    rw->read = sinkRead;
    rw->write = sinkWrite;
    rw->close = sinkClose;
    rw->hidden.unknown.data1 = sink;
    return rw;
}

// A surface over the image's own pixels (read only by the encoders).
SDL_Surface* surfaceOver(const Image& image) {
    if (image.empty()) return nullptr;
    return SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(image.data()), image.width(), image.height(), image.bytesPerPixel() * 8,
        int(image.stride()), image.hasAlpha() ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
}

// Every chunk of a PNG must lie whole inside the data, up to and including IEND: the decoder
// underneath spins on data that ends inside a chunk.
bool pngChunksComplete(const uint8_t* d, size_t n) {
    size_t i = 8;
    bool first = true;
    while (i + 12 <= n) {
        uint32_t len = be32(d + i);
        if (len > 0x7FFFFFFF || len > n - i - 12) return false;
        const uint8_t* type = d + i + 4;
        for (int k = 0; k < 4; ++k)
            if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return false;
        if (first && (std::memcmp(type, "IHDR", 4) != 0 || len != 13)) return false;
        first = false;
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        i += 12 + size_t(len);
    }
    return false;
}

} // namespace

std::optional<ImageCodec::Info> ImageCodec::probe(const uint8_t* d, size_t n) {
    if (!d) return std::nullopt;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::memcmp(d, kPng, 8) == 0 && std::memcmp(d + 12, "IHDR", 4) == 0) {
        uint32_t w = be32(d + 16), h = be32(d + 20);
        if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
        return Info{Type::PNG, int(w), int(h)};
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        size_t i = 2;
        while (i + 4 <= n) {
            if (d[i] != 0xFF) return std::nullopt;
            uint8_t m = d[i + 1];
            if (m == 0xFF) { // fill byte
                ++i;
                continue;
            }
            if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
                i += 2;
                continue;
            }
            if (m == 0xD9 || m == 0xDA) return std::nullopt; // no frame header before the data
            uint16_t len = be16(d + i + 2);
            if (len < 2 || i + 2 + len > n) return std::nullopt;
            bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
            if (sof) {
                if (len < 7) return std::nullopt;
                int h = be16(d + i + 5), w = be16(d + i + 7);
                if (w == 0 || h == 0) return std::nullopt;
                return Info{Type::JPEG, w, h};
            }
            i += 2 + len;
        }
    }
    return std::nullopt;
}

Image ImageCodec::decode(const uint8_t* data, size_t size) {
    auto info = probe(data, size);
    if (!info || info->width > Image::kMaxDimension || info->height > Image::kMaxDimension ||
        size_t(info->width) * size_t(info->height) > Image::kMaxPixels || size > size_t(INT32_MAX))
        return {};
    if (info->type == Type::PNG) return pngChunksComplete(data, size) ? decodePng(data, size) : Image();
    initOnce();
    SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
    if (!rw) return {};
    SDL_Surface* s = IMG_LoadTyped_RW(rw, 1, info->type == Type::PNG ? "PNG" : "JPG");
    if (!s) return {};
    bool alpha =
        SDL_ISPIXELFORMAT_ALPHA(s->format->format) || SDL_HasColorKey(s) ||
        (s->format->palette && s->format->BitsPerPixel <= 8 && s->format->palette->ncolors > 0 && [&] {
            for (int i = 0; i < s->format->palette->ncolors; ++i)
                if (s->format->palette->colors[i].a != 255) return true;
            return false;
        }());
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(s);
    if (!c) return {};
    Image img;
    if (SDL_LockSurface(c) == 0) {
        img = alpha ? Image::fromRGBA32(static_cast<const uint8_t*>(c->pixels), c->w, c->h, c->pitch)
                    : Image::fromRGB24(static_cast<const uint8_t*>(c->pixels), c->w, c->h, c->pitch);
        SDL_UnlockSurface(c);
    }
    SDL_FreeSurface(c);
    return img;
}

Image ImageCodec::decodeFile(const std::string& path) {
    auto bytes = Files::readFile(path, 64u << 20);
    if (!bytes) return {};
    return decode(*bytes);
}

std::vector<uint8_t> ImageCodec::encodePNG(const Image& image) {
    std::vector<uint8_t> out;
    initOnce();
    SDL_Surface* s = surfaceOver(image);
    if (!s) return out;
    VectorSink sink{&out};
    SDL_RWops* rw = makeSink(&sink);
    bool ok = rw && IMG_SavePNG_RW(s, rw, 1) == 0;
    SDL_FreeSurface(s);
    if (!ok) out.clear();
    return out;
}

std::vector<uint8_t> ImageCodec::encodeJPEG(const Image& image, int quality) {
    std::vector<uint8_t> out;
    initOnce();
    Image rgb = image.converted(PixelFormat::RGB24);
    SDL_Surface* s = surfaceOver(rgb);
    if (!s) return out;
    VectorSink sink{&out};
    SDL_RWops* rw = makeSink(&sink);
    bool ok = rw && IMG_SaveJPG_RW(s, rw, 1, std::clamp(quality, 1, 100)) == 0;
    SDL_FreeSurface(s);
    if (!ok) out.clear();
    return out;
}

namespace {

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// One chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    putBe32(out, uint32_t(size));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    putBe32(out, uint32_t(crc32(0L, out.data() + at, uInt(4 + size))));
}

} // namespace

std::vector<uint8_t> ImageCodec::encodePNGFast(const Image& image) {
    std::vector<uint8_t> out;
    if (image.empty()) return out;
    const int w = image.width(), h = image.height();
    const size_t bpp = size_t(image.bytesPerPixel());
    const size_t rowBytes = size_t(w) * bpp;
    // Each row starts with its filter type: 1, every byte less the same byte of the pixel to its
    // left, which keeps the fastest compression level reasonably small on camera pictures.
    // Both buffers are written before they are read (every byte of each row; the packed bytes up
    // to the size compress2 reports), so neither is zero-filled first.
    const size_t rowsSize = (rowBytes + 1) * size_t(h);
    auto rows = std::make_unique_for_overwrite<uint8_t[]>(rowsSize);
    const uint8_t* pixels = image.data();
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = pixels + size_t(y) * image.stride();
        uint8_t* d = rows.get() + size_t(y) * (rowBytes + 1);
        d[0] = 1;
        std::memcpy(d + 1, s, bpp);
        for (size_t x = bpp; x < rowBytes; ++x) d[1 + x] = uint8_t(s[x] - s[x - bpp]);
    }
    uLongf packedSize = compressBound(uLong(rowsSize));
    auto packed = std::make_unique_for_overwrite<uint8_t[]>(packedSize);
    if (compress2(packed.get(), &packedSize, rows.get(), uLong(rowsSize), Z_BEST_SPEED) != Z_OK) return out;
    rows.reset();

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.reserve(packedSize + 64);
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = uint8_t(uint32_t(w) >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(uint32_t(h) >> (24 - 8 * i));
    }
    ihdr[8] = 8;                          // bits per sample
    ihdr[9] = image.hasAlpha() ? 6 : 2;   // RGBA or RGB
    putChunk(out, "IHDR", ihdr, sizeof ihdr);
    putChunk(out, "IDAT", packed.get(), packedSize);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

bool ImageCodec::writePNG(const Image& image, const std::string& path) {
    auto bytes = encodePNG(image);
    if (bytes.empty()) return false;
    return Files::writeAtomic(path,
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace rt
