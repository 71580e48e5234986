/*
 * Splits a multipart body, fed in chunks of any size, into parts, calling onPart with each part's
 * content type and bytes. feed() appends to a buffer and runs step() until it stops making
 * progress; step() walks a four-state machine: the bytes up to a boundary, the rest of the
 * boundary line, the part's header lines, and the body, which ends after Content-Length bytes or
 * at the next boundary found at a line start. m_pos marks the consumed prefix and m_scan where the
 * next search resumes, so searched bytes aren't searched again. Any status other than Ok is final.
 */
#include "sdk/kinds/mjpeg/Multipart.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mjpeg {

namespace {

// Transport padding and junk after a boundary, up to its line end.
constexpr size_t kMaxBoundaryLineRest = 256;

// Header names are compared without regard to case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Trailing '\r' goes too, so a value ends before a CRLF's carriage return.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Null when the needle is empty or longer than the bytes searched.
const uint8_t* find(const uint8_t* hay, size_t n, const std::string& needle) {
    if (needle.empty() || n < needle.size()) return nullptr;
    return static_cast<const uint8_t*>(memmem(hay, n, needle.data(), needle.size()));
}

} // namespace

MultipartReader::MultipartReader(std::string boundary, size_t maxPart) : m_maxPart(maxPart) {
    m_delimiter = "--" + boundary;
    // A boundary given with its dashes, such as "--frame", is also searched for as written, so
    // both a "----frame" line and a "--frame" line end a part; "--" alone is never a bare form.
    if (boundary.rfind("--", 0) == 0 && boundary.size() > 2) m_bare = boundary;
}

const char* MultipartReader::describe(Status s) {
    switch (s) {
    case Status::Ok: return "ok";
    case Status::Closed: return "the stream's body ended";
    case Status::HeadTooLarge: return "a part's header is too large";
    case Status::PartTooLarge: return "a picture is larger than the program takes";
    case Status::Malformed: return "the stream's parts can't be read";
    }
    return "?";
}

// Offsets are relative to m_pos, searching from `from`. Both forms are tried and the earliest hit
// at a line start wins, with `length` telling which matched. Example: at a "----frame" line the
// bare "--frame" hits two bytes in, after a '-', and is skipped.
size_t MultipartReader::findDelimiter(size_t from, size_t* length) const {
    const uint8_t* base = m_buf.data() + m_pos;
    const size_t n = m_buf.size() - m_pos;
    size_t best = std::string::npos;
    for (const std::string* d : {&m_delimiter, &m_bare}) {
        if (d->empty()) continue;
        size_t at = from;
        while (at < n) {
            const uint8_t* hit = find(base + at, n - at, *d);
            if (!hit) break;
            const size_t k = size_t(hit - base);
            // At a line start: the body's first byte, or after a line end.
            if (k == 0 || base[k - 1] == '\n') {
                if (k < best) best = k, *length = d->size();
                break;
            }
            // A match inside a line (such as in JPEG bytes) is passed over and the search resumes
            // one byte later.
            at = k + 1;
        }
    }
    return best;
}

MultipartReader::Status MultipartReader::feed(const uint8_t* bytes, size_t size, const OnPart& onPart) {
    // A final status is returned without taking the new bytes.
    if (m_status != Status::Ok) return m_status;
    m_buf.insert(m_buf.end(), bytes, bytes + size);
    bool progressed = true;
    while (m_status == Status::Ok && progressed) {
        progressed = false;
        m_status = step(onPart, &progressed);
    }
    // The consumed prefix is dropped only once it is at least half the buffer or all of it, so the
    // erase cost stays amortized. Example: 100 bytes buffered, m_pos 60, so 60 are erased.
    if (m_pos > 0 && (m_pos >= m_buf.size() / 2 || m_pos == m_buf.size())) {
        m_buf.erase(m_buf.begin(), m_buf.begin() + std::ptrdiff_t(m_pos));
        m_pos = 0;
    }
    return m_status;
}

