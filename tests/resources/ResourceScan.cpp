/*
 * Finds resource names in source text and layout JSON for the resource-name checks. stripComments
 * blanks comments and raw-string bodies first, keeping line breaks, and scanText runs each
 * Pattern's regex only where its plain anchor occurs. scanTree feeds scanText every source file
 * under a folder in sorted path order. imagesOfLayouts walks each layout JSON for image
 * properties. Each Use carries a "file:line" or "layouts/FILE.json" location for the failure
 * message.
 */
#include "ResourceScan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace resscan {

// Gives the words printed in front of a missing name; any value outside the four kinds prints "?".
const char* kindName(Kind k) {
    switch (k) {
    case Kind::String: return "string key";
    case Kind::Image: return "image";
    case Kind::Layout: return "layout";
    case Kind::BundleFile: return "bundle file";
    }
    return "?";
}

// Only non-newline characters are overwritten, so offsets and line counts in the result match the
// input.
std::string stripComments(const std::string& s) {
    std::string out = s;
    size_t i = 0;
    const size_t n = s.size();
    auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < n) {
        const char c = s[i];
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            size_t end = s.find('\n', i);
            if (end == std::string::npos) end = n;
            blank(i, end);
            i = end;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == 'R' && i + 1 < n && s[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
            // Raw string: R"delim( ... )delim"
            size_t open = s.find('(', i + 2);
            // A raw literal with no opening parenthesis ends the scan, and the rest of the text
            // stays as it is.
            if (open == std::string::npos) return out;
            // For R"x(...)x" the terminator is )x" followed by a quote, so a bare ) or " inside
            // the body does not end it.
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t end = s.find(close, open + 1);
            if (end == std::string::npos) end = n;
            blank(open + 1, end);  // test data and JSON, not lookups
            i = end == n ? n : end + close.size();
        } else if (c == '"' || c == '\'') {
            size_t k = i + 1;
            while (k < n && s[k] != c && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

std::vector<Use> scanText(const std::vector<Pattern>& patterns, const std::string& source,
                          const std::string& fileName) {
    const std::string text = stripComments(source);
    std::vector<Use> uses;
    for (const Pattern& p : patterns) {
        const std::string anchor = p.anchor;
        // Searching again from pos + 1 finds every occurrence, including ones that overlap.
        for (size_t pos = text.find(anchor); pos != std::string::npos; pos = text.find(anchor, pos + 1)) {
            // A lookup fits on a few lines; the window keeps the regular expression cheap.
            const auto from = text.begin() + std::ptrdiff_t(pos);
            const auto to = text.begin() + std::ptrdiff_t(std::min(text.size(), pos + 512));
            auto flags = std::regex_constants::match_continuous;
            // With the previous character available, a leading \b compares against it. The anchor
            // ViewController inside TableViewController therefore fails \bViewController, since
            // 'e' precedes it.
            if (pos > 0) flags |= std::regex_constants::match_prev_avail;
            std::smatch m;
            if (!std::regex_search(from, to, m, p.re, flags)) continue;
            Use u;
            u.kind = p.kind;
            u.name = m[1].str();
            // pathForResource("alarm", "wav") gives "alarm.wav", while an empty second literal
            // keeps "notes.txt" alone.
            if (p.kind == Kind::BundleFile && m.size() > 2 && m[2].length() > 0) u.name += "." + m[2].str();
            // The line is 1 plus the line breaks before the match, which is why stripComments
            // keeps them.
            const auto line = 1 + std::count(text.begin(), from, '\n');
            u.where = fileName + ":" + std::to_string(line);
            uses.push_back(std::move(u));
        }
    }
    return uses;
}

namespace {
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

std::vector<Use> scanTree(const std::vector<Pattern>& patterns, const std::string& dir,
                          const std::string& shownPrefix) {
    std::vector<Use> uses;
    std::error_code ec;
    // A missing folder yields no uses and no error. An iteration error stops the walk with
    // whatever was collected.
    if (!fs::is_directory(dir, ec)) return uses;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto ext = it->path().extension();
        if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".hpp")) files.push_back(it->path());
    }
    // Sorting fixes the order of reported uses, whatever order the file system lists entries in.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto found = scanText(patterns, readAll(f), shownPrefix + "/" + fs::relative(f, dir).string());
        uses.insert(uses.end(), found.begin(), found.end());
    }
    return uses;
}

namespace {
void collectImages(const nlohmann::json& j, const std::vector<std::string>& props, const std::string& where,
                   std::vector<Use>& out) {
    if (j.is_array()) {
        for (const auto& e : j) collectImages(e, props, where, out);
        return;
    }
    // Scalars hold no properties. A string under another key, such as "text":"image", adds
    // nothing.
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // A matching key is not descended into, so only its string value or its object's string
        // values count. Empty names such as "disabled":"" are dropped.
        if (std::find(props.begin(), props.end(), it.key()) != props.end()) {
            // One name, or one per control state.
            if (it->is_string()) {
                if (!it->get<std::string>().empty()) out.push_back({Kind::Image, it->get<std::string>(), where});
            } else if (it->is_object()) {
                for (const auto& v : *it)
                    if (v.is_string() && !v.get<std::string>().empty())
                        out.push_back({Kind::Image, v.get<std::string>(), where});
            }
        } else {
            collectImages(*it, props, where, out);
        }
    }
}
}  // namespace

std::vector<Use> imagesOfLayouts(const std::vector<std::string>& imageProperties, const std::string& layoutsDir,
                                 std::vector<std::string>& errors) {
    std::vector<Use> uses;
    std::error_code ec;
    std::vector<fs::path> files;
    // Only the folder's own .json files are read, not sub-folders, and a missing folder adds no
    // error.
    for (auto it = fs::directory_iterator(layoutsDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string where = "layouts/" + f.filename().string();
        // Parsing without exceptions returns a discarded value on bad input. The file is then
        // reported and skipped while the rest are still read.
        auto doc = nlohmann::json::parse(readAll(f), nullptr, false);
        if (doc.is_discarded()) {
            errors.push_back(where + ": not valid JSON");
            continue;
        }
        collectImages(doc, imageProperties, where, uses);
    }
    return uses;
}

}  // namespace resscan
