// MultipartReader: the parts of a multipart/x-mixed-replace body (RFC 2046), as MJPEG cameras send
// their pictures: "--boundary", the part's header fields, a blank line, the picture, then the next
// boundary. A core without sockets: the client feeds it the bytes as they come and gets each
// complete part's body.
//
// Every length is bounded: a part's header fields (kMaxPartHead), its Content-Length and, when it
// has none, the bytes up to the next boundary (the reader's part limit); so are the bytes before
// the first boundary. A part with a Content-Length is taken by its length (a picture may hold the
// boundary's bytes); one without ends at the next boundary line. Servers differ on whether the
// boundary of the Content-Type already starts with "--": both forms are found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mjpeg {

inline constexpr size_t kMaxPartHead = 8 * 1024;
// The largest picture taken by default.
inline constexpr size_t kDefaultMaxPart = 8u << 20;

class MultipartReader {
public:
    enum class Status {
        Ok,          // fed; more may come
        Closed,      // the closing boundary came: the body is complete
        HeadTooLarge,
        PartTooLarge,
        Malformed,   // an unreadable Content-Length, a boundary line that isn't one
    };
    struct Part {
        std::string contentType; // as the part's header says, "" when it says nothing
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    using OnPart = std::function<void(const Part&)>;

    MultipartReader(std::string boundary, size_t maxPart = kDefaultMaxPart);

    // Reads `bytes`, calling onPart for each part completed. Once a status other than Ok came,
    // every later call answers it again.
    Status feed(const uint8_t* bytes, size_t size, const OnPart& onPart);
    // A status's words, for logs.
    static const char* describe(Status s);

private:
    enum class State { Preamble, BoundaryLine, Head, Body };
    Status step(const OnPart& onPart, bool* progressed);
    // Where "--boundary" (or the bare boundary when it starts with "--") starts as a line of its
    // own in m_buf from `from`, or npos.
    size_t findDelimiter(size_t from, size_t* length) const;

    std::string m_delimiter; // "--" + boundary
    std::string m_bare;      // the boundary when it started with "--" itself, "" otherwise
    size_t m_maxPart;
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0;  // bytes of m_buf already consumed
    size_t m_scan = 0; // bytes after m_pos searched in vain for a delimiter
    State m_state = State::Preamble;
    Status m_status = Status::Ok;
    std::string m_contentType;
    bool m_hasLength = false;
    size_t m_length = 0;
};

} // namespace mjpeg
