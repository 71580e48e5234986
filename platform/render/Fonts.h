// Fonts by family name, size in points and weight, on SDL2_ttf. Liberation Sans stands in for
// "Helvetica" and the system font; "Helvetica-Bold" (or bold = true) takes its bold face.
// Main thread only (the TrueType library is not thread-safe).
#pragma once

#include "platform/render/Geometry.h"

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

    // Sizes in points, measured at the reference scale of 2 pixels a point so that layout does not
    // depend on the scale of the window that shows it.
    static Size measure(const std::string& text, const FontSpec& spec);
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
