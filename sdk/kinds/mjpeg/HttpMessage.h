// The pieces of HTTP/1.1 an MJPEG camera's client reads and writes: its http:// addresses, the
// head of an answer (status line and header fields), and the boundary of a
// multipart/x-mixed-replace body. Every length a server sends is bounded here before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mjpeg {

inline constexpr size_t kMaxUrlLength = 2048;
// An answer's head (status line and every header field) is at most this long, with at most
// kMaxHeaderFields fields.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderFields = 100;
// A multipart boundary is 1 to 70 characters (RFC 2046).
inline constexpr size_t kMaxBoundaryLength = 70;

// http://[user[:password]@]host[:port][/path[?query]]
struct HttpUrl {
    std::string host; // name or IPv4 address; an IPv6 address without its brackets
    int port = 80;
    std::string target = "/"; // the request target: path and query
    std::string user;         // percent-decoded, from the address itself
    std::string password;
    bool hasCredentials = false;

    // host[:port] as the Host header and a shown address carry it.
    std::string authority() const;
    // http://host[:port]/target, without credentials: what may be shown, stored and logged.
    std::string shown() const;
    bool sameOrigin(const HttpUrl& other) const { return host == other.host && port == other.port; }
};

// The address as typed (surrounding blanks ignored); nothing when it is not an http:// address
// (https:// included: the cameras this is for serve plain HTTP).
std::optional<HttpUrl> parseHttpUrl(std::string_view typed);
// A Location header against the address it answered: an absolute http:// address, or a path on
// the same host ("/x" or "//host/x"). Nothing when it is neither.
std::optional<HttpUrl> resolveLocation(const HttpUrl& base, std::string_view location);

struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields; // names in lowercase, values trimmed

    // The first value of a field (lowercase name), or nothing.
    std::optional<std::string> field(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
};

enum class HeadResult { NeedMore, Done, TooLarge, Malformed };

// Reads an answer's head from the front of `bytes`: Done with *head and *used (the head's length
// with its blank line) filled, NeedMore while the blank line hasn't come, TooLarge beyond
// kMaxHeadBytes or kMaxHeaderFields, Malformed for what is not an HTTP/1.x answer.
HeadResult parseHead(std::string_view bytes, HttpHead* head, size_t* used);

// The boundary of a Content-Type value "multipart/x-mixed-replace; boundary=..." (quoted or not;
// any multipart/* type is taken). Nothing when the type is not multipart or the boundary is
// missing, empty or longer than kMaxBoundaryLength.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The body of an answer sent with "Transfer-Encoding: chunked" (as FFmpeg's HTTP server sends its
// streams), turned back into its bytes as they come. A chunk-size line is at most 256 bytes and
// its size at most 15 hex digits; the chunks' bytes are handed on, never gathered.
class ChunkedDecoder {
public:
    enum class Status { Ok, Done, Malformed };
    // Appends the body bytes of `in` to *out. Once Done or Malformed, every later call answers it.
    Status feed(const uint8_t* in, size_t size, std::vector<uint8_t>* out);

private:
    enum class State { SizeLine, Data, DataEnd, Trailer };
    State m_state = State::SizeLine;
    Status m_status = Status::Ok;
    std::string m_line;
    uint64_t m_left = 0;
};

} // namespace mjpeg
