/*
 * Opens an RTSP audio back channel to a camera and streams G.711 RTP packets to it. start()
 * creates the session and a detached thread that runs run(): connect (through a TlsRelay for TLS
 * addresses), then DESCRIBE, SETUP and PLAY, then finishOpening() with the result, which releases
 * waitOpened() and open(). Once running, send() on the caller's thread encodes PCM into complete
 * interleaved frames under m_lock and wakes the thread through the m_wake pipe. The thread writes
 * those frames, sends keep-alives and reads the camera's answers until stop() or a failure. The
 * first finishOpening() call decides the open result; stop() makes the thread send a TEARDOWN
 * within closeGrace.
 */
#include "sdk/camera/BackChannel.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspConnection.h"
#include "sdk/camera/TlsRelay.h"
#include "sdk/media/G711.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace camera {

// Helpers of this file alone (named apart: the library's files are compiled in batches).
namespace talk_detail {
namespace {

using Clock = std::chrono::steady_clock;

// Each queued frame is 336 bytes (4 interleave + 12 RTP + 320 payload), so this allows 195 frames
// of 40 ms before new packets are dropped.
constexpr size_t kMaxQueued = 64 * 1024;    // packets waiting to be written (some 7 s of sound)
constexpr size_t kMaxMediaSections = 32;
constexpr auto kDefaultKeepAlive = std::chrono::seconds(20);
// Sent with DESCRIBE, SETUP, PLAY; a server that rejects it answers 551, which codeOfStatus maps
// to kResultNotSupported.
const char* const kRequire = "Require: www.onvif.org/ver20/backchannel\r\n";

std::string resolveControl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    if (control.rfind("rtsp://", 0) == 0 || control.rfind("rtsps://", 0) == 0) return control;
    return base + (base.empty() || base.back() == '/' ? "" : "/") + control;
}

// Maps an RTSP status that is not 200 to a result code; any status not listed here, such as 454 or
// 500, gives kResultSendFailed.
int codeOfStatus(int status) {
    if (status == 401 || status == 403) return kry::kResultRefused;
    if (status == 404) return kry::kResultNotFound;
    // The requirement refused (551), a method or option this server doesn't have.
    if (status == 551 || status == 501 || status == 405 || status == 400 || status == 461) return kry::kResultNotSupported;
    return kry::kResultSendFailed;
}

} // namespace
} // namespace talk_detail

using namespace talk_detail;

