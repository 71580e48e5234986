/*
 * Runs one ONVIF replay over RTSP on a detached thread of its own: run() opens the session
 * (DESCRIBE, SETUP with interleaved TCP, then PLAY from a clock moment), reports the result once
 * through opened, then reads the interleaved stream and turns the RTP packets of channel 0 into
 * whole H.264 access units, each with the moment it was recorded. Every callback goes through
 * withCallbacks, which counts callbacks in flight under m_callLock so that stop() can wait for
 * them. m_stopped, m_paused and m_bytes are atomics shared with the caller's thread. clockText,
 * videoTrackOf and depacketize are pure helpers that run() uses.
 */
#include "sdk/camera/ReplaySession.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspConnection.h"
#include "sdk/camera/RtspSession.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>

namespace camera {

namespace {

using Clock = std::chrono::steady_clock;

// The loop sends a GET_PARAMETER this often, and does so while paused too, because the check comes
// before the pause branch.
constexpr auto kKeepAlive = std::chrono::seconds(20);
// Turns the extension's NTP seconds into seconds on system_clock; NTP values below it are not
// taken as a time.
constexpr int64_t kNtpEpoch = 2208988800LL; // 1900-01-01 to 1970-01-01
// The profile of the RTP header extension whose first two words run() reads as an NTP timestamp.
constexpr uint16_t kReplayExtension = 0xABAC;

// Takes both the standard and the URL-safe alphabet and skips every other character, padding
// included; leftover bits short of a byte are dropped. Example: "Z0I=" gives 25, 52 and 8, which
// yields 0x67 and then 0x42.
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
            // The cast keeps only the 8 bits just completed; older bits shifted out of acc's top
            // are no longer needed.
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

std::string controlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    if (control.rfind("rtsp://", 0) == 0) return control;
    return base + (base.empty() || base.back() == '/' ? "" : "/") + control;
}

} // namespace

