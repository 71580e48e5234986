// Build-time tool: rewrites PNG files in place with every row unfiltered (filter type None) and the
// best compression: the same pixels and chunks the program uses, which it then reads without
// undoing a filter on every row (most of the CPU its start spent reading pictures). Interlaced files
// are left as they are. Usage: plain_png FILE...
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Picture holds what readPicture keeps for writePicture: the header fields, one block of pixels
// with a row pointer per line into it, and the PLTE, tRNS and bKGD contents when the file has
// them. No other chunk is copied.
struct Picture {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    std::vector<uint8_t> pixels;
    // Each entry points into pixels, so pixels must not be resized once rows is filled.
    std::vector<png_bytep> rows;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;
    bool hasTransparent = false, hasBackground = false;
    png_color_16 transparent{}, background{};
};

// Reads `path` whole; false on any error (libpng's errors jump back to the setjmp, so everything
// that owns memory lives in `p`).
bool readPicture(const char* path, Picture* p) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns 0 when first called; a later libpng error jumps back here with a nonzero
    // value, so both a failed create and a failed read end in this cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_get_IHDR(png, info, &p->width, &p->height, &p->depth, &p->colour, &p->interlace, nullptr, nullptr);
    // An interlaced image is read only as far as its header. main sees the interlace field and
    // skips the file, so no pixel buffer is made for it.
    if (p->interlace == PNG_INTERLACE_NONE) {
        // For example, 8-bit RGBA at width 100 gives 400 row bytes, and a height of 50 then makes
        // a 20000-byte buffer.
        const size_t rowBytes = png_get_rowbytes(png, info);
        p->pixels.resize(rowBytes * p->height);
        p->rows.resize(p->height);
        // Row y starts y × rowBytes into the one buffer, and png_read_image fills the rows through
        // these pointers.
        for (png_uint_32 y = 0; y < p->height; ++y) p->rows[y] = p->pixels.data() + y * rowBytes;
        png_read_image(png, p->rows.data());
        png_colorp plte = nullptr;
        int entries = 0;
        if (png_get_PLTE(png, info, &plte, &entries)) p->palette.assign(plte, plte + entries);
        png_bytep alpha = nullptr;
        int alphas = 0;
        png_color_16p colour = nullptr;
        if (png_get_tRNS(png, info, &alpha, &alphas, &colour)) {
            if (alpha && alphas > 0) p->paletteAlpha.assign(alpha, alpha + alphas);
            // A single transparent colour is kept only for grey and RGB images; a palette image
            // keeps its transparency as the per-entry alphas above.
            if (colour && p->colour != PNG_COLOR_TYPE_PALETTE) p->hasTransparent = true, p->transparent = *colour;
        }
        png_color_16p bkgd = nullptr;
        if (png_get_bKGD(png, info, &bkgd) && bkgd) p->hasBackground = true, p->background = *bkgd;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

bool writePicture(const char* path, Picture& p) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // Allowing only filter None leaves every written row unfiltered.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    // The image is always written as not interlaced, which matches the input, because main writes
    // only pictures that were read without interlacing.
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
    if (!p.paletteAlpha.empty()) png_set_tRNS(png, info, p.paletteAlpha.data(), int(p.paletteAlpha.size()), nullptr);
    if (p.hasTransparent) png_set_tRNS(png, info, nullptr, 0, &p.transparent);
    if (p.hasBackground) png_set_bKGD(png, info, &p.background);
    png_write_info(png, info);
    png_write_image(png, p.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The result of fclose is checked because buffered bytes can fail to reach the file only when
    // it is closed.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        Picture p;
        if (!readPicture(argv[i], &p)) {
            std::fprintf(stderr, "plain_png: cannot read %s\n", argv[i]);
            return 1;
        }
        if (p.interlace != PNG_INTERLACE_NONE) continue;
        const std::string tmp = std::string(argv[i]) + ".tmp";
        // The temporary file is renamed over the original only after a complete write, so a
        // failure never damages the input. The run stops at the first failure: files before it are
        // already rewritten and files after it are untouched.
        if (!writePicture(tmp.c_str(), p) || std::rename(tmp.c_str(), argv[i]) != 0) {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "plain_png: cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