// Lines are split on '\n' (a trailing '\r' removed); each m= line opens a section and later
// a=sendonly, a=control and a=rtpmap lines belong to the latest one. The first audio sendonly
// section whose payload list, in order, holds a G.711 8000 Hz type wins; for "m=audio 0 RTP/AVP 96
// 0" with "a=rtpmap:96 PCMU/8000", type 96 is chosen as PCMU.
bool BackChannel::trackOf(const std::string& sdp, BackChannelTrack& out) {
    if (sdp.size() > RtspConnection::kMaxBody) return false;
    struct Section {
        bool audio = false, sendonly = false;
        std::vector<int> payloads;
        std::map<int, std::string> rtpmap; // payload type -> "PCMU/8000"
        std::string control;
    };
    std::vector<Section> sections;
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find('\n', at);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            // Sections past the 32nd are not read, nor any line after that m= line.
            if (sections.size() >= kMaxMediaSections) break;
            Section s;
            // m=audio 0 RTP/AVP 0 8
            std::vector<std::string> words;
            size_t p = 2;
            // Words after "m=": media, port, protocol, then payload types from index 3; at most 24
            // are kept.
            while (p < line.size() && words.size() < 24) {
                const size_t q = line.find(' ', p);
                words.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
                if (q == std::string::npos) break;
                p = q + 1;
            }
            s.audio = !words.empty() && words[0] == "audio";
            // Only 1 to 3 digit numbers up to 127 count as payload types; a format such as
            // "rtpmap" or 1000 is skipped.
            for (size_t i = 3; i < words.size(); ++i)
                if (!words[i].empty() && words[i].size() <= 3 &&
                    std::all_of(words[i].begin(), words[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
                    if (int pt = std::atoi(words[i].c_str()); pt <= 127) s.payloads.push_back(pt);
            sections.push_back(std::move(s));
            continue;
        }
        // Attribute lines before the first m= line describe the session and are ignored.
        if (sections.empty()) continue; // session level
        Section& s = sections.back();
        if (line == "a=sendonly") s.sendonly = true;
        else if (line.rfind("a=control:", 0) == 0) s.control = trimmed(std::string_view(line).substr(10));
        else if (line.rfind("a=rtpmap:", 0) == 0 && s.rtpmap.size() < 24) {
            const std::string v = line.substr(9);
            const size_t sp = v.find(' ');
            // The payload number must be 1 to 3 digits before the first space; the codec text is
            // trimmed and lowercased, so "PCMA/8000" matches "pcma/8000".
            if (sp == std::string::npos || sp == 0 || sp > 3) continue;
            const std::string num = v.substr(0, sp);
            if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            s.rtpmap[std::atoi(num.c_str())] = asciiLower(trimmed(std::string_view(v).substr(sp + 1)));
        }
    }
    // A section without a=control keeps an empty control, which resolveControl turns into the base
    // address.
    for (const auto& s : sections) {
        if (!s.audio || !s.sendonly || s.control.size() > kMaxAddressLength) continue;
        for (int pt : s.payloads) {
            auto it = s.rtpmap.find(pt);
            // The static types carry their codec without a map; a map names a dynamic one.
            std::string name = it != s.rtpmap.end() ? it->second : pt == 0 ? "pcmu/8000" : pt == 8 ? "pcma/8000" : "";
            // An explicit mono channel count is accepted as the same codec; any other name, rate
            // or count is skipped.
            if (name == "pcmu/8000/1") name = "pcmu/8000";
            if (name == "pcma/8000/1") name = "pcma/8000";
            if (name != "pcmu/8000" && name != "pcma/8000") continue;
            out.control = s.control;
            out.payloadType = pt;
            out.codec = name == "pcmu/8000" ? TalkCodec::Pcmu : TalkCodec::Pcma;
            return true;
        }
    }
    return false;
}

// Blocks until the thread reports; on any code other than 1 the session is stopped (its thread
// ends by itself) and null is returned, with the code still written to *code.
std::shared_ptr<BackChannel> BackChannel::open(BackChannelOptions options, int* code) {
    auto s = start(std::move(options));
    const int r = s->waitOpened();
    if (code) *code = r;
    if (r == 1) return s;
    s->stop();
    return nullptr;
}

// The thread lambda holds its own shared_ptr, so the object outlives the caller's pointer until
// run() returns.
std::shared_ptr<BackChannel> BackChannel::start(BackChannelOptions options) {
    std::shared_ptr<BackChannel> s(new BackChannel(std::move(options)));
    // Without the wake pipe no thread starts; the session is already finished with
    // kResultSendFailed, so waitOpened() returns at once.
    if (::pipe2(s->m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        s->finishOpening(kry::kResultSendFailed);
        return s;
    }
    std::thread([s] { s->run(); }).detach();
    return s;
}

// Sequence number, timestamp and SSRC start random; run() replaces the first two with the PLAY's
// RTP-Info values when the camera gives them.
BackChannel::BackChannel(BackChannelOptions options) : m_options(std::move(options)) {
    std::random_device rd;
    m_seq = uint16_t(rd());
    m_timestamp = rd();
    m_ssrc = rd();
}

BackChannel::~BackChannel() {
    for (int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

// Waits until finishOpening() has run once, from the thread or from stop().
int BackChannel::waitOpened() {
    std::unique_lock<std::mutex> l(m_lock);
    m_changed.wait(l, [this] { return m_opened; });
    return m_openCode;
}

// Only the first call counts: a later stop() after a successful open leaves m_openCode at 1, and
// an open result arriving after stop() is discarded.
void BackChannel::finishOpening(int code) {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_opened) return;
    m_opened = true;
    m_openCode = code;
    // Sending is allowed only when the open succeeded; stop() clears m_running before calling
    // this.
    m_running = code == 1;
    m_changed.notify_all();
}

void BackChannel::stop() {
    m_stopped = true;
    m_running = false;
    // The byte wakes the thread out of poll() so it sees m_stopped without waiting for the 100 ms
    // timeout.
    if (m_wake[1] >= 0) {
        const char c = 's';
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
    // An open() waiting elsewhere returns now; the session's thread ends by itself.
    finishOpening(kry::kResultSendFailed);
}

// Samples that don't fill a packet stay in m_partial for the next call: 1000 bytes give 500
// samples, one packet of 320 is built and 180 samples wait.
int BackChannel::send(const uint8_t* pcm, int len) {
    if (!m_running) return kry::kResultSendFailed;
    // Null data, a length of zero or less, above kMaxBlock or odd returns 0 and queues nothing.
    if (!pcm || len <= 0 || len > kMaxBlock || len % 2) return 0;
    bool queued = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Each sample is two bytes, low byte first.
        for (int i = 0; i + 1 < len; i += 2) m_partial.push_back(int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8))));
        // Frame layout: '$', the interleaved channel from SETUP, a 16-bit big-endian length (332),
        // then the 12-byte RTP header and 320 G.711 bytes.
        while (m_partial.size() >= size_t(kSamplesPerPacket)) {
            std::vector<uint8_t> frame(4 + 12 + kSamplesPerPacket);
            const uint16_t size = uint16_t(12 + kSamplesPerPacket);
            frame[0] = '$';
            frame[1] = uint8_t(m_channel);
            frame[2] = uint8_t(size >> 8);
            frame[3] = uint8_t(size);
            uint8_t* rtp = frame.data() + 4;
            rtp[0] = 0x80;
            // m_first is cleared only when a frame is actually queued, so the marker goes on the
            // first packet the camera receives.
            rtp[1] = uint8_t((m_first ? 0x80 : 0) | (m_track.payloadType & 0x7f)); // marker: the talk starts
            rtp[2] = uint8_t(m_seq >> 8);
            rtp[3] = uint8_t(m_seq);
            for (int b = 0; b < 4; ++b) {
                rtp[4 + b] = uint8_t(m_timestamp >> (24 - 8 * b));
                rtp[8 + b] = uint8_t(m_ssrc >> (24 - 8 * b));
            }
            uint8_t* payload = rtp + 12;
            for (int i = 0; i < kSamplesPerPacket; ++i)
                payload[i] = m_track.codec == TalkCodec::Pcmu ? g711_ulaw_from_linear(m_partial[size_t(i)])
                                                              : g711_alaw_from_linear(m_partial[size_t(i)]);
            m_partial.erase(m_partial.begin(), m_partial.begin() + kSamplesPerPacket);
            ++m_seq;
            m_timestamp += kSamplesPerPacket;
            // A camera that is behind loses the newest sound (the RTP numbering shows the gap).
            if (m_queued + frame.size() > kMaxQueued) continue;
            m_first = false;
            m_queued += frame.size();
            m_queue.push_back(std::move(frame));
            queued = true;
        }
    }
    // Only a newly queued frame wakes the thread; when every packet was dropped the pipe is not
    // written.
    if (queued) {
        const char c = 'p';
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
    return len;
}

// Every return before finishOpening(1) reports that step's failure code; after it, the talk loop
// runs until stop() or an error.
void BackChannel::run() {
    const BackChannelOptions& o = m_options;
    const std::string url = withoutCredentials(o.address);
    const auto openDeadline = Clock::now() + o.openTimeout;
    const std::string shown = url; // no credentials in it
    RtspConnection wire(m_stopped, o.user, o.password, m_wake[0]);

    // An rtsps:// camera: the verified TLS connection carries the session from a loopback port.
    std::unique_ptr<TlsRelay> relay;
    // For TLS, the relay does the verified connection and the RTSP connection talks plain text to
    // its loopback port; a relay failure reports the relay's own code.
    int code = 1;
    if (o.address.tls) {
        relay = TlsRelay::open(o.address.host, o.address.portOrDefault(), openDeadline,
                               [this] { return m_stopped.load(); }, &code);
        if (!relay) return finishOpening(code);
        code = wire.connect("127.0.0.1", relay->localPort(), openDeadline);
    } else {
        code = wire.connect(o.address.host, o.address.portOrDefault(), openDeadline);
    }
    if (code != 1) {
        kryLog(LogTag::Camera, "talk %s: no connection (%d)", shown.c_str(), code);
        return finishOpening(code);
    }

    auto request = [&](const std::string& method, const std::string& target, const std::string& extra,
                       RtspResponse& r) { return wire.request(method, target, extra, openDeadline, r); };

    RtspResponse r;
    if (int c = request("DESCRIBE", url, std::string("Accept: application/sdp\r\n") + kRequire, r); c != 1) {
        kryLog(LogTag::Camera, "talk %s: DESCRIBE failed (%d)", shown.c_str(), c);
        return finishOpening(c);
    }
    if (r.status != 200) {
        kryLog(LogTag::Camera, "talk %s: DESCRIBE answered %d", shown.c_str(), r.status);
        return finishOpening(codeOfStatus(r.status));
    }
    BackChannelTrack track;
    if (!trackOf(r.body, track)) {
        kryLog(LogTag::Camera, "talk %s: no back channel track in the camera's description", shown.c_str());
        return finishOpening(kry::kResultNotSupported);
    }
    // What the camera sent that goes back into the requests (its base and control addresses, its
    // session id) must fit a request line whole: an answer with anything else is refused.
    std::string base = r.header("content-base");
    // Without a Content-Base header the DESCRIBE address is the base for control and aggregate
    // addresses.
    if (base.empty()) base = url;
    const std::string setupUrl = resolveControl(base, track.control);
    // Both the base and the resolved SETUP address must pass isRtspRequestText within their length
    // limits; otherwise the open ends with kResultSendFailed.
    if (!isRtspRequestText(base, kMaxAddressLength) || !isRtspRequestText(setupUrl, RtspConnection::kMaxRequestTarget)) {
        kryLog(LogTag::Camera, "talk %s: a control address that can't go into a request", shown.c_str());
        return finishOpening(kry::kResultSendFailed);
    }
    {
        // Set under the lock because send() reads the payload type and codec while building
        // frames.
        std::lock_guard<std::mutex> l(m_lock);
        m_track = track;
    }
    if (int c = request("SETUP", setupUrl, std::string("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n") + kRequire,
                        r);
        c != 1)
        return finishOpening(c);
    if (r.status != 200) {
        kryLog(LogTag::Camera, "talk %s: SETUP answered %d", shown.c_str(), r.status);
        return finishOpening(codeOfStatus(r.status));
    }
    const std::string sessionHeader = r.header("session");
    // The id is the part before the first ';': "1234ABCD;timeout=60" gives "1234ABCD".
    const std::string session = trimmed(std::string_view(sessionHeader).substr(0, sessionHeader.find(';')));
    if (!wire.setSession(session)) {
        kryLog(LogTag::Camera, "talk %s: a session id that can't go into a request", shown.c_str());
        return finishOpening(kry::kResultSendFailed);
    }
    // Keep-alives at half the session's timeout (60 s when it names none), at most every 20 s.
    auto keepAlive = kDefaultKeepAlive;
    // Example: "timeout=60" gives 30 s, limited to 20 s; "timeout=10" gives 5 s; values outside 2
    // to 3600 keep the default 20 s.
    if (const size_t t = asciiLower(sessionHeader).find("timeout="); t != std::string::npos) {
        const int secs = std::atoi(sessionHeader.c_str() + t + 8);
        if (secs >= 2 && secs <= 3600) keepAlive = std::min(keepAlive, std::chrono::seconds(secs / 2));
    }
    int channel = 0;
    // The camera may assign other channels than the 0-1 asked for: "interleaved=2-3" makes frames
    // carry channel 2; an out-of-range value keeps 0.
    if (const std::string transport = asciiLower(r.header("transport")); transport.find("interleaved=") != std::string::npos) {
        const int ch = std::atoi(transport.c_str() + transport.find("interleaved=") + 12);
        if (ch >= 0 && ch <= 255) channel = ch;
    }
    std::string aggregate = base;
    if (aggregate.size() > 1 && aggregate.back() == '/') aggregate.pop_back();
    if (int c = request("PLAY", aggregate, kRequire, r); c != 1) return finishOpening(c);
    if (r.status != 200) {
        kryLog(LogTag::Camera, "talk %s: PLAY answered %d", shown.c_str(), r.status);
        return finishOpening(codeOfStatus(r.status));
    }
    // The PLAY's RTP-Info for the back channel track: the sequence number and timestamp the
    // camera counts from (a receiver may drop packets it takes for older than those).
    std::optional<uint16_t> infoSeq;
    std::optional<uint32_t> infoTime;
    {
        const std::string info = r.header("rtp-info");
        size_t from = 0;
        // At most 16 comma-separated entries are examined; the first entry whose url equals the
        // SETUP address or ends with the track's control value is used.
        for (int entries = 0; from < info.size() && entries < 16; ++entries) {
            const size_t comma = info.find(',', from);
            const std::string entry = info.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            from = comma == std::string::npos ? info.size() : comma + 1;
            const size_t urlAt = entry.find("url=");
            if (urlAt == std::string::npos) continue;
            std::string entryUrl = trimmed(std::string_view(entry).substr(urlAt + 4));
            entryUrl = entryUrl.substr(0, entryUrl.find(';'));
            if (entryUrl != setupUrl && (track.control.empty() || entryUrl.size() < track.control.size() ||
                                         entryUrl.compare(entryUrl.size() - track.control.size(),
                                                          track.control.size(), track.control) != 0))
                continue;
            auto number = [&](const char* key) -> std::optional<uint64_t> {
                const size_t at = entry.find(key);
                if (at == std::string::npos) return std::nullopt;
                const char* p = entry.c_str() + at + std::strlen(key);
                if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
                const unsigned long long v = std::strtoull(p, nullptr, 10);
                // A key must be followed directly by a digit; values above 32 bits are ignored,
                // and seq values above 65535 are ignored.
                return v <= 0xFFFFFFFFull ? std::optional<uint64_t>(v) : std::nullopt;
            };
            if (auto v = number("seq="); v && *v <= 0xFFFF) infoSeq = uint16_t(*v);
            if (auto v = number("rtptime=")) infoTime = uint32_t(*v);
            break;
        }
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Set under the lock so send(), which may not run yet since m_running is false, never sees
        // a half-updated numbering.
        m_channel = channel;
        if (infoSeq) m_seq = *infoSeq;
        if (infoTime) m_timestamp = *infoTime;
    }
    kryLog(LogTag::Camera, "talk %s: back channel open (%s)", shown.c_str(),
           track.codec == TalkCodec::Pcmu ? "PCMU" : "PCMA");
    // From here m_running is true and send() starts queuing frames.
    finishOpening(1);

    // Talking: queued packets are written, what the camera sends is read and skipped (answers to
    // the keep-alives are waited for), until stopped or the camera fails.
    std::vector<uint8_t> out; // the frame being written
    size_t outAt = 0;
    auto lastProgress = Clock::now();
    auto lastKeepAlive = Clock::now();
    std::optional<std::pair<int, Clock::time_point>> keepAliveSent; // cseq, when
    int endCode = 0;
    while (!m_stopped) {
        // A finished (or empty) frame is replaced by the next queued one; m_queued drops by its
        // size so send() can queue again.
        if (outAt == out.size()) {
            std::lock_guard<std::mutex> l(m_lock);
            out.clear();
            outAt = 0;
            if (!m_queue.empty()) {
                out = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued -= out.size();
            }
        }
        const auto now = Clock::now();
        // Keep-alives go only at a frame boundary (outAt == 0), since bytes inside an unfinished
        // interleaved frame would corrupt the stream's framing.
        if (!keepAliveSent && now - lastKeepAlive >= keepAlive && outAt == 0) {
            // Between frames: the request goes whole (small; a full connection ends the talk below).
            lastKeepAlive = now;
            if (!wire.write(wire.requestText("GET_PARAMETER", aggregate, ""), now + o.sendTimeout)) {
                endCode = m_stopped ? 0 : kry::kResultTimeout;
                break;
            }
            keepAliveSent = std::make_pair(wire.cseq(), now);
        }
        // A keep-alive unanswered for openTimeout ends the talk; any answer carrying its CSeq
        // clears keepAliveSent.
        if (keepAliveSent && now - keepAliveSent->second >= o.openTimeout) {
            endCode = kry::kResultTimeout; // the camera answers nothing any more
            break;
        }
        // Partial writes advance outAt; each successful write restarts the sendTimeout clock and
        // loops without polling.
        if (outAt < out.size()) {
            const ssize_t n = ::send(wire.fd(), out.data() + outAt, out.size() - outAt, MSG_NOSIGNAL);
            if (n > 0) {
                outAt += size_t(n);
                lastProgress = Clock::now();
                if (outAt == out.size()) ++m_packets;
                // Counted only when a whole frame has been written.
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                endCode = kry::kResultTcpFailed;
                break;
            }
            if (Clock::now() - lastProgress >= o.sendTimeout) {
                endCode = kry::kResultTimeout; // the camera takes nothing
                break;
            }
        } else {
            // With nothing to write, the send timeout never runs out.
            lastProgress = Clock::now();
        }
        // POLLOUT is asked only while a frame is under way; the 100 ms limit lets the keep-alive
        // and timeout checks run even when nothing happens.
        pollfd p[2] = {{wire.fd(), short(POLLIN | (outAt < out.size() ? POLLOUT : 0)), 0}, {m_wake[0], POLLIN, 0}};
        const int n = ::poll(p, 2, 100);
        if (n < 0 && errno != EINTR) {
            endCode = kry::kResultTcpFailed;
            break;
        }
        // A timeout or EINTR goes back to the top to check the queue and the timers.
        if (n <= 0) continue;
        // Wake bytes only interrupt poll(); they are all read so the pipe doesn't stay readable.
        if (p[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // readSome() failing means the camera closed or the read failed; incoming interleaved
            // data is skipped inside the connection.
            if (!wire.readSome()) {
                endCode = kry::kResultTcpFailed; // the camera closed the session
                break;
            }
            RtspResponse a;
            int t;
            // Each complete answer is taken; answers with other CSeq values are ignored.
            while ((t = wire.take(a)) == 1)
                if (keepAliveSent && std::atoi(a.header("cseq").c_str()) == keepAliveSent->first) keepAliveSent.reset();
            // A negative code from take() (such as an oversized or malformed answer) ends the talk
            // with that code.
            if (t < 0) {
                endCode = t;
                break;
            }
        }
    }
    // Reached for both stop() and a failure; send() refuses data from now on.
    m_running = false;
    if (m_stopped) {
        // The rest of a frame under way first (the connection's framing), then the TEARDOWN.
        const auto deadline = Clock::now() + o.closeGrace;
        // The TEARDOWN is sent only if the unfinished frame could be completed first, all within
        // closeGrace.
        if (outAt == 0 || wire.write(out.data() + outAt, out.size() - outAt, deadline, true))
            wire.write(wire.requestText("TEARDOWN", aggregate, ""), deadline, true);
        kryLog(LogTag::Camera, "talk %s: closed", shown.c_str());
        return;
    }
    // Kept only for a talk that ended by itself; a stopped talk leaves endCode() at 0.
    m_endCode = endCode;
    kryLog(LogTag::Camera, "talk %s: ended (%d)", shown.c_str(), endCode);
}

} // namespace camera
