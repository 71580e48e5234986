#include "sdk/camera/ReplaySession.h"

#include "sdk/base/Log.h"
#include "sdk/base/Md5.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspSession.h"
#include "sdk/camera/onvif/WsSecurity.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

namespace camera {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr auto kKeepAlive = std::chrono::seconds(20);
constexpr int64_t kNtpEpoch = 2208988800LL; // 1900-01-01 to 1970-01-01
constexpr uint16_t kReplayExtension = 0xABAC;

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::vector<uint8_t> base64Decode(const std::string& in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const int v = value(c);
        if (v < 0) continue; // padding
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

std::string md5Hex(const std::string& s) {
    uint8_t d[16];
    md5_digest(s.data(), s.size(), d);
    return hex(d, 16);
}

// The value of `name` ("realm", "nonce") in an authentication challenge.
std::string challengeParam(const std::string& header, const std::string& name) {
    const std::string l = lower(header);
    size_t at = 0;
    while ((at = l.find(name, at)) != std::string::npos) {
        const bool startOk = at == 0 || l[at - 1] == ' ' || l[at - 1] == ',';
        size_t p = at + name.size();
        while (p < l.size() && l[p] == ' ') ++p;
        if (startOk && p < l.size() && l[p] == '=') {
            ++p;
            while (p < l.size() && l[p] == ' ') ++p;
            if (p < header.size() && header[p] == '"') {
                const size_t end = header.find('"', p + 1);
                if (end == std::string::npos) return "";
                return header.substr(p + 1, end - p - 1);
            }
            size_t end = p;
            while (end < header.size() && header[end] != ',' && header[end] != ' ') ++end;
            return header.substr(p, end - p);
        }
        at = p;
    }
    return "";
}

struct Response {
    int status = 0;
    std::multimap<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// The connection: a socket with deadlines, and what was read but not yet taken.
class Link {
public:
    Link(const std::atomic<bool>& stopped) : m_stopped(stopped) {}
    ~Link() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int connect(const std::string& host, int port, Clock::time_point deadline) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
            return kry::kResultTcpFailed;
        int code = kry::kResultTcpFailed;
        for (addrinfo* a = res; a && m_fd < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            bool ok = false;
            while (!m_stopped && Clock::now() < deadline) {
                const int r = ::poll(&p, 1, 100);
                if (r > 0) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    ok = err == 0;
                    break;
                }
                if (r < 0 && errno != EINTR) break;
            }
            if (ok) {
                m_fd = fd;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            } else {
                if (Clock::now() >= deadline) code = kry::kResultTimeout;
                ::close(fd);
            }
        }
        ::freeaddrinfo(res);
        if (m_stopped) return kry::kResultSendFailed;
        return m_fd >= 0 ? 1 : code;
    }

    bool send(const std::string& text, Clock::time_point deadline) {
        size_t sent = 0;
        while (sent < text.size()) {
            if (m_stopped && !m_closing) return false;
            const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (Clock::now() >= deadline) return false;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        return true;
    }

    // Reads more into the buffer: 1 read, 0 nothing within `wait`, -1 closed or failed.
    int fill(std::chrono::milliseconds wait) {
        if (m_buf.size() - m_pos >= kMaxBuffered) return 1; // the caller takes first
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(wait.count()));
        if (r == 0 || (r < 0 && errno == EINTR)) return 0;
        if (r < 0) return -1;
        uint8_t chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n == 0) return -1;
        if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
        compact();
        m_buf.insert(m_buf.end(), chunk, chunk + n);
        return 1;
    }

    size_t available() const { return m_buf.size() - m_pos; }
    const uint8_t* data() const { return m_buf.data() + m_pos; }
    void consume(size_t n) { m_pos += std::min(n, available()); }
    void setClosing() { m_closing = true; }

