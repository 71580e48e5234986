#include "sdk/kinds/mjpeg/HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace mjpeg {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also strips a trailing CR, so lines split on '\n' from CRLF text come out clean.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// -1 marks a non-hex character; each caller treats it as a failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX becomes one byte: "p%40ss" gives "p@ss"; a '%' without two hex digits after it fails the
// whole text.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int a = hexDigit(s[i + 1]), b = hexDigit(s[i + 2]);
        if (a < 0 || b < 0) return std::nullopt;
        out.push_back(char(a * 16 + b));
        i += 2;
    }
    return out;
}

bool hostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// host[:port] of an address (after "http://" and the credentials).
bool parseAuthority(std::string_view a, HttpUrl& u) {
    // An empty portText means no port was written, and u.port is left as it was.
    std::string_view portText;
    // A bracketed IPv6 literal holds only hex digits, ':' and '.': "[fe80::1]:8080" gives host
    // fe80::1 and port 8080.
    if (!a.empty() && a.front() == '[') {
        const size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        u.host = std::string(a.substr(1, close - 1));
        if (u.host.empty() || !std::all_of(u.host.begin(), u.host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        const std::string_view rest = a.substr(close + 1);
        if (!rest.empty()) {
            // After ']' only ":port" may follow.
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        // The last colon splits off the port, as in "cam.local:8081"; an unbracketed IPv6 host
        // fails because ':' is not a host character.
        const size_t colon = a.rfind(':');
        std::string_view host = a;
        if (colon != std::string_view::npos) {
            host = a.substr(0, colon);
            portText = a.substr(colon + 1);
            // "host:" with nothing after the colon is refused rather than read as no port.
            if (portText.empty()) return false;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar)) return false;
        u.host = std::string(host);
    }
    if (!portText.empty()) {
        // At most five digits keeps stoi from overflowing; then 1..65535, so "0" and "70000" are
        // refused while "00080" reads as 80.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) return false;
        u.port = port;
    }
    return true;
}

} // namespace

// Brackets go back around a host containing ':' and port 80 is left out: fe80::1 on 8080 gives
// "[fe80::1]:8080".
std::string HttpUrl::authority() const {
    std::string h = host.find(':') != std::string::npos ? '[' + host + ']' : host;
    if (port != 80) h += ':' + std::to_string(port);
    return h;
}

// Has no credentials, so an address stored from it carries no user or password.
std::string HttpUrl::shown() const { return "http://" + authority() + target; }

std::optional<HttpUrl> parseHttpUrl(std::string_view typed) {
    std::string_view s = typed;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // The length limit applies after the surrounding whitespace is trimmed.
    if (s.size() > kMaxUrlLength) return std::nullopt;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
    constexpr std::string_view scheme = "http://";
    // The scheme matches in any case; every other scheme is refused.
    if (s.size() < scheme.size() || lower(s.substr(0, scheme.size())) != scheme) return std::nullopt;
    s.remove_prefix(scheme.size());
    // The authority ends at the first '/' or '?'; when neither is present both finds give npos,
    // and the rest of the text is the authority.
    const size_t slash = std::min(s.find('/'), s.find('?'));
    std::string_view authority = s.substr(0, slash);
    HttpUrl u;
    if (slash != std::string_view::npos) {
        u.target = std::string(s.substr(slash));
        if (u.target.front() == '?') u.target.insert(u.target.begin(), '/');
    }
    const size_t hash = u.target.find('#');
    // The fragment is dropped from the target.
    if (hash != std::string::npos) u.target.resize(hash);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view cred = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        // The first colon separates user from password; without one the password is empty, and a
        // failed percent-decode refuses the address.
        const size_t colon = cred.find(':');
        auto user = percentDecode(cred.substr(0, colon));
        auto password = colon == std::string_view::npos ? std::optional<std::string>("") : percentDecode(cred.substr(colon + 1));
        if (!user || !password) return std::nullopt;
        u.user = std::move(*user);
        u.password = std::move(*password);
        u.hasCredentials = true;
    }
    if (!parseAuthority(authority, u)) return std::nullopt;
    return u;
}

