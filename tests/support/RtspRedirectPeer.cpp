/*
 * Starts the rtspredirect tool through the launcher and reads its output lines until it says
 * "ready". A "port N" line gives the redirecting server's port, and a "target N" line gives the
 * port of the host it redirects to. The peer keeps printing a "request <server> ..." line for each
 * request it gets. requests, waitForRequests and sawAuthorization pick out those lines by prefix.
 * The object holds only the Peer pointer the launcher returned.
 */
#include "RtspRedirectPeer.h"

#include <algorithm>
#include <cctype>

namespace testsupport {

std::optional<RtspRedirectPeer> RtspRedirectPeer::start(PeerLauncher& launcher, const std::vector<std::string>& args) {
    RtspRedirectPeer out;
    Peer* peer = launcher.startUntil("rtspredirect", toolProgram("rtspredirect"), args,
                                     [&](const std::vector<std::string>& lines, Peer& p) {
                                         for (const auto& l : lines) {
                                             if (uint16_t n = parsePortLine(l)) {
                                                 p.port = n;
                                                 p.endpoints.push_back({"port", "127.0.0.1", n});
                                             } else if (l.rfind("target ", 0) == 0) {
                                                 // Reuses the port parser by rewriting the line, e.g.
                                                 // "target 5541" becomes "port 5541"; an unparsable
                                                 // value leaves 0.
                                                 out.m_target = parsePortLine("port " + l.substr(7));
                                             } else if (l == "ready") {
                                                 // A "ready" seen before both ports fails the start
                                                 // instead of waiting for more lines.
                                                 return p.port && out.m_target ? PeerLauncher::Readiness::Ready
                                                                               : PeerLauncher::Readiness::Failed;
                                             }
                                         }
                                         return PeerLauncher::Readiness::Waiting;
                                     });
    if (!peer) return std::nullopt;
    out.m_peer = peer;
    return out;
}

std::string RtspRedirectPeer::url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> RtspRedirectPeer::requests(const std::string& server) const {
    std::vector<std::string> out;
    const std::string prefix = "request " + server + " ";
    for (const auto& l : m_peer->process.lines())
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

bool RtspRedirectPeer::waitForRequests(const std::string& server, size_t count, std::chrono::milliseconds limit) const {
    const std::string prefix = "request " + server + " ";
    return m_peer->process.waitUntil(
        [&](const std::vector<std::string>& lines) {
            return size_t(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; })) >= count;
        },
        limit);
}

bool RtspRedirectPeer::sawAuthorization(const std::string& server) const {
    for (std::string r : requests(server)) {
        // Lowercasing makes the check match the header however its name is capitalised; "| " is
        // the separator between fields in the printed request.
        std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (r.find("| authorization:") != std::string::npos) return true;
    }
    return false;
}

} // namespace testsupport
