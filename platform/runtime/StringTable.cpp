#include "platform/runtime/StringTable.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace rt {

namespace {

// The members of one JSON object of texts, in the order they come, nullopt for a value that is not
// a string, as the JSON parser's events give them: the parser checks the whole text (strings as
// UTF-8, escapes, nothing after the object) without building a tree of it, which took most of a
// start's time spent on the tables.
class TextObjectMembers : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, std::optional<std::string>>> members;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t& s) override { return value(std::move(s)); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return m_depth > 0 && open(); }
    bool end_object() override { return --m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& k) override {
        if (m_depth == 1) m_key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value at the object's own level is a member; deeper ones belong to a member's value. The
    // text's own value must be the object.
    bool value(std::optional<std::string> v) {
        if (m_depth == 0) return false;
        if (m_depth == 1) members.emplace_back(std::move(m_key), std::move(v));
        return true;
    }
    bool open() {
        if (m_depth == 1) members.emplace_back(std::move(m_key), std::nullopt);
        ++m_depth;
        return true;
    }
    int m_depth = 0;
    std::string m_key;
};

using Members = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The members of a table file in its usual shape, read straight from the text: one object of
// string values, the strings in UTF-8 with at most the short escapes (\" \\ \/ \b \f \n \r \t).
// Anything else (another value, a \u escape, a byte order mark, a fault of any kind) answers
// nothing, and the JSON parser above reads the text instead; so what a file gives, or why it is
// refused, is the parser's answer either way. The parser took some 120 instructions a byte, most
// of a start's time on the tables.
class PlainTextObject {
public:
    explicit PlainTextObject(const std::string& text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    std::optional<Members> read() {
        Members members;
        space();
        if (!take('{')) return std::nullopt;
        space();
        if (!take('}')) {
            for (;;) {
                std::string key, value;
                if (!string(key)) return std::nullopt;
                space();
                if (!take(':')) return std::nullopt;
                space();
                if (!string(value)) return std::nullopt;
                members.emplace_back(std::move(key), std::move(value));
                space();
                if (take('}')) break;
                if (!take(',')) return std::nullopt;
                space();
            }
        }
        space();
        if (m_p != m_end) return std::nullopt;
        return members;
    }

private:
    bool take(char c) {
        if (m_p == m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }
    void space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    static bool continuation(const char* p, const char* end, int n) {
        if (end - p < n) return false;
        for (int i = 0; i < n; ++i)
            if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return false;
        return true;
    }
    // The bytes of one well-formed UTF-8 character at m_p beyond ASCII; 0 when they are not one.
    int characterLength() const {
        const auto* u = reinterpret_cast<const unsigned char*>(m_p);
        const size_t left = size_t(m_end - m_p);
        const unsigned char c = u[0];
        if (c >= 0xC2 && c <= 0xDF) return continuation(m_p + 1, m_end, 1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3) return 0;
            if ((c == 0xE0 && u[1] < 0xA0) || (c == 0xED && u[1] > 0x9F)) return 0;
            return continuation(m_p + 1, m_end, 2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4) return 0;
            if ((c == 0xF0 && u[1] < 0x90) || (c == 0xF4 && u[1] > 0x8F)) return 0;
            return continuation(m_p + 1, m_end, 3) ? 4 : 0;
        }
        return 0;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        const char* run = m_p; // the bytes since the last escape, copied at once
        while (m_p != m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out.append(run, m_p);
                ++m_p;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                out.append(run, m_p);
                if (m_end - m_p < 2) return false;
                switch (m_p[1]) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                default: return false; // \u and anything else: the parser's to read
                }
                m_p += 2;
                run = m_p;
                continue;
            }
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            const int n = characterLength();
            if (n == 0) return false;
            m_p += n;
        }
        return false;
    }

    const char* m_p;
    const char* m_end;
};

} // namespace

StringTable& StringTable::main() {
    static StringTable* t = [] {
        auto* table = new StringTable;
        table->loadDirectory(Files::join(Paths::resources(), "strings"));
        return table;
    }();
    return *t;
}

bool StringTable::loadDirectory(const std::string& dir) {
    auto names = Files::list(dir);
    std::sort(names.begin(), names.end());
    bool ok = Files::isDirectory(dir);
    for (auto& n : names) {
        if (Files::extension(n) != "json") continue;
        std::string path = Files::join(dir, n);
        auto text = Files::readFile(path, 16u << 20);
        if (!text || !loadJson(*text, n)) {
            std::fprintf(stderr, "rt: string file %s could not be used\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

bool StringTable::loadJson(const std::string& jsonText, const std::string& origin) {
    Members members;
    if (auto plain = PlainTextObject(jsonText).read()) {
        members = std::move(*plain);
    } else {
        TextObjectMembers reader;
        if (!nlohmann::json::sax_parse(jsonText, &reader)) return false;
        members = std::move(reader.members);
    }
    // The keys in order, each with the last value the file gives it, as a JSON object holds them.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool ok = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t originIndex = m_origins.size();
    m_origins.push_back(origin);
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        auto& [k, v] = members[i];
        if (!v) {
            ok = false;
            continue;
        }
        auto [it, added] = m_texts.try_emplace(std::move(k));
        if (!added && it->second.text != *v)
            m_conflicts.push_back(it->first + " (" + m_origins[it->second.origin] + ", " + origin + ")");
        it->second.text = std::move(*v);
        it->second.origin = originIndex;
    }
    return ok;
}

std::string StringTable::text(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(key);
    return it == m_texts.end() ? key : it->second.text;
}

bool StringTable::contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.count(key) != 0;
}

std::string StringTable::format(const std::string& key, const std::vector<FormatArg>& args) const {
    return formatText(text(key), args);
}

size_t StringTable::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.size();
}

std::vector<std::string> StringTable::keys() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (auto& [k, v] : m_texts)
        out.push_back(k);
    return out;
}

std::vector<std::string> StringTable::conflicts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conflicts;
}

std::string localizedString(const std::string& key) {
    return StringTable::main().text(key);
}

} // namespace rt