// A Location value is read in one of three forms: scheme-relative, absolute path, or full address.
std::optional<HttpUrl> resolveLocation(const HttpUrl& base, std::string_view location) {
    location = trim(location);
    if (location.size() > kMaxUrlLength) return std::nullopt;
    // "//host/path" is read as a new http address.
    if (location.substr(0, 2) == "//") return parseHttpUrl("http:" + std::string(location));
    if (!location.empty() && location.front() == '/') {
        for (char c : location)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
        HttpUrl u = base;
        u.user.clear(), u.password.clear(), u.hasCredentials = false;
        u.target = std::string(location);
        return u;
    }
    return parseHttpUrl(location);
}

// parseHead stores names in lowercase, so the name must be passed in lowercase; the first match is
// returned.
std::optional<std::string> HttpHead::field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

// Every value of the name in arrival order, as parseChallenges expects for repeated
// WWW-Authenticate lines.
std::vector<std::string> HttpHead::all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : fields)
        if (n == name) out.push_back(v);
    return out;
}

// Finds the blank line within kMaxHeadBytes, then reads the status line and the fields; only on
// Done are *head and *used written.
HeadResult parseHead(std::string_view bytes, HttpHead* head, size_t* used) {
    // The blank line that ends the head: CRLF CRLF, or bare LFs from a sloppy server.
    size_t end = std::string_view::npos, skip = 0;
    // Looks for "\n\n" or "\n\r\n" only within the first kMaxHeadBytes bytes.
    for (size_t i = 0; i < bytes.size() && i < kMaxHeadBytes; ++i) {
        if (bytes[i] != '\n') continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            // end points just past the first '\n' and skip covers the rest of the blank line: for
            // "HTTP/1.1 200 OK\r\n\r\nbody", end is 17, skip 2, and the body starts at 19.
            end = i + 1, skip = 1;
            break;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i + 1, skip = 2;
            break;
        }
    }
    // Without a blank line the result is TooLarge once kMaxHeadBytes are buffered, otherwise
    // NeedMore; the whole buffer is scanned again on the next call.
    if (end == std::string_view::npos) return bytes.size() >= kMaxHeadBytes ? HeadResult::TooLarge : HeadResult::NeedMore;
    // A blank line that ends past the limit is also TooLarge.
    if (end + skip > kMaxHeadBytes) return HeadResult::TooLarge;
    HttpHead h;
    std::string_view text = bytes.substr(0, end);
    size_t line = 0;
    bool first = true;
    while (line < text.size()) {
        size_t nl = text.find('\n', line);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view l = text.substr(line, nl - line);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line = nl + 1;
        if (first) {
            first = false;
            // HTTP/1.x SP 3DIGIT [SP reason]
            if (l.size() < 12 || l.substr(0, 7) != "HTTP/1." || l[8] != ' ') return HeadResult::Malformed;
            for (int k = 9; k < 12; ++k)
                if (l[k] < '0' || l[k] > '9') return HeadResult::Malformed;
            if (l.size() > 12 && l[12] != ' ') return HeadResult::Malformed;
            // For "HTTP/1.1 401 Unauthorized" this gives 401.
            h.status = (l[9] - '0') * 100 + (l[10] - '0') * 10 + (l[11] - '0');
            continue;
        }
        if (l.empty()) continue;
        if (l.front() == ' ' || l.front() == '\t') return HeadResult::Malformed; // obsolete line folding
        const size_t colon = l.find(':');
        // A line with no colon, or one that starts with a colon, is malformed.
        if (colon == std::string_view::npos || colon == 0) return HeadResult::Malformed;
        // More than kMaxHeaderFields fields is reported as TooLarge.
        if (h.fields.size() >= kMaxHeaderFields) return HeadResult::TooLarge;
        // Names are trimmed and lowercased and values trimmed; repeated names are all kept, in
        // order.
        h.fields.emplace_back(lower(trim(l.substr(0, colon))), std::string(trim(l.substr(colon + 1))));
    }
    if (first) return HeadResult::Malformed;
    *head = std::move(h);
    *used = end + skip;
    return HeadResult::Done;
}

