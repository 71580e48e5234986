/*
 * Implements the client side of one RTSP connection: parsing authentication challenges and
 * building Authorization lines, a non-blocking TCP connect with a deadline, and request/answer
 * exchange over a buffered input. request() writes requestText(), then answer() alternates take()
 * on the buffered bytes (m_in from m_pos) with fill() until the answer with the same CSeq arrives.
 * A 401 goes to RtspAuth::challenged(), and the request is sent again with the new Authorization
 * line. readSome() appends to the buffer, consume() advances m_pos, and compact() drops the
 * consumed prefix, so every reader shares that one cursor.
 */
#include "sdk/camera/RtspConnection.h"

#include "sdk/base/Md5.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/onvif/WsSecurity.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>

namespace camera {

// Helpers of this file alone (named apart: the library's files are compiled in batches).
namespace rtsp_wire {
namespace {

// The parameters of one authentication challenge ("Digest realm=\"x\", nonce=\"y\"").
std::map<std::string, std::string> challengeParams(const std::string& challenge) {
    // Skips the scheme word, then reads name=value pairs, at most 16, with lower-cased names and a
    // later duplicate overwriting. For "Digest realm=\"x\", nonce=\"y\"": p starts at 6, then
    // "realm" gets x and p goes past its closing quote, ", " is skipped, and "nonce" gets y. A
    // quoted value keeps its commas. An unquoted last value sets p to npos, which ends the loop.
    // An unclosed quote stops parsing but keeps the pairs read so far.
    std::map<std::string, std::string> out;
    size_t p = challenge.find(' ');
    while (p != std::string::npos && p < challenge.size() && out.size() < 16) {
        while (p < challenge.size() && (challenge[p] == ' ' || challenge[p] == ',')) ++p;
        const size_t eq = challenge.find('=', p);
        if (eq == std::string::npos) break;
        const std::string name = asciiLower(trimmed(std::string_view(challenge).substr(p, eq - p)));
        size_t v = eq + 1;
        while (v < challenge.size() && challenge[v] == ' ') ++v;
        std::string value;
        if (v < challenge.size() && challenge[v] == '"') {
            const size_t end = challenge.find('"', v + 1);
            if (end == std::string::npos) break;
            value = challenge.substr(v + 1, end - v - 1);
            p = end + 1;
        } else {
            const size_t end = challenge.find(',', v);
            value = trimmed(std::string_view(challenge).substr(v, end == std::string::npos ? std::string::npos : end - v));
            p = end;
        }
        out[name] = value;
    }
    return out;
}

// Whether a comma-separated list ("auth,auth-int") holds `token`.
bool listHolds(const std::string& list, const std::string& token) {
    // The `<=` gives an empty list one check of "", so it never holds "auth". For "auth-int,
    // auth", "auth-int" fails and " auth" trimmed matches. Only the items are lower-cased, so
    // `token` must be given in lower case.
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = list.find(',', from);
        const size_t len = comma == std::string::npos ? std::string::npos : comma - from;
        if (asciiLower(trimmed(std::string_view(list).substr(from, len))) == token) return true;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return false;
}

} // namespace
} // namespace rtsp_wire

std::string asciiLower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Unlike isRtspRequestText, a space and an empty value pass here. challenged() refuses an empty
// nonce on its own.
bool isPlainRtspValue(const std::string& v, size_t max) {
    if (v.size() > max) return false;
    return std::all_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

// Space (0x20) is excluded as well, so the text stays one word of a request line.
bool isRtspRequestText(std::string_view text, size_t max) {
    if (text.empty() || text.size() > max) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

// lower_bound on the multimap finds the first of equal keys in insertion order. `name` must
// already be lower case, as take() stores the names.
std::string RtspResponse::header(const std::string& name) const {
    auto it = headers.lower_bound(name);
    return it == headers.end() || it->first != name ? "" : it->second;
}

// ---- RtspAuth ----

RtspAuth::RtspAuth(std::string user, std::string password, std::string cnonce)
    : m_user(std::move(user)), m_password(std::move(password)), m_cnonce(std::move(cnonce)) {
    // Two 32-bit random values give 16 hex digits; text holds those 16 plus the terminator.
    if (m_cnonce.empty()) {
        std::random_device rd;
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
        m_cnonce = text;
    }
}

// Basic sends base64 of "user:password" on every request once it is chosen. Digest takes HA1 =
// MD5(user:realm:password) and HA2 = MD5(method:uri) and hashes them with the nonce.
std::string RtspAuth::line(const std::string& method, const std::string& uri) {
    if (m_scheme == Scheme::Basic) return "Authorization: Basic " + onvif::wsse::base64(m_user + ":" + m_password) + "\r\n";
    if (m_scheme != Scheme::Digest) return "";
    const std::string ha1 = md5_hex(m_user + ":" + m_realm + ":" + m_password);
    const std::string ha2 = md5_hex(method + ":" + uri);
    std::string text = "Authorization: Digest username=\"" + m_user + "\", realm=\"" + m_realm + "\", nonce=\"" +
                       m_nonce + "\", uri=\"" + uri + "\"";
    if (m_qop) {
        char count[9];
        // nc is incremented before formatting, so the first request after a challenge sends
        // 00000001. count holds 8 hex digits and the terminator.
        std::snprintf(count, sizeof count, "%08x", ++m_nc);
        text += ", qop=auth, nc=" + std::string(count) + ", cnonce=\"" + m_cnonce + "\", response=\"" +
                md5_hex(ha1 + ":" + m_nonce + ":" + count + ":" + m_cnonce + ":auth:" + ha2) + "\"";
    } else {
        text += ", response=\"" + md5_hex(ha1 + ":" + m_nonce + ":" + ha2) + "\"";
    }
    if (!m_opaque.empty()) text += ", opaque=\"" + m_opaque + "\"";
    return text + "\r\n";
}

int RtspAuth::challenged(const RtspResponse& r) {
    // Without an account there is nothing to answer with: not even an empty one is sent.
    if (m_user.empty() && m_password.empty()) return kry::kResultRefused;
    // The challenges: digest when offered (MD5), else basic.
    std::optional<std::map<std::string, std::string>> digest;
    bool basic = false;
    size_t seen = 0;
    // At most 8 challenge headers are examined. Only the first digest challenge is taken, and only
    // when its algorithm is absent or MD5, so a digest of another algorithm leaves basic as the
    // only choice.
    for (auto [it, end] = r.headers.equal_range("www-authenticate"); it != end && seen < 8; ++it, ++seen) {
        const std::string scheme = asciiLower(it->second.substr(0, it->second.find(' ')));
        if (scheme == "digest" && !digest) {
            auto params = rtsp_wire::challengeParams(it->second);
            const std::string algorithm = asciiLower(params["algorithm"]);
            if (algorithm.empty() || algorithm == "md5") digest = std::move(params);
        } else if (scheme == "basic") {
            basic = true;
        }
    }
    // A stale flag counts only when digest is already in use. For a first challenge it is
    // irrelevant.
    const bool stale = digest && m_scheme == Scheme::Digest && asciiLower((*digest)["stale"]) == "true";
    // Once any scheme has been sent, another 401 is final. So basic refused once is refused, and
    // digest is retried only for a stale nonce.
    if (m_scheme != Scheme::None && !stale) return kry::kResultRefused;
    if (digest) {
        auto& d = *digest;
        // These values are copied into quoted header fields, so they must be plain. An empty realm
        // or opaque is accepted (an empty opaque is then omitted), but an empty nonce is not.
        if (!isPlainRtspValue(d["realm"]) || !isPlainRtspValue(d["nonce"]) || d["nonce"].empty() ||
            !isPlainRtspValue(d["opaque"]))
            return kry::kResultSendFailed;
        m_scheme = Scheme::Digest;
        m_realm = d["realm"];
        m_nonce = d["nonce"];
        m_opaque = d["opaque"];
        m_qop = rtsp_wire::listHolds(d["qop"], "auth");
        // A new nonce restarts the request count, so line() sends nc=00000001 next.
        m_nc = 0;
        return 1;
    }
    if (basic && m_scheme == Scheme::None) {
        m_scheme = Scheme::Basic;
        return 1;
    }
    return kry::kResultRefused; // no way to authenticate that this client has
}

// ---- RtspConnection ----

RtspConnection::RtspConnection(const std::atomic<bool>& stopped, std::string user, std::string password, int wake)
    : m_stopped(stopped), m_wake(wake), m_auth(std::move(user), std::move(password)) {}

// The socket exists only after a successful connect(), including one whose result a stop turned
// into kResultSendFailed.
RtspConnection::~RtspConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

// The +1 rounds a wait up, so it doesn't wake just before the deadline: 0.4 ms left gives 0 + 1 =
// 1 ms. Negative time left clamps to 0.
int RtspConnection::waitMs(Clock::duration left) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    // Without a wake pipe, `stopped` is looked at between short waits.
    return int(std::clamp<int64_t>(ms, 0, m_wake >= 0 ? 1000 : 100));
}

// Resolves the host in any address family and tries each address in turn until one connects. Each
// attempt is a non-blocking connect whose outcome SO_ERROR reports once poll sees the socket
// writable or failed. A timeout leaves every later address no time, so the result is
// kResultTimeout.
int RtspConnection::connect(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return kry::kResultTcpFailed;
    int code = kry::kResultTcpFailed;
    for (addrinfo* a = res; a && m_fd < 0 && !m_stopped; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            continue;
        }
        bool ok = false;
        while (!m_stopped) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                code = kry::kResultTimeout;
                break;
            }
            // With m_wake at -1, poll ignores that entry, so only the socket is watched.
            pollfd p[2] = {{fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
            const int r = ::poll(p, 2, waitMs(left));
            if (r > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                ok = err == 0;
                break;
            }
            // A poll failure other than an interrupt abandons this address for the next one.
            if (r < 0 && errno != EINTR) break;
        }
        if (ok) {
            m_fd = fd;
            // Disables Nagle's delay, so short request texts go out at once.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(res);
    // A stop is reported even when a socket did connect; m_fd keeps it and the destructor closes
    // it.
    if (m_stopped) return kry::kResultSendFailed;
    return m_fd >= 0 ? 1 : code;
}

std::string RtspConnection::requestText(const std::string& method, const std::string& target,
                                        const std::string& extra) {
    // CSeq is counted before use, so the first request is 1 and cseq() afterwards equals the
    // number in this text. Each header in `extra` must end in CRLF; the last CRLF ends the head.
    std::string text = method + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) +
                       "\r\nUser-Agent: krymobile\r\n" + m_auth.line(method, target);
    if (!m_session.empty()) text += "Session: " + m_session + "\r\n";
    return text + extra + "\r\n";
}

bool RtspConnection::setSession(std::string session) {
    if (!isRtspRequestText(session, kMaxRtspValue)) return false;
    m_session = std::move(session);
    return true;
}

int RtspConnection::request(const std::string& method, const std::string& target, const std::string& extra,
                            Clock::time_point deadline, RtspResponse& r) {
    if (!isRtspRequestText(target, kMaxRequestTarget)) return kry::kResultSendFailed;
    // A 401 is answered with the credentials, and again once for a stale nonce.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!write(requestText(method, target, extra), deadline))
            return m_stopped ? kry::kResultSendFailed : kry::kResultTcpFailed;
        // Matches on m_cseq, which requestText just counted for this request.
        if (int a = answer(m_cseq, deadline, r); a != 1) return a;
        if (r.status != 401) return 1;
        if (int c = m_auth.challenged(r); c != 1) return c;
    }
    return kry::kResultRefused;
}

bool RtspConnection::write(const void* bytes, size_t size, Clock::time_point deadline, bool closing) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < size) {
        if (m_stopped && !closing) return false;
        // MSG_NOSIGNAL turns a peer that has closed into an error instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // A short or would-block send waits up to 50 ms for room. While `closing`, only the socket
        // is polled, so a wake pipe left readable by the stop can't turn the wait into a busy
        // loop.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        pollfd w[2] = {{m_fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
        ::poll(w, closing ? 1 : 2, std::min(waitMs(left), 50));
    }
    return true;
}