std::string ReplaySession::clockText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Rounds toward minus infinity so that the milliseconds stay in 0..999. Example: -1500 ms
    // gives secs -2 and ".500".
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
    // finish judges the section just closed. It fills `out` only for a video section that had an
    // H.264 rtpmap, so a false return leaves `out` as it was.
    auto finish = [&] {
        if (!inVideo || pt.empty()) return false;
        out.control = control;
        out.frameRate = rate >= 1 && rate <= 120 ? rate : 0;
        out.parameterSets.clear();
        const auto sp = fmtp.find("sprop-parameter-sets=");
        if (sp != std::string::npos) {
            // 21 is the length of "sprop-parameter-sets="; the value runs to the next ';'.
            std::string sets = fmtp.substr(sp + 21);
            sets = sets.substr(0, sets.find(';'));
            size_t from = 0;
            while (from <= sets.size()) {
                const size_t comma = sets.find(',', from);
                const auto unit = base64Decode(trimmed(sets.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
                // Each unit costs its bytes plus a 4-byte start code. A unit that would pass
                // kMaxExtradata is left out, while later, smaller ones are still tried.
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
        // An m= line closes the section before it; once that section qualifies, no later section
        // is read.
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
            // Only the section's first H264/90000 rtpmap counts, and the codec name is compared
            // case-insensitively. The payload number is kept only to mark that the section has
            // H.264.
            if (sp != std::string::npos && asciiLower(line.substr(sp + 1)).rfind("h264/90000", 0) == 0 && pt.empty())
                pt = line.substr(9, sp - 9);
        } else if (line.rfind("a=control:", 0) == 0) {
            control = trimmed(line.substr(10));
        } else if (line.rfind("a=framerate:", 0) == 0) {
            rate = std::atof(line.c_str() + 12);
        } else if (line.rfind("a=fmtp:", 0) == 0) {
            fmtp = line.substr(7);
        }
    }
    // The last section has no following m= line to close it, so it is judged here.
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
    // The size and unit layout of each aggregated unit is described in the existing comment; the
    // loop below only bounds-checks it.
    if (type == 24) { // STAP-A: 16-bit sizes, each followed by its unit
        size_t i = 1;
        while (i + 2 <= len) {
            const size_t n = (size_t(p[i]) << 8) | p[i + 1];
            i += 2;
            // A zero size, or a size running past the payload, makes the packet unreadable. Units
            // already appended stay in `unit`; the caller drops the access unit because of the
            // false result.
            if (n == 0 || i + n > len) return false;
            unit.insert(unit.end(), kStart, kStart + 4);
            unit.insert(unit.end(), p + i, p + i + n);
            i += n;
        }
        // A single byte left after the last unit also counts as unreadable.
        return i == len;
    }
    if (type == 28) { // FU-A
        if (len < 3) return false;
        const bool start = p[1] & 0x80, end = p[1] & 0x40;
        if (start) {
            unit.insert(unit.end(), kStart, kStart + 4);
            // Rebuilds the NAL header from the indicator's F and NRI bits and the FU header's
            // type. Example: indicator 0x7C with FU header 0x85 gives 0x65.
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

// The thread's lambda holds its own shared_ptr, so the session lives until run() returns even
// after the caller drops its pointer.
std::shared_ptr<ReplaySession> ReplaySession::start(ReplayOptions options, Callbacks callbacks) {
    std::shared_ptr<ReplaySession> s(new ReplaySession(std::move(options), std::move(callbacks)));
    std::thread([s] { s->run(); }).detach();
    return s;
}

ReplaySession::ReplaySession(ReplayOptions options, Callbacks callbacks)
    : m_options(std::move(options)), m_callbacks(std::move(callbacks)) {}

ReplaySession::~ReplaySession() = default;

// Once m_stopped is set under the lock, no new callback begins. The callback itself runs unlocked,
// so it may call stop(), and m_inCall lets stop() on another thread wait until every running
// callback has returned.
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
    // On the session's own thread the caller is itself a counted callback, so waiting for m_inCall
    // to reach 0 would never end.
    if (std::this_thread::get_id() == m_thread) return;
    m_callIdle.wait(l, [this] { return m_inCall == 0; });
}

void ReplaySession::run() {
    {
        std::lock_guard<std::mutex> l(m_callLock);
        // Set under the lock because stop() compares against it; until it is set it holds the
        // default id, which matches no thread.
        m_thread = std::this_thread::get_id();
    }
    const ReplayOptions& o = m_options;
    const std::string url = withoutCredentials(o.address);
    // One deadline covers the connect and all three requests, so openTimeout bounds the whole
    // opening.
    const auto openDeadline = Clock::now() + o.openTimeout;
    RtspConnection link(m_stopped, o.user, o.password);
    // Every return before the opening succeeds goes through fail, so such a session reports only
    // opened with a code and never ended.
    auto fail = [this](int code) {
        withCallbacks([&](Callbacks& c) {
            if (c.opened) c.opened(code, {}, 0);
        });
    };
    if (o.address.tls) return fail(kry::kResultNotSupported);
    if (int r = link.connect(o.address.host, o.address.portOrDefault(), openDeadline); r != 1) return fail(r);

    // Maps the RTSP status of a refused request: 401/403 mean refused, 404 not found, 405/501/551
    // not supported, and anything else a send failure.
    auto codeOf = [](int status) {
        if (status == 401 || status == 403) return kry::kResultRefused;
        if (status == 404) return kry::kResultNotFound;
        if (status == 551 || status == 501 || status == 405) return kry::kResultNotSupported;
        return kry::kResultSendFailed;
    };

    const std::string require = "Require: onvif-replay\r\n";
    RtspResponse described, setup, play;
    if (int c = link.request("DESCRIBE", url, "Accept: application/sdp\r\n" + require, openDeadline, described); c != 1)
        return fail(c);
    if (described.status != 200) return fail(codeOf(described.status));
    VideoTrack track;
    if (!videoTrackOf(described.body, track)) return fail(kry::kResultUnsupportedCodec);
    // What the recorder sent that goes back into the requests (its base and control addresses, its
    // session id) must fit a request line whole: an answer with anything else is refused.
    std::string base = described.header("content-base");
    // With no Content-Base header, the request address is the base.
    if (base.empty()) base = url;
    const std::string setupUrl = controlUrl(base, track.control);
    if (!isRtspRequestText(base, kMaxAddressLength) || !isRtspRequestText(setupUrl, RtspConnection::kMaxRequestTarget)) {
        kryLog(LogTag::Camera, "replay %s: a control address that can't go into a request", url.c_str());
        return fail(kry::kResultSendFailed);
    }
    // A single interleaved pair: channel 0 carries the RTP the loop reads, and channel 1 is
    // consumed unread.
    if (int c = link.request("SETUP", setupUrl, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + require,
                             openDeadline, setup);
        c != 1)
        return fail(c);
    if (setup.status != 200) return fail(codeOf(setup.status));
    std::string session = setup.header("session");
    // Parameters after ';' are dropped: "12345678;timeout=60" becomes "12345678".
    session = trimmed(std::string_view(session).substr(0, session.find(';')));
    if (!link.setSession(session)) {
        kryLog(LogTag::Camera, "replay %s: a session id that can't go into a request", url.c_str());
        return fail(kry::kResultSendFailed);
    }
    // The aggregate address: the base without the slash that ends it.
    std::string aggregate = base;
    if (aggregate.size() > 1 && aggregate.back() == '/') aggregate.pop_back();
    if (int c = link.request("PLAY", aggregate,
                             require + "Range: clock=" + clockText(o.from) + "-\r\n" +
                                 (o.rateControl ? "" : "Rate-Control: no\r\n"),
                             openDeadline, play);
        c != 1)
        return fail(c);
    if (play.status != 200) return fail(codeOf(play.status));
    // RTP-Info: the first packet of the range played and its timestamp (the moment played from);
    // packets before it were on their way before the PLAY.
    std::optional<uint16_t> infoSeq;
    std::optional<uint32_t> infoTs;
    {
        const std::string info = play.header("rtp-info");
        const std::string first = info.substr(0, info.find(','));
        // The key must be followed directly by a digit, and values above 32 bits are rejected. A
        // seq above 0xFFFF is rejected separately.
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
    // opened reports success only after the PLAY was answered with 200.
    withCallbacks([&](Callbacks& c) {
        if (c.opened) c.opened(1, track.parameterSets, track.frameRate);
    });

    // Playing: interleaved packets on channel 0 are the video's RTP; the rest is skipped.
    std::vector<uint8_t> unit;
    // The state of the access unit being collected: broken marks it to be dropped at flush, and
    // unitNtp holds the first extension time seen in it.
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

    // Emits the collected unit unless it is broken or empty, then resets the per-unit state either
    // way. f.data points into `unit`, so it is valid only during the callback. Without an NTP
    // time, unitTicks 180000 at 90 kHz gives from + 2 s.
    auto flush = [&] {
        if (haveUnit && !broken && !unit.empty()) {
            ReplayFrame f;
            f.data = unit.data();
            f.size = unit.size();
            // i + 4 < size makes sure the NAL header byte exists; the 3-byte pattern also matches
            // the tail of each 4-byte start code.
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
            link.write(link.requestText("GET_PARAMETER", aggregate, ""), now + std::chrono::seconds(2));
        }
        // lastPacket is renewed so a pause doesn't count toward stallTimeout. Nothing is read, so
        // the TCP window fills up.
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
            // Counts the payload bytes of every channel, not only the video's.
            m_bytes += len;
            lastPacket = Clock::now();
            // Needs RTP version 2 and a full 12-byte header; any other packet is consumed without
            // being read.
            if (channel == 0 && len >= 12 && (p[0] >> 6) == 2) {
                const size_t cc = p[0] & 0x0F;
                const bool ext = p[0] & 0x10, padding = p[0] & 0x20, marker = p[1] & 0x80;
                const uint16_t seq = uint16_t((p[2] << 8) | p[3]);
                const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
                size_t at = 12 + cc * 4;
                std::optional<std::chrono::system_clock::time_point> ntp;
                // The extension has a 16-bit profile and a 16-bit length in 32-bit words. The
                // fraction scales to microseconds: 0x80000000 gives 500000.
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
                    // A length that claims more than the packet holds moves `at` past `end`, so
                    // the packet is passed over below.
                    at += 4 + words * 4;
                }
                size_t end = len;
                // The last byte counts the padding, capped at what the payload holds.
                if (padding && end > at) end -= std::min<size_t>(p[len - 1], end - at);
                // Compared in 16-bit wrapping terms: with infoSeq 5, seq 65535 gives a difference
                // of -6, so that packet is early and skipped.
                const bool early = infoSeq && int16_t(uint16_t(seq - *infoSeq)) < 0;
                if (at <= end && !early) {
                    if (!haveFirst) {
                        haveFirst = true;
                        // Starting from RTP-Info's rtptime gives the first packet its distance
                        // from the moment played from: rtptime 1000 and a first ts of 91000 make
                        // 90000 ticks, one second after `from`.
                        lastTs = infoTs ? *infoTs : ts;
                    }
                    // The signed 32-bit difference carries the count across timestamp wraparound
                    // and backward steps.
                    ticks += int32_t(ts - lastTs);
                    lastTs = ts;
                    // A new timestamp starts a new access unit even when no marker closed the old
                    // one.
                    if (haveUnit && ts != unitTs) flush();
                    // Set after the flush above, so the unit now being collected is the one
                    // dropped.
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
                    // Clearing keeps memory bounded; the unit stays broken and is dropped at its
                    // flush.
                    if (unit.size() > size_t(kMaxPacket)) broken = true, unit.clear();
                    if (marker) flush();
                }
            }
            // Consumes the 4-byte header and the payload, on every channel.
            link.consume(4 + len);
            continue;
        }
        if (link.available() > 0 && link.data()[0] != '$') {
            // An answer (to a keep-alive): taken whole and passed over; the packets after it stay.
            RtspResponse answer;
            // A result of 1 means one whole answer was taken; any other non-negative result falls
            // through to read more bytes below.
            const int t = link.take(answer, false);
            if (t < 0) {
                endCode = t;
                break;
            }
            if (t == 1) continue;
        }
        // A negative result means the connection closed or failed.
        const int r = link.fill(std::chrono::milliseconds(100));
        if (r < 0) {
            endCode = kry::kResultTcpFailed; // the recorder closed the session
            break;
        }
        // The stall is counted from the last whole packet, not from the last bytes read.
        if (r == 0 && Clock::now() - lastPacket >= o.stallTimeout) {
            endCode = kry::kResultTimeout;
            break;
        }
    }
    // After stop(), only a TEARDOWN goes out, given at most 300 ms. There is no flush and no ended
    // callback.
    if (m_stopped) {
        link.write(link.requestText("TEARDOWN", aggregate, ""), Clock::now() + std::chrono::milliseconds(300), true);
        return;
    }
    // A session that ended by itself hands over the unit collected so far even without a marker,
    // then reports its end code.
    flush();
    withCallbacks([&](Callbacks& c) {
        if (c.ended) c.ended(endCode);
    });
}

} // namespace camera