// Ok without setting *progressed means more bytes are needed.
MultipartReader::Status MultipartReader::step(const OnPart& onPart, bool* progressed) {
    const size_t avail = m_buf.size() - m_pos;
    const uint8_t* p = m_buf.data() + m_pos;
    switch (m_state) {
    case State::Preamble: {
        size_t len = 0;
        const size_t at = findDelimiter(m_scan, &len);
        if (at == std::string::npos) {
            // A preamble longer than the part limit fails.
            if (avail > m_maxPart) return Status::PartTooLarge;
            // The next search starts delimiter.size() + 1 bytes before the end, so a delimiter cut
            // between feeds, with the line end before it, is still found. Example: "--frame" (7
            // bytes), 100 available, so the next search starts at 92.
            m_scan = avail > m_delimiter.size() + 1 ? avail - m_delimiter.size() - 1 : 0;
            return Status::Ok;
        }
        m_pos += at + len;
        m_scan = 0;
        m_state = State::BoundaryLine;
        *progressed = true;
        return Status::Ok;
    }
    case State::BoundaryLine: {
        // "--" right after the delimiter is the closing boundary.
        if (avail >= 2 && p[0] == '-' && p[1] == '-') return Status::Closed;
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', avail));
        if (!nl) {
            // Up to kMaxBoundaryLineRest bytes may wait for their line end.
            if (avail > kMaxBoundaryLineRest) return Status::Malformed;
            if (avail == 1 && p[0] == '-') return Status::Ok; // perhaps the closing "--"
            return Status::Ok;
        }
        const size_t rest = size_t(nl - p);
        if (rest > kMaxBoundaryLineRest) return Status::Malformed;
        // Only spaces, tabs and a CR may follow the delimiter on its line.
        for (size_t k = 0; k < rest; ++k)
            if (p[k] != ' ' && p[k] != '\t' && p[k] != '\r') return Status::Malformed; // not a boundary line
        m_pos += rest + 1;
        m_state = State::Head;
        m_contentType.clear();
        m_hasLength = false;
        m_length = 0;
        m_scan = 0; // counts the head's bytes read so far
        *progressed = true;
        return Status::Ok;
    }
    case State::Head: {
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', avail));
        // The head's limit counts all its lines together, including a line not yet ended.
        if (!nl) return m_scan + avail > kMaxPartHead ? Status::HeadTooLarge : Status::Ok;
        const size_t lineLen = size_t(nl - p) + 1;
        m_scan += lineLen;
        if (m_scan > kMaxPartHead) return Status::HeadTooLarge;
        std::string_view line(reinterpret_cast<const char*>(p), lineLen - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        m_pos += lineLen;
        *progressed = true;
        // An empty line ends the head.
        if (line.empty()) {
            m_state = State::Body;
            m_scan = 0;
            return Status::Ok;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Status::Malformed;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            m_contentType = std::string(value);
        } else if (name == "content-length") {
            // At most 12 digits, so the value always fits in unsigned long long and stoull can't
            // throw.
            if (value.empty() || value.size() > 12 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Malformed;
            const unsigned long long n = std::stoull(std::string(value));
            if (n > m_maxPart) return Status::PartTooLarge; // refused before its bytes are read
            m_hasLength = true;
            m_length = size_t(n);
        }
        return Status::Ok;
    }
    case State::Body: {
        if (m_hasLength) {
            // The whole part must be buffered before it is handed on.
            if (avail < m_length) return Status::Ok;
            onPart(Part{m_contentType, p, m_length});
            m_pos += m_length;
            // Back to searching for a delimiter, which skips the line end after the part.
            m_state = State::Preamble;
            m_scan = 0;
            *progressed = true;
            return Status::Ok;
        }
        size_t len = 0;
        const size_t at = findDelimiter(m_scan, &len);
        if (at == std::string::npos) {
            // The limit allows for a delimiter and its line end past the largest part.
            if (avail > m_maxPart + m_delimiter.size() + 2) return Status::PartTooLarge;
            m_scan = avail > m_delimiter.size() + 1 ? avail - m_delimiter.size() - 1 : 0;
            return Status::Ok;
        }
        // The line end in front of the boundary belongs to the boundary.
        size_t end = at;
        // A "\n" or "\r\n" before the delimiter belongs to the boundary, not to the part.
        if (end > 0 && p[end - 1] == '\n') --end;
        if (end > 0 && p[end - 1] == '\r') --end;
        if (end > m_maxPart) return Status::PartTooLarge;
        onPart(Part{m_contentType, p, end});
        // m_pos stops at the delimiter itself, so the next search finds it at offset 0, which
        // counts as a line start.
        m_pos += at;
        m_state = State::Preamble;
        m_scan = 0;
        *progressed = true;
        return Status::Ok;
    }
    }
    return Status::Malformed;
}

} // namespace mjpeg
