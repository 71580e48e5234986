// Pictures kept as their decoder's 4:2:0 planes, made into 32-bit pixels at the size they are drawn
// at, in one pass over the rows of the target.
//
// It makes the very pixels SDL's own path makes from the planes (see sdlScalePlanes): planes halved
// with a 2x2 box while they stay at least the target's size, converted with the coefficients of
// SDL's converter (BT.601, video or full range; each pixel's chroma the sample at half its place,
// colours clamped), then stretched at SDL_SoftStretchLinear's sample positions with its 7-bit
// weights. Only what the target needs is made, a row at a time: a source row is halved and
// converted once; then either each is resampled across once and each target row blends two such
// rows straight into the target, or, where the target has far fewer rows, each target row blends
// two converted rows down and resamples them across at once (the same sums, floored once).
// (Colours that SDL's converter wraps instead of clamping, far outside the RGB cube, the scaler
// clamps.)
//
// Main thread only (a scaler keeps its row buffers and tables between pictures).
#pragma once

#include "platform/media/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gfx {

class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // The row kernels: the best the processor runs (AVX-512 where it has the byte and word
    // permutes, else AVX2 where it has it), or one set of them by name (tests compare them; asking
    // for a set the processor lacks makes nothing).
    enum class Kernel { Best, Plain, Avx2, Avx512 };
    static bool hasAvx2();
    // AVX-512 F, BW, VL and VBMI, unless the environment has KRY_SCALER_NO_AVX512=1 (read once):
    // then the AVX2 kernels are the best, as on a processor without AVX-512.
    static bool hasAvx512();

    // Whether the scaler writes pixels of `sdlFormat`: the 32-bit formats with 8 bits a colour
    // (ARGB8888, RGB888, ABGR8888, BGR888, RGBA8888, BGRA8888). The fourth byte is 255.
    static bool takes(uint32_t sdlFormat);

    // The w x h picture of `planes` as outW x outH pixels of `sdlFormat`, in rows of `pitch`
    // bytes at `out` (4-byte aligned). False (and nothing written) for a format it does not take,
    // a size below 1 or above rt::Image::kMaxDimension, a missing plane, a stride shorter than its
    // plane's row, a pitch shorter than a row of pixels, or a kernel set asked for where it is
    // missing.
    // `target`: Streamed for pixels that are handed on rather than read again here (a window's
    // frame, which the display server reads): whole 64-byte lines of them are then written past
    // the caches where the kernels can (AVX-512), the same bytes.
    enum class Target { Cached, Streamed };
    bool scale(const rt::Image::Planes& planes, int w, int h, uint32_t sdlFormat, void* out, int pitch, int outW,
               int outH, Kernel kernel = Kernel::Best, Target target = Target::Cached);

private:
    // One plane and the halved copies of it the picture goes through, made a row at a time: a
    // level keeps its last two rows (row r in slot r & 1).
    struct Level {
        int w = 0, h = 0;
        bool halfX = false, halfY = false;
        size_t offset = 0; // of its two rows in m_levelRows
        int tag[2] = {-1, -1};
    };
    struct Plane {
        const uint8_t* base = nullptr;
        int stride = 0;
        Level levels[16];
        int count = 1; // levels, the plane itself the first
        int asked = -1; // the last row of the plane asked for ahead of its reading
    };
    struct Kernels;
    struct Tables;
    static const uint8_t* planeRow(Plane& p, int r);
    const uint8_t* levelRow(Plane& p, int level, int r, const Kernels& k);
    void convert(int r, uint8_t* const* rgb, const Kernels& k); // row r of the last level
    const uint16_t* colourRow(int r, const Kernels& k);
    const uint8_t* convertedRow(int r, const Kernels& k);
    void prepare(const rt::Image::Planes& planes, int w, int h, int outW, int outH);

    // Where each target column and row samples the last level, and the levels of the picture.
    std::unique_ptr<Tables> m_tables;
    Plane m_planes[3];
    std::vector<uint8_t> m_levelRows;
    // A row of the last level converted (red, green and blue rows, padded for the SIMD kernels),
    // and the last two resampled to the target's width (row r in slot r & 1).
    std::vector<uint8_t> m_colours;
    std::vector<uint16_t> m_resampled;
    int m_resampledTag[2] = {-1, -1};
    // Or, where the target has far fewer rows than the last level: the last two rows of it
    // converted (row r in slot r & 1, each its red, green and blue rows, padded for the SIMD
    // kernels), which each target row blends down and resamples across at once.
    bool m_blendFirst = false;
    std::vector<uint8_t> m_converted;
    int m_convertedTag[2] = {-1, -1};
    // The target row's two converted rows blended down, for the kernels that blend a whole row
    // before resampling it.
    std::vector<uint16_t> m_blended;
    int m_lastW = 0, m_outW = 0;
};

// The same picture made by SDL's own functions, as the canvas made it before the scaler: planes
// halved while they stay at least outW x outH, converted by SDL_ConvertPixels (BT.601, video or
// full range), then stretched by SDL_SoftStretchLinear unless already of that size. For formats
// the scaler does not take (any 32-bit one SDL converts to), and to compare the scaler with.
// Main thread only (shared staging buffers).
bool sdlScalePlanes(const rt::Image& image, uint32_t sdlFormat, void* out, int pitch, int outW, int outH);

} // namespace gfx