    // Reads one response (skipping interleaved packets before it) by the deadline.
    std::optional<Response> response(Clock::time_point deadline, int& code) {
        for (;;) {
            // Interleaved data ahead of the answer is dropped.
            while (available() >= 4 && data()[0] == '$') {
                const size_t len = (size_t(data()[2]) << 8) | data()[3];
                if (available() < 4 + len) break;
                consume(4 + len);
            }
            if (available() > 0 && data()[0] != '$') {
                const std::string_view view(reinterpret_cast<const char*>(data()), available());
                const size_t end = view.find("\r\n\r\n");
                if (end == std::string_view::npos && view.size() > kMaxHead) {
                    code = kry::kResultSendFailed;
                    return std::nullopt;
                }
                if (end != std::string_view::npos) {
                    Response r;
                    const std::string head(view.substr(0, end));
                    size_t lineEnd = head.find("\r\n");
                    const std::string status = head.substr(0, lineEnd);
                    if (status.rfind("RTSP/1.0 ", 0) != 0 || status.size() < 12) {
                        code = kry::kResultSendFailed;
                        return std::nullopt;
                    }
                    r.status = std::atoi(status.c_str() + 9);
                    while (lineEnd != std::string::npos) {
                        const size_t next = head.find("\r\n", lineEnd + 2);
                        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
                        const size_t colon = line.find(':');
                        if (colon != std::string::npos)
                            r.headers.emplace(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
                        lineEnd = next;
                    }
                    const long length = std::atol(r.header("content-length").c_str());
                    if (length < 0 || size_t(length) > kMaxBody) {
                        code = kry::kResultSendFailed;
                        return std::nullopt;
                    }
                    if (view.size() >= end + 4 + size_t(length)) {
                        r.body.assign(view.substr(end + 4, size_t(length)));
                        consume(end + 4 + size_t(length));
                        return r;
                    }
                }
            }
            if (m_stopped) {
                code = kry::kResultSendFailed;
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                code = kry::kResultTimeout;
                return std::nullopt;
            }
            if (fill(std::min(left, std::chrono::milliseconds(100))) < 0) {
                code = kry::kResultTcpFailed;
                return std::nullopt;
            }
        }
    }

private:
    void compact() {
        if (m_pos > 0 && m_pos * 2 >= m_buf.size()) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + long(m_pos));
            m_pos = 0;
        }
    }

    const std::atomic<bool>& m_stopped;
    bool m_closing = false;
    int m_fd = -1;
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0;
};

std::string controlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    if (control.rfind("rtsp://", 0) == 0) return control;
    return base + (base.empty() || base.back() == '/' ? "" : "/") + control;
}

} // namespace

std::string ReplaySession::clockText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const time_t secs = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm u{};
    gmtime_r(&secs, &u);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec, int(ms - int64_t(secs) * 1000));
    return text;
}

