/*
 * Converts JSON values from layout resources into the toolkit's value types. Each converter
 * returns nothing when the value's shape or range does not fit, so the caller can skip it. Numeric
 * arrays pass through finiteNumbers first, and named values are matched as exact, case-sensitive
 * strings.
 */
#include "platform/ui/LayoutValues.h"

#include "platform/runtime/StringTable.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ui::layout {

namespace {
// Needs exactly n elements, each a finite number; a 3-element array fails the check for 4, which
// lets toColor try both lengths in turn.
bool finiteNumbers(const nlohmann::json& v, size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (auto& e : v)
        if (!e.is_number() || !std::isfinite(e.get<double>())) return false;
    return true;
}

// Value 0–15 of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// x and y may be any finite value, including negative ones, but width and height must each lie in
// 0..1e6 or the rectangle is rejected.
std::optional<Rect> toRect(const nlohmann::json& v) {
    if (!finiteNumbers(v, 4)) return std::nullopt;
    double w = v[2].get<double>(), h = v[3].get<double>();
    if (w < 0 || h < 0 || w > 1e6 || h > 1e6) return std::nullopt;
    return Rect(v[0].get<double>(), v[1].get<double>(), w, h);
}

std::optional<Point> toPoint(const nlohmann::json& v) {
    if (!finiteNumbers(v, 2)) return std::nullopt;
    return Point(v[0].get<double>(), v[1].get<double>());
}

// Both dimensions must be non-negative; a point has no such limit.
std::optional<Size> toSize(const nlohmann::json& v) {
    if (!finiteNumbers(v, 2) || v[0].get<double>() < 0 || v[1].get<double>() < 0) return std::nullopt;
    return Size(v[0].get<double>(), v[1].get<double>());
}

std::optional<Color> toColor(const nlohmann::json& v) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (s == "clear") return Color::clear();
        if (s == "black") return Color::black();
        if (s == "white") return Color::white();
        if (s == "red") return Color::red();
        if (s == "green") return Color::green();
        if (s == "blue") return Color::blue();
        if (s == "gray") return Color::gray();
        if (s == "darkGray") return Color::darkGray();
        if (s == "lightGray") return Color::lightGray();
        // Only "#RRGGBB" or "#RRGGBBAA" pass; the loop reads one pair per channel, so i runs 0..2
        // for length 7 and 0..3 for length 9, and without an alpha pair b[3] stays 255. Example:
        // "#FF800080" gives 255, 128, 0 and alpha 128/255 ≈ 0.5.
        if (s.size() != 7 && s.size() != 9) return std::nullopt;
        if (s[0] != '#') return std::nullopt;
        int b[4] = {0, 0, 0, 255};
        for (size_t i = 0; i * 2 + 1 < s.size(); ++i) {
            int hi = hexDigit(s[1 + 2 * i]), lo = hexDigit(s[2 + 2 * i]);
            if (hi < 0 || lo < 0) return std::nullopt;
            b[i] = hi * 16 + lo;
        }
        return Color::fromRGB255(b[0], b[1], b[2], b[3] / 255.0);
    }
    // Array components go straight to Color; three numbers give an opaque colour, four supply the
    // alpha.
    if (finiteNumbers(v, 3)) return Color(v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), 1);
    if (finiteNumbers(v, 4))
        return Color(v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>());
    return std::nullopt;
}

// Every key is optional and a missing one keeps Font's default, but a key of the wrong type, or a
// size not in (0, 512], rejects the whole font.
std::optional<Font> toFont(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    Font f;
    auto fam = v.find("family");
    if (fam != v.end()) {
        if (!fam->is_string()) return std::nullopt;
        f.family = fam->get<std::string>();
    }
    auto size = v.find("size");
    if (size != v.end()) {
        if (!size->is_number() || !(size->get<double>() > 0) || size->get<double>() > 512) return std::nullopt;
        f.size = size->get<double>();
    }
    auto bold = v.find("bold");
    if (bold != v.end()) {
        if (!bold->is_boolean()) return std::nullopt;
        f.bold = bold->get<bool>();
    }
    return f;
}

// Exact lowercase names only, so "Center" gives nothing.
std::optional<TextAlignment> toAlignment(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    if (s == "left") return TextAlignment::Left;
    if (s == "center") return TextAlignment::Center;
    if (s == "right") return TextAlignment::Right;
    return std::nullopt;
}

// Same exact matching as toAlignment; "center" and "left" here are content modes, not text
// alignments.
std::optional<ContentMode> toContentMode(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    if (s == "scaleToFill") return ContentMode::ScaleToFill;
    if (s == "aspectFit") return ContentMode::AspectFit;
    if (s == "aspectFill") return ContentMode::AspectFill;
    if (s == "center") return ContentMode::Center;
    if (s == "top") return ContentMode::Top;
    if (s == "bottom") return ContentMode::Bottom;
    if (s == "left") return ContentMode::Left;
    if (s == "right") return ContentMode::Right;
    return std::nullopt;
}

// Non-strings give nothing; a string is passed through rt::localizedString as a key.
std::optional<std::string> toText(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return rt::localizedString(v.get<std::string>());
}

}  // namespace ui::layout
