#include "platform/render/Fonts.h"

#include <SDL2/SDL_ttf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

namespace gfx {

namespace {

bool ensureTTF() {
    static bool ok = TTF_WasInit() || TTF_Init() == 0;
    return ok;
}

std::string lower(std::string s) {
    for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

struct Cache {
    std::map<std::tuple<std::string, int>, TTF_Font*> fonts;
    ~Cache() {
        // Fonts are closed only while the library is still up (a test may have quit it).
        if (TTF_WasInit())
            for (auto& [k, f] : fonts)
                if (f) TTF_CloseFont(f);
    }
};

Cache& cache() {
    static Cache c;
    return c;
}

// UTF-8 helpers: the byte length of the code point starting at s[i].
size_t utf8Len(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return std::min(n, s.size() - i);
}

}  // namespace

bool FontSpec::isBold() const {
    return bold || lower(family).find("bold") != std::string::npos;
}

bool FontSpec::isItalic() const {
    std::string f = lower(family);
    return italic || f.find("oblique") != std::string::npos || f.find("italic") != std::string::npos;
}

std::string Fonts::fontDir() {
    if (const char* d = std::getenv("KRY_FONT_DIR"); d && *d) return d;
    return "/usr/share/fonts/truetype/liberation2";
}

std::string Fonts::fileFor(const FontSpec& spec) {
    std::string f = lower(spec.family);
    std::string base = "LiberationSans";
    if (f.rfind("courier", 0) == 0 || f.find("mono") != std::string::npos) base = "LiberationMono";
    else if (f.rfind("times", 0) == 0 || f.find("serif") != std::string::npos) base = "LiberationSerif";
    bool b = spec.isBold(), i = spec.isItalic();
    std::string style = b && i ? "BoldItalic" : b ? "Bold" : i ? "Italic" : "Regular";
    return fontDir() + "/" + base + "-" + style + ".ttf";
}

std::string Fonts::fallbackFile() {
    if (const char* f = std::getenv("KRY_FALLBACK_FONT"); f && *f) return f;
    for (const char* f : {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                          "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
        if (FILE* probe = std::fopen(f, "rb")) {
            std::fclose(probe);
            return f;
        }
    }
    return {};
}

TTF_Font* Fonts::fallback(const FontSpec& spec, double pixelScale) {
    if (!ensureTTF() || !(pixelScale > 0) || pixelScale > 16) return nullptr;
    static const std::string file = fallbackFile();
    if (file.empty()) return nullptr;
    double pts = spec.size > 1 ? std::min(spec.size, 512.0) : 1.0;
    int px = std::max(1, int(std::lround(pts * pixelScale)));
    // Keyed apart from the main faces: the style is part of the key.
    auto key = std::make_tuple(file + (spec.isBold() ? "#bold" : "#regular"), px);
    auto& c = cache();
    auto it = c.fonts.find(key);
    if (it != c.fonts.end()) return it->second;
    TTF_Font* font = TTF_OpenFont(file.c_str(), px);
    if (font) {
        TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
        if (spec.isBold()) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    }
    c.fonts.emplace(key, font);
    return font;
}

std::vector<Fonts::Run> Fonts::runs(const std::string& text, const FontSpec& spec, double pixelScale) {
    TTF_Font* main = get(spec, pixelScale);
    std::vector<Run> out;
    bool ascii = true;
    for (unsigned char ch : text)
        if (ch >= 0x80) ascii = false;
    TTF_Font* other = ascii ? nullptr : fallback(spec, pixelScale);
    if (!other || !main) {
        out.push_back({text, main});
        return out;
    }
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8Len(text, i);
        // The code point at i.
        uint32_t cp = static_cast<unsigned char>(text[i]);
        if (n > 1) {
            cp &= 0xFFu >> (n + 1);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        TTF_Font* f = (cp < 0x80 || TTF_GlyphIsProvided32(main, cp) || !TTF_GlyphIsProvided32(other, cp)) ? main : other;
        if (out.empty() || out.back().font != f) out.push_back({std::string(), f});
        out.back().text.append(text, i, n);
        i += n;
    }
    return out;
}

TTF_Font* Fonts::get(const FontSpec& spec, double pixelScale) {
    if (!ensureTTF() || !(pixelScale > 0) || pixelScale > 16) return nullptr;
    double pts = spec.size > 1 ? std::min(spec.size, 512.0) : 1.0;  // NaN gives 1
    int px = std::max(1, int(std::lround(pts * pixelScale)));
    std::string file = fileFor(spec);
    auto key = std::make_tuple(file, px);
    auto& c = cache();
    auto it = c.fonts.find(key);
    if (it != c.fonts.end()) return it->second;
    TTF_Font* font = TTF_OpenFont(file.c_str(), px);
    if (font) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
    c.fonts.emplace(key, font);
    return font;
}

Size Fonts::measure(const std::string& text, const FontSpec& spec) {
    TTF_Font* f = get(spec, kReferenceScale);
    if (!f) return {};
    double h = TTF_FontLineSkip(f) / kReferenceScale;
    if (text.empty()) return {0, h};
    int total = 0;
    for (const Run& r : runs(text, spec, kReferenceScale)) {
        int w = 0, hh = 0;
        if (!r.font || TTF_SizeUTF8(r.font, r.text.c_str(), &w, &hh) != 0) return {0, h};
        total += w;
    }
    return {total / kReferenceScale, h};
}

double Fonts::lineHeight(const FontSpec& spec) {
    TTF_Font* f = get(spec, kReferenceScale);
    return f ? TTF_FontLineSkip(f) / kReferenceScale : spec.size * 1.15;
}

double Fonts::ascent(const FontSpec& spec) {
    TTF_Font* f = get(spec, kReferenceScale);
    return f ? TTF_FontAscent(f) / kReferenceScale : spec.size;
}

namespace {
std::string cutWithEllipsis(const std::string& text, const FontSpec& spec, double width);
}

std::string Fonts::truncateTail(const std::string& text, const FontSpec& spec, double width) {
    if (measure(text, spec).width <= width + 1e-6) return text;
    return cutWithEllipsis(text, spec, width);
}

namespace {
std::string cutWithEllipsis(const std::string& text, const FontSpec& spec, double width) {
    auto measure = [&](const std::string& t) { return Fonts::measure(t, spec); };
    // Drop whole code points from the end until the text and the ellipsis fit.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); i += utf8Len(text, i)) starts.push_back(i);
    size_t lo = 0, hi = starts.size();
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        std::string cand = text.substr(0, mid < starts.size() ? starts[mid] : text.size()) + "...";
        if (measure(cand).width <= width + 1e-6) lo = mid;
        else hi = mid - 1;
    }
    return text.substr(0, lo < starts.size() ? starts[lo] : text.size()) + "...";
}
}  // namespace

std::vector<std::string> Fonts::wrap(const std::string& text, const FontSpec& spec, double width, int maxLines) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Greedy word wrap of one paragraph.
        std::string line;
        size_t i = 0;
        bool any = false;
        while (i < para.size()) {
            size_t sp = para.find(' ', i);
            std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i + 1);
            std::string cand = line + word;
            std::string trimmed = cand;
            while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
            if (line.empty() || measure(trimmed, spec).width <= width + 1e-6) {
                if (line.empty() && measure(trimmed, spec).width > width + 1e-6) {
                    // A word longer than the line: break it between code points.
                    std::string part;
                    for (size_t k = 0; k < word.size(); k += utf8Len(word, k)) {
                        std::string next = part + word.substr(k, utf8Len(word, k));
                        if (!part.empty() && measure(next, spec).width > width + 1e-6) {
                            lines.push_back(part);
                            part = word.substr(k, utf8Len(word, k));
                        } else {
                            part = next;
                        }
                    }
                    line = part;
                } else {
                    line = cand;
                }
            } else {
                while (!line.empty() && line.back() == ' ') line.pop_back();
                lines.push_back(line);
                // The word again, at the start of the next line: broken there when it is longer.
                line.clear();
                continue;
            }
            any = true;
            i = sp == std::string::npos ? para.size() : sp + 1;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (any || !para.empty() || nl != std::string::npos || lines.empty()) lines.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (maxLines > 0 && int(lines.size()) > maxLines) {
        std::string last = lines[size_t(maxLines - 1)];
        lines.resize(size_t(maxLines));
        lines.back() = cutWithEllipsis(last, spec, width);
    }
    return lines;
}

}  // namespace gfx
