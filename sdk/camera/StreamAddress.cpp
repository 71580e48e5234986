#include "sdk/camera/StreamAddress.h"

#include <cctype>

namespace camera {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Value of one hex digit in either case; -1 for any other character, which percentDecode takes as
// no escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" sequences decoded; a '%' that starts none stays as it is.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The '%' needs two characters after it: "%41" becomes "A", while "%4G" and a trailing
        // "%4" stay as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Printable ASCII that may stand in a path or query as it is: no blanks, no quotes, no angle
// brackets, no backslash and none of the characters URLs keep out ("^`{|}").
bool isPathChar(unsigned char c) {
    // Refuses space, every control byte and every non-ASCII byte, so a UTF-8 path is refused
    // rather than passed on; '#' is refused here as well.
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': case '#':
        return false;
    default:
        return true;
    }
}

// Labels of letters, digits, '-' and '_', each 1 to 63 characters, 253 in all at most; an empty
// label as in "a..b" or ".a" fails, as does a leading '-'. Dotted IPv4 addresses pass as names
// made of digits.
bool isHostName(std::string_view h) {
    if (h.empty() || h.size() > 253) return false;
    size_t label = 0;
    for (char ch : h) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
        if (++label > 63) return false;
    }
    return h.front() != '-';
}

// Only a shape check on the bracket contents: hex digits, ':' and '.', with at least one ':'.
// "::1" passes, "cam" fails on its 'm'.
bool isIPv6(std::string_view h) {
    if (h.size() < 2 || h.size() > 45) return false;
    for (char ch : h) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    }
    return h.find(':') != std::string_view::npos;
}

} // namespace

// Each byte outside letters, digits and "-._~" becomes "%XX" in upper-case hex, so "p@ss word"
// becomes "p%40ss%20word"; the reserve covers the worst case of three output bytes per input byte.
std::string percentEncode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<StreamAddress> parseStreamAddress(std::string_view typed) {
    while (!typed.empty() && isBlank(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && isBlank(typed.back())) typed.remove_suffix(1);
    // Trimming comes before the length check, so surrounding blanks don't count toward
    // kMaxAddressLength; any blank still left inside then rejects the whole address.
    if (typed.empty() || typed.size() > kMaxAddressLength) return std::nullopt;
    for (char ch : typed) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return std::nullopt; // blanks and control bytes inside
    }

    StreamAddress a;
    const size_t colon = typed.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(typed.substr(0, colon));
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "rtsps") a.tls = true;
    else if (scheme != "rtsp") return std::nullopt;
    std::string_view rest = typed.substr(colon + 3);

    // The authority runs to the first '/', '?' or '#'; a fragment has no meaning for a stream.
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!tail.empty() && tail.front() == '#') return std::nullopt;

    // Credentials: before the last '@' of the authority, user and password split at the first ':'.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t sep = info.find(':');
        a.user = percentDecode(info.substr(0, sep));
        if (sep != std::string_view::npos) a.password = percentDecode(info.substr(sep + 1));
        a.hasCredentials = true;
    }

    // Host and port.
    std::string_view port;
    // Bracketed: the host is what lies between '[' and the first ']', and only ':' plus a port may
    // follow, so "[::1]:8554" gives host "::1" and port 8554, while "[::1]x" fails.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.host = std::string(authority.substr(1, close - 1));
        if (!isIPv6(a.host)) return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        // Unbracketed: the last ':' splits off the port, and a trailing ':' with no digits fails
        // rather than meaning the default.
        const size_t sep = authority.rfind(':');
        a.host = std::string(authority.substr(0, sep));
        if (sep != std::string_view::npos) {
            port = authority.substr(sep + 1);
            if (port.empty()) return std::nullopt;
        }
        if (!isHostName(a.host)) return std::nullopt;
    }
    if (!port.empty()) {
        // At most five digits, so the number can't overflow an int; "0", "65536" and "99999" fail,
        // while leading zeros pass ("00554" is 554).
        if (port.size() > 5) return std::nullopt;
        int p = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            p = p * 10 + (c - '0');
        }
        if (p < 1 || p > 65535) return std::nullopt;
        a.port = p;
    }

    // Path and query.
    for (char ch : tail)
        if (!isPathChar(static_cast<unsigned char>(ch))) return std::nullopt;
    // Built by appending (GCC 12 misreads a literal joined to a string as overlapping copies).
    if (!tail.empty() && tail.front() != '?') {
        a.path.assign(tail);
    } else { // none, or only a query: the root path
        // A query alone gets the root in front of it: the tail "?ch=1" gives the path "/?ch=1",
        // and no tail at all gives "/".
        a.path.assign(1, '/');
        a.path.append(tail);
    }
    return a;
}

namespace {
// The userinfo is copied as given, so it must already be encoded. A host holds ':' only when it
// came from brackets, since isHostName refuses ':', which is why that test brings the brackets
// back. A port of 0 is left out, so the scheme's default applies.
std::string joined(const StreamAddress& a, const std::string& userinfo) {
    std::string out = a.tls ? "rtsps://" : "rtsp://";
    if (!userinfo.empty()) {
        out += userinfo;
        out += '@';
    }
    const bool bracketed = a.host.find(':') != std::string::npos;
    if (bracketed) out += '[';
    out += a.host;
    if (bracketed) out += ']';
    if (a.port) {
        out += ':';
        out += std::to_string(a.port);
    }
    out += a.path;
    return out;
}
} // namespace

std::string withoutCredentials(const StreamAddress& a) { return joined(a, ""); }

std::optional<std::string> connectUrl(const StreamAddress& a, const std::string& user, const std::string& password) {
    // With both empty the URL carries no credentials, even when the address was typed with some,
    // since joined never reads a.user or a.password.
    if (user.empty() && password.empty()) return joined(a, "");
    if (user.find(':') != std::string::npos) return std::nullopt;
    const std::string info = percentEncode(user) + ":" + percentEncode(password);
    // The limit applies to the encoded text: a user of 42 '@' characters encodes to 126 bytes and
    // with the ':' just fits, so any password at all then makes it too long.
    if (info.size() > kMaxEncodedCredentials) return std::nullopt;
    return joined(a, info);
}

} // namespace camera
