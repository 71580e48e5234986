// MJPEG cameras over HTTP as test peers on loopback:
//
//   testsupport::PeerLauncher peers;
//   auto cam = testsupport::FfmpegMjpegPeer::start(peers);          // FFmpeg's HTTP server
//   auto own = testsupport::MjpegCamPeer::start(peers, {"--auth", "digest"}, pictures);
//   cam->url()                      http://127.0.0.1:PORT/ (no credentials)
//
// FFmpeg's server (`ffmpeg ... -f mpjpeg -listen 1 http://...`) serves one client and ends with
// it; the peer runs it again each time, on the same port. tools/mjpegcam is ours, for what FFmpeg
// can't do (authentication, stalls, redirects, oversize parts): see its usage for the modes.
#pragma once

#include "PeerProcess.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A JPEG of FFmpeg's test picture at `second` of its clock, made by the ffmpeg program; false when
// it can't be made.
bool makeTestJpeg(const std::string& path, int width, int height, const std::string& pixelFormat = "yuvj420p",
                  int second = 0);

// A TCP port on 127.0.0.1 that nothing listens on now.
uint16_t freeLoopbackPort();
// Something listens on 127.0.0.1:port (read from /proc/net/tcp, without connecting).
bool loopbackListening(uint16_t port);

class FfmpegMjpegPeer {
public:
    // FFmpeg's test source at `size` and `rate` pictures a second, on `port` (0: a free one).
    static std::optional<FfmpegMjpegPeer> start(PeerLauncher& launcher, const std::string& size = "640x480",
                                                int rate = 10, uint16_t port = 0);
    uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    Peer* peer() const { return m_peer; }
    // FFmpeg listens again after the client before (its next run started; a loaded machine can take
    // seconds to start it, longer than a camera tries a refused connection again).
    bool waitListening(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    Peer* m_peer = nullptr;
    uint16_t m_port = 0;
};

class MjpegCamPeer {
public:
    static constexpr const char* kUser = "viewer";
    static constexpr const char* kPassword = "secret";
    // tools/mjpegcam with `args` serving the JPEG files `pictures` in turn.
    static std::optional<MjpegCamPeer> start(PeerLauncher& launcher, const std::vector<std::string>& args,
                                             const std::vector<std::string>& pictures);
    uint16_t port() const { return m_peer->port; }
    uint16_t otherPort() const { return m_other; }
    std::string url(const std::string& path = "/video") const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    Peer* peer() const { return m_peer; }

private:
    Peer* m_peer = nullptr;
    uint16_t m_other = 0;
};

} // namespace testsupport
