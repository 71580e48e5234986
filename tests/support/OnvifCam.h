// Header-only (the test folders that use it see the build's generated headers).
// The ONVIF camera peer (tools/onvifcam/onvifcam.js, run by Node.js) as a child process of a test,
// and its control requests. The peer's account is its default one (kOnvifCamUser / kOnvifCamPassword).
//
//   testsupport::PeerLauncher peers;
//   auto* cam = testsupport::startOnvifCam(peers, {"--sources", "8"});
//   ASSERT_TRUE(cam) << peers.error();
//   ... http://127.0.0.1:cam->port/onvif/device_service ...
//   testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=0");
#pragma once

#include "PeerProcess.h"

#include "kry/BuildPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr const char* kOnvifCamUser = "admin";
inline constexpr const char* kOnvifCamPassword = "admin1234";

// The absolute path of a program found on PATH (or in /usr/sbin, /sbin), or empty.
inline std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string p = dir + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    for (const char* d : {"/usr/sbin/", "/sbin/"}) {
        const std::string p = d + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}
// tools/onvifcam of this checkout.
inline std::string onvifCamDir() {
    return std::string(KRY_SOURCE_DIR) + "/tools/onvifcam";
}
// Node.js and the peer's npm packages (scripts/setup) are there.
inline bool onvifCamAvailable() {
    const std::string dir = onvifCamDir();
    return !programOnPath("node").empty() && ::access((dir + "/node_modules/fast-xml-parser").c_str(), R_OK) == 0 &&
           ::access((dir + "/node_modules/onvif").c_str(), R_OK) == 0;
}
// Starts the peer with `args` ("port N", and with --discovery or --multicast "discovery-port N" as
// the endpoint "discovery"). With `netns`, it runs inside that network namespace (ip netns exec).
inline Peer* startOnvifCam(PeerLauncher& peers, const std::vector<std::string>& args, const std::string& netns = "") {
    std::string program = programOnPath("node");
    std::vector<std::string> argv = {onvifCamDir() + "/onvifcam.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!netns.empty()) {
        argv.insert(argv.begin(), {"netns", "exec", netns, program});
        program = programOnPath("ip");
    }
    bool discovery = false;
    for (const auto& a : args) discovery = discovery || a == "--discovery" || a == "--multicast";
    return peers.startUntil(
        "onvifcam", program, argv,
        [discovery](const std::vector<std::string>& lines, Peer& peer) {
            if (lines.empty()) return PeerLauncher::Readiness::Waiting;
            peer.port = parsePortLine(lines[0]);
            if (!peer.port) return PeerLauncher::Readiness::Failed;
            peer.endpoints.push_back({"port", "", peer.port});
            if (!discovery) return PeerLauncher::Readiness::Ready;
            if (lines.size() < 2) return PeerLauncher::Readiness::Waiting;
            const std::string prefix = "discovery-";
            if (lines[1].rfind(prefix, 0) != 0) return PeerLauncher::Readiness::Failed;
            const uint16_t d = parsePortLine(lines[1].substr(prefix.size()));
            if (!d) return PeerLauncher::Readiness::Failed;
            peer.endpoints.push_back({"discovery", "", d});
            return PeerLauncher::Readiness::Ready;
        });
}
// A plain HTTP server on loopback that is no ONVIF device (Python's http.server, serving an empty
// folder of its own): it answers a SOAP request with an HTML error page.
inline Peer* startPlainHttpServer(PeerLauncher& peers, const std::string& folder) {
    return peers.startUntil(
        "httpserver", "/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"},
        [](const std::vector<std::string>& lines, Peer& peer) {
            for (const auto& l : lines) {
                const auto at = l.find(" port ");
                if (at == std::string::npos) continue;
                peer.port = uint16_t(std::atoi(l.c_str() + at + 6));
                if (!peer.port) return PeerLauncher::Readiness::Failed;
                peer.endpoints.push_back({"port", "", peer.port});
                return PeerLauncher::Readiness::Ready;
            }
            return PeerLauncher::Readiness::Waiting;
        });
}
// GET http://host:port/PATH on the peer's control address: the body, or "" on any failure.
inline std::string onvifCamControl(uint16_t port, const std::string& path, const std::string& host = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        if (::write(fd, req.data(), req.size()) == ssize_t(req.size())) {
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) break;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, size_t(n));
                if (out.size() > (1u << 20)) break;
            }
        }
    }
    ::close(fd);
    const auto head = out.find("\r\n\r\n");
    if (out.rfind("HTTP/1.1 200", 0) != 0 && out.rfind("HTTP/1.0 200", 0) != 0) return "";
    return head == std::string::npos ? "" : out.substr(head + 4);
}

}  // namespace testsupport
