#include "RtspServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport {

namespace {
constexpr const char* kPython = "/usr/bin/python3";

// Returns 0 unless the line starts with the label and a space. For example, "control 8555" is read
// as "port 8555" and gives 8555.
uint16_t portAfter(const std::string& line, const std::string& label) {
    if (line.rfind(label + " ", 0) != 0) return 0;
    return parsePortLine("port " + line.substr(label.size() + 1));
}
} // namespace

// Both the launcher script must be found and a Python import of GstRtspServer must exit with
// status 0; the probe's output is discarded.
bool RtspServerPeer::available() {
    if (toolProgram("rtspserver").empty()) return false;
    const std::string probe = std::string(kPython) +
                              " -c \"import gi; gi.require_version('GstRtspServer', '1.0');"
                              " from gi.repository import GstRtspServer\" >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

std::optional<RtspServerPeer> RtspServerPeer::start(PeerLauncher& launcher, const std::vector<std::string>& args) {
    RtspServerPeer out;
    Peer* peer = launcher.startUntil(
        "rtspserver", toolProgram("rtspserver"), args,
        [&](const std::vector<std::string>& lines, Peer& p) {
            for (const auto& l : lines) {
                if (uint16_t n = portAfter(l, "port")) {
                    p.port = n;
                    p.endpoints.push_back({"port", "127.0.0.1", n});
                } else if (uint16_t c = portAfter(l, "control")) {
                    out.m_control = c;
                    p.endpoints.push_back({"control", "127.0.0.1", c});
                } else if (l == "ready") {
                    return p.port && out.m_control ? PeerLauncher::Readiness::Ready
                                                   : PeerLauncher::Readiness::Failed;
                }
            }
            return PeerLauncher::Readiness::Waiting;
        },
        // Python and GStreamer's plugins take a moment to load on a busy machine.
        std::chrono::seconds(60));
    if (!peer) return std::nullopt;
    out.m_peer = peer;
    // Only an argument exactly equal to "--tls-cert" switches url to rtsps.
    out.m_tls = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
    return out;
}

std::string RtspServerPeer::url(const std::string& path) const {
    return (m_tls ? "rtsps://127.0.0.1:" : "rtsp://127.0.0.1:") + std::to_string(port()) + path;
}

// Uses a new connection for each command. It sends the line with a newline and reads until the
// first newline, until the peer closes, or until 30 seconds pass. A failed connect or send returns
// false with an empty reply.
bool RtspServerPeer::command(const std::string& line, std::string* reply) const {
    if (reply) reply->clear();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_control);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const std::string sent = line + "\n";
    ok = ok && ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == ssize_t(sent.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ok && answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The poll timeout is the time left, so several partial reads together still stay within
        // the one 30-second deadline.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, size_t(n));
    }
    ::close(fd);
    // Anything after the first newline is dropped, so reply holds a single line.
    if (auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
    if (reply) *reply = answer;
    // For example, "ok stopped" gives true, while an error line or an empty answer after a timeout
    // gives false.
    return answer.rfind("ok ", 0) == 0;
}

} // namespace testsupport