// Drains the socket until it would block. Each recv is capped so the unread bytes never exceed
// kMaxInput. A return of 0 means the peer closed; would-block means all was read.
bool RtspConnection::readSome() {
    for (;;) {
        if (available() >= kMaxInput) return true; // taken first
        uint8_t chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, std::min(sizeof chunk, kMaxInput - available()), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        compact();
        m_in.insert(m_in.end(), chunk, chunk + n);
    }
}

// Returns 0 on a timeout or interrupt, and when only the wake pipe fired, so the caller can look
// at the stop flag. A hang-up or error goes to readSome(), which reports it.
int RtspConnection::fill(std::chrono::milliseconds wait) {
    if (available() >= kMaxInput) return 1; // the caller takes first
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int n = ::poll(p, 2, int(wait.count()));
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    return readSome() ? 1 : -1;
}

int RtspConnection::take(RtspResponse& r, bool skipFrames) {
    while (available() > 0) {
        // An interleaved frame has a 4-byte header with a big-endian length in bytes 2 and 3. For
        // 24 00 01 2C, 300 bytes follow and 304 are consumed. An incomplete frame waits for more.
        if (data()[0] == '$') {
            if (!skipFrames || available() < 4) return 0;
            const size_t len = (size_t(data()[2]) << 8) | data()[3];
            if (available() < 4 + len) return 0;
            consume(4 + len);
            continue;
        }
        const std::string_view view(reinterpret_cast<const char*>(data()), available());
        const size_t end = view.find("\r\n\r\n");
        // No blank line within kMaxHead bytes is an error rather than a wait, so a head can never
        // fill the buffer.
        if (end == std::string_view::npos) return view.size() > kMaxHead ? kry::kResultSendFailed : 0;
        if (end > kMaxHead) return kry::kResultSendFailed;
        const std::string_view head = view.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        const std::string_view first = head.substr(0, lineEnd);
        r = RtspResponse{};
        size_t lines = 0;
        while (lineEnd != std::string_view::npos) {
            if (++lines > kMaxHeadLines) return kry::kResultSendFailed;
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string_view line =
                head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            // Lines without a colon are passed over. The line limit counts the lines after the
            // first.
            if (colon != std::string_view::npos)
                r.headers.emplace(asciiLower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
            lineEnd = next;
        }
        const std::string lengthText = r.header("content-length");
        size_t length = 0;
        if (!lengthText.empty()) {
            // At most 7 digits keeps stoul far from overflow before the kMaxBody check.
            if (lengthText.size() > 7 ||
                !std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return kry::kResultSendFailed;
            length = size_t(std::stoul(lengthText));
            if (length > kMaxBody) return kry::kResultSendFailed;
        }
        if (view.size() < end + 4 + length) return 0;
        r.body.assign(view.substr(end + 4, length));
        consume(end + 4 + length);
        // The message is consumed whole before it is passed over, so the loop goes on with what
        // follows.
        if (first.rfind("RTSP/1.0 ", 0) != 0) continue; // a request of the server's own: not answered
        if (first.size() < 12 || !std::isdigit(static_cast<unsigned char>(first[9]))) return kry::kResultSendFailed;
        // For "RTSP/1.0 200 OK", the three characters from index 9 give 200.
        r.status = std::atoi(std::string(first.substr(9, 3)).c_str());
        return 1;
    }
    return 0;
}

// take() is tried before each wait, so an answer already buffered returns without polling. An
// answer with another CSeq has already been consumed and is dropped.
int RtspConnection::answer(int cseq, Clock::time_point deadline, RtspResponse& r) {
    for (;;) {
        const int t = take(r);
        if (t < 0) return t;
        if (t == 1 && std::atoi(r.header("cseq").c_str()) == cseq) return 1;
        if (t == 1) continue; // an answer to an earlier request
        if (m_stopped) return kry::kResultSendFailed;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return kry::kResultTimeout;
        if (fill(std::chrono::milliseconds(waitMs(left))) < 0) return kry::kResultTcpFailed;
    }
}

void RtspConnection::compact() {
    // The consumed prefix is erased only when it is at least half the vector, which spreads the
    // cost of moving bytes. With 1000 bytes and m_pos 600, 400 bytes remain at 0; with m_pos 300,
    // nothing moves.
    if (m_pos > 0 && m_pos * 2 >= m_in.size()) {
        m_in.erase(m_in.begin(), m_in.begin() + long(m_pos));
        m_pos = 0;
    }
}

} // namespace camera
