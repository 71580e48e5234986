/*
 * Keeps a small text dictionary as a property-list XML file, with a writer and a reader for just
 * that form. writeToFile escapes keys and values and writes through a temporary file renamed over
 * the old one. readFromFile takes the first dict element and reads key/string pairs in order,
 * refusing the whole file on any malformed part. The alarm device helpers store and read the
 * serial under the key "0".
 */
#include "cloud/AlarmPushListArchive.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <fstream>
#include <sstream>

namespace {

constexpr size_t kMaxFile = 1 << 20;

// Only &, < and > are escaped, which is enough for text between tags since no attribute values are
// written.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Accepts five named entities. An & without a closing ';', or any other entity, numeric ones
// included, fails the whole read.
std::optional<std::string> unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t end = s.find(';', i);
        if (end == std::string::npos) return std::nullopt;
        std::string entity = s.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else return std::nullopt;
        i = end;
    }
    return out;
}

// The text between <tag> and </tag> starting the search at `pos`; moves pos past it.
std::optional<std::string> element(const std::string& text, const std::string& tag, size_t& pos) {
    size_t open = text.find("<" + tag + ">", pos);
    if (open == std::string::npos) return std::nullopt;
    // Skips "<tag>", which is the tag's length plus 2; for "key" the content starts 5 characters
    // after the opening.
    size_t start = open + tag.size() + 2;
    size_t close = text.find("</" + tag + ">", start);
    if (close == std::string::npos) return std::nullopt;
    // Moves past "</tag>", the tag's length plus 3, so the next search starts after this element.
    pos = close + tag.size() + 3;
    return text.substr(start, close - start);
}

} // namespace

std::string AlarmPushListArchive::filePath() { return rt::Paths::documents() + "/" + kFileName; }

bool AlarmPushListArchive::writeToFile(const std::map<std::string, std::string>& dictionary) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : dictionary)
        out << "\t<key>" << escape(key) << "</key>\n\t<string>" << escape(value) << "</string>\n";
    out << "</dict>\n</plist>\n";
    std::string path = filePath();
    std::string tmp = path + ".tmp";
    {
        // Writing to a .tmp beside the file and then renaming keeps the old file whole if writing
        // fails midway.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << out.str();
        if (!f.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::optional<std::map<std::string, std::string>> AlarmPushListArchive::readFromFile() {
    std::ifstream f(filePath(), std::ios::binary);
    if (!f) return std::nullopt;
    std::string text;
    // Reads one byte more than the limit. A file of 1048577 bytes comes back that long and is
    // refused; one of 1048576 is kept.
    text.resize(kMaxFile + 1);
    f.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(f.gcount()));
    if (text.size() > kMaxFile) return std::nullopt;
    size_t pos = 0;
    auto dict = element(text, "dict", pos);
    if (!dict) return std::nullopt;
    std::map<std::string, std::string> result;
    size_t at = 0;
    while (true) {
        size_t before = at;
        auto key = element(*dict, "key", at);
        if (!key) break;
        auto value = element(*dict, "string", at);
        // A key with no string after it refuses the whole file.
        if (!value) return std::nullopt;
        auto k = unescape(*key), v = unescape(*value);
        if (!k || !v) return std::nullopt;
        // A duplicated key keeps its last value.
        result[*k] = *v;
        // Ends the loop if a search ever failed to advance.
        if (at <= before) break;
    }
    return result;
}

// Replaces the whole file with a one-entry dictionary.
bool AlarmPushListArchive::alarmDeviceToFile(const std::string& serial) { return writeToFile({{"0", serial}}); }

std::optional<std::string> AlarmPushListArchive::readAlarmDeviceSNFromFile() {
    auto dict = readFromFile();
    if (!dict) return std::nullopt;
    auto it = dict->find("0");
    if (it == dict->end()) return std::nullopt;
    return it->second;
}
