// RtspConnection: the RTSP requests of the sessions that speak RTSP themselves (the replay session
// and the talk back channel: libavformat can't send the headers they need). One TCP
// connection with deadlines: requests numbered by CSeq, carrying the session id and the
// authentication the server asked for, and their answers read whole and bounded.
//
// Authentication (RtspAuth) starts with none; without an account a 401 is final (no Authorization
// of any kind is sent); otherwise it is answered with digest when the server offers
// it (MD5, with or without qop=auth, opaque kept), basic only when it offers nothing else. A
// digest refused once more is refused for good, unless the server says the nonce was stale: then
// the request goes again with the new nonce (once).
//
// Everything the server sends is bounded before use: an answer's head (16 KiB, 64 lines: a line is
// bounded by the head), its body (64 KiB), a challenge's values (256 bytes each, printable),
// what is buffered unread (256 KiB), the interleaved frames ($, channel, 16-bit length) it sends
// between answers. A bad or oversized answer is an error (kResultSendFailed), never a wait.
//
// Threads: one thread uses a connection. `stopped` ends its waits (a wake pipe, when given, ends a
// wait at once; without one a wait looks at `stopped` ten times a second).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace camera {

struct RtspResponse {
    int status = 0;
    std::multimap<std::string, std::string> headers; // lower-case names
    std::string body;
    // The first header of that (lower-case) name, "" when there is none.
    std::string header(const std::string& name) const;
};

// Text of answers and SDPs: lower-case (ASCII), and without the blanks around it.
std::string asciiLower(std::string s);
std::string trimmed(std::string_view s);

// A printable value without quotes, backslashes or line ends, of at most `max` bytes: one that may
// go back to the server inside a request (a realm, a nonce, a session id).
inline constexpr size_t kMaxRtspValue = 256;
bool isPlainRtspValue(const std::string& v, size_t max = kMaxRtspValue);

// A server's text that goes back into a request line or header as it stands - a Content-Base or an
// SDP's control URL as a request's address, a session id - is checked whole, never cut to fit:
// 1 to `max` bytes of printable ASCII without blanks (no CR, LF or other control byte, nothing
// that could end the line or the word). An answer whose value fails is refused, not sent on.
bool isRtspRequestText(std::string_view text, size_t max);

// The Authorization of one connection's requests. A plain state machine (no socket), so that a
// test can hold its answers against worked examples.
class RtspAuth {
public:
    // `cnonce`: the client nonce of qop=auth; empty for a random one.
    RtspAuth(std::string user, std::string password, std::string cnonce = {});

    // The "Authorization: ...\r\n" line of the next request (each one counts under qop=auth), or
    // "" while the server asked for none.
    std::string line(const std::string& method, const std::string& uri);
    // The challenges of a 401 taken: 1 to send the request again, kResultRefused when the
    // credentials were refused (or no scheme this client has is offered), kResultSendFailed for a
    // challenge whose values can't be used.
    int challenged(const RtspResponse& r);

private:
    enum class Scheme { None, Basic, Digest };
    const std::string m_user, m_password;
    std::string m_cnonce;
    Scheme m_scheme = Scheme::None;
    std::string m_realm, m_nonce, m_opaque;
    bool m_qop = false;
    unsigned m_nc = 0;
};

class RtspConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxHead = 16 * 1024;
    static constexpr size_t kMaxHeadLines = 64;
    static constexpr size_t kMaxBody = 64 * 1024;
    static constexpr size_t kMaxInput = 256 * 1024;
    static constexpr size_t kMaxRequestTarget = 4096; // a request's address

    // `wake`: a pipe's read end whose data ends a wait at once (its reader drains it), or -1.
    RtspConnection(const std::atomic<bool>& stopped, std::string user, std::string password, int wake = -1);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // 1, or kResultTcpFailed, kResultTimeout, kResultSendFailed (stopped).
    int connect(const std::string& host, int port, Clock::time_point deadline);
    int fd() const { return m_fd; }

    // ---- Requests ----
    // One request and its answer by the deadline: 1 with `r` (any status; a 401 was answered with
    // the credentials first), or kResultRefused (credentials refused), kResultTcpFailed,
    // kResultTimeout, kResultSendFailed (a bad answer, a target that can't go into a request line,
    // or stopped).
    int request(const std::string& method, const std::string& target, const std::string& extra,
                Clock::time_point deadline, RtspResponse& r);
    // The text of the next request (its CSeq counted), for one sent without waiting for its answer.
    std::string requestText(const std::string& method, const std::string& target, const std::string& extra);
    int cseq() const { return m_cseq; }
    // The session id the requests carry from now on; false (and kept as it was) for one that
    // can't go into a request (isRtspRequestText).
    bool setSession(std::string session);

    // ---- Bytes ----
    // Writes all by the deadline; a stop ends it unless `closing` (the last words of a stopped session).
    bool write(const void* bytes, size_t size, Clock::time_point deadline, bool closing = false);
    bool write(const std::string& text, Clock::time_point deadline, bool closing = false) {
        return write(text.data(), text.size(), deadline, closing);
    }
    // Reads what is there now, without waiting: false when the server closed or failed.
    bool readSome();
    // Waits up to `wait` for something to read: 1 read (or the buffer is full: take first), 0
    // nothing, -1 closed or failed.
    int fill(std::chrono::milliseconds wait);
    size_t available() const { return m_in.size() - m_pos; }
    const uint8_t* data() const { return m_in.data() + m_pos; }
    void consume(size_t n) { m_pos += std::min(n, available()); }

    // Takes one whole answer from what was read: 1 with `r`, 0 when more is needed, or a code for
    // one that can't be read. A request of the server's own is taken and passed over. Interleaved
    // frames before it are skipped, or with `skipFrames` false left for the caller (0).
    int take(RtspResponse& r, bool skipFrames = true);
    // Waits for the answer to the request numbered `cseq` by the deadline (earlier answers and
    // interleaved frames skipped): 1, or a code.
    int answer(int cseq, Clock::time_point deadline, RtspResponse& r);

private:
    int waitMs(Clock::duration left) const;
    void compact();

    const std::atomic<bool>& m_stopped;
    const int m_wake;
    int m_fd = -1;
    std::vector<uint8_t> m_in;
    size_t m_pos = 0;
    int m_cseq = 0;
    std::string m_session;
    RtspAuth m_auth;
};

} // namespace camera
