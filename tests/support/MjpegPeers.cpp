/*
 * Starts the MJPEG sources tests read from. One is an ffmpeg loop serving a generated test pattern
 * as multipart JPEG over HTTP; the other is the mjpegcam tool fed with given pictures. Helpers
 * make a single test JPEG with ffmpeg, pick a free loopback port, and read /proc/net/tcp to tell
 * whether a loopback port is listening. FfmpegMjpegPeer::start uses that last check to wait until
 * its server accepts before it returns.
 */
#include "MjpegPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

bool makeTestJpeg(const std::string& path, int width, int height, const std::string& pixelFormat, int second) {
    // -ss picks which frame of the 1 fps test pattern is written as the single image.
    const std::string cmd = "ffmpeg -nostdin -loglevel fatal -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=1 -ss " + std::to_string(second) +
                            " -frames:v 1 -pix_fmt " + pixelFormat + " -f image2 '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool loopbackListening(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

std::optional<FfmpegMjpegPeer> FfmpegMjpegPeer::start(PeerLauncher& launcher, const std::string& size, int rate,
                                                      uint16_t port) {
    FfmpegMjpegPeer out;
    // A port of 0 means pick a free loopback port. If that also gives 0, start returns nothing.
    out.m_port = port ? port : freeLoopbackPort();
    if (!out.m_port) return std::nullopt;
    const std::string p = std::to_string(out.m_port);
    // One client a run: run again as soon as it ends.
    const std::string script = "echo port " + p +
                               "; while :; do ffmpeg -nostdin -loglevel fatal -re -f lavfi -i testsrc=size=" + size +
                               ":rate=" + std::to_string(rate) + " -f mpjpeg -listen 1 http://127.0.0.1:" + p +
                               "/ ; sleep 0.02; done";
    out.m_peer = launcher.start("ffmpeg-mjpeg", "/bin/sh", {"-c", script});
    // Returns only once the listening socket shows up, so the caller's first connect is not
    // refused. Both a failed launch and a wait that runs out give nothing.
    if (!out.m_peer || !out.waitListening()) return std::nullopt;
    return out;
}

bool FfmpegMjpegPeer::waitListening(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms. The deadline is checked only after a failed look, so there is always at
    // least one look, even with a zero limit.
    while (!loopbackListening(m_port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<MjpegCamPeer> MjpegCamPeer::start(PeerLauncher& launcher, const std::vector<std::string>& args,
                                                const std::vector<std::string>& pictures) {
    std::vector<std::string> all = args;
    // Each picture becomes its own "--jpeg PATH" pair, appended after the caller's arguments.
    for (const auto& p : pictures) all.push_back("--jpeg"), all.push_back(p);
    MjpegCamPeer out;
    Peer* peer = launcher.startUntil(
        "mjpegcam", toolProgram("mjpegcam"), all,
        [&](const std::vector<std::string>& lines, Peer& pr) {
            for (const auto& l : lines) {
                // substr(6) strips "other-" from "other-port N", so one parser reads both port
                // lines. The lines may arrive in either order across calls.
                if (l.rfind("port ", 0) == 0) pr.port = parsePortLine(l);
                else if (l.rfind("other-port ", 0) == 0) out.m_other = parsePortLine(l.substr(6));
            }
            // Ready only once both ports are nonzero. Until then the launcher keeps waiting, for
            // up to 30 s.
            if (pr.port && out.m_other) return PeerLauncher::Readiness::Ready;
            return PeerLauncher::Readiness::Waiting;
        },
        std::chrono::seconds(30));
    if (!peer) return std::nullopt;
    out.m_peer = peer;
    return out;
}

} // namespace testsupport