bool ReplaySession::videoTrackOf(const std::string& sdp, VideoTrack& out) {
    // The SDP's lines by media section; the first video section with H.264.
    bool inVideo = false, found = false;
    std::string pt, control, fmtp;
    double rate = 0;
    size_t at = 0;
    auto finish = [&] {
        if (!inVideo || pt.empty()) return false;
        out.control = control;
        out.frameRate = rate >= 1 && rate <= 120 ? rate : 0;
        out.parameterSets.clear();
        const auto sp = fmtp.find("sprop-parameter-sets=");
        if (sp != std::string::npos) {
            std::string sets = fmtp.substr(sp + 21);
            sets = sets.substr(0, sets.find(';'));
            size_t from = 0;
            while (from <= sets.size()) {
                const size_t comma = sets.find(',', from);
                const auto unit = base64Decode(trim(sets.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
                if (!unit.empty() && out.parameterSets.size() + unit.size() + 4 <= size_t(kMaxExtradata)) {
                    out.parameterSets.insert(out.parameterSets.end(), {0, 0, 0, 1});
                    out.parameterSets.insert(out.parameterSets.end(), unit.begin(), unit.end());
                }
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
        }
        return true;
    };
    std::string mediaPayloads;
    while (at < sdp.size() && !found) {
        size_t end = sdp.find('\n', at);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (line.rfind("m=", 0) == 0) {
            if (finish()) {
                found = true;
                break;
            }
            inVideo = line.rfind("m=video ", 0) == 0;
            pt.clear(), control.clear(), fmtp.clear();
            rate = 0;
            continue;
        }
        if (!inVideo) continue;
        if (line.rfind("a=rtpmap:", 0) == 0) {
            const size_t sp = line.find(' ');
            if (sp != std::string::npos && lower(line.substr(sp + 1)).rfind("h264/90000", 0) == 0 && pt.empty())
                pt = line.substr(9, sp - 9);
        } else if (line.rfind("a=control:", 0) == 0) {
            control = trim(line.substr(10));
        } else if (line.rfind("a=framerate:", 0) == 0) {
            rate = std::atof(line.c_str() + 12);
        } else if (line.rfind("a=fmtp:", 0) == 0) {
            fmtp = line.substr(7);
        }
    }
    return found || finish();
}

bool ReplaySession::depacketize(const uint8_t* p, size_t len, std::vector<uint8_t>& unit, bool& inFragment) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    if (len < 1) return false;
    const int type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        unit.insert(unit.end(), kStart, kStart + 4);
        unit.insert(unit.end(), p, p + len);
        inFragment = false;
        return true;
    }
    if (type == 24) { // STAP-A: 16-bit sizes, each followed by its unit
        size_t i = 1;
        while (i + 2 <= len) {
            const size_t n = (size_t(p[i]) << 8) | p[i + 1];
            i += 2;
            if (n == 0 || i + n > len) return false;
            unit.insert(unit.end(), kStart, kStart + 4);
            unit.insert(unit.end(), p + i, p + i + n);
            i += n;
        }
        return i == len;
    }
    if (type == 28) { // FU-A
        if (len < 3) return false;
        const bool start = p[1] & 0x80, end = p[1] & 0x40;
        if (start) {
            unit.insert(unit.end(), kStart, kStart + 4);
            unit.push_back(uint8_t((p[0] & 0xE0) | (p[1] & 0x1F)));
            inFragment = true;
        } else if (!inFragment) {
            return false; // its start was lost
        }
        unit.insert(unit.end(), p + 2, p + len);
        if (end) inFragment = false;
        return true;
    }
    return false;
}

std::shared_ptr<ReplaySession> ReplaySession::start(ReplayOptions options, Callbacks callbacks) {
    std::shared_ptr<ReplaySession> s(new ReplaySession(std::move(options), std::move(callbacks)));
    std::thread([s] { s->run(); }).detach();
    return s;
}

ReplaySession::ReplaySession(ReplayOptions options, Callbacks callbacks)
    : m_options(std::move(options)), m_callbacks(std::move(callbacks)) {}

ReplaySession::~ReplaySession() = default;

template <class F> void ReplaySession::withCallbacks(F&& f) {
    {
        std::lock_guard<std::mutex> l(m_callLock);
        if (m_stopped) return;
        ++m_inCall;
    }
    f(m_callbacks);
    std::lock_guard<std::mutex> l(m_callLock);
    if (--m_inCall == 0) m_callIdle.notify_all();
}

void ReplaySession::stop() {
    std::unique_lock<std::mutex> l(m_callLock);
    m_stopped = true;
    if (std::this_thread::get_id() == m_thread) return;
    m_callIdle.wait(l, [this] { return m_inCall == 0; });
}

void ReplaySession::run() {
    {
        std::lock_guard<std::mutex> l(m_callLock);
        m_thread = std::this_thread::get_id();
    }
    const ReplayOptions& o = m_options;
    const std::string url = withoutCredentials(o.address);
    const auto openDeadline = Clock::now() + o.openTimeout;
    Link link(m_stopped);
    int cseq = 0;
    std::string session;
    enum class Auth { None, Basic, Digest } auth = Auth::None;
    std::string realm, nonce;
    auto fail = [this](int code) {
        withCallbacks([&](Callbacks& c) {
            if (c.opened) c.opened(code, {}, 0);
        });
    };
    if (o.address.tls) return fail(kry::kResultNotSupported);
    if (int r = link.connect(o.address.host, o.address.portOrDefault(), openDeadline); r != 1) return fail(r);

    auto requestText = [&](const std::string& method, const std::string& target, const std::string& extra) {
        std::string text = method + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) +
                           "\r\nUser-Agent: krymobile\r\n";
        if (auth == Auth::Digest) {
            const std::string ha1 = md5Hex(o.user + ":" + realm + ":" + o.password);
            const std::string ha2 = md5Hex(method + ":" + target);
            text += "Authorization: Digest username=\"" + o.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                    "\", uri=\"" + target + "\", response=\"" + md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\"\r\n";
        } else if (auth == Auth::Basic) {
            text += "Authorization: Basic " + onvif::wsse::base64(o.user + ":" + o.password) + "\r\n";
        }
        if (!session.empty()) text += "Session: " + session + "\r\n";
        return text + extra + "\r\n";
    };
    // One request and its answer; a 401 is answered once with the credentials.
    auto request = [&](const std::string& method, const std::string& target, const std::string& extra,
                       int& code) -> std::optional<Response> {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!link.send(requestText(method, target, extra), openDeadline)) {
                code = m_stopped ? kry::kResultSendFailed : kry::kResultTcpFailed;
                return std::nullopt;
            }
            auto r = link.response(openDeadline, code);
            if (!r || r->status != 401 || attempt == 1 || auth != Auth::None) return r;
            const std::string challenge = r->header("www-authenticate");
            if (lower(challenge).rfind("digest", 0) == 0) {
                auth = Auth::Digest;
                realm = challengeParam(challenge, "realm");
                nonce = challengeParam(challenge, "nonce");
                if (realm.size() > 256 || nonce.size() > 256) {
                    code = kry::kResultSendFailed;
                    return std::nullopt;
                }
            } else {
                auth = Auth::Basic;
            }
        }
        code = kry::kResultRefused;
        return std::nullopt;
    };
    auto codeOf = [](int status) {
        if (status == 401 || status == 403) return kry::kResultRefused;
        if (status == 404) return kry::kResultNotFound;
        if (status == 551 || status == 501 || status == 405) return kry::kResultNotSupported;
        return kry::kResultSendFailed;
    };

    int code = 0;
    const std::string require = "Require: onvif-replay\r\n";
    auto described = request("DESCRIBE", url, "Accept: application/sdp\r\n" + require, code);
    if (!described) return fail(code);
    if (described->status != 200) return fail(codeOf(described->status));
    VideoTrack track;
    if (!videoTrackOf(described->body, track)) return fail(kry::kResultUnsupportedCodec);
    std::string base = described->header("content-base");
    if (base.empty() || base.size() > kMaxAddressLength) base = url;
    auto setup = request("SETUP", controlUrl(base, track.control),
                         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + require, code);
    if (!setup) return fail(code);
    if (setup->status != 200) return fail(codeOf(setup->status));
    session = setup->header("session");
    session = session.substr(0, session.find(';'));
    if (session.empty() || session.size() > 256) return fail(kry::kResultSendFailed);
    // The aggregate address: the base without the slash that ends it.
    std::string aggregate = base;
    if (aggregate.size() > 1 && aggregate.back() == '/') aggregate.pop_back();
    auto play = request("PLAY", aggregate,
                        require + "Range: clock=" + clockText(o.from) + "-\r\n" +
                            (o.rateControl ? "" : "Rate-Control: no\r\n"),
                        code);
    if (!play) return fail(code);
    if (play->status != 200) return fail(codeOf(play->status));
    // RTP-Info: the first packet of the range played and its timestamp (the moment played from);
    // packets before it were on their way before the PLAY.
    std::optional<uint16_t> infoSeq;
    std::optional<uint32_t> infoTs;
    {
        const std::string info = play->header("rtp-info");
        const std::string first = info.substr(0, info.find(','));
        auto number = [&](const char* key) -> std::optional<uint32_t> {
            const size_t at = first.find(key);
            if (at == std::string::npos) return std::nullopt;
            const char* p = first.c_str() + at + std::strlen(key);
            if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
            const unsigned long long v = std::strtoull(p, nullptr, 10);
            if (v > 0xFFFFFFFFull) return std::nullopt;
            return uint32_t(v);
        };
        if (auto v = number("seq="); v && *v <= 0xFFFF) infoSeq = uint16_t(*v);
        infoTs = number("rtptime=");
    }
    withCallbacks([&](Callbacks& c) {
        if (c.opened) c.opened(1, track.parameterSets, track.frameRate);
    });

    // Playing: interleaved packets on channel 0 are the video's RTP; the rest is skipped.
    std::vector<uint8_t> unit;
    bool inFragment = false, broken = false, haveUnit = false;
    uint32_t unitTs = 0;
    std::optional<std::chrono::system_clock::time_point> unitNtp;
    bool haveFirst = false;
    uint32_t lastTs = 0;
    int64_t ticks = 0; // RTP clock ticks since the first packet (unwrapped)
    int64_t unitTicks = 0;
    uint16_t lastSeq = 0;
    bool haveSeq = false;
    auto lastPacket = Clock::now();
    auto lastKeepAlive = Clock::now();
    int endCode = 0;

    auto flush = [&] {
        if (haveUnit && !broken && !unit.empty()) {
            ReplayFrame f;
            f.data = unit.data();
            f.size = unit.size();
            for (size_t i = 0; i + 4 < unit.size(); ++i)
                if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) f.key = true;
            f.time = unitNtp ? *unitNtp
                             : o.from + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::microseconds(unitTicks * 1000000 / 90000));
            withCallbacks([&](Callbacks& c) {
                if (c.frame) c.frame(f);
            });
        }
        unit.clear();
        broken = false;
        haveUnit = false;
        inFragment = false;
        unitNtp.reset();
    };

    while (!m_stopped) {
        const auto now = Clock::now();
        if (now - lastKeepAlive >= kKeepAlive) {
            lastKeepAlive = now;
            link.send(requestText("GET_PARAMETER", aggregate, ""), now + std::chrono::seconds(2));
        }
        if (m_paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lastPacket = Clock::now();
            continue;
        }
        // Whole packets first.
        if (link.available() >= 4 && link.data()[0] == '$') {
            const uint8_t channel = link.data()[1];
            const size_t len = (size_t(link.data()[2]) << 8) | link.data()[3];
            if (link.available() < 4 + len) {
                if (link.fill(std::chrono::milliseconds(100)) < 0) {
                    endCode = kry::kResultTcpFailed;
                    break;
                }
                continue;
            }
            const uint8_t* p = link.data() + 4;
            m_bytes += len;
            lastPacket = Clock::now();
            if (channel == 0 && len >= 12 && (p[0] >> 6) == 2) {
                const size_t cc = p[0] & 0x0F;
                const bool ext = p[0] & 0x10, padding = p[0] & 0x20, marker = p[1] & 0x80;
                const uint16_t seq = uint16_t((p[2] << 8) | p[3]);
                const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
                size_t at = 12 + cc * 4;
                std::optional<std::chrono::system_clock::time_point> ntp;
                if (ext && at + 4 <= len) {
                    const uint16_t profile = uint16_t((p[at] << 8) | p[at + 1]);
                    const size_t words = (size_t(p[at + 2]) << 8) | p[at + 3];
                    if (profile == kReplayExtension && words >= 3 && at + 4 + 12 <= len) {
                        const uint8_t* e = p + at + 4;
                        const uint64_t secs = (uint64_t(e[0]) << 24) | (uint64_t(e[1]) << 16) | (uint64_t(e[2]) << 8) | e[3];
                        const uint64_t frac = (uint64_t(e[4]) << 24) | (uint64_t(e[5]) << 16) | (uint64_t(e[6]) << 8) | e[7];
                        if (secs >= uint64_t(kNtpEpoch))
                            ntp = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::seconds(int64_t(secs) - kNtpEpoch) +
                                std::chrono::microseconds(int64_t((frac * 1000000) >> 32))));
                    }
                    at += 4 + words * 4;
                }
                size_t end = len;
                if (padding && end > at) end -= std::min<size_t>(p[len - 1], end - at);
                const bool early = infoSeq && int16_t(uint16_t(seq - *infoSeq)) < 0;
                if (at <= end && !early) {
                    if (!haveFirst) {
                        haveFirst = true;
                        lastTs = infoTs ? *infoTs : ts;
                    }
                    ticks += int32_t(ts - lastTs);
                    lastTs = ts;
                    if (haveUnit && ts != unitTs) flush();
                    if (haveSeq && uint16_t(lastSeq + 1) != seq) broken = true; // a packet was lost
                    haveSeq = true;
                    lastSeq = seq;
                    if (!haveUnit) {
                        haveUnit = true;
                        unitTs = ts;
                        unitTicks = ticks;
                    }
                    if (ntp && !unitNtp) unitNtp = ntp;
                    if (!depacketize(p + at, end - at, unit, inFragment)) broken = true;
                    if (unit.size() > size_t(kMaxPacket)) broken = true, unit.clear();
                    if (marker) flush();
                }
            }
            link.consume(4 + len);
            continue;
        }
        if (link.available() > 0 && link.data()[0] != '$') {
            // An answer (to a keep-alive): its head and body are skipped.
            int code2 = 0;
            if (!link.response(Clock::now() + std::chrono::seconds(2), code2)) {
                endCode = code2;
                break;
            }
            continue;
        }
        const int r = link.fill(std::chrono::milliseconds(100));
        if (r < 0) {
            endCode = kry::kResultTcpFailed; // the recorder closed the session
            break;
        }
        if (r == 0 && Clock::now() - lastPacket >= o.stallTimeout) {
            endCode = kry::kResultTimeout;
            break;
        }
    }
    if (m_stopped) {
        link.setClosing();
        link.send(requestText("TEARDOWN", aggregate, ""), Clock::now() + std::chrono::milliseconds(300));
        return;
    }
    flush();
    withCallbacks([&](Callbacks& c) {
        if (c.ended) c.ended(endCode);
    });
}

} // namespace camera