// Only multipart types have a boundary; each ';' parameter is checked for boundary=. The value is
// cut from the original text, so its case is kept, and lower() keeps the length, so positions in t
// match contentType: `multipart/x-mixed-replace; Boundary="--frame"` gives "--frame".
std::optional<std::string> multipartBoundary(std::string_view contentType) {
    const std::string t = lower(contentType);
    if (t.rfind("multipart/", 0) != 0) return std::nullopt;
    size_t p = 0;
    while ((p = t.find(';', p)) != std::string::npos) {
        ++p;
        std::string_view param = trim(std::string_view(contentType).substr(p));
        // The parameter name matches in any case; "boundaryx=" fails the '=' check below and the
        // search goes on.
        if (lower(param.substr(0, 8)) != "boundary") continue;
        param.remove_prefix(8);
        param = trim(param);
        if (param.empty() || param.front() != '=') continue;
        param.remove_prefix(1);
        param = trim(param);
        std::string b;
        if (!param.empty() && param.front() == '"') {
            const size_t close = param.find('"', 1);
            // An unclosed quote refuses the whole header.
            if (close == std::string_view::npos) return std::nullopt;
            b = std::string(param.substr(1, close - 1));
        } else {
            const size_t stop = param.find(';');
            // An unquoted value runs to the next ';' and is trimmed.
            b = std::string(trim(param.substr(0, stop)));
        }
        if (b.empty() || b.size() > kMaxBoundaryLength + 2) return std::nullopt; // "--" some servers add
        // A control character in the boundary refuses it.
        for (char c : b)
            if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return std::nullopt;
        return b;
    }
    return std::nullopt;
}

// A state machine over SizeLine, Data, DataEnd and Trailer that appends decoded data to *out.
// Partial lines wait in m_line between calls. It stops as soon as the status leaves Ok, and later
// calls return that status without reading.
ChunkedDecoder::Status ChunkedDecoder::feed(const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
    constexpr size_t kMaxLine = 256;
    size_t i = 0;
    while (m_status == Status::Ok && i < size) {
        switch (m_state) {
        case State::SizeLine:
        case State::DataEnd:
        case State::Trailer: {
            // Line states take one byte at a time until '\n'.
            const char c = char(in[i++]);
            if (c != '\n') {
                // A line longer than kMaxLine bytes is malformed.
                if (m_line.size() >= kMaxLine) m_status = Status::Malformed;
                else m_line.push_back(c);
                break;
            }
            std::string_view line = m_line;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (m_state == State::DataEnd) {
                // The line after chunk data must be empty, the CRLF that closes the chunk.
                if (!line.empty()) m_status = Status::Malformed;
                m_state = State::SizeLine;
            } else if (m_state == State::Trailer) {
                // Trailer fields are skipped; the first empty line ends the body.
                if (line.empty()) m_status = Status::Done;
            } else {
                // Chunk extensions after ';' are dropped.
                line = line.substr(0, line.find(';'));
                line = trim(line);
                // At most 15 hex digits keeps n below 2^60, so n * 16 can't overflow.
                if (line.empty() || line.size() > 15) {
                    m_status = Status::Malformed;
                    break;
                }
                uint64_t n = 0;
                for (char d : line) {
                    const int v = hexDigit(d);
                    if (v < 0) {
                        m_status = Status::Malformed;
                        break;
                    }
                    // For example "1A" gives 26.
                    n = n * 16 + uint64_t(v);
                }
                if (m_status != Status::Ok) break;
                m_left = n;
                // A zero size is the last chunk and leads to the trailer.
                m_state = n == 0 ? State::Trailer : State::Data;
            }
            m_line.clear();
            break;
        }
        case State::Data: {
            // Takes what is both left in the chunk and present in the input, so a chunk can span
            // calls: 1000 left with 300 bytes in takes 300 and stays in Data with 700 left.
            const size_t take = size_t(std::min<uint64_t>(m_left, size - i));
            out->insert(out->end(), in + i, in + i + take);
            i += take;
            m_left -= take;
            if (m_left == 0) m_state = State::DataEnd;
            break;
        }
        }
    }
    return m_status;
}

} // namespace mjpeg
