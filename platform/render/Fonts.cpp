#include "platform/render/Fonts.h"

#include <SDL2/SDL_ttf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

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

// A font file's bytes, mapped once and kept for the rest of the program (its faces are never
// closed before the end either). The TrueType library then reads glyphs from memory instead of
// seeking and reading the file for each one. Empty when the file can't be mapped.
std::string_view fontBytes(const std::string& file) {
    static std::map<std::string, std::string_view> mapped;
    if (auto it = mapped.find(file); it != mapped.end()) return it->second;
    std::string_view bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT_MAX) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) bytes = {static_cast<const char*>(p), size_t(st.st_size)};
    }
    if (fd >= 0) ::close(fd);
    // A file that failed is tried again next time (it may appear).
    if (!bytes.empty()) mapped.emplace(file, bytes);
    return bytes;
}

TTF_Font* openFont(const std::string& file, int px) {
    const std::string_view bytes = fontBytes(file);
    if (bytes.empty()) return nullptr;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    return rw ? TTF_OpenFontRW(rw, 1, px) : nullptr;
}

// Widths measured before, in pixels at the reference scale: a text's width depends only on its
// face's file, the pixel size and the text. The least recently used go first once the cache is
// full; long texts are measured each time.
class MeasureCache {
public:
    static constexpr size_t kEntries = 2048;
    static constexpr size_t kLongestText = 512;

    static std::string keyOf(const std::string& file, int px, const std::string& text) {
        std::string key = file;
        key.push_back('\0');
        key.append(std::to_string(px));
        key.push_back('\0');
        key.append(text);
        return key;
    }
    const int* find(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return &it->second->width;
    }
    void add(std::string key, int width) {
        if (m_index.size() >= kEntries) {
            m_index.erase(m_order.back().key);
            m_order.pop_back();
        }
        m_order.push_front({std::move(key), width});
        m_index.emplace(m_order.front().key, m_order.begin());
    }
    size_t size() const { return m_index.size(); }

private:
    struct Entry {
        std::string key;
        int width;
    };
    std::list<Entry> m_order; // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

MeasureCache& measureCache() {
    static MeasureCache c;
    return c;
}

size_t g_textsMeasured = 0;

// The face's size in pixels for `spec` at `pixelScale` pixels a point.
int pixelsFor(const FontSpec& spec, double pixelScale) {
    double pts = spec.size > 1 ? std::min(spec.size, 512.0) : 1.0;  // NaN gives 1
    return std::max(1, int(std::lround(pts * pixelScale)));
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
    const int px = pixelsFor(spec, pixelScale);
    // Keyed apart from the main faces: the style is part of the key.
    auto key = std::make_tuple(file + (spec.isBold() ? "#bold" : "#regular"), px);
    auto& c = cache();
    auto it = c.fonts.find(key);
    if (it != c.fonts.end()) return it->second;
    TTF_Font* font = openFont(file, px);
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
    const int px = pixelsFor(spec, pixelScale);
    std::string file = fileFor(spec);
    auto key = std::make_tuple(file, px);
    auto& c = cache();
    auto it = c.fonts.find(key);
    if (it != c.fonts.end()) return it->second;
    TTF_Font* font = openFont(file, px);
    if (font) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
    c.fonts.emplace(key, font);
    return font;
}

Size Fonts::measure(const std::string& text, const FontSpec& spec) {
    TTF_Font* f = get(spec, kReferenceScale);
    if (!f) return {};
    double h = TTF_FontLineSkip(f) / kReferenceScale;
    if (text.empty()) return {0, h};
    // The fallback face for other characters follows from the main face's file (its style is in
    // the name) and the size, so these three name the result.
    std::string key;
    const bool cached = text.size() <= MeasureCache::kLongestText;
    if (cached) {
        key = MeasureCache::keyOf(fileFor(spec), pixelsFor(spec, kReferenceScale), text);
        if (const int* w = measureCache().find(key)) return {*w / kReferenceScale, h};
    }
    int total = 0;
    ++g_textsMeasured;
    for (const Run& r : runs(text, spec, kReferenceScale)) {
        int w = 0, hh = 0;
        if (!r.font || TTF_SizeUTF8(r.font, r.text.c_str(), &w, &hh) != 0) return {0, h};
        total += w;
    }
    if (cached) measureCache().add(std::move(key), total);
    return {total / kReferenceScale, h};
}

size_t Fonts::textsMeasured() { return g_textsMeasured; }

size_t Fonts::measurementsKept() { return measureCache().size(); }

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
