#include "platform/runtime/StringTable.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace rt {

namespace {

// Reads one JSON object of texts: the whole of it is checked as JSON is (strings as UTF-8, no
// control characters in them, escapes decoded, nothing after the object), a value that is not a
// string is skipped and told. Made for the tables' flat objects: a general JSON parser builds a
// tree of the whole file first, which took most of a start's time spent on the tables.
class TextObjectReader {
public:
    explicit TextObjectReader(std::string_view text) : m_s(text) {}

    // The object's members in the order they come, nullopt for a value that is not a string;
    // false when the text is not one JSON object.
    bool read(std::vector<std::pair<std::string, std::optional<std::string>>>& members) {
        if (m_s.substr(0, 3) == "\xEF\xBB\xBF") m_i = 3; // a byte order mark
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                std::string key;
                if (!string(&key)) return false;
                skipSpace();
                if (!take(':')) return false;
                skipSpace();
                if (peek() == '"') {
                    std::string value;
                    if (!string(&value)) return false;
                    members.emplace_back(std::move(key), std::move(value));
                } else {
                    if (!skipValue()) return false;
                    members.emplace_back(std::move(key), std::nullopt);
                }
                skipSpace();
                if (take('}')) break;
                if (!take(',')) return false;
                skipSpace();
            }
        }
        skipSpace();
        return m_i == m_s.size();
    }

private:
    int peek() const { return m_i < m_s.size() ? static_cast<unsigned char>(m_s[m_i]) : -1; }
    bool take(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++m_i;
        return true;
    }
    void skipSpace() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t')) ++m_i;
    }

    static int hexDigit(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // The four hex digits after "\u"; -1 when they aren't.
    long hex4() {
        if (m_s.size() - m_i < 4) return -1;
        long v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(static_cast<unsigned char>(m_s[m_i + size_t(k)]));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        m_i += 4;
        return v;
    }
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    // The length of the well-formed UTF-8 sequence (of two bytes or more) at m_i; 0 when it isn't
    // one (overlong forms, surrogates and code points past U+10FFFF are not).
    size_t utf8Sequence() const {
        auto at = [&](size_t k) { return m_i + k < m_s.size() ? static_cast<unsigned char>(m_s[m_i + k]) : 0u; };
        auto tail = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
        const unsigned c = at(0);
        if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
        if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1) && tail(2) ? 3 : 0;
        if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
        if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
        if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
        return 0;
    }

    // A string at m_i, decoded into `out` (when given).
    bool string(std::string* out) {
        if (!take('"')) return false;
        for (;;) {
            // The plain run up to the next quote, backslash, control or non-ASCII byte at once.
            const size_t start = m_i;
            while (m_i < m_s.size()) {
                const auto c = static_cast<unsigned char>(m_s[m_i]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++m_i;
            }
            if (out) out->append(m_s.data() + start, m_i - start);
            const int c = peek();
            if (c < 0x20) return false; // the end of the text, or a control character
            if (c == '"') {
                ++m_i;
                return true;
            }
            if (c >= 0x80) {
                const size_t n = utf8Sequence();
                if (n == 0) return false;
                if (out) out->append(m_s.data() + m_i, n);
                m_i += n;
                continue;
            }
            ++m_i; // the backslash
            const int e = peek();
            ++m_i;
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                long cp = hex4();
                if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate: a low one must follow.
                    if (!take('\\') || !take('u')) return false;
                    const long low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) appendUtf8(*out, uint32_t(cp));
                continue;
            }
            default:
                return false;
            }
            if (out) out->push_back(plain);
        }
    }

    bool digits() {
        const size_t start = m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
        return m_i > start;
    }
    bool number() {
        take('-');
        if (take('0')) {
            if (peek() >= '0' && peek() <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool word(std::string_view w) {
        if (m_s.substr(m_i, w.size()) != w) return false;
        m_i += w.size();
        return true;
    }
    // Any value at m_i, checked and passed over; nested arrays and objects without recursion.
    bool skipValue() {
        std::vector<char> open; // the closing brackets awaited, innermost last
        for (;;) {
            // A value.
            skipSpace();
            const int c = peek();
            bool opened = false;
            if (c == '"') {
                if (!string(nullptr)) return false;
            } else if (c == '{' || c == '[') {
                ++m_i;
                open.push_back(c == '{' ? '}' : ']');
                skipSpace();
                if (take(open.back())) open.pop_back();
                else opened = true;
            } else if (c == 't' ? !word("true") : c == 'f' ? !word("false") : c == 'n' ? !word("null") : !number()) {
                return false;
            }
            if (opened && open.back() == '}') {
                // The first member's key.
                if (!string(nullptr)) return false;
                skipSpace();
                if (!take(':')) return false;
                continue;
            }
            if (opened) continue;
            // After a value: the next member or element, or the ends of containers.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
                if (take(open.back())) {
                    open.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                if (open.back() == '}') {
                    skipSpace();
                    if (!string(nullptr)) return false;
                    skipSpace();
                    if (!take(':')) return false;
                }
                break;
            }
        }
    }

    std::string_view m_s;
    size_t m_i = 0;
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
    std::vector<std::pair<std::string, std::optional<std::string>>> members;
    if (!TextObjectReader(jsonText).read(members)) return false;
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
