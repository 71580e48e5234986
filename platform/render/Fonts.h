// Fonts by family name, size in points and weight, on SDL2_ttf. Liberation Sans stands in for
// "Helvetica" and the system font; "Helvetica-Bold" (or bold = true) takes its bold face.
// Characters the face lacks (Chinese, Japanese, Korean) come from a fallback font, a CJK face of
// the system (WenQuanYi Micro Hei, else Noto Sans CJK; $KRY_FALLBACK_FONT overrides): a text is
// measured and drawn as runs, each in the face that has its characters.
// Faces are read from their files mapped into memory. Main thread only (the TrueType library is not
// thread-safe).
#pragma once

#include "platform/render/Geometry.h"

#include <cstddef>
#include <string>
#include <vector>

typedef struct _TTF_Font TTF_Font;

namespace gfx {

struct FontSpec {
    std::string family = "Helvetica";  // "Helvetica", "Helvetica-Bold", "Courier", "Times", "system"...
    double size = 17;                  // points
    bool bold = false;
    bool italic = false;

    bool operator==(const FontSpec&) const = default;
    bool isBold() const;
    bool isItalic() const;
};

class Fonts {
public:
    // The TrueType font of `spec` at `pixelScale` pixels a point; nullptr when no face loads.
    static TTF_Font* get(const FontSpec& spec, double pixelScale);
    // The file that `spec` uses (for tests and diagnostics).
    static std::string fileFor(const FontSpec& spec);
    // Where the faces are looked for: $KRY_FONT_DIR, else the Liberation folder of the system.
    static std::string fontDir();
    // The fallback face's file; "" when the system has none.
    static std::string fallbackFile();
    // The fallback face for `spec` at `pixelScale` (bold synthesised); nullptr without one.
    static TTF_Font* fallback(const FontSpec& spec, double pixelScale);

    // `text` cut into runs, each with the face that draws it (the main face, or the fallback for
    // characters the main face lacks and the fallback has).
    struct Run {
        std::string text;
        TTF_Font* font = nullptr;
    };
    static std::vector<Run> runs(const std::string& text, const FontSpec& spec, double pixelScale);

    // Sizes in points, measured at the reference scale of 2 pixels a point so that layout does not
    // depend on the scale of the window that shows it. Each text is shaped once per face and size:
    // the widths of the last couple of thousand texts (up to 512 bytes each) are kept.
    static Size measure(const std::string& text, const FontSpec& spec);
    // How many texts the TrueType library has measured so far, and how many widths are kept (for
    // tests and diagnostics).
    static size_t textsMeasured();
    static size_t measurementsKept();
    static double lineHeight(const FontSpec& spec);
    static double ascent(const FontSpec& spec);

    // Breaks `text` into lines no wider than `width` points (at word boundaries when possible; an
    // explicit "\n" always breaks). maxLines 0 means no limit; the last kept line is truncated with
    // "..." when text is left over.
    static std::vector<std::string> wrap(const std::string& text, const FontSpec& spec, double width,
                                         int maxLines);
    // `text` cut to fit `width` points, ending in "..." when cut.
    static std::string truncateTail(const std::string& text, const FontSpec& spec, double width);

    static constexpr double kReferenceScale = 2.0;
};

}  // namespace gfx
